#include "editor/NotebookOuterScrollView.h"

#include <QCoreApplication>
#include <QWheelEvent>

#include <cmath>

namespace Wendrift {

NotebookOuterScrollView::NotebookOuterScrollView(QWidget* parent) : VirtualRowHost(parent) {
  connect(this, &VirtualRowHost::scrolled, this, &NotebookOuterScrollView::didScroll);
}

NotebookOuterScrollView* NotebookOuterScrollView::enclosing(const QWidget* widget) {
  for (QWidget* parent = widget ? widget->parentWidget() : nullptr; parent; parent = parent->parentWidget())
    if (auto* outer = qobject_cast<NotebookOuterScrollView*>(parent)) return outer;
  return nullptr;
}

bool NotebookNestedScrollView::forwardWheel(QWidget* cell, QWheelEvent* event) {
  const QPoint delta = event->angleDelta().isNull() ? event->pixelDelta() : event->angleDelta();
  if (std::abs(delta.y()) <= std::abs(delta.x())) return false;
  NotebookOuterScrollView* outer = NotebookOuterScrollView::enclosing(cell);
  if (!outer) return false;
  QWheelEvent forwarded(outer->viewport()->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                        event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                        event->inverted(), event->source());
  QCoreApplication::sendEvent(outer->viewport(), &forwarded);
  return true;
}

}  // namespace Wendrift
