#pragma once
#include <QWidget>

#include <functional>

namespace Wendrift {

enum class ResizeAxis { horizontal, vertical };

// Turns mouse drags along one axis into begin, change and end callbacks and shows the matching
// resize cursor. Deltas are in window coordinates, measured from the press (cumulative) or from
// the previous event; the vertical delta is positive when the pointer moves down. Axis and
// cumulative are fixed at construction; the callbacks may be replaced. Main thread only.
class DragSurface : public QWidget {
  Q_OBJECT
 public:
  DragSurface(ResizeAxis axis, bool cumulative, QWidget* parent = nullptr);

  std::function<void()> onBegan;
  std::function<void(double delta)> onChanged;
  std::function<void()> onEnded;

  // The delta of a drag event at coordinate `c` from `start` or `last`.
  static double delta(ResizeAxis axis, bool cumulative, double start, double last, double c);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double coordinate(const QMouseEvent* event) const;
  ResizeAxis m_axis;
  bool m_cumulative;
  double m_start = 0;
  double m_last = 0;
};

}  // namespace Wendrift
