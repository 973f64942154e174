#include "ui/DragSurface.h"

#include <QMouseEvent>

namespace Wendrift {

DragSurface::DragSurface(ResizeAxis axis, bool cumulative, QWidget* parent)
    : QWidget(parent), m_axis(axis), m_cumulative(cumulative) {
  setCursor(axis == ResizeAxis::vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

double DragSurface::delta(ResizeAxis, bool cumulative, double start, double last, double c) {
  // Window coordinates grow downward, so the same difference is the vertical "positive down".
  return c - (cumulative ? start : last);
}

double DragSurface::coordinate(const QMouseEvent* event) const {
  return m_axis == ResizeAxis::horizontal ? event->scenePosition().x() : event->scenePosition().y();
}

void DragSurface::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  m_start = m_last = coordinate(event);
  if (onBegan) onBegan();
}

void DragSurface::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const double c = coordinate(event);
  if (onChanged) onChanged(delta(m_axis, m_cumulative, m_start, m_last, c));
  m_last = c;
}

void DragSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  if (onEnded) onEnded();
}

}  // namespace Wendrift
