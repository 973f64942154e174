#pragma once
#include <QWidget>

namespace Wendrift {

// A background that lets empty areas of toolbars and page headers move the window: a press ends
// any text editing in the window, then asks the window system to move the window. Place it
// behind other content. Main thread only.
class WindowDragArea : public QWidget {
  Q_OBJECT
 public:
  explicit WindowDragArea(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// Begins PanelResizeState's live resize at the first resize of a burst of `window`'s resizes and
// ends it 150 ms (kit clock) after the last, since Qt reports no start and end of a user's live
// resize. One per window; it lives as long as the window (its parent). Main thread only.
class WindowResizeReporter : public QObject {
  Q_OBJECT
 public:
  explicit WindowResizeReporter(QWidget* window);
  ~WindowResizeReporter() override;

  void start();
  void end();
  bool resizing() const { return m_resizing; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool m_resizing = false;
  class Pending;
  Pending* m_pending;
};

}  // namespace Wendrift
