#include "ui/ClockedSpring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/KitTiming.h"

namespace Wendrift {

namespace {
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
  // A new target midway takes the spring from where it stands now, under the old one until now.
  if (isMoving()) advance();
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

void ClockedSpring::advance() {
  const WendriftKit::Clock::Duration now = KitTiming::clock().now();
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - m_last).count());
  m_last = now;
  // The spring's own solution from where it stands: exact however late a frame comes.
  const double omega = std::sqrt(m_stiffness);
  const double zeta = m_damping / (2 * omega);
  const double from = m_value - m_target;
  const double decay = std::exp(-zeta * omega * elapsed);
  double offset = 0;
  if (zeta < 1) {
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    const double c = std::cos(omegaD * elapsed);
    const double s = std::sin(omegaD * elapsed);
    offset = decay * (from * c + (m_velocity + zeta * omega * from) / omegaD * s);
    m_velocity = decay * (m_velocity * c - (m_stiffness * from + zeta * omega * m_velocity) / omegaD * s);
  } else {
    // Critically damped (heavier damping is treated alike).
    const double b = m_velocity + omega * from;
    offset = decay * (from + b * elapsed);
    m_velocity = decay * (m_velocity - omega * b * elapsed);
  }
  m_value = m_target + offset;
}

void ClockedSpring::step() {
  advance();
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
