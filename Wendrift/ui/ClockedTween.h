#pragma once
#include <QEasingCurve>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Task.h>

// A value that moves from one number to another over a set time, its frames stepping on the
// kit's clock (KitTiming), so a test with a manual clock sees where it stands at each step and
// where it ends. `onStep` hears each frame's value, the last one the target itself.
//
// Threads: main thread only.
namespace Wendrift {

class ClockedTween : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit ClockedTween(QEasingCurve::Type curve, QObject* parent = nullptr);

  // Moves from `from` to `to` over `duration`, replacing a move under way; `onEnd` runs after
  // the last step (not when the move is stopped or replaced). The duration may be a fraction of a
  // millisecond: a fade reversed near its end takes only the share of its time that is left.
  void start(double from, double to, std::chrono::duration<double> duration, std::function<void()> onEnd = {});
  // Stops where it stands, without the last step.
  void stop();
  bool isMoving() const { return m_frame.has_value(); }
  double target() const { return m_to; }
  std::function<void(double)> onStep;

 private:
  void step();
  QEasingCurve m_curve;
  double m_from = 0;
  double m_to = 0;
  std::chrono::duration<double> m_duration{0};
  WendriftKit::Clock::Duration m_start{};
  std::function<void()> m_onEnd;
  std::optional<WendriftKit::ScopedTask> m_frame;
};

}  // namespace Wendrift
