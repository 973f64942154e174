#include "ui/ClockedFade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Wendrift {

ClockedFade::ClockedFade(QWidget* target, std::chrono::milliseconds duration, QEasingCurve::Type curve)
    : QObject(target), m_target(target), m_duration(duration), m_shown(!target->isHidden()),
      m_value(m_shown ? 1.0 : 0.0), m_tween(curve) {
  m_tween.onStep = [this](double value) {
    m_value = value;
    // The last step is told by settle(), once the widget stands where the fade ends.
    if (!m_tween.isMoving()) return;
    if (m_effect) m_effect->setOpacity(m_value);
    if (onStep) onStep(m_value);
  };
}

void ClockedFade::setShown(bool shown, bool animated) {
  if (shown == m_shown) return;
  m_shown = shown;
  m_tween.stop();
  // Nothing moves on a window nobody sees: a view set up before it is shown starts in place.
  if (!animated || m_duration.count() <= 0 || !m_target->window()->isVisible()) {
    m_value = shown ? 1.0 : 0.0;
    settle();
    return;
  }
  if (!m_effect) {
    m_effect = new QGraphicsOpacityEffect(m_target);
    m_target->setGraphicsEffect(m_effect);
  }
  m_effect->setOpacity(m_value);
  if (shown) m_target->show();
  if (onStep) onStep(m_value);
  // A reversal midway takes the share of the duration that is left of the way.
  const double to = shown ? 1.0 : 0.0;
  const double way = std::max(std::abs(to - m_value), 0.001);
  m_tween.start(m_value, to, std::chrono::duration<double>(m_duration) * way, [this] { settle(); });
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
