#pragma once
#include <QFont>

namespace Wendrift {

// Font sizes in the kit are logical pixels (a point of the design is one logical pixel), never
// Qt points. Qt only takes whole pixel sizes, so these go through a fractional point size that
// lays out at exactly `pixels` logical pixels on a 96-dpi logical screen, which is what Qt
// assumes for logical pixels on Linux.

// The application font at `pixels` logical pixels and `weight`.
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal);
// `font` at `pixels` logical pixels.
void setFontPixels(QFont& font, double pixels);
// The size of `font` in logical pixels.
double fontPixels(const QFont& font);

}  // namespace Wendrift
