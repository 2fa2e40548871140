#pragma once

#include <QVariantList>
#include <memory>

// The suite's Collection: shared by reference (a caller and a window may hold the same
// object) and possibly "no collection" (a null pointer).
using Collection = std::shared_ptr<QVariantList>;

inline Collection newCollection()
{
    return std::make_shared<QVariantList>();
}
