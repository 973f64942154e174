#include "WendCharts/CartesianPlot.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <WendriftKit/Executor.h>

#include <cmath>

#include "WendCharts/ChartScales.h"
#include "WendCharts/ChartTiming.h"
#include "WendCharts/InteractionOverlay.h"

namespace WendCharts {

namespace {

constexpr double kSymbolArea = 64;
// How often the resize placeholder's spinner moves on.
constexpr std::chrono::milliseconds kSpinnerStep{50};

}  // namespace

void fillLayeredAreas(QPainter& painter, const QList<QPolygonF>& curves, const QList<QColor>& tints, double baseline,
                      const QRectF& plot) {
  std::vector<qsizetype> cursor(std::size_t(curves.size()), 0);
  // Every band of one tint, painted in one call per tint.
  std::vector<QList<QRectF>> bands(std::size_t(curves.size()));
  std::vector<std::pair<double, qsizetype>> above, below;
  for (int px = int(std::floor(plot.left())); px < int(std::ceil(plot.right())); ++px) {
    const double x = px + 0.5;
    above.clear();
    below.clear();
    for (qsizetype k = 0; k < curves.size(); ++k) {
      const QPolygonF& curve = curves[k];
      if (curve.size() < 2 || x < curve.first().x() || x > curve.last().x()) continue;
      qsizetype& at = cursor[std::size_t(k)];
      while (at + 2 < curve.size() && curve[at + 1].x() < x) ++at;
      const QPointF a = curve[at], b = curve[at + 1];
      const double y = b.x() > a.x() ? a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()) : b.y();
      (y <= baseline ? above : below).emplace_back(y, k);
    }
    // From the line farthest from the baseline towards it: each band takes the tint of the line
    // on its far side.
    std::sort(above.begin(), above.end());
    for (std::size_t j = 0; j < above.size(); ++j) {
      const double to = j + 1 < above.size() ? above[j + 1].first : baseline;
      if (to > above[j].first) bands[std::size_t(above[j].second)].append(QRectF(px, above[j].first, 1, to - above[j].first));
    }
    std::sort(below.begin(), below.end(), std::greater<>());
    for (std::size_t j = 0; j < below.size(); ++j) {
      const double to = j + 1 < below.size() ? below[j + 1].first : baseline;
      if (below[j].first > to) bands[std::size_t(below[j].second)].append(QRectF(px, to, 1, below[j].first - to));
    }
  }
  painter.save();
  painter.setPen(Qt::NoPen);
  for (std::size_t k = 0; k < bands.size(); ++k) {
    if (bands[k].isEmpty()) continue;
    painter.setBrush(tints[qsizetype(k)]);
    painter.drawRects(bands[k].constData(), int(bands[k].size()));
  }
  painter.restore();
}

QPainterPath catmullRomPath(const QList<QPointF>& p) {
  QPainterPath path;
  if (p.isEmpty()) return path;
  path.moveTo(p[0]);
  const auto n = p.size();
  for (qsizetype i = 0; i + 1 < n; ++i) {
    const QPointF p0 = p[std::max<qsizetype>(i - 1, 0)], p1 = p[i], p2 = p[i + 1], p3 = p[std::min(i + 2, n - 1)];
    const auto dist = [](QPointF a, QPointF b) { return std::sqrt(std::hypot(b.x() - a.x(), b.y() - a.y())); };
    const double d1 = dist(p0, p1), d2 = dist(p1, p2), d3 = dist(p2, p3);
    QPointF c1 = p1, c2 = p2;
    if (d1 > 1e-9 && d2 > 1e-9) {
      c1 = (d1 * d1 * p2 - d2 * d2 * p0 + (2 * d1 * d1 + 3 * d1 * d2 + d2 * d2) * p1) / (3 * d1 * (d1 + d2));
    } else if (d2 > 1e-9) {
      c1 = p1 + (p2 - p1) / 3;
    }
    if (d3 > 1e-9 && d2 > 1e-9) {
      c2 = (d3 * d3 * p1 - d2 * d2 * p3 + (2 * d3 * d3 + 3 * d3 * d2 + d2 * d2) * p2) / (3 * d3 * (d3 + d2));
    } else if (d2 > 1e-9) {
      c2 = p2 - (p2 - p1) / 3;
    }
    // A segment keeps within the box of its two points, so the curve never swings past a value
    // it joins (a flat run beside a step would otherwise bulge out) nor runs back along x.
    const auto inBox = [&](QPointF c) {
      return QPointF(std::clamp(c.x(), std::min(p1.x(), p2.x()), std::max(p1.x(), p2.x())),
                     std::clamp(c.y(), std::min(p1.y(), p2.y()), std::max(p1.y(), p2.y())));
    };
    path.cubicTo(inBox(c1), inBox(c2), p2);
  }
  return path;
}

// ---- WindowLiveResizeObserver ----

WindowLiveResizeObserver::WindowLiveResizeObserver(QWidget* watched, std::function<void(bool)> onChange)
    : QObject(watched), m_watched(watched), m_onChange(std::move(onChange)) {
  watched->installEventFilter(this);
  follow();
}

void WindowLiveResizeObserver::follow() {
  QWidget* window = m_watched->window();
  if (window == m_window) return;
  if (m_window) m_window->removeEventFilter(this);
  m_end.reset();
  if (m_burst.quietEnded() && m_onChange) m_onChange(false);
  m_window = window == m_watched ? nullptr : window;
  if (m_window) m_window->installEventFilter(this);
}

bool WindowLiveResizeObserver::eventFilter(QObject* object, QEvent* event) {
  // A plot learns of a new window only through its own events: its parent changes, or it shows.
  if (object == m_watched && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) follow();
  if (object == m_window && event->type() == QEvent::Resize) {
    using namespace std::chrono_literals;
    if (m_burst.noteResize() && m_onChange) m_onChange(true);
    m_end.reset();
    m_end.emplace(ChartTiming::after(ResizeBurst::kQuiet, this, [this] {
      if (m_burst.quietEnded() && m_onChange) m_onChange(false);
    }));
  }
  return QObject::eventFilter(object, event);
}

// ---- CartesianPlot ----

CartesianPlot::CartesianPlot(ChartState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  m_overlay = new InteractionOverlay(*this);
  m_resizeObserver = new WindowLiveResizeObserver(this, [this](bool live) { liveResizeChanged(live); });
  connect(&m_state, &ChartState::hiddenChanged, this, [this] {
    syncOverlay();
    update();
  });
  connect(&m_state, &ChartState::xWindowChanged, this, [this] {
    syncOverlay();
    update();
  });
}

CartesianPlot::~CartesianPlot() = default;

void CartesianPlot::setInputs(Inputs inputs) {
  m_inputs = std::move(inputs);
  syncOverlay();
  update();
}

QList<ResolvedChart::Series> CartesianPlot::visibleSeries() const {
  QList<ResolvedChart::Series> visible;
  const auto& hidden = m_state.hidden();
  for (const auto& s : m_inputs.resolved.series) {
    if (!hidden.contains(s.name)) visible.append(s);
  }
  return visible;
}

ValueRange CartesianPlot::effectiveDomain() const { return m_state.xWindow().value_or(m_inputs.resolved.fullDomain); }

void CartesianPlot::setEmphasized(std::optional<QString> name) {
  if (name == m_emphasized) return;
  m_emphasized = std::move(name);
  update();
}

void CartesianPlot::refreshMemo(double width) {
  const QList<ResolvedChart::Series> visible = visibleSeries();
  const ValueRange domain = effectiveDomain();
  const std::optional<double> reference = m_inputs.yLine ? std::optional(m_inputs.yLine->value) : std::nullopt;
  const QString key = plotMemoKey(m_inputs.resolved.stamp, m_inputs.mark, domain, width, reference, visible);
  if (key == m_memo.key) return;
  qsizetype total = 0;
  for (const auto& s : visible) total += s.points.size();
  const bool windowed = m_state.xWindow().has_value();
  if (total > kBackgroundPoints) {
    if (m_memo.pending) return;
    m_memo.pending = key;
    ++m_backgroundStarts;
    m_frameTask.reset();
    m_frameTask.emplace(computeInBackground(QPointer<CartesianPlot>(this), key, m_inputs.mark, visible, windowed,
                                            reference, domain, width));
    return;
  }
  m_memo.pending.reset();
  ++m_frameComputations;
  take(makePlotFrame(key, m_inputs.mark, visible, windowed, reference, domain, width));
}

void CartesianPlot::computeFrameNow(double width) {
  const QList<ResolvedChart::Series> visible = visibleSeries();
  const ValueRange domain = effectiveDomain();
  const std::optional<double> reference = m_inputs.yLine ? std::optional(m_inputs.yLine->value) : std::nullopt;
  m_memo.pending.reset();
  ++m_frameComputations;
  take(makePlotFrame(plotMemoKey(m_inputs.resolved.stamp, m_inputs.mark, domain, width, reference, visible),
                     m_inputs.mark, visible, m_state.xWindow().has_value(), reference, domain, width));
}

WendriftKit::Task<void> CartesianPlot::computeInBackground(QPointer<CartesianPlot> self, QString key, WendMark mark,
                                                           QList<ResolvedChart::Series> visible, bool windowed,
                                                           std::optional<double> reference, ValueRange domain,
                                                           double width) {
  auto job = [key, mark, visible, windowed, reference, domain, width] {
    return makePlotFrame(key, mark, visible, windowed, reference, domain, width);
  };
  PlotFrame frame = co_await WendriftKit::ThreadPoolExecutor::shared().run(job);
  if (!self) co_return;
  self->land(std::move(frame));
}

void CartesianPlot::land(PlotFrame frame) {
  if (!m_memo.pending || *m_memo.pending != frame.key) return;
  m_memo.pending.reset();
  ++m_frameComputations;
  take(std::move(frame));
  ++m_memoRevision;
  update();
  Q_EMIT frameLanded();
}

void CartesianPlot::take(PlotFrame frame) {
  m_memo.key = std::move(frame.key);
  m_memo.series = std::move(frame.series);
  m_memo.yDomain = frame.yDomain;
  m_memo.decimated = frame.decimated;
}

bool CartesianPlot::isHeavy() const {
  qsizetype total = 0;
  const auto& hidden = m_state.hidden();
  for (const auto& s : m_inputs.resolved.series) {
    if (!hidden.contains(s.name)) total += s.points.size();
  }
  return total > kHeavyPoints;
}

bool CartesianPlot::showsResizePlaceholder() const {
  return isHeavy() && (m_windowLiveResizing || m_sizeSettling || m_externalResizing);
}

void CartesianPlot::liveResizeChanged(bool live) {
  m_windowLiveResizing = live;
  if (!live) {
    m_resizeSettle.reset();
    m_sizeSettling = false;
  }
  syncOverlay();
  update();
}

void CartesianPlot::handleSizeChange() {
  if (!isHeavy()) return;
  if (m_windowLiveResizing || m_externalResizing) return;
  m_sizeSettling = true;
  m_resizeSettle.reset();
  m_resizeSettle.emplace(ChartTiming::after(kSettle, this, [this] {
    m_sizeSettling = false;
    syncOverlay();
    update();
  }));
  syncOverlay();
}

void CartesianPlot::setExternalResizing(bool resizing) {
  if (resizing == m_externalResizing) return;
  m_externalResizing = resizing;
  syncOverlay();
  update();
}

void CartesianPlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_overlay->setGeometry(rect());
  if (event->size().isEmpty()) return;
  if (!m_laidOut) {
    m_laidOut = true;
    return;
  }
  if (event->oldSize() != event->size()) handleSizeChange();
}

void CartesianPlot::syncOverlay() {
  m_overlay->setVisible(!showsResizePlaceholder());
  m_overlay->refreshInputs();
}

QList<double> CartesianPlot::yTicks() const {
  return niceTicks(m_memo.yDomain.lower, m_memo.yDomain.upper, 5);
}

QRectF CartesianPlot::plotRect(const QList<double>& ticks) const {
  double left = 0, top = 6, bottom = 1, right = 2;
  if (m_inputs.showsAxes) {
    const QFontMetricsF metrics(chartFont(10.5, QFont::Normal, true));
    double widest = 0;
    for (const double t : ticks) widest = std::max(widest, metrics.horizontalAdvance(formatChartValue(t, false)));
    left = std::ceil(widest) + 6;
    bottom = 18;
    right = 6;
    if (m_inputs.yName && !m_inputs.yName->isEmpty()) top += 14;
    if (m_inputs.xName && !m_inputs.xName->isEmpty()) bottom += 14;
  }
  return QRectF(left, top, std::max(0.0, width() - left - right), std::max(0.0, height() - top - bottom));
}

PlotGeometry CartesianPlot::geometry() const {
  return PlotGeometry{plotRect(yTicks()), effectiveDomain(), m_memo.yDomain};
}

void CartesianPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (showsResizePlaceholder()) {
    drawPlaceholder(painter);
    return;
  }
  refreshMemo(width());
  const QList<double> ticks = yTicks();
  const PlotGeometry g{plotRect(ticks), effectiveDomain(), m_memo.yDomain};
  drawAxes(painter, g, ticks);
  painter.save();
  painter.setClipRect(g.plot.adjusted(0, -1, 0, 1));
  drawSeries(painter, g);
  painter.restore();
}

void CartesianPlot::drawPlaceholder(QPainter& painter) {
  const QPointF centre = QRectF(rect()).center();
  // An indeterminate spinner: the open ring turns once a second on the charts' clock, and steps
  // only while the placeholder is drawn.
  const double seconds = std::chrono::duration<double>(ChartTiming::clock().now()).count();
  const double turn = std::fmod(seconds, 1.0) * 360;
  painter.setPen(QPen(m_inputs.theme.axisLabel, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(QRectF(centre.x() - 7, centre.y() - 22, 14, 14), int(std::lround((90 - turn) * 16)), 270 * 16);
  if (!m_spinnerFrame) {
    m_spinnerFrame.emplace(ChartTiming::after(kSpinnerStep, this, [this] {
      m_spinnerFrame.reset();
      if (showsResizePlaceholder()) update();
    }));
  }
  painter.setFont(chartFont(11));
  painter.drawText(QRectF(0, centre.y(), width(), 16), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Resizing\u2026"));
}

void CartesianPlot::drawAxes(QPainter& painter, const PlotGeometry& g, const QList<double>& ticks) {
  const WendChartTheme& theme = m_inputs.theme;
  if (!m_inputs.showsAxes) return;
  const QFont labelFont = chartFont(10.5, QFont::Normal, true);
  painter.setFont(labelFont);
  const QFontMetricsF metrics(labelFont);
  // y: grid lines and labels at the leading edge.
  double lastTop = std::numeric_limits<double>::infinity();
  for (const double t : ticks) {
    const auto py = g.positionForY(t);
    if (!py) continue;
    const double y = g.plot.top() + *py;
    painter.setPen(QPen(theme.gridLine, 1));
    painter.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
    const QString text = formatChartValue(t, false);
    const double h = metrics.height();
    if (y + h / 2 > lastTop) continue;  // overlaps the label below
    painter.setPen(theme.axisLabel);
    painter.drawText(QRectF(0, y - h / 2, g.plot.left() - 6, h), Qt::AlignRight | Qt::AlignVCenter, text);
    lastTop = y - h / 2;
  }
  // x: values by axis kind.
  const ResolvedChart& resolved = m_inputs.resolved;
  const double w = width();
  double lastRight = -std::numeric_limits<double>::infinity();
  for (const AxisTick& tick : xAxisTicks(w, g.x)) {
    const auto px = g.positionForX(tick.value);
    if (!px) continue;
    const double x = g.plot.left() + *px;
    if (resolved.numericX) {
      painter.setPen(QPen(theme.gridLine, 1));
      painter.drawLine(QPointF(x, g.plot.top()), QPointF(x, g.plot.bottom()));
    }
    const double tw = metrics.horizontalAdvance(tick.label);
    double left = std::clamp(x - tw / 2, 0.0, std::max(0.0, w - tw));
    if (left < lastRight + 6) continue;  // overlapping labels are skipped
    painter.setPen(theme.axisLabel);
    painter.drawText(QRectF(left, g.plot.bottom() + 3, tw + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, tick.label);
    lastRight = left + tw;
  }
  painter.fillRect(QRectF(g.plot.left(), g.plot.bottom() - 1, g.plot.width(), 1), theme.axisLine);
  const QFont titleFont = chartFont(10, QFont::Normal, true);
  painter.setFont(titleFont);
  painter.setPen(withOpacity(theme.axisLabel, 0.8));
  if (m_inputs.yName && !m_inputs.yName->isEmpty()) {
    painter.drawText(QRectF(g.plot.left(), 0, g.plot.width(), 14), Qt::AlignLeft | Qt::AlignVCenter, *m_inputs.yName);
  }
  if (m_inputs.xName && !m_inputs.xName->isEmpty()) {
    painter.drawText(QRectF(g.plot.left(), height() - 14, g.plot.width(), 14), Qt::AlignRight | Qt::AlignVCenter,
                     *m_inputs.xName);
  }
}

QList<AxisTick> CartesianPlot::xAxisTicks(double w, ValueRange window) const {
  const ResolvedChart& resolved = m_inputs.resolved;
  QList<AxisTick> ticks;
  if (resolved.numericX) {
    int k = int(w / 110);
    if (k < 4) k = 3;
    if (k > 8) k = 8;
    for (const double v : niceTicks(window.lower, window.upper, k)) ticks.append({v, formatChartValue(v, false)});
    return ticks;
  }
  // Times label shorter than the texts they come from ("Jan 4" for "2024-01-04 00:00:00"), so
  // the room per label is that of the longest time label, 8 characters.
  const int chars = resolved.categoryTimes.isEmpty() ? resolved.maxCategoryChars : 8;
  const double per = std::max(chars * 6.4 + 24, 60.0);
  int k = int(w / per);
  if (k < 3) k = 2;
  if (!resolved.categoryTimes.isEmpty()) {
    ticks = timeTicks(resolved.categoryTimes, k, window.lower, window.upper);
    if (!ticks.isEmpty()) return ticks;
  }
  for (const int c : categoryTicks(int(resolved.categories.size()), k, window.lower, window.upper))
    ticks.append({double(c), resolved.categories[c]});
  return ticks;
}

const QImage& CartesianPlot::symbol(const QColor& color) {
  const QRgb key = color.rgba();
  auto found = m_symbols.find(key);
  if (found != m_symbols.end()) return *found;
  const double dpr = devicePixelRatioF();
  const double diameter = 2 * std::sqrt(kSymbolArea / M_PI);
  const int side = int(std::ceil(diameter * dpr)) + 2;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(dpr);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double logical = side / dpr;
    p.drawEllipse(QPointF(logical / 2, logical / 2), diameter / 2, diameter / 2);
  }
  return *m_symbols.insert(key, image);
}

namespace {

// The plot's maps from data values to the widget's points, their factors worked out once a
// paint. A domain whose span is 0 or not finite maps every value to the middle of the plot.
struct ScreenMap {
  const PlotGeometry& g;
  double xs = 0;
  double ys = 0;

  explicit ScreenMap(const PlotGeometry& geometry) : g(geometry) {
    const double xSpan = g.x.span(), ySpan = g.y.span();
    xs = std::isfinite(xSpan) && xSpan != 0 ? g.plot.width() / xSpan : 0;
    ys = std::isfinite(ySpan) && ySpan != 0 ? g.plot.height() / ySpan : 0;
  }
  double x(double v) const { return xs == 0 ? g.plot.center().x() : g.plot.left() + (v - g.x.lower) * xs; }
  double y(double v) const { return ys == 0 ? g.plot.center().y() : g.plot.top() + (g.y.upper - v) * ys; }
  QList<QPointF> points(const PlottedSeries& s) const {
    QList<QPointF> screen;
    screen.reserve(s.plotted.size());
    for (const auto& p : s.plotted) screen.append(QPointF(x(p.x), y(p.y)));
    return screen;
  }
};

// A series' line through its screen points: straight between decimated points, a smooth curve
// through the others.
QPainterPath curveThrough(const QList<QPointF>& screen, bool decimated) {
  if (!decimated) return catmullRomPath(screen);
  QPainterPath path;
  if (screen.isEmpty()) return path;
  path.moveTo(screen.first());
  for (qsizetype k = 1; k < screen.size(); ++k) path.lineTo(screen[k]);
  return path;
}

bool isDimmed(const PlottedSeries& s, const std::optional<QString>& emphasis) {
  return emphasis && *emphasis != s.series.name;
}

// The areas of several series. Areas laid over one another would add up to one opaque mass under
// the lowest line: each band between two lines takes the tint of the line above it, once.
void drawLayeredAreas(QPainter& painter, const QList<PlottedSeries>& series, const ScreenMap& map, bool decimated,
                      const WendChartTheme& theme, const std::optional<QString>& emphasis, double baseline) {
  QList<QPolygonF> curves;
  QList<QColor> tints;
  for (const PlottedSeries& s : series) {
    const QPainterPath curve = curveThrough(map.points(s), decimated);
    const QList<QPolygonF> flat = curve.toSubpathPolygons();
    curves.append(flat.isEmpty() ? QPolygonF() : flat.first());
    tints.append(withOpacity(theme.color(s.series.index), isDimmed(s, emphasis) ? 0.03 : 0.16));
  }
  fillLayeredAreas(painter, curves, tints, baseline, map.g.plot);
}

// One series' line; the area of a chart's only series is filled first, from its line down to the
// baseline.
void drawLine(QPainter& painter, const QList<QPointF>& screen, const QBrush& style, bool fillsArea, bool decimated,
              const WendChartTheme& theme, const QRectF& plot, double baseline) {
  if (screen.isEmpty()) return;
  if (fillsArea) {
    QPainterPath fill = curveThrough(screen, decimated);
    fill.lineTo(screen.last().x(), baseline);
    fill.lineTo(screen.first().x(), baseline);
    fill.closeSubpath();
    painter.fillPath(fill, QBrush(theme.areaGradient(plot)));
  }
  QPen pen(style, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (decimated) {
    painter.drawPolyline(screen.constData(), int(screen.size()));
  } else {
    painter.drawPath(catmullRomPath(screen));
  }
}

// One series' bars, shifted by `offset` categories beside the other series' bars.
void drawBars(QPainter& painter, const PlottedSeries& s, const ScreenMap& map, const QBrush& style, double offset,
              double barW, double baseline) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(style);
  for (const auto& p : s.plotted) {
    const double cx = map.x(p.x + offset), top = map.y(p.y);
    QRectF bar(cx - barW / 2, std::min(top, baseline), barW, std::abs(baseline - top));
    const double radius = std::min({3.0, bar.width() / 2, bar.height() / 2});
    painter.drawRoundedRect(bar, radius, radius);
  }
}

void drawPoints(QPainter& painter, const PlottedSeries& s, const ScreenMap& map, const QImage& symbol, bool dimmed) {
  const double half = symbol.width() / symbol.devicePixelRatio() / 2;
  painter.setOpacity(dimmed ? 0.12 : 1);
  for (const auto& p : s.plotted) painter.drawImage(QPointF(map.x(p.x) - half, map.y(p.y) - half), symbol);
  painter.setOpacity(1);
}

// The dashed reference rule across the plot at `y`, with its label.
void drawReferenceLine(QPainter& painter, const QRectF& plot, double y, const std::optional<QString>& label,
                       const WendChartTheme& theme) {
  QPen pen(withOpacity(theme.gradientStart, 0.55), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setDashPattern({4, 4});
  painter.setPen(pen);
  painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  if (!label) return;
  painter.setFont(chartFont(9, QFont::DemiBold, true));
  painter.setPen(withOpacity(theme.gradientStart, 0.85));
  const QFontMetricsF metrics(painter.font());
  const double h = metrics.height();
  // Kept inside the plot: a rule at its top puts the label under it rather than on it.
  const double above = y - 2 - h;
  const double top =
      std::clamp(above >= plot.top() ? above : y + 2, plot.top(), std::max(plot.top(), plot.bottom() - h));
  painter.drawText(QRectF(plot.left(), top, plot.width() - 2, h), Qt::AlignRight | Qt::AlignBottom, *label);
}

}  // namespace

void CartesianPlot::drawSeries(QPainter& painter, const PlotGeometry& g) {
  const WendChartTheme& theme = m_inputs.theme;
  const bool single = m_inputs.resolved.series.size() == 1;
  std::optional<QString> emphasis;
  for (const auto& s : m_memo.series) {
    if (m_emphasized && s.series.name == *m_emphasized) emphasis = m_emphasized;
  }
  const ScreenMap map(g);
  const double baseline = map.y(std::clamp(0.0, g.y.lower, g.y.upper));
  const auto n = int(m_memo.series.size());
  const double barW = barWidth(n, width(), g.x);
  if (m_inputs.mark == WendMark::area && !single) {
    drawLayeredAreas(painter, m_memo.series, map, m_memo.decimated, theme, emphasis, baseline);
  }
  for (int i = 0; i < n; ++i) {
    const PlottedSeries& s = m_memo.series[i];
    const QColor c = theme.color(s.series.index);
    const bool dimmed = isDimmed(s, emphasis);
    QBrush style = single ? QBrush(theme.gradient(g.plot)) : QBrush(withOpacity(c, dimmed ? 0.12 : 1));
    switch (m_inputs.mark) {
      case WendMark::area:
      case WendMark::line:
        drawLine(painter, map.points(s), style, m_inputs.mark == WendMark::area && single, m_memo.decimated, theme,
                 g.plot, baseline);
        break;
      case WendMark::bar: drawBars(painter, s, map, style, n < 2 ? 0 : (i + 0.5) * 0.7 / n - 0.35, barW, baseline); break;
      case WendMark::point: drawPoints(painter, s, map, symbol(c), dimmed); break;
      case WendMark::pie: break;
    }
  }
  if (m_inputs.yLine) drawReferenceLine(painter, g.plot, map.y(m_inputs.yLine->value), m_inputs.yLine->label, theme);
}

}  // namespace WendCharts
