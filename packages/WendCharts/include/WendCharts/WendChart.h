#pragma once

#include <QLabel>
#include <QWidget>

#include <optional>

#include "WendCharts/CartesianPlot.h"
#include "WendCharts/WendChartData.h"
#include "WendCharts/WendChartTheme.h"
#include "WendCharts/ChartWidgets.h"
#include "WendCharts/InteractionOverlay.h"
#include "WendCharts/PiePlot.h"
#include "WendCharts/WendLegend.h"



namespace WendCharts {

// The one view hosts put on screen for a chart: an optional title, the plot (cartesian or pie, or
// "No rows to plot."), and for two or more series the legend. It owns the hidden series and the
// x window, which outlive new data; without an explicit theme it follows the palette's window
// lightness. Main thread only.
class WendChart : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> title;
    std::optional<QString> xName;
    std::optional<QString> yName;
    std::optional<WendYLine> yLine;
    bool showsAxes = true;
    std::optional<WendChartTheme> theme;
  };

  WendChart(WendMark mark, const QList<WendSeries>& series, Options options, QWidget* parent = nullptr);
  WendChart(WendChartData data, Options options, QWidget* parent = nullptr);

  // New data and options; the hidden set and the x window stay.
  void setData(WendChartData data, Options options);
  const WendChartData& data() const { return m_data; }
  const WendChartTheme& theme() const;
  ChartState& state() { return m_state; }
  // The plot, legend or message on screen; null while the chart shows another.
  CartesianPlot* cartesianPlot() const { return shown(m_cartesian); }
  PiePlot* piePlot() const { return shown(m_pie); }
  WendLegend* legend() const { return shown(m_legend); }
  QLabel* emptyMessage() const { return shown(m_empty); }
  // The host's report that it resizes the space around the chart.
  void setLiveResizing(bool resizing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void refreshChildren();
  double titleHeight() const;
  template <class W>
  W* shown(W* widget) const {
    return widget && !widget->isHidden() ? widget : nullptr;
  }

  WendChartData m_data;
  Options m_options;
  ChartState m_state;
  bool m_liveResizing = false;
  CartesianPlot* m_cartesian = nullptr;
  PiePlot* m_pie = nullptr;
  WendLegend* m_legend = nullptr;
  QLabel* m_empty = nullptr;
};

}  // namespace WendCharts
