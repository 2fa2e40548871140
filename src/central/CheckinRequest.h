#pragma once

#include <QString>
#include <QByteArray>
#include <QList>

namespace RequestLimits {
constexpr int MaxBranchIdChars = 200;
} // namespace RequestLimits

// Either the branch ID of a check-in or why the request is refused (a short text for a 400).
struct CheckinQuery
{
    QString branchId;
    QString error; // empty when branchId is good
};

// Reads `Sucursal` from the query of a check-in, as sent. The key is matched without regard to
// case (the old page answered to any spelling); the value is percent-decoded and must be UTF-8,
// one to MaxBranchIdChars characters after trimming, without control characters (a line break
// would forge a line of the reply contract) or invisible format characters (a zero-width
// space or a bidirectional override would make two branches look alike).
CheckinQuery parseCheckinQuery(const QByteArray &query);

// The value of `key` in an application/x-www-form-urlencoded body or query ('+' is a blank
// there); empty when missing. `error` is set when the text is not well formed UTF-8.
QString formValue(const QByteArray &encoded, const QString &key, QString *error);
