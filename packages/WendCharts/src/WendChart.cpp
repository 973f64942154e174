#include "WendCharts/WendChart.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace WendCharts {

WendChart::WendChart(WendMark mark, const QList<WendSeries>& series, Options options, QWidget* parent)
    : WendChart(WendChartData(mark, series), std::move(options), parent) {}

WendChart::WendChart(WendChartData data, Options options, QWidget* parent)
    : QWidget(parent), m_data(std::move(data)), m_options(std::move(options)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  connect(&m_state, &ChartState::hiddenChanged, this, [this] { refreshChildren(); });
  rebuild();
}

const WendChartTheme& WendChart::theme() const {
  return m_options.theme ? *m_options.theme : WendChartTheme::following(palette());
}

void WendChart::setData(WendChartData data, Options options) {
  m_data = std::move(data);
  m_options = std::move(options);
  rebuild();
}

void WendChart::setLiveResizing(bool resizing) {
  m_liveResizing = resizing;
  if (m_cartesian) m_cartesian->setExternalResizing(resizing);
}

double WendChart::titleHeight() const { return m_options.title && !m_options.title->isEmpty() ? 8 + 18 + 2 : 0; }

void WendChart::rebuild() {
  const bool noPoints = m_data.resolved.pointCount() == 0;
  const bool pie = !noPoints && m_data.mark == WendMark::pie;
  const bool cartesian = !noPoints && !pie;
  const bool legend = m_data.resolved.series.size() >= 2;
  // The children are made once and only shown or hidden: a chart that changes kind keeps its
  // layout whole.
  if (!m_cartesian) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    m_cartesian = new CartesianPlot(m_state, this);
    m_pie = new PiePlot(this);
    m_empty = new QLabel(QStringLiteral("No rows to plot."), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_legend = new WendLegend(m_state, this);
    auto* cartesianBox = new QVBoxLayout;
    cartesianBox->setContentsMargins(4, 6, 12, 0);
    cartesianBox->addWidget(m_cartesian);
    layout->addLayout(cartesianBox, 1);
    auto* pieBox = new QVBoxLayout;
    pieBox->setContentsMargins(8, 8, 8, 8);
    pieBox->addWidget(m_pie);
    layout->addLayout(pieBox, 1);
    layout->addWidget(m_empty, 1);
    layout->addWidget(m_legend);
  }
  layout()->setContentsMargins(0, int(titleHeight()), 0, 0);
  m_cartesian->setExternalResizing(m_liveResizing);
  m_cartesian->setVisible(cartesian);
  m_pie->setVisible(pie);
  m_empty->setVisible(noPoints);
  m_legend->setVisible(legend);
  refreshChildren();
}

void WendChart::refreshChildren() {
  const WendChartTheme& t = theme();
  if (m_cartesian->isVisibleTo(this)) {
    m_cartesian->setInputs({m_data.mark, m_data.resolved, t, m_options.xName, m_options.yName, m_options.yLine,
                            m_options.showsAxes});
  }
  if (m_pie->isVisibleTo(this)) m_pie->setInputs(m_data.resolved, t, m_state.hidden());
  {
    QFont font = chartFont(12);
    m_empty->setFont(font);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(t.axisLabel.name(QColor::HexArgb)));
  }
  if (m_legend->isVisibleTo(this)) m_legend->setInputs(m_data.resolved.series, t);
  update();
}

void WendChart::paintEvent(QPaintEvent*) {
  if (!m_options.title || m_options.title->isEmpty()) return;
  QPainter painter(this);
  painter.setFont(chartFont(13, QFont::DemiBold));
  painter.setPen(theme().titleText);
  const QRectF line(0, 8, width(), 18);
  painter.drawText(line, Qt::AlignCenter, painter.fontMetrics().elidedText(*m_options.title, Qt::ElideRight, width()));
}

void WendChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !m_options.theme) refreshChildren();
}

}  // namespace WendCharts
