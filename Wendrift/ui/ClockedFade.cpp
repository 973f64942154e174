#include "ui/ClockedFade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "ui/KitTiming.h"

namespace Wendrift {

ClockedFade::ClockedFade(QWidget* target, std::chrono::milliseconds duration, QEasingCurve::Type curve)
    : QObject(target), m_target(target), m_duration(duration), m_curve(curve), m_shown(!target->isHidden()),
      m_value(m_shown ? 1.0 : 0.0) {}

void ClockedFade::setShown(bool shown, bool animated) {
  if (shown == m_shown) return;
  m_shown = shown;
  m_frame.reset();
  // Nothing moves on a window nobody sees: a view set up before it is shown starts in place.
  if (!animated || m_duration.count() <= 0 || !m_target->window()->isVisible()) {
    m_value = shown ? 1.0 : 0.0;
    settle();
    return;
  }
  m_from = m_value;
  m_start = KitTiming::clock().now();
  if (!m_effect) {
    m_effect = new QGraphicsOpacityEffect(m_target);
    m_target->setGraphicsEffect(m_effect);
  }
  m_effect->setOpacity(m_value);
  if (shown) m_target->show();
  if (onStep) onStep(m_value);
  m_frame.emplace(KitTiming::after(kFrame, this, [this] { step(); }));
}

void ClockedFade::step() {
  const double elapsed = std::chrono::duration<double>(KitTiming::clock().now() - m_start).count();
  // A reversal midway takes the share of the duration that is left of the way.
  const double way = std::abs((m_shown ? 1.0 : 0.0) - m_from);
  const double span = std::chrono::duration<double>(m_duration).count() * std::max(way, 0.001);
  const double t = std::clamp(elapsed / span, 0.0, 1.0);
  const double eased = m_curve.valueForProgress(t);
  m_value = m_from + ((m_shown ? 1.0 : 0.0) - m_from) * eased;
  if (t >= 1.0) {
    m_frame.reset();
    settle();
    return;
  }
  if (m_effect) m_effect->setOpacity(m_value);
  if (onStep) onStep(m_value);
  m_frame.emplace(KitTiming::after(kFrame, this, [this] { step(); }));
}

void ClockedFade::settle() {
  if (m_effect) {
    m_target->setGraphicsEffect(nullptr);  // deletes the effect
    m_effect = nullptr;
  }
  m_target->setVisible(m_shown);
  if (onStep) onStep(m_value);
}

}  // namespace Wendrift
