#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;
class QWindow;

// One timer for every animated drawing of the kit (the mascot views, the loading dots): each
// view asks to be repainted every `intervalMs` while it can be seen: visible, not wholly covered
// by an opaque widget, in an exposed window that is the active one. The one timer runs only while
// such a view exists, at the shortest interval asked. A hidden tab, a window in the background,
// hidden or minimised, or no animated view at all costs no repaints; a view that is only covered
// is looked at again a few times a second, which paints nothing. What the views draw is a function
// of `frameTime()`, so every view moves in step with every other.
//
// Threads: main thread only.
namespace Wendrift {

// The drawing time: the kit clock's wall time in seconds since 2001-01-01 00:00 UTC.
double frameTime();

class FrameTicker : public QObject {
  Q_OBJECT
 public:
  static FrameTicker& shared();
  // Whether views are being repainted: some view on it can be seen.
  bool isRunning() const { return m_timer.isActive() && m_timer.interval() != kCoveredPollMs; }
  // How often a view that is only covered is looked at again.
  static constexpr int kCoveredPollMs = 250;
  int intervalMs() const { return m_timer.interval(); }
  // Repaints the views that are due, as one tick of the timer would, but looks at once at what
  // covers each view (tests call it).
  void tick();

 private:
  friend class FrameTick;
  struct Entry {
    QPointer<QWidget> view;
    int intervalMs;
    std::function<void()> frame;
    qint64 lastMs = 0;
    // When the view was last found not wholly covered; -1 when it has not been.
    qint64 seenAtMs = -1;
  };
  FrameTicker();
  void add(QWidget* view, int intervalMs, std::function<void()> frame);
  void remove(QWidget* view);
  // Starts, retimes or stops the timer by the views that can be seen now.
  void reconsider();
  // One tick; `lookNow` works out what covers each view even if it was found seen just before.
  void step(bool lookNow);
  // Visible in an exposed, active, unminimised window.
  static bool isOnScreen(const QWidget* view);
  // On screen and not wholly covered by opaque widgets above it.
  static bool isSeen(const QWidget* view);
  std::vector<Entry> m_entries;
  QTimer m_timer;
};

// Puts `view` on the shared ticker for as long as this object lives (parent it to the view).
class FrameTick : public QObject {
  Q_OBJECT
 public:
  // The mascot's hop and scenes redraw 24 times a second, the rate motion pictures show motion
  // smoothly at (a frame costs the window system about as much as drawing it); dots and the
  // indicator 20 times.
  static constexpr int kSceneFrameMs = 42;
  static constexpr int kTwentyPerSecondMs = 50;
  // `frame` runs on each of the view's ticks in place of a whole repaint, for a view that knows
  // which of its parts move (it calls `update` with their region itself).
  FrameTick(QWidget* view, int intervalMs, std::function<void()> frame = {});
  ~FrameTick() override;
  bool isTicking() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  QWidget* m_view;
  QPointer<QWindow> m_window;
};

}  // namespace Wendrift
