#pragma once

#include <QString>
#include <optional>

// Rounds to the nearest whole number, a half to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value);

// The number at the start of a text, read with a full stop as the decimal point, as the
// suite's Val() reads it: leading blanks skipped, "12abc" -> 12, "abc" or "" -> 0.
double leadingNumber(const QString &text);
