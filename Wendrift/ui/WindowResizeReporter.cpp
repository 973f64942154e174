#include "ui/WindowResizeReporter.h"

#include <QEvent>

#include <WendCharts/ChartInteractions.h>

#include <chrono>
#include <optional>

#include "ui/KitTiming.h"
#include "ui/PanelResizeState.h"

namespace Wendrift {

class WindowResizeReporter::Pending {
 public:
  WendCharts::ResizeBurst burst;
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
    if (m_pending->burst.noteResize()) {
      m_resizing = true;
      start();
    }
    m_pending->end.reset();
    m_pending->end.emplace(KitTiming::after(WendCharts::ResizeBurst::kQuiet, this, [this] {
      if (!m_pending->burst.quietEnded()) return;
      m_resizing = false;
      end();
    }));
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Wendrift
