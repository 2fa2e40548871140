#pragma once

#include <QRect>

// Positions and sizes are twips (1/1440 inch) in the logic; widgets take pixels.
// At 96 dots per inch a pixel is 15 twips.
constexpr double TwipsPerInch = 1440.0;

int twipsToPixels(double twips, double logicalDpi = 96.0);
double pixelsToTwips(int pixels, double logicalDpi = 96.0);

// A control's place given in twips (left, top, width, height), in pixels.
QRect twipsRect(double left, double top, double width, double height, double logicalDpi = 96.0);
