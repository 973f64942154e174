#include "ui/KitAnimations.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Wendrift {

double springProgress(double seconds, double response, double damping) {
  if (seconds <= 0) return 0;
  if (response <= 0) return 1;
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = std::max(damping, 0.0);
  if (zeta >= 1) {
    // Critically damped (heavier damping is treated alike: the kit never asks for it).
    return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
  }
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  const double decay = std::exp(-zeta * omega * seconds);
  return 1 - decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
}

int springDurationMs(double response, double damping) {
  if (response <= 0) return 0;
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = std::clamp(damping, 0.05, 1.0);
  // Below critical damping the swing around the target reaches 1/sqrt(1 − ζ²) of the envelope.
  const double swing = zeta < 1 ? 1 / std::sqrt(1 - zeta * zeta) : 1;
  return int(std::ceil(std::log(1000.0 * swing) / (zeta * omega) * 1000));
}

namespace {

qreal springShape(qreal progress) {
  if (progress >= 1) return 1;
  // The time of the unit-response spring, scaled so that progress 1 is its settling time.
  const double settle = springDurationMs(1.0) / 1000.0;
  return springProgress(progress * settle, 1.0, kSpringDamping);
}

}  // namespace

QEasingCurve springEasing() {
  QEasingCurve curve;
  curve.setCustomType(&springShape);
  return curve;
}

void startSpring(QVariantAnimation& animation, double from, double to, double response) {
  animation.stop();
  animation.setStartValue(from);
  animation.setEndValue(to);
  animation.setDuration(springDurationMs(response));
  animation.setEasingCurve(springEasing());
  animation.start();
}

void finishAnimations(QObject* root) {
  if (!root) return;
  QList<QVariantAnimation*> animations = root->findChildren<QVariantAnimation*>();
  if (auto* self = qobject_cast<QVariantAnimation*>(root)) animations.prepend(self);
  for (const QPointer<QVariantAnimation> animation : animations) {
    // A finished handler may delete later animations of the list.
    if (animation && animation->state() == QAbstractAnimation::Running) {
      animation->setCurrentTime(animation->totalDuration());
    }
  }
}

OpacityFade::OpacityFade(QWidget* target) : QObject(target), m_target(target), m_animation(this), m_shown(!target->isHidden()) {
  connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    if (m_effect) m_effect->setOpacity(v.toDouble());
  });
  connect(&m_animation, &QVariantAnimation::finished, this, [this] {
    if (!m_shown) m_target->hide();
    dropEffect();
  });
}

void OpacityFade::setShown(bool shown, int durationMs, QEasingCurve::Type curve, bool animated) {
  if (shown == m_shown) return;
  m_shown = shown;
  const double from = m_effect ? m_effect->opacity() : (shown ? 0.0 : 1.0);
  m_animation.stop();
  // Nothing moves on a window nobody sees: a view set up before it is shown starts in place.
  if (!animated || durationMs <= 0 || !m_target->window()->isVisible()) {
    dropEffect();
    m_target->setVisible(shown);
    return;
  }
  if (!m_effect) {
    m_effect = new QGraphicsOpacityEffect(m_target);
    m_target->setGraphicsEffect(m_effect);
  }
  m_effect->setOpacity(from);
  if (shown) m_target->show();
  m_animation.setStartValue(from);
  m_animation.setEndValue(shown ? 1.0 : 0.0);
  m_animation.setDuration(durationMs);
  m_animation.setEasingCurve(curve);
  m_animation.start();
}

void OpacityFade::dropEffect() {
  if (!m_effect) return;
  m_target->setGraphicsEffect(nullptr);  // deletes the effect
  m_effect = nullptr;
}

}  // namespace Wendrift
