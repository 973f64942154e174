#pragma once

class QEvent;
class QWidget;

namespace Wendrift {

// What both pane handles draw and track: the 2-point line in the highlight colour at 0.55 while
// hovered (along the top edge when `vertical`, else down the middle), and hover from Enter and
// Leave. Main thread only.
void paintResizeHandleLine(QWidget& handle, bool hovering, bool vertical);
void trackResizeHandleHover(QWidget& handle, QEvent* event, bool& hovering);

}  // namespace Wendrift
