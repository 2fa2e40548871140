#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <initializer_list>
#include <utility>
#include <vector>

// Environment variables set for a scope: to a value, or unset by a null QByteArray (an empty
// one sets the variable empty). What was there before comes back at its end.
class ScopedEnvironment
{
public:
    using Setting = std::pair<const char *, QByteArray>;

    ScopedEnvironment(std::initializer_list<Setting> settings)
    {
        for (const auto &[name, value] : settings) {
            m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
            apply({name, value});
        }
    }
    ~ScopedEnvironment()
    {
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved)
            apply(*saved);
    }
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

private:
    static void apply(const Setting &setting)
    {
        if (setting.second.isNull())
            qunsetenv(setting.first);
        else
            qputenv(setting.first, setting.second);
    }

    std::vector<Setting> m_saved;
};
