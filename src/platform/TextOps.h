#pragma once

#include <QString>

// The utility component's text operations, as pure functions.
namespace TextOps {
// The text to display for a value's text: unchanged.
QString formatValue(const QString &text);
// Every occurrence of either character becomes a blank (mask fields come padded with
// NUL or 0xFF bytes), so a trim leaves the field's own text.
QString replaceText(const QString &text, QChar first, QChar second);
// Every occurrence of `from` becomes `to`.
QString splitReplace(const QString &text, const QString &from, const QString &to);
// The whole number at the start of the text (blanks around it ignored); 0 when none,
// saturated to the 32-bit range.
qint32 textToLong(const QString &text);
} // namespace TextOps
