// Charts beside their bare baselines in the same run: layout and paint of 100,000 points against
// an antialiased drawPolyline of the same points; plot frames against a bare min/max pass; the
// scatter index against a linear nearest scan; the chart cell's load against the same SELECT read
// through the DuckDB C API. The figures and their targets are printed at the end.
#include <benchmark/benchmark.h>

#include <duckdb.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <random>

#include <WendCharts/WendChart.h>
#include <WendriftKit/Executor.h>

#include "../AlternatedRounds.h"
#include "../EngineBench.h"
#include "../RatioReporter.h"
#include "documents/views/ChartCellView.h"
#include "results/AnalysisEngine.h"
#include "../BenchGuard.h"

using namespace Wendrift;
using namespace WendCharts;

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 384;

QList<WendSeries> series(int n, bool numericX) {
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 8);
  WendSeries s{"s", {}};
  s.points.reserve(n);
  for (int i = 0; i < n; ++i) {
    const QString x = numericX ? QString::number(std::sin(i * 0.37) * 500 + i / 200.0) : QString::number(i);
    s.points.append({x, 100 + 60 * std::sin(i / 500.0) + noise(random)});
  }
  return {s};
}

const ResolvedChart& resolved(WendMark mark, int n) {
  static std::map<std::pair<int, int>, ResolvedChart> made;
  auto& slot = made[{int(mark), n}];
  if (slot.series.isEmpty()) slot = ResolvedChart(mark, series(n, mark == WendMark::point));
  return slot;
}

// The same points, placed once, drawn as one antialiased polyline.
QPolygonF placed(const ResolvedChart& chart) {
  const auto& points = chart.series[0].points;
  double lo = 1e300, hi = -1e300;
  for (const auto& p : points) {
    lo = std::min(lo, p.y);
    hi = std::max(hi, p.y);
  }
  QPolygonF polygon;
  polygon.reserve(points.size());
  const double xs = kWidth / std::max(1e-9, chart.fullDomain.span());
  for (const auto& p : points) {
    polygon.append(QPointF((p.x - chart.fullDomain.lower) * xs, kHeight - (p.y - lo) / (hi - lo) * kHeight));
  }
  return polygon;
}

void drawPolyline(QImage& image, const QPolygonF& polygon) {
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The chart's own line pen: round caps and joins cost the rasterizer differently from the
  // default square caps and bevel joins.
  painter.setPen(QPen(QColor(0x7C83FF), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(polygon);
  painter.end();
  benchmark::DoNotOptimize(image.bits());
}

void drawPolylineBaseline(benchmark::State& state, const QPolygonF& polygon) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) drawPolyline(image, polygon);
}

void BM_Polyline100k(benchmark::State& state) { drawPolylineBaseline(state, placed(resolved(WendMark::line, 100000))); }
WENDRIFT_BENCHMARK(BM_Polyline100k)->Unit(benchmark::kMillisecond);

// One chart laid out (its frame computed) and painted per iteration.
void layoutAndPaint(benchmark::State& state, WendMark mark) {
  ChartState chartState;
  CartesianPlot plot(chartState);
  plot.resize(kWidth, kHeight);
  plot.setInputs({mark, resolved(mark, 100000), WendChartTheme::dark(), {}, {}, {}, true});
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  int flip = 0;
  for (auto _ : state) {
    image.fill(Qt::transparent);
    plot.computeFrameNow(kWidth + (flip++ % 2));
    plot.render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
}
void BM_Line100k(benchmark::State& state) { layoutAndPaint(state, WendMark::line); }
void BM_Area100k(benchmark::State& state) { layoutAndPaint(state, WendMark::area); }
void BM_Bar100k(benchmark::State& state) { layoutAndPaint(state, WendMark::bar); }
void BM_Scatter100k(benchmark::State& state) { layoutAndPaint(state, WendMark::point); }
WENDRIFT_BENCHMARK(BM_Line100k)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_Area100k)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_Bar100k)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_Scatter100k)->Unit(benchmark::kMillisecond);

void BM_PlotFrame100k(benchmark::State& state) {
  const ResolvedChart& chart = resolved(WendMark::line, 100000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(makePlotFrame("k", WendMark::line, chart.series, false, {}, chart.fullDomain, kWidth));
  }
}
WENDRIFT_BENCHMARK(BM_PlotFrame100k)->Unit(benchmark::kMillisecond);

// ---- A million points ----

const QList<WendSeries>& million() {
  static const QList<WendSeries> made = series(1000000, false);
  return made;
}

std::vector<double> millionValues() {
  std::vector<double> ys;
  for (const auto& p : million()[0].points) ys.push_back(*p.y);
  return ys;
}

void minMaxPass(const std::vector<double>& ys) {
  double lo = 1e300, hi = -1e300;
  for (const double y : ys) {
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  benchmark::DoNotOptimize(lo + hi);
}

void BM_MinMaxPass1M(benchmark::State& state) {
  const std::vector<double> ys = millionValues();
  for (auto _ : state) minMaxPass(ys);
}
WENDRIFT_BENCHMARK(BM_MinMaxPass1M)->Unit(benchmark::kMillisecond);

void BM_PlotFrame1M(benchmark::State& state) {
  const ResolvedChart& chart = resolved(WendMark::line, 1000000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(makePlotFrame("k", WendMark::line, chart.series, false, {}, chart.fullDomain, kWidth));
  }
}
WENDRIFT_BENCHMARK(BM_PlotFrame1M)->Unit(benchmark::kMillisecond);

// The million points as the chart draws them, placed once.
QPolygonF bucketedMillion() {
  const ResolvedChart& chart = resolved(WendMark::line, 1000000);
  const PlotFrame frame = makePlotFrame("k", WendMark::line, chart.series, false, {}, chart.fullDomain, kWidth);
  ResolvedChart bucketed = chart;
  bucketed.series[0].points = frame.series[0].plotted;
  return placed(bucketed);
}

void BM_PolylineBucketed1M(benchmark::State& state) { drawPolylineBaseline(state, bucketedMillion()); }
WENDRIFT_BENCHMARK(BM_PolylineBucketed1M)->Unit(benchmark::kMillisecond);

// From the named series to the painted image: resolution, the plot frame and the paint.
void wholeLineChart(QImage& image) {
  ChartState chartState;
  CartesianPlot plot(chartState);
  plot.resize(kWidth, kHeight);
  plot.setInputs({WendMark::line, ResolvedChart(WendMark::line, million()), WendChartTheme::dark(), {}, {}, {}, true});
  plot.computeFrameNow(kWidth);
  image.fill(Qt::transparent);
  plot.render(&image);
  benchmark::DoNotOptimize(image.bits());
}

void BM_WholeLineChart1M(benchmark::State& state) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) wholeLineChart(image);
}
WENDRIFT_BENCHMARK(BM_WholeLineChart1M)->Unit(benchmark::kMillisecond);

void alternatedWholeLineChart() {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  const std::vector<double> ys = millionValues();
  const QPolygonF bucketed = bucketedMillion();
  const Bench::Ratios ratios = Bench::inTurns(
      5, 1, [&] { wholeLineChart(image); },
      [&] {
        minMaxPass(ys);
        drawPolyline(image, bucketed);
      });
  ratios.print("whole line chart 1M / (min-max pass + bucketed drawPolyline)", 2);
}

// ---- Scatter index ----

std::vector<QPointF> scatterPoints() {
  std::mt19937 random(2);
  std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight);
  std::vector<QPointF> points(50000);
  for (auto& p : points) p = QPointF(x(random), y(random));
  return points;
}

void BM_ScatterProbe50k(benchmark::State& state) {
  const auto points = scatterPoints();
  ScatterHitIndex index("k");
  for (int i = 0; i < int(points.size()); ++i) index.insert(0, i, points[std::size_t(i)]);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(index.nearest(QPointF(x(random), y(random)), 14));
}
WENDRIFT_BENCHMARK(BM_ScatterProbe50k)->Unit(benchmark::kMicrosecond);

void BM_LinearNearest50k(benchmark::State& state) {
  const auto points = scatterPoints();
  std::mt19937 random(3);
  std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight);
  for (auto _ : state) {
    const QPointF p(x(random), y(random));
    double best = 1e300;
    int at = -1;
    for (int i = 0; i < int(points.size()); ++i) {
      const double d = std::pow(points[std::size_t(i)].x() - p.x(), 2) + std::pow(points[std::size_t(i)].y() - p.y(), 2);
      if (d < best) {
        best = d;
        at = i;
      }
    }
    benchmark::DoNotOptimize(at);
  }
}
WENDRIFT_BENCHMARK(BM_LinearNearest50k)->Unit(benchmark::kMicrosecond);

// ---- The chart cell's load ----

const char* kTableSQL =
    "CREATE TABLE t AS SELECT 'label ' || (g % 500) AS x, (g * 1.5) AS y, 'series ' || (g % 20) AS c "
    "FROM range(20000) r(g)";
const char* kSelectSQL = "SELECT CAST(x AS VARCHAR), TRY_CAST(y AS DOUBLE), CAST(c AS VARCHAR) FROM t LIMIT 20000";

// What a chart cell's load asks of the tab's engine and does with the answer: the two counts,
// the read, the series and their resolution.
void loadChartCell(WendriftKit::ManualExecutor& main, AnalysisEngine& engine) {
  benchmark::DoNotOptimize(Bench::wait(main, engine.rowCount("t")));
  benchmark::DoNotOptimize(Bench::wait(main, engine.distinctCount("t", "c")));
  const auto rows = Bench::wait(main, engine.seriesRows("t", QString("x"), QString("y"), QString("c"), 20000));
  const auto built = ChartCellView::buildSeries(rows.labels, rows.values, rows.groups, WendMark::bar);
  benchmark::DoNotOptimize(WendChartData(WendMark::bar, built));
}

struct CellEngine {
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  std::shared_ptr<AnalysisEngine> engine = AnalysisEngine::open(AnalysisEngine::Options());
  CellEngine() {
    Bench::onEngine(*engine, [&] { engine->execute(QString::fromLatin1(kTableSQL)); });
  }
  ~CellEngine() { Bench::wait(main, engine->close()); }
  void load() { loadChartCell(main, *engine); }
};

// The same SELECT read through the DuckDB C API into the same lists, each text converted.
struct BareDuck {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  BareDuck() {
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &con);
    duckdb_query(con, kTableSQL, nullptr);
  }
  ~BareDuck() {
    duckdb_disconnect(&con);
    duckdb_close(&db);
  }
  void select() const {
    duckdb_result result;
    duckdb_query(con, kSelectSQL, &result);
    QStringList xs, cs;
    std::vector<double> ys;
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
      const idx_t n = duckdb_data_chunk_get_size(chunk);
      auto* x = static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0)));
      auto* y = static_cast<double*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 1)));
      auto* c = static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 2)));
      for (idx_t i = 0; i < n; ++i) {
        xs.append(QString::fromUtf8(duckdb_string_t_data(&x[i]), qsizetype(duckdb_string_t_length(x[i]))));
        ys.push_back(y[i]);
        cs.append(QString::fromUtf8(duckdb_string_t_data(&c[i]), qsizetype(duckdb_string_t_length(c[i]))));
      }
      duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    benchmark::DoNotOptimize(xs.size() + cs.size() + ys.size());
  }
};

void BM_ChartCellLoad20k(benchmark::State& state) {
  CellEngine cell;
  for (auto _ : state) cell.load();
}
WENDRIFT_BENCHMARK(BM_ChartCellLoad20k)->Unit(benchmark::kMillisecond);

void BM_BareSelect20k(benchmark::State& state) {
  const BareDuck bare;
  for (auto _ : state) bare.select();
}
WENDRIFT_BENCHMARK(BM_BareSelect20k)->Unit(benchmark::kMillisecond);

void alternatedChartCellLoad() {
  CellEngine cell;
  const BareDuck bare;
  const Bench::Ratios ratios = Bench::inTurns(15, 3, [&] { cell.load(); }, [&] { bare.select(); });
  ratios.print("chart cell load 20k x 3 / bare DuckDB SELECT", 2);
}

void report(const Bench::RatioReporter&, const char* what, double ratio, double target, const char* unit = "x") {
  if (ratio <= 0 || !std::isfinite(ratio)) return;
  std::printf("%-58s %8.3f%s  (target <= %g%s)  %s\n", what, ratio, unit, target, unit, ratio <= target ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto s = [&](const char* name) { return reporter.secondsOf(name); };
  const double polyline = s("BM_Polyline100k");
  std::printf("\n== charts: figures beside their targets ==\n");
  if (polyline > 0) {
    report(reporter, "line layout+paint 100k / drawPolyline 100k", s("BM_Line100k") / polyline, 1);
    report(reporter, "area layout+paint 100k / drawPolyline 100k", s("BM_Area100k") / polyline, 1);
    report(reporter, "bar layout+paint 100k / drawPolyline 100k", s("BM_Bar100k") / polyline, 1);
    report(reporter, "scatter layout+paint 100k / drawPolyline 100k", s("BM_Scatter100k") / polyline, 3);
  }
  // Times are kept in each benchmark's own unit; this one's is milliseconds.
  report(reporter, "makePlotFrame 100k (ms)", s("BM_PlotFrame100k"), 16, " ms");
  if (s("BM_MinMaxPass1M") > 0) {
    report(reporter, "makePlotFrame 1M / min-max pass 1M", s("BM_PlotFrame1M") / s("BM_MinMaxPass1M"), 3);
    report(reporter, "whole line chart 1M / (min-max pass + bucketed drawPolyline)",
           s("BM_WholeLineChart1M") / (s("BM_MinMaxPass1M") + s("BM_PolylineBucketed1M")), 2);
  }
  if (s("BM_LinearNearest50k") > 0) {
    report(reporter, "scatter probe 50k / linear nearest scan", s("BM_ScatterProbe50k") / s("BM_LinearNearest50k"), 0.01);
  }
  if (s("BM_BareSelect20k") > 0) {
    report(reporter, "chart cell load 20k x 3 / bare DuckDB SELECT", s("BM_ChartCellLoad20k") / s("BM_BareSelect20k"), 2);
  }
  // The two figures that sit nearest their targets again, each case timed in turn with its twin.
  std::printf("\n== alternated rounds ==\n");
  if (s("BM_WholeLineChart1M") > 0 && s("BM_PolylineBucketed1M") > 0) alternatedWholeLineChart();
  if (s("BM_ChartCellLoad20k") > 0 && s("BM_BareSelect20k") > 0) alternatedChartCellLoad();
  benchmark::Shutdown();
  return 0;
}
