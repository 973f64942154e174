#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>

class QWidget;
class QWindow;

// One timer for every animated drawing of the kit (the mascot views, the loading dots): each
// view asks to be repainted every `intervalMs` while it is visible in an exposed window, and the
// one timer runs only while such a view exists, at the shortest interval asked. A hidden tab, a
// hidden or minimised window, or no animated view at all costs no wake-ups. What the views draw
// is a function of `frameTime()`, so every view moves in step with every other.
//
// Threads: main thread only.
namespace Wendrift {

// The drawing time: the kit clock's wall time in seconds since 2001-01-01 00:00 UTC.
double frameTime();

class FrameTicker : public QObject {
  Q_OBJECT
 public:
  static FrameTicker& shared();
  // Whether the timer runs: some view on it is visible in an exposed window.
  bool isRunning() const { return m_timer.isActive(); }
  int intervalMs() const { return m_timer.interval(); }
  // Repaints the views that are due, as one tick of the timer would (tests call it).
  void tick();

 private:
  friend class FrameTick;
  struct Entry {
    QPointer<QWidget> view;
    int intervalMs;
    qint64 lastMs = 0;
  };
  FrameTicker();
  void add(QWidget* view, int intervalMs);
  void remove(QWidget* view);
  // Starts, retimes or stops the timer by the views that can be seen now.
  void reconsider();
  static bool isOnScreen(const QWidget* view);
  std::vector<Entry> m_entries;
  QTimer m_timer;
};

// Puts `view` on the shared ticker for as long as this object lives (parent it to the view).
class FrameTick : public QObject {
  Q_OBJECT
 public:
  // The mascot's hop and scenes redraw at about 60 frames a second; dots and the indicator at 20.
  static constexpr int kEveryFrameMs = 16;
  static constexpr int kTwentyPerSecondMs = 50;
  FrameTick(QWidget* view, int intervalMs);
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
