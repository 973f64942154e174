#pragma once
#include <QEasingCurve>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

#include "ui/ClockedTween.h"

class QGraphicsOpacityEffect;
class QWidget;

// Shows and hides a widget with a fade whose frames step on the kit's clock (KitTiming), so a
// test with a manual clock sees every stage of it: `onStep` hears the eased visibility (0 hidden,
// 1 shown) at each frame, for a move that goes with the fade. The opacity effect is attached only
// while the fade runs; a fade out hides the widget at its end. A reversal starts from where the
// fade stands, so the motion never jumps.
//
// Threads: main thread only.
namespace Wendrift {

class ClockedFade : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kFrame{16};

  ClockedFade(QWidget* target, std::chrono::milliseconds duration, QEasingCurve::Type curve);

  // Aims at shown or hidden; without `animated`, or while the window is not shown, it gets there
  // at once. Aiming where it already is (or is going) changes nothing.
  void setShown(bool shown, bool animated = true);
  // Where it is going: true while shown or fading in.
  bool shown() const { return m_shown; }
  // The eased visibility now: 0 hidden … 1 shown.
  double visibility() const { return m_value; }
  bool isMoving() const { return m_tween.isMoving(); }
  std::function<void(double)> onStep;

 private:
  void settle();
  QWidget* m_target;
  std::chrono::milliseconds m_duration;
  bool m_shown;
  double m_value;
  QPointer<QGraphicsOpacityEffect> m_effect;
  ClockedTween m_tween;
};

}  // namespace Wendrift
