#pragma once

#include "Collection.h"

#include <QStringList>

// A handed-back collection as texts; no collection gives none.
inline QStringList texts(const Collection &collection)
{
    QStringList result;
    if (collection) {
        for (const QVariant &value : *collection)
            result << value.toString();
    }
    return result;
}
