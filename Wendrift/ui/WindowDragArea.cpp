#include "ui/WindowDragArea.h"

#include <QMouseEvent>
#include <QWindow>


namespace Wendrift {

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  event->accept();
}

}  // namespace Wendrift
