#pragma once

#include <QList>
#include <QSizeF>

#include <optional>

#include "ui/FlowLayout.h"

namespace Wendrift {

// Width and height of a row layout that wraps: the proposed width (or, without one, the widest
// row without its trailing gap) and the rows' total height.
QSizeF chartFlowSize(std::optional<double> proposedWidth, const QList<QSizeF>& sizes, double spacing, double lineSpacing);

// The chart cell's controls: ui/FlowLayout's rows (items at their ideal size, left to right,
// wrapping, top-aligned), reporting its one-row width without the gap after the last item.
class ChartFlowLayout : public FlowLayout {
 public:
  ChartFlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr)
      : FlowLayout(spacing, lineSpacing, parent), m_spacing(spacing), m_lineSpacing(lineSpacing) {}
  QSize sizeHint() const override;

 private:
  double m_spacing;
  double m_lineSpacing;
};

}  // namespace Wendrift
