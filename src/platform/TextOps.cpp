/*
 * Pure text helpers behind UiServices. Formatting returns the text unchanged; the others replace
 * characters or substrings, or read a leading number.
 */
#include "TextOps.h"

#include "Numbers.h"

#include <cmath>
#include <limits>

namespace TextOps {

QString formatValue(const QString &text)
{
    return text;
}

QString replaceText(const QString &text, QChar first, QChar second)
{
    QString result = text;
    for (QChar &c : result) {
        if (c == first || c == second)
            c = u' ';
    }
    return result;
}

// Works on a copy, since replace changes the string in place.
QString splitReplace(const QString &text, const QString &from, const QString &to)
{
    QString result = text;
    return result.replace(from, to);
}

qint32 textToLong(const QString &text)
{
    // Truncates toward zero before clamping: -7.8 gives -7, and 3e10 gives 2147483647.
    const double value = std::trunc(leadingNumber(text.trimmed()));
    if (value >= std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (value <= std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(value);
}

} // namespace TextOps
