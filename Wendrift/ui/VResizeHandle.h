#pragma once
#include <QWidget>

#include <functional>

namespace Wendrift {

class DragSurface;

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
