#pragma once
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

class QGraphicsOpacityEffect;
class QWidget;

// The kit's motion: opacity fades and springs, all QVariantAnimations parented to the widget
// they move, so they end with it. Tests never look at frames; finishAnimations() brings a
// view to where its animations end.
//
// Threads: main thread only.
namespace Wendrift {

// The kit's springs all damp at this fraction of critical damping.
inline constexpr double kSpringDamping = 0.85;

// Where a spring released at 0 towards 1 is after `seconds`: `response` is its period undamped,
// `damping` its fraction of critical damping (below 1 it overshoots a little).
double springProgress(double seconds, double response, double damping);
// How long until the spring stays within a thousandth of its target, in milliseconds.
int springDurationMs(double response, double damping = kSpringDamping);
// An easing curve tracing the spring of kSpringDamping over springDurationMs(): a spring's
// shape does not depend on its response once its time is scaled to it.
QEasingCurve springEasing();
// A double animation from `from` to `to` that moves like the spring of `response`.
void startSpring(QVariantAnimation& animation, double from, double to, double response);

// Ends every running animation under `root` (root included) at its last value.
void finishAnimations(QObject* root);

// Shows and hides a widget by fading its opacity: shown at once at opacity 0 rising to 1, or
// fading to 0 and hidden at the end. The opacity effect is attached only while a fade runs.
class OpacityFade : public QObject {
  Q_OBJECT
 public:
  explicit OpacityFade(QWidget* target);

  // Aims at shown or hidden; without `animated`, or while its window is not shown, it gets
  // there at once. Aiming where it already
  // is (or is going) changes nothing.
  void setShown(bool shown, int durationMs, QEasingCurve::Type curve, bool animated = true);
  // Where it is going: true while shown or fading in.
  bool shown() const { return m_shown; }
  QVariantAnimation* animation() { return &m_animation; }

 private:
  void dropEffect();
  QWidget* m_target;
  QVariantAnimation m_animation;
  QPointer<QGraphicsOpacityEffect> m_effect;
  bool m_shown;
};

}  // namespace Wendrift
