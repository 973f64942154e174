#include "ui/WindowDragArea.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <optional>

#include "ui/KitTiming.h"
#include "ui/PanelResizeState.h"

namespace Wendrift {

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  event->accept();
}

class WindowResizeReporter::Pending {
 public:
  std::optional<WendriftKit::ScopedTask> end;
};

WindowResizeReporter::WindowResizeReporter(QWidget* window) : QObject(window), m_pending(new Pending) {
  window->installEventFilter(this);
}

WindowResizeReporter::~WindowResizeReporter() {
  if (m_resizing) PanelResizeState::shared().endLiveResize();
  delete m_pending;
}

void WindowResizeReporter::start() { PanelResizeState::shared().beginLiveResize(); }
void WindowResizeReporter::end() { PanelResizeState::shared().endLiveResize(); }

bool WindowResizeReporter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == parent()) {
    using namespace std::chrono_literals;
    if (!m_resizing) {
      m_resizing = true;
      start();
    }
    m_pending->end.reset();
    m_pending->end.emplace(KitTiming::after(150ms, this, [this] {
      m_resizing = false;
      end();
    }));
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Wendrift
