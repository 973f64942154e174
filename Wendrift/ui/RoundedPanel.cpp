#include "ui/RoundedPanel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QRegion>

#include <cmath>

#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// The four corner squares of a rounded rectangle of radius `radius` over `rect`: outside them
// the shape is the rectangle itself.
QRegion roundedCorners(const QRect& rect, double radius) {
  const int r = int(std::ceil(radius));
  QRegion corners;
  for (const QPoint& at : {rect.topLeft(), QPoint(rect.right() - r + 1, rect.top()),
                           QPoint(rect.left(), rect.bottom() - r + 1), QPoint(rect.right() - r + 1, rect.bottom() - r + 1)}) {
    corners += QRect(at, QSize(r, r));
  }
  return corners & rect;
}

}  // namespace

// The outline is its own child, kept above the content, so that it draws over it. It lies in
// the panel's outer two pixels and its corner squares: a paint of anything inside (a row, a
// label) leaves it alone and strokes nothing.
class RoundedPanel::Outline : public QWidget {
 public:
  explicit Outline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void place(const QRect& rect) {
    setGeometry(rect);
    const QRect own(QPoint(0, 0), rect.size());
    m_corners = roundedCorners(own, RoundedPanel::kRadius);
    m_ring = (QRegion(own) - QRegion(own.adjusted(2, 2, -2, -2))) + m_corners;
    m_edges = QRegion(QRect(own.topLeft(), QSize(own.width(), 1))) + QRect(own.left(), own.bottom(), own.width(), 1) +
              QRect(own.topLeft(), QSize(1, own.height())) + QRect(own.right(), own.top(), 1, own.height());
    // Shaped to the ring it draws in, it covers nothing inside: a part there that scrolls (a
    // list moving its rows) can then be moved on screen instead of drawn again.
    setMask(m_ring);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRegion& region = event->region();
    if (!region.intersects(m_ring)) return;
    QPainter painter(this);
    const QColor colour = ThemeHolder::shared().palette->panelBorder;
    const qreal ratio = devicePixelRatioF();
    const int side = int(std::ceil(RoundedPanel::kRadius));
    // A paint of part of the ring (a scene's cloud passing the edge, its stars near a corner, on
    // every frame) draws only that part: between the corners the stroke is a line of whole
    // pixels along each edge, filled; each corner square is the same as in a small outline of
    // the same radius, stroked there. A whole paint strokes the outline.
    if (ratio != std::floor(ratio) || region.boundingRect() == rect() || width() < 2 * side + 2 || height() < 2 * side + 2) {
      strokeRounded(painter, QRectF(rect()), RoundedPanel::kRadius, colour);
      return;
    }
    for (const QRect& part : (region & m_edges) - m_corners) painter.fillRect(part, colour);
    const QRegion corners = region & m_corners;
    if (corners.isEmpty()) return;
    const int small = 2 * side + 2;
    for (const QRect& part : corners) {
      // The small outline with the corner the part lies in at the panel's own.
      const QPointF at(part.left() < side ? 0 : width() - small, part.top() < side ? 0 : height() - small);
      painter.save();
      painter.setClipRect(part);
      strokeRounded(painter, QRectF(at, QSizeF(small, small)), RoundedPanel::kRadius, colour);
      painter.restore();
    }
  }

 private:
  QRegion m_ring, m_corners, m_edges;
};

RoundedPanel::RoundedPanel(PaletteSlot fill, QWidget* parent) : QWidget(parent), m_fill(fill), m_outline(new Outline(this)) {
  onThemeChange(this, [this] {
    update();
    m_outline->update();
  });
}

void RoundedPanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QColor fill = ThemeHolder::shared().palette.get().*m_fill;
  // Away from the corners the shape is the rectangle, so the usual paint of a part inside (a
  // row, a label) is a plain fill of that part; only a paint that reaches a corner draws the
  // curve.
  if (!event->region().intersects(roundedCorners(rect(), kRadius))) {
    painter.fillRect(event->rect(), fill);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(QRectF(rect()), kRadius), fill);
}

void RoundedPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Children are clipped by the mask; the outline's antialiased stroke hides its stair steps.
  setMask(QRegion(roundedPath(QRectF(rect()), kRadius).toFillPolygon().toPolygon()));
  m_outline->place(rect());
  m_outline->raise();
}

}  // namespace Wendrift
