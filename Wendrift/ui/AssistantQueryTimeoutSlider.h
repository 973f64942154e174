#pragma once
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace Wendrift {

// The slot shown for `value`: the first step equal to it, else the nearest (the earlier on a
// tie); 0 for a single step; -1 for no steps.
int timeoutSlotIndex(std::int64_t value, const QList<std::int64_t>& steps);
// "45s", "2m", "1h": whole seconds below a minute, whole minutes below an hour, whole hours.
QString durationLabel(std::int64_t seconds);
// The slot under x on a track `width` wide with `count` slots: n·x/max(W,1) − 0.5 rounded
// half away from zero, limited to the slots.
int timeoutSlotAt(double x, double width, int count);
// The centre of slot `index` on a track `width` wide with `count` slots.
double timeoutSlotCentre(int index, double width, int count);

// A snapping slider over a list of allowed durations: the "Timeout" caption with the chosen
// step's label, a 20-point track (rail, one dot per step, the fill up to the chosen slot and the
// thumb), and the first and last steps' labels. It keeps no state: setValue() shows a value, and
// each change of slot while the pointer drags calls `set` once; a value set from inside that call
// moves the fill and thumb to the new slot with a spring (response 0.14 s, damping 0.85). With no
// steps it draws the track only. Main thread only.
class AssistantQueryTimeoutSlider : public QWidget {
  Q_OBJECT
 public:
  AssistantQueryTimeoutSlider(std::int64_t value, std::function<void(std::int64_t)> set, QList<std::int64_t> steps,
                              QWidget* parent = nullptr);

  void setValue(std::int64_t value);
  std::int64_t value() const { return m_value; }
  // The track's rectangle in the slider's coordinates.
  QRectF trackRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void dragTo(double x);
  // The thumb's slot as drawn: the chosen slot, or between slots while the spring runs.
  double shownSlot() const;
  std::int64_t m_value;
  bool m_inDrag = false;
  QVariantAnimation m_spring;
  std::function<void(std::int64_t)> m_set;
  QList<std::int64_t> m_steps;
};

}  // namespace Wendrift
