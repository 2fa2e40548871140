#pragma once

#include <QString>
#include <QUrl>

// What the server accepts from outside before anything reaches the database.
namespace RequestLimits {
constexpr int MaxBranchIdChars = 200;
constexpr qsizetype MaxTargetBytes = 4096;  // path and query as sent
constexpr qsizetype MaxHeaderBytes = 8192;  // every header line together
constexpr qsizetype MaxBodyBytes = 4096;
// What a connection may send before it is answered: one request at its largest, with room.
constexpr qsizetype MaxPendingBytes = 2 * (MaxTargetBytes + MaxHeaderBytes + MaxBodyBytes);
// A connection silent both ways this long is closed.
constexpr int IdleConnectionMs = 30000;
} // namespace RequestLimits

// Either the branch ID of a check-in or why the request is refused (a short text for a 400).
struct CheckinQuery
{
    QString branchId;
    QString error; // empty when branchId is good
};

// Reads `Sucursal` from the query of a check-in. The key is matched without regard to case
// (the old page answered to any spelling); the value is percent-decoded and must be UTF-8,
// one to MaxBranchIdChars characters after trimming, without control characters (a line
// break would forge a line of the reply contract).
CheckinQuery parseCheckinQuery(const QUrl &url);

// The value of `key` in an application/x-www-form-urlencoded body or query ('+' is a blank
// there); empty when missing. `error` is set when the text is not well formed UTF-8.
QString formValue(const QByteArray &encoded, const QString &key, QString *error);

// Empty when the request fits the limits, else the reason.
QString requestSizeError(qsizetype targetBytes, qsizetype headerBytes, qsizetype bodyBytes);
