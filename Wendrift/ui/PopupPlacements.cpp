#include "ui/PopupPlacements.h"

#include <algorithm>

namespace Wendrift {

InWindowPlacement inWindowPopupPlacement(QSizeF layer, const QRectF& a, double width, bool centered) {
  InWindowPlacement p;
  const double w = layer.width();
  const double h = layer.height();
  if (centered) {
    p.centered = true;
    p.top = 0.18 * h;
    return p;
  }
  p.leading = std::min(std::max(w - width - 8, 8.0), std::max(a.left(), 8.0));
  p.opensDown = (h - a.bottom()) >= a.top();
  if (p.opensDown) {
    p.top = std::max(std::min(h - 8, a.bottom() + 6), 8.0);
  } else {
    p.bottom = std::max(std::min(h - 8, h - a.top() + 6), 8.0);
  }
  return p;
}

bool anchoredPopupOpensDown(const QRectF& anchor, const QRectF& visible) {
  return (visible.bottom() - anchor.bottom()) >= (anchor.top() - visible.top());
}

QRectF anchoredPopupPanelFrame(const QRectF& a, const QRectF& v, double width, QSizeF panelSize, bool opensDown, double inset) {
  const double m = kPopupScreenMargin;
  const double cardX = std::min(std::max(v.left() + m, v.right() - width - m), std::max(a.left(), v.left() + m));
  const double y = opensDown ? a.bottom() + kPopupAnchorGap - inset
                             : a.top() - kPopupAnchorGap + inset - panelSize.height();
  return QRectF(cardX - inset, y, panelSize.width(), panelSize.height());
}

QPointF disabledHelpBubbleOrigin(QPointF p, const QRectF& area, QSizeF bubble) {
  double x = p.x() + 14;
  if (area.right() - 8 < x + bubble.width()) x = p.x() - 14 - bubble.width();
  x = std::max(x, area.left() + 8);
  const double top = std::max(p.y() + 6, area.top() + 8);
  return QPointF(x, top);
}

QPointF revealBubbleOrigin(QPointF p, const QRectF& area, QSizeF bubble) {
  const double x = std::min(std::max(area.left() + 8, area.right() - bubble.width() - 8), std::max(p.x(), area.left() + 8));
  const bool below = area.bottom() - p.y() >= bubble.height() + 14;
  const double y = below ? p.y() + 6 : p.y() - 6 - bubble.height();
  return QPointF(x, y);
}

}  // namespace Wendrift
