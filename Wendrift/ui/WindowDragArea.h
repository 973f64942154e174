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

}  // namespace Wendrift
