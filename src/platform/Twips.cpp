/*
 * Converts between twips and pixels at a given number of dots per inch.
 */
#include "Twips.h"

#include <cmath>

int twipsToPixels(double twips, double logicalDpi)
{
    // Rounds to the nearest pixel, halves away from zero: 1440 twips at 96 dpi give 96 pixels, and
    // 7.5 twips give 1.
    return static_cast<int>(std::lround(twips * logicalDpi / TwipsPerInch));
}

double pixelsToTwips(int pixels, double logicalDpi)
{
    return pixels * TwipsPerInch / logicalDpi;
}

QRect twipsRect(double left, double top, double width, double height, double logicalDpi)
{
    return QRect(twipsToPixels(left, logicalDpi), twipsToPixels(top, logicalDpi), twipsToPixels(width, logicalDpi),
                 twipsToPixels(height, logicalDpi));
}
