#include "ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Wendrift {

QSizeF flowSize(std::optional<double> proposedWidth, const QList<QSizeF>& sizes, double spacing, double rowSpacing) {
  const double maxWidth = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  double x = 0, y = 0, rowHeight = 0;
  for (const QSizeF& s : sizes) {
    if (x > 0 && x + s.width() > maxWidth) {
      y += rowHeight + rowSpacing;
      x = 0;
      rowHeight = 0;
    }
    x += s.width() + spacing;
    rowHeight = std::max(rowHeight, s.height());
  }
  return QSizeF(std::isfinite(maxWidth) ? maxWidth : x, y + rowHeight);
}

QList<QPointF> flowPlacements(const QRectF& bounds, const QList<QSizeF>& sizes, double spacing, double rowSpacing) {
  QList<QPointF> placed;
  double x = bounds.left(), y = bounds.top(), rowHeight = 0;
  for (const QSizeF& s : sizes) {
    if (x + s.width() > bounds.right() && x > bounds.left()) {
      x = bounds.left();
      y += rowHeight + rowSpacing;
      rowHeight = 0;
    }
    placed.append(QPointF(x, y));
    x += s.width() + spacing;
    rowHeight = std::max(rowHeight, s.height());
  }
  return placed;
}

FlowLayout::FlowLayout(double spacing, double rowSpacing, QWidget* parent)
    : QLayout(parent), m_spacing(spacing), m_rowSpacing(rowSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= m_items.size()) return nullptr;
  return m_items.takeAt(index);
}

QList<QSizeF> FlowLayout::itemSizes() const {
  QList<QSizeF> sizes;
  for (QLayoutItem* item : m_items) sizes.append(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
  return sizes;
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const double inner = width - m.left() - m.right();
  return int(std::ceil(flowSize(inner, itemSizes(), m_spacing, m_rowSpacing).height())) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  const QSizeF row = flowSize(std::nullopt, itemSizes(), m_spacing, m_rowSpacing);
  return QSize(int(std::ceil(row.width())) + m.left() + m.right(), int(std::ceil(row.height())) + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
  QSize widest;
  for (QLayoutItem* item : m_items) widest = widest.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return widest + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRectF bounds = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
  const QList<QSizeF> sizes = itemSizes();
  QList<QPointF> placed = flowPlacements(bounds, sizes, m_spacing, m_rowSpacing);
  if (m_lastTrailing && placed.size() > 1 && placed.last().y() == placed.first().y()) {
    placed.last().setX(std::max(placed.last().x(), bounds.right() - sizes.last().width()));
  }
  for (int i = 0; i < m_items.size(); ++i) {
    m_items[i]->setGeometry(QRect(placed[i].toPoint(), sizes[i].toSize()));
  }
}

}  // namespace Wendrift
