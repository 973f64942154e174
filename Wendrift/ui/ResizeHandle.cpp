#include "ui/ResizeHandle.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

#include "ui/DragSurface.h"
#include "ui/KitPaintingParts.h"
#include "ui/PanelResizeState.h"
#include "ui/ResizeHandlePainting.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

double resizedWidth(double current, double delta, double multiplier, double lower, double upper) {
  return std::min(upper, std::max(current + delta * multiplier, lower));
}

void paintResizeHandleLine(QWidget& widget, bool hovering, bool vertical) {
  if (!hovering) return;
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = ThemeHolder::shared().highlightColor(&Palette::accent);
  color.setAlphaF(0.55f);
  const QRectF line = vertical ? QRectF(0, 0, widget.width(), 2) : QRectF((widget.width() - 2) / 2.0, 0, 2, widget.height());
  painter.fillPath(roundedPath(line, 1), color);
}

void trackResizeHandleHover(QWidget& widget, QEvent* event, bool& hovering) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    hovering = event->type() == QEvent::Enter;
    widget.update();
  }
}

ResizeHandle::ResizeHandle(Binding<double> width, double lower, double upper, double multiplier, QWidget* parent)
    : QWidget(parent), m_width(std::move(width)), m_lower(lower), m_upper(upper), m_multiplier(multiplier),
      m_surface(new DragSurface(ResizeAxis::horizontal, false, this)) {
  setFixedWidth(8);
  setAttribute(Qt::WA_Hover);
  m_surface->onBegan = [] { PanelResizeState::shared().beginLiveResize(); };
  m_surface->onChanged = [this](double d) {
    const double current = m_width.get();
    const double proposed = resizedWidth(current, d, m_multiplier, m_lower, m_upper);
    if (proposed != current) m_width.set(proposed);
  };
  m_surface->onEnded = [] { PanelResizeState::shared().endLiveResize(); };
}

void ResizeHandle::paintEvent(QPaintEvent*) { paintResizeHandleLine(*this, m_hovering, false); }
void ResizeHandle::resizeEvent(QResizeEvent*) { m_surface->setGeometry(rect()); }
bool ResizeHandle::event(QEvent* event) {
  trackResizeHandleHover(*this, event, m_hovering);
  return QWidget::event(event);
}

}  // namespace Wendrift
