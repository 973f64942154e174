#pragma once

#include <QPainterPath>
#include <QWidget>

#include <optional>

#include "WendCharts/ChartInteractions.h"
#include "WendCharts/WendChartTheme.h"

namespace WendCharts {

class TooltipPanel;

// One slice of a ring around `centre`, from `startFraction` to `endFraction` of the turn
// (clockwise from the top): its straight edges stand `inset` points off the slice's boundary lines,
// and its four corners are rounded with `cornerRadius` (less when the slice is too narrow for it).
// A slice spanning the whole turn is the full ring. Empty when the slice is too thin to show.
QPainterPath pieSectorPath(QPointF centre, double outerRadius, double innerRadius, double startFraction,
                           double endFraction, double inset, double cornerRadius);

// A ring with one slice per visible series (sized by its sum); hovering a slice dims the others
// and shows its value and share. Main thread only.
class PiePlot : public QWidget {
  Q_OBJECT
 public:
  explicit PiePlot(QWidget* parent = nullptr);
  void setInputs(const ResolvedChart& resolved, const WendChartTheme& theme, const QSet<QString>& hidden);
  QList<PieSlice> slices() const { return cachedPieSlices(m_resolved, m_hidden); }
  // The ring's square in widget coordinates.
  QRectF ringRect() const;
  // The hover handler: a location, or none when the pointer left.
  void hoverAt(std::optional<QPointF> location);
  TooltipPanel* tooltip() const { return m_tooltip; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ResolvedChart m_resolved;
  WendChartTheme m_theme = WendChartTheme::dark();
  QSet<QString> m_hidden;
  std::optional<int> m_hoveredSlice;
  std::optional<QPointF> m_cursor;
  TooltipPanel* m_tooltip;
};

}  // namespace WendCharts
