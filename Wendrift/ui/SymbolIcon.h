#pragma once
#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace Wendrift {

// The kit's symbols ("xmark", "info.circle", "chevron.down", …): our own single-colour SVG
// drawings in resources/symbols/<name>.svg, tinted when painted. A symbol's size follows the
// font size it stands in for (`pointSize` logical pixels gives a box of about that height).
//
// Threads: main thread only (GUI painting).

// Whether a symbol of that name exists.
bool hasSymbol(const QString& name);
// `name` drawn in `color` into a square of `side` logical pixels at `devicePixelRatio`; a null
// pixmap for an unknown name. Cached per name, size, colour and ratio.
QPixmap symbolPixmap(const QString& name, double side, const QColor& color, double devicePixelRatio);
// Paints `name` in `color`, centred in `box`, `side` logical pixels square.
void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, double side, const QColor& color);
// The square side of a symbol standing for text of `pointSize` logical pixels.
double symbolSide(double pointSize);

}  // namespace Wendrift
