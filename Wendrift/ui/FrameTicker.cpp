#include "ui/FrameTicker.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>

#include "ui/KitTiming.h"

namespace Wendrift {

namespace {

// 2001-01-01 00:00:00 UTC in seconds of the Unix era.
constexpr double kFrameTimeEpoch = 978307200.0;

// On the kit clock, as the drawing time is, so that a test moves a view's interval on by moving
// the clock rather than by waiting.
qint64 frameTickerNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(KitTiming::clock().continuousNow()).count();
}

}  // namespace

double frameTime() {
  const auto wall = KitTiming::clock().wallNow().time_since_epoch();
  return std::chrono::duration<double>(wall).count() - kFrameTimeEpoch;
}

FrameTicker& FrameTicker::shared() {
  static auto* ticker = new FrameTicker();
  return *ticker;
}

FrameTicker::FrameTicker() {
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, [this] { step(false); });
}

bool FrameTicker::isOnScreen(const QWidget* view) {
  if (!view || !view->isVisible()) return false;
  const QWidget* top = view->window();
  const QWindow* handle = top ? top->windowHandle() : nullptr;
  if (!handle || !handle->isExposed()) return false;
  if (top->windowState() & Qt::WindowMinimized) return false;
  // A window in the background goes still: nobody is looking at its motion.
  return top->isActiveWindow();
}

bool FrameTicker::isSeen(const QWidget* view) {
  // The toolkit's own reckoning of what opaque widgets above leave of the view (a blurred still
  // over the window, a page over a page).
  return isOnScreen(view) && !view->visibleRegion().isEmpty();
}

void FrameTicker::add(QWidget* view, int intervalMs, std::function<void()> frame) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [view](const Entry& e) { return e.view == view; });
  if (it == m_entries.end()) m_entries.push_back({view, intervalMs, std::move(frame)});
  reconsider();
}

void FrameTicker::remove(QWidget* view) {
  std::erase_if(m_entries, [view](const Entry& e) { return e.view == view || !e.view; });
  reconsider();
  // A view going away may uncover another, but only once it is gone.
  QMetaObject::invokeMethod(this, [this] { reconsider(); }, Qt::QueuedConnection);
}

void FrameTicker::reconsider() {
  int shortest = 0;
  bool covered = false;
  for (const Entry& entry : m_entries) {
    if (!isOnScreen(entry.view)) continue;
    if (!isSeen(entry.view)) {
      covered = true;
      continue;
    }
    shortest = shortest ? std::min(shortest, entry.intervalMs) : entry.intervalMs;
  }
  // Nothing tells a view that what covered it went away: look again now and then.
  if (!shortest && covered) shortest = kCoveredPollMs;
  if (!shortest) {
    m_timer.stop();
    return;
  }
  if (m_timer.interval() != shortest || !m_timer.isActive()) m_timer.start(shortest);
}

void FrameTicker::tick() { step(true); }

void FrameTicker::step(bool lookNow) {
  const qint64 now = frameTickerNowMs();
  bool anySeen = false;
  bool polling = m_timer.interval() == kCoveredPollMs;
  for (Entry& entry : m_entries) {
    if (!isOnScreen(entry.view)) continue;
    // What covers a view (a blurred still, another page) changes seldom, and working it out walks
    // the widgets above it, which costs more than a small frame: a view found seen is looked at
    // again a few times a second. Painting under a cover that came meanwhile shows nothing.
    if (lookNow || polling || entry.seenAtMs < 0 || now - entry.seenAtMs >= kCoveredPollMs) {
      if (entry.view->visibleRegion().isEmpty()) {
        entry.seenAtMs = -1;
        continue;
      }
      entry.seenAtMs = now;
    }
    anySeen = true;
    if (polling) break;
    // A view slower than the timer waits for its own interval (less a little timer jitter).
    if (now - entry.lastMs + 4 < entry.intervalMs) continue;
    entry.lastMs = now;
    if (entry.frame) entry.frame();
    else entry.view->update();
  }
  if (!anySeen || polling) reconsider();
}

FrameTick::FrameTick(QWidget* view, int intervalMs, std::function<void()> frame) : QObject(view), m_view(view) {
  view->installEventFilter(this);
  FrameTicker::shared().add(view, intervalMs, std::move(frame));
  watchWindow();
}

FrameTick::~FrameTick() { FrameTicker::shared().remove(m_view); }

bool FrameTick::isTicking() const { return FrameTicker::isSeen(m_view) && FrameTicker::shared().isRunning(); }

void FrameTick::watchWindow() {
  QWindow* handle = m_view->window() ? m_view->window()->windowHandle() : nullptr;
  if (handle == m_window) return;
  if (m_window) m_window->removeEventFilter(this);
  m_window = handle;
  if (handle) handle->installEventFilter(this);
}

bool FrameTick::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    // A window's children hear of its activation as these.
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      if (watched == m_view) watchWindow();
      // Exposure is known only once the event is handled; look again on the next turn.
      QMetaObject::invokeMethod(&FrameTicker::shared(), [] { FrameTicker::shared().reconsider(); },
                                Qt::QueuedConnection);
      FrameTicker::shared().reconsider();
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace Wendrift
