#include "ui/ClockedSpring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/KitTiming.h"

namespace Wendrift {

namespace {
// Integration steps of at most a millisecond keep a stiff spring stable however late a frame is.
constexpr double kSpringSubstep = 0.001;
// Closer than this to the target and slower than kSpringRestSpeed per second, the spring rests.
constexpr double kSpringRestDistance = 0.0005;
constexpr double kSpringRestSpeed = 0.01;
}  // namespace

ClockedSpring::ClockedSpring(double response, double dampingFraction, double value, QObject* parent)
    : QObject(parent), m_value(value), m_target(value) {
  const double period = std::max(response, 0.001);
  m_stiffness = std::pow(2 * std::numbers::pi / period, 2);
  m_damping = 4 * std::numbers::pi * dampingFraction / period;
}

void ClockedSpring::setTarget(double target, bool animated) {
  if (target == m_target && (isMoving() || m_value == target)) return;
  m_target = target;
  if (!animated) {
    m_frame.reset();
    m_value = target;
    m_velocity = 0;
    rest();
    return;
  }
  if (!isMoving()) {
    m_last = KitTiming::clock().now();
    m_frame.emplace(KitTiming::after(kFrame, this, [this] { step(); }));
  }
  if (onStep) onStep(m_value);
}

void ClockedSpring::step() {
  const WendriftKit::Clock::Duration now = KitTiming::clock().now();
  double elapsed = std::chrono::duration<double>(now - m_last).count();
  m_last = now;
  while (elapsed > 0) {
    const double dt = std::min(elapsed, kSpringSubstep);
    // Semi-implicit Euler: the velocity first, then the value with the new velocity.
    m_velocity += (-m_stiffness * (m_value - m_target) - m_damping * m_velocity) * dt;
    m_value += m_velocity * dt;
    elapsed -= dt;
  }
  if (std::abs(m_value - m_target) < kSpringRestDistance && std::abs(m_velocity) < kSpringRestSpeed) {
    m_frame.reset();
    m_value = m_target;
    m_velocity = 0;
    rest();
    return;
  }
  if (onStep) onStep(m_value);
  m_frame.emplace(KitTiming::after(kFrame, this, [this] { step(); }));
}

void ClockedSpring::rest() {
  if (onStep) onStep(m_value);
}

}  // namespace Wendrift
