#include "documents/views/ChartFlowLayout.h"

#include <cmath>
#include <limits>

namespace Wendrift {

QSizeF chartFlowSize(std::optional<double> proposedWidth, const QList<QSizeF>& sizes, double spacing, double lineSpacing) {
  const double maxWidth = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  double x = 0, y = 0, rowHeight = 0, widest = 0;
  for (const QSizeF& s : sizes) {
    if (x > 0 && x + s.width() > maxWidth) {
      y += rowHeight + lineSpacing;
      x = 0;
      rowHeight = 0;
    }
    rowHeight = std::max(rowHeight, s.height());
    x += s.width() + spacing;
    widest = std::max(widest, x - spacing);
  }
  return QSizeF(std::isfinite(maxWidth) ? maxWidth : widest, y + rowHeight);
}

QSize ChartFlowLayout::sizeHint() const {
  QList<QSizeF> sizes;
  for (int i = 0; i < count(); ++i) sizes.append(QSizeF(itemAt(i)->sizeHint()));
  const QMargins m = contentsMargins();
  const QSizeF s = chartFlowSize(std::nullopt, sizes, m_spacing, m_lineSpacing);
  return QSize(int(std::ceil(s.width())) + m.left() + m.right(), int(std::ceil(s.height())) + m.top() + m.bottom());
}

}  // namespace Wendrift
