#include "ui/VResizeHandle.h"

#include <QEvent>

#include "ui/DragSurface.h"
#include "ui/PanelResizeState.h"
#include "ui/ResizeHandlePainting.h"

namespace Wendrift {

VResizeHandle::VResizeHandle(std::function<void()> onBegan, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), m_surface(new DragSurface(ResizeAxis::vertical, true, this)) {
  setFixedHeight(8);
  m_surface->onBegan = [onBegan = std::move(onBegan)] {
    PanelResizeState::shared().active.set(true);
    if (onBegan) onBegan();
  };
  m_surface->onChanged = std::move(onChanged);
  m_surface->onEnded = [] { PanelResizeState::shared().active.set(false); };
}

void VResizeHandle::paintEvent(QPaintEvent*) { paintResizeHandleLine(*this, m_hovering, true); }
void VResizeHandle::resizeEvent(QResizeEvent*) { m_surface->setGeometry(rect()); }
bool VResizeHandle::event(QEvent* event) {
  trackResizeHandleHover(*this, event, m_hovering);
  return QWidget::event(event);
}

}  // namespace Wendrift
