/*
 * Two number helpers: rounding to a whole number with halves going to the even neighbour, by
 * forcing the floating-point rounding mode for a single call, and reading the numeric prefix of a
 * text by scanning it by hand before one conversion.
 */
#include "Numbers.h"

#include <cfenv>
#include <cmath>

double roundHalfEven(double value)
{
    // std::nearbyint rounds by the current rounding mode, so that mode is set to nearest (ties to
    // even) just for the call, and the caller's own mode is put back afterwards.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(previous);
    return rounded;
}

double leadingNumber(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool digits = false;
    // Only ASCII digits count, so other Unicode digits end the number.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    // A lone sign or point, as in "+" or ".x", reads as 0.
    if (!digits)
        return 0.0;
    // The exponent is taken only when a digit follows it: "3e+" stops before the 'e' and gives 3,
    // while "3e2x" gives 300.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        if (j < n && text[j].isDigit() && text[j].unicode() < 128) {
            while (j < n && text[j].isDigit() && text[j].unicode() < 128)
                ++j;
            i = j;
        }
    }
    return text.mid(start, i - start).toDouble();
}
