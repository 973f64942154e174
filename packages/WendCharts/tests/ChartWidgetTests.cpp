// The chart widgets offscreen on a manual clock: tooltip delays and pinning, the resize
// placeholder, background frames, the legend and its popup; screenshots of every kind in both
// themes (WENDRIFT_SCREENSHOTS).
#include <gtest/gtest.h>

#include <QApplication>
#include <QNativeGestureEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QToolTip>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "WendCharts/ChartTiming.h"
#include "WendCharts/TooltipPanel.h"
#include "WendCharts/WendChart.h"

namespace WendCharts {
namespace {

using namespace std::chrono_literals;

WendSeries wave(const QString& name, int n, double phase, bool dated = false) {
  WendSeries s{name, {}};
  for (int i = 0; i < n; ++i) {
    const QString x = dated ? QStringLiteral("2024-%1-01").arg(i % 12 + 1, 2, 10, QChar(u'0')) : QString::number(i);
    s.points.append({x, 60 + 40 * std::sin(i / 3.0 + phase) + i});
  }
  return s;
}

class ChartWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ChartTiming::setClock(&clock);
    InteractionOverlay::setAnimatesZoom(false);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override {
    LegendRevealController::shared().hide();
    clock.advance(1h);
    executor.runUntilIdle();
    ChartTiming::setClock(nullptr);
    InteractionOverlay::setAnimatesZoom(true);
    QLocale::setDefault(QLocale::c());
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    executor.runUntilIdle();
  }
  static WendChart::Options options(bool light, std::optional<QString> x = "x", std::optional<QString> y = "y") {
    WendChart::Options o;
    o.xName = std::move(x);
    o.yName = std::move(y);
    o.theme = light ? WendChartTheme::light() : WendChartTheme::dark();
    return o;
  }
  // Shows `chart` on a background of its theme and saves it.
  static void shoot(WendChart& chart, const QString& name, bool light) {
    QWidget stage;
    stage.setAutoFillBackground(true);
    QPalette p = stage.palette();
    p.setColor(QPalette::Window, light ? QColor(0xF7F4EE) : QColor(0x1B1C21));
    stage.setPalette(p);
    stage.resize(chart.size());
    chart.setParent(&stage);
    stage.show();
    QApplication::processEvents();
    EXPECT_TRUE(WendriftTest::saveScreenshot(stage, name + (light ? "-light" : "-dark")));
    chart.setParent(nullptr);
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
};

TEST_F(ChartWidgets, TooltipHidesAfter150msAndPins) {
  WendChart chart(WendMark::line, {wave("a", 10, 0), wave("b", 10, 1)}, options(false));
  chart.resize(600, 384);
  chart.show();
  QApplication::processEvents();
  InteractionOverlay& overlay = *chart.cartesianPlot()->overlay();
  const PlotGeometry g = chart.cartesianPlot()->geometry();
  const QPointF over(g.plot.left() + *g.positionForX(4), g.plot.center().y());
  overlay.handleHover(over);
  ASSERT_TRUE(overlay.hover().has_value());
  EXPECT_EQ(overlay.hover()->header, "4");
  EXPECT_EQ(overlay.hover()->rows.size(), 2);
  overlay.handleHover(std::nullopt);
  advance(149ms);
  EXPECT_TRUE(overlay.hover().has_value());
  overlay.handleHover(over);  // back within 150 ms: no flicker
  advance(200ms);
  EXPECT_TRUE(overlay.hover().has_value());
  overlay.togglePin();
  EXPECT_TRUE(overlay.pinned());
  overlay.handleHover(std::nullopt);
  advance(1s);
  EXPECT_TRUE(overlay.hover().has_value());
  for (bool light : {false, true}) {
    chart.setData(chart.data(), options(light));
    shoot(chart, "chart-pinned-tooltip", light);
  }
  chart.show();
  overlay.togglePin();
  EXPECT_FALSE(overlay.pinned());
  advance(150ms);
  EXPECT_FALSE(overlay.hover().has_value());
}

TEST_F(ChartWidgets, TooltipRowsToggleAndIsolate) {
  WendChart chart(WendMark::bar, {wave("a", 5, 0), wave("b", 5, 1), wave("c", 5, 2)}, options(false));
  chart.resize(600, 384);
  chart.show();
  QApplication::processEvents();
  InteractionOverlay& overlay = *chart.cartesianPlot()->overlay();
  const PlotGeometry g = chart.cartesianPlot()->geometry();
  overlay.handleHover(QPointF(g.plot.left() + *g.positionForX(2), g.plot.center().y()));
  overlay.togglePin();
  TooltipPanel& panel = *overlay.tooltip();
  EXPECT_TRUE(panel.pinned());
  // The pin mark: its head at the top right of its box and its needle down to the lower left.
  {
    const QImage image = panel.grab().toImage();
    const QRectF mark = panel.pinRect();
    ASSERT_FALSE(mark.isEmpty());
    const QColor pin = chart.theme().gradientStart;
    const auto near = [&](QPoint at) {
      const QColor c = image.pixelColor(at);
      return std::abs(c.red() - pin.red()) + std::abs(c.green() - pin.green()) + std::abs(c.blue() - pin.blue()) < 90;
    };
    const QPoint corner = mark.topLeft().toPoint();
    EXPECT_TRUE(near(corner + QPoint(5, 3)));  // the head
    EXPECT_TRUE(near(corner + QPoint(2, 5)));  // on the needle, below the head's left
    EXPECT_FALSE(near(corner + QPoint(0, 4)));  // beside the needle: a pin, not a round mark
  }
  // The card casts its shadow on the overlay: dark just under its bottom edge, gone further down.
  {
    QImage image(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    overlay.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRect card = panel.geometry();
    const int x = card.center().x();
    ASSERT_LT(card.bottom() + 20, overlay.height());
    EXPECT_GT(image.pixelColor(x, card.bottom() + 3).alpha(), 20);
    EXPECT_EQ(image.pixelColor(x, card.bottom() + 18).alpha(), 0);
  }
  // The close button's hover help, and none over the rows.
  const QPoint close = panel.closeRect().center().toPoint();
  QHelpEvent help(QEvent::ToolTip, close, panel.mapToGlobal(close));
  QApplication::sendEvent(&panel, &help);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Unpin"));
  EXPECT_EQ(panel.helpTextAt(panel.rowRect(0).center()), QString());
  const QString first = panel.info().rows[0].name;
  const QPointF row = panel.rowRect(0).center().toPoint();
  QMouseEvent move(QEvent::MouseMove, row, panel.mapToGlobal(row), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &move);
  EXPECT_EQ(chart.cartesianPlot()->emphasized(), first);
  QMouseEvent release(QEvent::MouseButtonRelease, row, panel.mapToGlobal(row), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &release);
  EXPECT_TRUE(chart.state().hidden().isEmpty());  // a single click waits for a possible double
  advance(1s);
  EXPECT_EQ(chart.state().hidden(), QSet<QString>({first}));
  QMouseEvent twice(QEvent::MouseButtonDblClick, row, panel.mapToGlobal(row), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &twice);
  EXPECT_EQ(chart.state().hidden().size(), 2);
  EXPECT_FALSE(chart.state().hidden().contains(first));
}

TEST_F(ChartWidgets, ResizePlaceholderAtHeavyCharts) {
  for (const int points : {2000, 2001}) {
    SCOPED_TRACE(points);
    QWidget window;
    window.resize(700, 400);
    auto* chart = new WendChart(WendMark::line, {wave("a", points, 0)}, options(false), &window);
    chart->resize(600, 300);
    window.show();
    QApplication::processEvents();
    advance(200ms);  // the window's own first resizes are a burst of their own
    CartesianPlot& plot = *chart->cartesianPlot();
    EXPECT_FALSE(plot.showsResizePlaceholder());  // the first layout is not a size change
    plot.liveResizeChanged(true);
    EXPECT_EQ(plot.showsResizePlaceholder(), points > 2000);
    plot.liveResizeChanged(false);
    EXPECT_FALSE(plot.showsResizePlaceholder());
    chart->resize(610, 300);  // a pane resized inside the window
    QApplication::processEvents();
    EXPECT_EQ(plot.showsResizePlaceholder(), points > 2000);
    if (points > 2000) {
      EXPECT_TRUE(WendriftTest::saveScreenshot(*chart, "chart-resizing-dark"));
      const QImage before = plot.grab().toImage();
      advance(250ms);
      EXPECT_NE(plot.grab().toImage(), before) << "the spinner turns";
      advance(149ms);
    } else {
      advance(399ms);
    }
    EXPECT_EQ(plot.showsResizePlaceholder(), points > 2000);
    advance(1ms);
    EXPECT_FALSE(plot.showsResizePlaceholder());
    advance(100ms);
    EXPECT_FALSE(plot.placeholderTurns()) << "the chart is back and the spinner has stopped";
    // While the host resizes, size changes start no settle.
    chart->setLiveResizing(true);
    EXPECT_EQ(plot.showsResizePlaceholder(), points > 2000);
    chart->resize(620, 300);
    QApplication::processEvents();
    EXPECT_FALSE(plot.sizeSettling());
    chart->setLiveResizing(false);
    EXPECT_FALSE(plot.showsResizePlaceholder());
  }
}

TEST_F(ChartWidgets, WindowResizeBurstCountsAsLiveResize) {
  QWidget window;
  window.resize(700, 400);
  WendChart chart(WendMark::line, {wave("a", 3000, 0)}, options(false));
  chart.setParent(&window);
  chart.resize(600, 300);
  window.show();
  QApplication::processEvents();
  advance(200ms);
  EXPECT_FALSE(chart.cartesianPlot()->windowLiveResizing());
  window.resize(720, 400);
  EXPECT_TRUE(chart.cartesianPlot()->windowLiveResizing());
  advance(100ms);
  window.resize(740, 400);
  advance(100ms);
  EXPECT_TRUE(chart.cartesianPlot()->windowLiveResizing());
  advance(50ms);
  EXPECT_FALSE(chart.cartesianPlot()->windowLiveResizing());
}

TEST_F(ChartWidgets, BackgroundFrameAndMemo) {
  WendChart chart(WendMark::line, {wave("a", 80001, 0)}, options(false));
  chart.resize(600, 300);
  CartesianPlot& plot = *chart.cartesianPlot();
  plot.refreshMemo(600);
  EXPECT_EQ(plot.backgroundStarts(), 1);
  EXPECT_TRUE(plot.memo().series.isEmpty());  // empty axes until the frame lands
  plot.refreshMemo(700);  // a second key while one is in flight starts none
  EXPECT_EQ(plot.backgroundStarts(), 1);
  ASSERT_TRUE(executor.runUntil([&] { return plot.memoRevision() == 1; }, 10s));
  EXPECT_FALSE(plot.memo().series.isEmpty());
  plot.refreshMemo(700);  // the newest key next
  EXPECT_EQ(plot.backgroundStarts(), 2);
  ASSERT_TRUE(executor.runUntil([&] { return plot.memoRevision() == 2; }, 10s));
  EXPECT_TRUE(plot.memo().key.contains("|700|"));

  WendChart light(WendMark::line, {wave("a", 80000, 0)}, options(false));
  CartesianPlot& small = *light.cartesianPlot();
  small.refreshMemo(600);
  EXPECT_EQ(small.backgroundStarts(), 0);
  EXPECT_EQ(small.frameComputations(), 1);
  small.refreshMemo(600.7);  // same whole width
  small.setEmphasized("a");
  small.refreshMemo(600);
  EXPECT_EQ(small.frameComputations(), 1);
  small.refreshMemo(601);
  light.state().setHidden({"zz"});  // a name that hides nothing still keys the same visible list
  small.refreshMemo(601);
  EXPECT_EQ(small.frameComputations(), 2);
  light.state().setXWindow(ValueRange{10, 20});
  small.refreshMemo(601);
  EXPECT_EQ(small.frameComputations(), 3);
}

TEST_F(ChartWidgets, LegendOverflowAndReveal) {
  QList<WendSeries> many;
  for (int i = 0; i < 24; ++i) many.append(wave(i == 0 ? "a rather long series name" : QStringLiteral("region %1").arg(i), 6, i));
  WendChart chart(WendMark::bar, many, options(false));
  chart.resize(560, 384);
  chart.show();
  QApplication::processEvents();
  WendLegend& legend = *chart.legend();
  const int shown = legend.visibleCount();
  EXPECT_LT(shown, 24);
  EXPECT_FALSE(legend.controlRect().isEmpty());
  for (bool light : {false, true}) {
    chart.setData(chart.data(), options(light));
    shoot(chart, "chart-legend-collapsed", light);
  }
  chart.show();
  QApplication::processEvents();
  legend.setExpanded(true);
  EXPECT_TRUE(legend.controlRect().isEmpty());
  shoot(chart, "chart-legend-expanded", false);
  chart.show();
  legend.setExpanded(false);

  // The popup: 1 s to show, 1 s to hide when never entered.
  const QPointF name = legend.nameRect(0).center();
  QMouseEvent move(QEvent::MouseMove, name, legend.mapToGlobal(name), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&legend, &move);
  advance(999ms);
  EXPECT_EQ(LegendRevealController::shared().panel(), nullptr);
  advance(1ms);
  ASSERT_NE(LegendRevealController::shared().panel(), nullptr);
  EXPECT_TRUE(LegendRevealController::shared().panel()->testAttribute(Qt::WA_ShowWithoutActivating));
  advance(999ms);
  EXPECT_NE(LegendRevealController::shared().panel(), nullptr);
  advance(1ms);
  EXPECT_EQ(LegendRevealController::shared().panel(), nullptr);
  // Entering keeps it; leaving hides it 150 ms later unless the pointer comes back.
  LegendRevealController::shared().show("x", WendChartTheme::dark(), QRect(10, 10, 50, 12), chart.window(), 99);
  LegendRevealController::shared().pointerChanged(true);
  advance(5s);
  EXPECT_NE(LegendRevealController::shared().panel(), nullptr);
  LegendRevealController::shared().pointerChanged(false);
  advance(100ms);
  LegendRevealController::shared().pointerChanged(true);
  advance(100ms);
  EXPECT_NE(LegendRevealController::shared().panel(), nullptr);
  LegendRevealController::shared().pointerChanged(false);
  advance(150ms);
  EXPECT_EQ(LegendRevealController::shared().panel(), nullptr);
}

TEST_F(ChartWidgets, EveryKindInBothThemes) {
  const QList<WendSeries> one{wave("", 24, 0)};
  const QList<WendSeries> several{wave("north", 12, 0, true), wave("south", 12, 1.5, true), wave("west", 12, 3, true)};
  WendSeries cloud{"cloud", {}};
  for (int i = 0; i < 300; ++i) cloud.points.append({QString::number(std::sin(i) * 50 + i / 3.0), std::cos(i * 1.7) * 40 + i / 4.0});
  struct Case {
    QString name;
    WendMark mark;
    QList<WendSeries> series;
  } cases[] = {{"bar-one", WendMark::bar, one},     {"bar-several", WendMark::bar, several},
               {"line-one", WendMark::line, one},   {"line-several", WendMark::line, several},
               {"area-one", WendMark::area, one},   {"area-several", WendMark::area, several},
               {"scatter-numeric", WendMark::point, {cloud}},
               {"scatter-category", WendMark::point, several},
               {"pie", WendMark::pie, {WendSeries{"north", {{"north", 40}}}, WendSeries{"south", {{"south", 25}}},
                                       WendSeries{"east", {{"east", 20}}}, WendSeries{"west", {{"west", 15}}}}},
               {"empty", WendMark::line, {WendSeries{"a", {{"x", std::nullopt}}}, WendSeries{"b", {}}}}};
  for (const auto& c : cases) {
    for (bool light : {false, true}) {
      WendChart chart(c.mark, c.series, options(light));
      chart.resize(640, 340);
      shoot(chart, "chart-" + c.name, light);
      if (c.mark == WendMark::pie) {
        EXPECT_EQ(chart.piePlot()->slices().size(), 4);
      } else if (c.name == "empty") {
        EXPECT_NE(chart.emptyMessage(), nullptr);
        EXPECT_NE(chart.legend(), nullptr);
      } else {
        EXPECT_NE(chart.cartesianPlot(), nullptr);
        EXPECT_EQ(chart.legend() != nullptr, c.series.size() > 1);
      }
    }
  }
  // The zoom band, and a zoomed window.
  WendChart chart(WendMark::line, several, options(false));
  chart.resize(640, 340);
  chart.show();
  QApplication::processEvents();
  InteractionOverlay& overlay = *chart.cartesianPlot()->overlay();
  const QRectF plot = chart.cartesianPlot()->geometry().plot;
  overlay.dragChanged(plot.topLeft() + QPointF(100, 20), plot.topLeft() + QPointF(260, 20));
  shoot(chart, "chart-zoom-band", false);
  overlay.dragEnded(plot.topLeft() + QPointF(100, 20), plot.topLeft() + QPointF(260, 20));
  ASSERT_TRUE(chart.state().xWindow().has_value());
  shoot(chart, "chart-zoomed", false);
  overlay.resetZoom();
  EXPECT_FALSE(chart.state().xWindow().has_value());

  // A touchpad pinch moves the window only once its scale has changed by a hundredth since the
  // last move: two steps of 0.4 % leave it, the third (1.2 % in all) zooms.
  const QPointF at = plot.center();
  const auto gesture = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, overlay.mapToGlobal(at), value,
                              QPointF());
    QApplication::sendEvent(&overlay, &event);
  };
  gesture(Qt::BeginNativeGesture, 0);
  gesture(Qt::ZoomNativeGesture, 0.004);
  gesture(Qt::ZoomNativeGesture, 0.004);
  EXPECT_FALSE(chart.state().xWindow().has_value());
  gesture(Qt::ZoomNativeGesture, 0.004);
  EXPECT_TRUE(chart.state().xWindow().has_value());
  gesture(Qt::EndNativeGesture, 0);
}

TEST_F(ChartWidgets, SeveralAreasStayApartNearTheirBaseline) {
  // Four series close together high up: under all of them the fills lie four deep.
  QList<WendSeries> four;
  for (int s = 0; s < 4; ++s) {
    WendSeries series{QString("s%1").arg(s), {}};
    for (int i = 0; i < 40; ++i) series.points.append({QString::number(i), 80 + 10 * std::sin(i / 4.0 + s * 1.3)});
    four.append(series);
  }
  WendChart chart(WendMark::area, four, options(true));
  chart.resize(640, 340);
  chart.show();
  QApplication::processEvents();
  CartesianPlot& plot = *chart.cartesianPlot();
  const QImage image = plot.grab().toImage();
  const PlotGeometry g = plot.geometry();
  const QColor background = plot.palette().color(QPalette::Window);
  // The colour of one fill at 0.16 over the background.
  const auto tinted = [&](const PlottedSeries& s) {
    const QColor c = chart.theme().color(s.series.index);
    const auto mix = [](int a, int b) { return int(std::lround(a * 0.84 + b * 0.16)); };
    return QColor(mix(background.red(), c.red()), mix(background.green(), c.green()), mix(background.blue(), c.blue()));
  };
  const auto expectColour = [&](QPointF at, const QColor& want) {
    const QColor got = image.pixelColor((at * image.devicePixelRatio()).toPoint());
    EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 9)
        << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString() << " for " << want.name().toStdString();
  };
  // At one category: just above the baseline lies the lowest line's tint alone (four fills at
  // 0.16 would cover half of the background there), right under the highest line the highest's.
  const int i = 20;
  const double x = g.plot.left() + *g.positionForX(i);
  const double baseline = g.plot.top() + *g.positionForY(0);
  const PlottedSeries* lowest = nullptr;
  const PlottedSeries* highest = nullptr;
  for (const auto& s : plot.memo().series) {
    if (!lowest || *s.series.value(i) < *lowest->series.value(i)) lowest = &s;
    if (!highest || *s.series.value(i) > *highest->series.value(i)) highest = &s;
  }
  expectColour(QPointF(x + 0.5, baseline - 6), tinted(*lowest));
  expectColour(QPointF(x + 0.5, g.plot.top() + *g.positionForY(*highest->series.value(i)) + 3), tinted(*highest));
  for (bool light : {false, true}) {
    WendChart shot(WendMark::area, four, options(light));
    shot.resize(640, 340);
    shoot(shot, "chart-area-four", light);
  }
}

TEST_F(ChartWidgets, ATimeAxisTicksOnRoundTimes) {
  // 20,000 minutes from 2024-01-01 00:01: ticks at midnights, not at every 4,000th minute.
  WendSeries minutes{"", {}};
  const QDateTime start(QDate(2024, 1, 1), QTime(0, 1), QTimeZone::utc());
  for (int i = 0; i < 20000; ++i)
    minutes.points.append({start.addSecs(60 * i).toString("yyyy-MM-dd HH:mm:ss"), 100 + 40 * std::sin(i / 300.0)});
  WendChart chart(WendMark::line, {minutes}, options(false));
  chart.resize(900, 340);
  chart.show();
  QApplication::processEvents();
  const CartesianPlot& plot = *chart.cartesianPlot();
  const QList<AxisTick> ticks = plot.xAxisTicks(plot.width(), plot.effectiveDomain());
  ASSERT_GE(ticks.size(), 4);
  for (const AxisTick& tick : ticks) {
    SCOPED_TRACE(tick.label.toStdString());
    EXPECT_TRUE(QRegularExpression("^Jan \\d+$").match(tick.label).hasMatch());
    // A midnight: 1,439 minutes on from the first point, then whole days.
    EXPECT_EQ(std::fmod(tick.value - 1439, 1440), 0);
  }
  shoot(chart, "chart-time-axis", false);
}

// A quarter ring from the top to three o'clock (R 100, hole 58.8, edges 1.5 off their lines):
// the corners are rounded with radius 4, while the edges, arcs, gap and hole stay where a
// sharp slice has them.
TEST(PieSector, CornersAreRoundedAndEdgesStay) {
  const QPointF centre(100, 100);
  const QPainterPath sharp = pieSectorPath(centre, 100, 58.8, 0, 0.25, 1.5, 0);
  const QPainterPath round = pieSectorPath(centre, 100, 58.8, 0, 0.25, 1.5, 4);
  // Just inside the sharp outer corner (101.5, 0.01) and the sharp inner one (101.5, 41.2).
  for (const QPointF corner : {QPointF(102.2, 0.9), QPointF(102.2, 40.5)}) {
    EXPECT_TRUE(sharp.contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_FALSE(round.contains(corner)) << corner.x() << "," << corner.y();
  }
  struct Case {
    QPointF point;
    bool inside;
  };
  const Case cases[] = {
      {{170.3, 29.7}, true},   // under the outer arc, mid-slice
      {{101.8, 21}, true},     // beside the start edge, mid-ring
      {{179, 97.8}, true},     // beside the end edge
      {{100.5, 21}, false},    // in the gap before the start edge
      {{179, 99.5}, false},    // in the gap after the end edge
      {{110, 60}, false},      // in the hole
  };
  for (const Case& c : cases) EXPECT_EQ(round.contains(c.point), c.inside) << c.point.x() << "," << c.point.y();
  // The whole turn is the full ring; a sliver narrower than its gap shows nothing.
  const QPainterPath ring = pieSectorPath(centre, 100, 58.8, 0, 1, 0, 4);
  EXPECT_TRUE(ring.contains(QPointF(100, 20)));
  EXPECT_FALSE(ring.contains(centre));
  EXPECT_TRUE(pieSectorPath(centre, 100, 58.8, 0.5, 0.5001, 1.5, 4).isEmpty());
}

TEST_F(ChartWidgets, ThemeFollowsPaletteWithoutExplicitOne) {
  WendChart::Options o;
  WendChart chart(WendMark::line, {wave("a", 5, 0)}, o);
  QPalette p = chart.palette();
  p.setColor(QPalette::Window, Qt::white);
  chart.setPalette(p);
  EXPECT_EQ(chart.theme().titleText, QColor(0x2A2723));
  p.setColor(QPalette::Window, QColor(0x101010));
  chart.setPalette(p);
  EXPECT_EQ(chart.theme().titleText, QColor(0xE6E7EA));
  o.theme = WendChartTheme::dark();
  chart.setData(chart.data(), o);
  p.setColor(QPalette::Window, Qt::white);
  chart.setPalette(p);
  EXPECT_EQ(chart.theme().titleText, QColor(0xE6E7EA));
  EXPECT_EQ(WendChartTheme::dark().color(8), WendChartTheme::dark().color(0));
  EXPECT_EQ(WendChartTheme::dark().color(17), WendChartTheme::dark().color(1));
  EXPECT_EQ(WendChartTheme::dark().color(-1), QColor(0x8A8F98));
}

}  // namespace
}  // namespace WendCharts
