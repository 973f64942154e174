#pragma once
#include <QWidget>

#include <functional>

#include "ui/Binding.h"

namespace Wendrift {

class DragSurface;

// The width a horizontal handle writes for a drag step: current + delta × multiplier, clamped to
// [lower, upper].
double resizedWidth(double current, double delta, double multiplier, double lower, double upper);

// A vertical strip 8 points wide for resizing a pane horizontally: each drag step changes the
// bound width by the movement since the previous event times `multiplier` (1, or −1 for a panel
// on the right), clamped to the range, and writes only a changed value; the drag is a live
// resize of PanelResizeState. A 2-point line in the highlight colour at 0.55 shows while the
// pointer is over it. Main thread only.
class ResizeHandle : public QWidget {
  Q_OBJECT
 public:
  ResizeHandle(Binding<double> width, double lower, double upper, double multiplier, QWidget* parent = nullptr);
  DragSurface* surface() const { return m_surface; }
  bool hovering() const { return m_hovering; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  Binding<double> m_width;
  double m_lower, m_upper, m_multiplier;
  DragSurface* m_surface;
  bool m_hovering = false;
};

// A horizontal strip 8 points high for resizing vertically; its line lies along the top edge.
// It reports the drag's cumulative delta (positive downward) from its start, marking
// PanelResizeState::active while dragged; it never freezes a pane. Main thread only.
class VResizeHandle : public QWidget {
  Q_OBJECT
 public:
  VResizeHandle(std::function<void()> onBegan, std::function<void(double)> onChanged, QWidget* parent = nullptr);
  DragSurface* surface() const { return m_surface; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  DragSurface* m_surface;
  bool m_hovering = false;
};

}  // namespace Wendrift
