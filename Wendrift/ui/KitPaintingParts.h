#pragma once
#include <QColor>
#include <QMarginsF>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;
class QWidget;

namespace Wendrift {

// Shapes and shadows the kit's views share. Main thread only (GUI painting).

// Black at `light` opacity on a light palette, white at `dark` on a dark one.
QColor themeShade(bool isLight, double light, double dark);
// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);

// A rounded rectangle of `radius` (continuous-looking corners); radius 0 gives square corners.
QPainterPath roundedPath(const QRectF& rect, double radius);

// One drop shadow of a rounded shape: `color` blurred over `blur` logical pixels, moved by
// `offset`. Painted from a blurred image cached per size, radius, blur and colour, so a card
// costs one image draw per shadow, never a blur per frame.
struct ShadowLayer {
  QColor color;
  double blur = 0;
  QPointF offset;
};
void paintShadow(QPainter& painter, const QRectF& shape, double radius, const ShadowLayer& layer);
// How far the layers reach beyond the shape on each side.
QMarginsF shadowReach(std::initializer_list<ShadowLayer> layers);

// A stroke of `width` centred on the edge of `rect`'s rounded rectangle.
void strokeRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width = 1);
// A rounded box: `rect` filled with `fill` inside a 1-point `border` stroke, as the input boxes draw.
void paintBorderedRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border);

// The keyboard focus ring of a control whose rounded shape is `shape` with corners of `radius`:
// 2 points of `color` (the highlight colour), 2 points outside the shape. Leaves the painter's
// pen and brush set to it.
void strokeFocusRing(QPainter& painter, const QRectF& shape, double radius, const QColor& color);

// A small widget's drawing kept at its size and pixel ratio and copied at each paint: for widgets
// that are repainted with what surrounds them far more often than they change (a toolbar's pills,
// whose texts would be shaped again at every paint). The owner drops it when what it shows
// changes; a new size or ratio draws it again by itself.
class KeptPainting {
 public:
  void drop() { m_pixmap = QPixmap(); }
  // Paints `widget` from the kept drawing, made first by `draw` when there is none.
  void paint(QWidget* widget, const std::function<void(QPainter&)>& draw);

 private:
  QPixmap m_pixmap;
};

}  // namespace Wendrift
