#pragma once
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Task.h>

// A damped spring of unit mass whose frames step on the kit's clock (KitTiming), so a test with a
// manual clock sees every stage of it. `response` is its undamped period in seconds and
// `dampingFraction` its share of critical damping. A new target keeps the value and the velocity
// it has, so a reversal midway turns back smoothly instead of jumping. `onStep` hears the value at
// each frame and once more at rest.
//
// Threads: main thread only.
namespace Wendrift {

class ClockedSpring : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kFrame{16};

  ClockedSpring(double response, double dampingFraction, double value, QObject* parent);

  // Aims at `target`; without `animated` it is there at once.
  void setTarget(double target, bool animated = true);
  double value() const { return m_value; }
  double target() const { return m_target; }
  bool isMoving() const { return m_frame.has_value(); }
  std::function<void(double)> onStep;

 private:
  // Moves the value and velocity on to the clock's now.
  void advance();
  void step();
  void rest();
  double m_stiffness;
  double m_damping;
  double m_value;
  double m_velocity = 0;
  double m_target;
  WendriftKit::Clock::Duration m_last{};
  std::optional<WendriftKit::ScopedTask> m_frame;
};

}  // namespace Wendrift
