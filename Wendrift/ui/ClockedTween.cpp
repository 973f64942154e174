#include "ui/ClockedTween.h"

#include <algorithm>

#include "ui/KitTiming.h"

namespace Wendrift {

ClockedTween::ClockedTween(QEasingCurve::Type curve, QObject* parent) : QObject(parent), m_curve(curve) {}

void ClockedTween::start(double from, double to, std::chrono::duration<double> duration, std::function<void()> onEnd) {
  m_from = from;
  m_to = to;
  m_duration = duration;
  m_onEnd = std::move(onEnd);
  m_start = KitTiming::clock().now();
  m_frame.emplace(KitTiming::after(kFrame, this, [this] { step(); }));
}

void ClockedTween::stop() {
  m_frame.reset();
  m_onEnd = {};
}

void ClockedTween::step() {
  const double elapsed = std::chrono::duration<double>(KitTiming::clock().now() - m_start).count();
  const double span = m_duration.count();
  const double t = span <= 0 ? 1.0 : std::clamp(elapsed / span, 0.0, 1.0);
  if (t >= 1.0) {
    m_frame.reset();
    if (onStep) onStep(m_to);
    if (const auto onEnd = std::exchange(m_onEnd, {})) onEnd();
    return;
  }
  if (onStep) onStep(m_from + (m_to - m_from) * m_curve.valueForProgress(t));
  m_frame.emplace(KitTiming::after(kFrame, this, [this] { step(); }));
}

}  // namespace Wendrift
