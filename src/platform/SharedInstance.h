#pragma once

#include <memory>

// One shared instance per class, created on first use; a test may put its own in place.
template <class T>
class SharedInstance
{
public:
    static T &instance()
    {
        if (!slot())
            slot() = std::make_unique<T>();
        return *slot();
    }
    static void replaceInstance(std::unique_ptr<T> replacement) { slot() = std::move(replacement); }

private:
    static std::unique_ptr<T> &slot()
    {
        static std::unique_ptr<T> s;
        return s;
    }
};
