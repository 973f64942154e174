// The mascot's arithmetic (hop curve, stars, skyline, sizes, the outline reader, each facet's
// extent), the frame ticker's wake-ups, and fixed-time pictures of every scene and view.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <QThread>

#include <WendriftKit/Clock.h>

#include "WendriftTest/Screenshots.h"

#include "documents/chrome/DocumentToolbarTrailing.h"
#include "onboarding/MascotViews.h"
#include "onboarding/ZoduArt.h"
#include "onboarding/ZoduEmptyScene.h"
#include "ui/FrameTicker.h"
#include "ui/KitTiming.h"
#include "ui/LoadingDots.h"
#include "ui/theme/ThemeHolder.h"

using namespace Wendrift;

namespace {

// 2001-01-01 00:00 UTC, where the frame time is 0.
const WendriftKit::Clock::WallTime kFrameEpoch{std::chrono::seconds(978307200)};

// A picture of one flat colour drew nothing, whether or not it is kept.
void saveMascotPicture(const QImage& image, const QString& name) {
  EXPECT_TRUE(WendriftTest::hasDrawing(image)) << name.toStdString();
  const QByteArray folder = qgetenv("WENDRIFT_SCREENSHOTS");
  if (!folder.isEmpty()) image.save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
}

template <typename Paint>
QImage picture(QSize size, Paint paint) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paint(painter);
  return image;
}

// The window stands active in the offscreen tests only once asked.
void showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QCoreApplication::processEvents();
}

struct SceneKindCase {
  const char* name;
  ZoduEmptyScene::Kind kind;
};
const SceneKindCase kinds[] = {{"desert", ZoduEmptyScene::Kind::desert},
                               {"ice", ZoduEmptyScene::Kind::ice},
                               {"space", ZoduEmptyScene::Kind::space},
                               {"city", ZoduEmptyScene::Kind::city}};

class MascotViews : public ::testing::Test {
 protected:
  void SetUp() override { KitTiming::setClock(&clock); }
  void TearDown() override { KitTiming::setClock(nullptr); }
  WendriftKit::ManualClock clock{kFrameEpoch};
};

}  // namespace

TEST(ZoduArtMath, HopCurve) {
  const struct {
    double t, height;
  } cases[] = {{0, 0}, {0.1, 0.695}, {0.34, 1}, {0.6, 0.830}, {0.85, 0}, {0.85 + 0.34, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(ZoduArt::hopHeight(c.t), c.height, 0.002);
  }
  // Continuous at the top: just before and after 40 % of the period.
  EXPECT_NEAR(ZoduArt::hopHeight(0.34 - 1e-6), ZoduArt::hopHeight(0.34 + 1e-6), 1e-3);
}

TEST(ZoduArtMath, OutlineReader) {
  const QPainterPath path = ZoduArt::path(u"M1,2L3 4Z", 10, 20);
  ASSERT_GE(path.elementCount(), 2);
  EXPECT_TRUE(path.elementAt(0).isMoveTo());
  EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(11, 22));
  EXPECT_TRUE(path.elementAt(1).isLineTo());
  EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(13, 24));
  // Closed: the subpath ends where it began.
  EXPECT_EQ(QPointF(path.elementAt(path.elementCount() - 1)), QPointF(11, 22));

  const struct {
    const char16_t* outline;
    int elements;
  } cases[] = {
      {u"M1 2L3", 1},             // a line short of its y is dropped
      {u"M1 2C1 2 3", 1},         // a curve short of its numbers
      {u"M1 2L3Z", 1},            // the short line before a letter is dropped
      {u"M1 2L3Z5 6L7 8", 2},     // and the numbers after the close move on
      {u"M1 2Lx 4", 2},           // a number that does not read counts as 0
      {u"Q1 2M3 4", 1},           // numbers under an unknown command are skipped
      {u"M1 2C3 4 5 6 7 8", 4},   // a cubic adds its two controls and its end
      {u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.outline).toStdString());
    EXPECT_EQ(ZoduArt::path(QStringView(c.outline)).elementCount(), c.elements);
  }
  EXPECT_EQ(QPointF(ZoduArt::path(u"M1 2Lx 4").elementAt(1)), QPointF(0, 4));
  // After a move every further pair is a move too.
  EXPECT_EQ(ZoduArt::path(u"M1 2 3 4").currentPosition(), QPointF(3, 4));
  EXPECT_EQ(ZoduArt::path(u"M1 2 3 4").elementCount(), 1);
}

TEST(ZoduArtMath, EveryFacetStaysInItsExtent) {
  const struct {
    double x0, x1, y0, y1;
    std::uint32_t hex;
  } body[] = {{726, 886, 158, 266, 0x5C5346}, {265, 496, 272, 557, 0xF3F5F8}, {442, 722, 374, 557, 0xE1E8EE},
              {726, 957, 214, 417, 0xFFFFFF}, {487, 692, 239, 401, 0xF7F9FA}, {265, 496, 239, 401, 0xFFFFFF},
              {668, 752, 255, 374, 0xE5EAF1}, {692, 757, 334, 460, 0xD3DBE3}, {871, 966, 268, 380, 0xEFF2F7},
              {224, 269, 320, 398, 0xE6EDF3}, {880, 926, 409, 486, 0xEBEEF3}, {752, 803, 334, 432, 0xC0CBD6},
              {850, 882, 404, 486, 0xD2DBE3}, {930, 970, 348, 395, 0x453C33}, {676, 836, 144, 252, 0x473F36},
              {676, 703, 171, 192, 0x473F36}, {824, 871, 284, 325, 0x17191C}, {830, 850, 293, 308, 0x7A8A96}};
  auto expectBox = [](const QPainterPath& path, double x0, double x1, double y0, double y1) {
    const QRectF box = path.boundingRect();
    EXPECT_NEAR(box.left(), x0, 1);
    EXPECT_NEAR(box.right(), x1, 1);
    EXPECT_NEAR(box.top(), y0, 1);
    EXPECT_NEAR(box.bottom(), y1, 1);
  };
  for (std::size_t i = 0; i < std::size(body); ++i) {
    SCOPED_TRACE("body facet " + std::to_string(i));
    const auto& facet = ZoduArt::body()[i];
    EXPECT_EQ(facet.hex, body[i].hex);
    expectBox(ZoduArt::facetPath(facet), body[i].x0, body[i].x1, body[i].y0, body[i].y1);
  }
  // Far rear, far front, near rear, near front: shin, thigh, hoof, hip cap.
  const double legs[4][4][4] = {
      {{320, 375, 591, 724}, {318, 382, 523, 596}, {299, 362, 724, 777}, {317, 388, 506, 545}},
      {{593, 648, 588, 718}, {593, 663, 514, 589}, {574, 636, 716, 772}, {592, 663, 495, 524}},
      {{360, 415, 596, 729}, {358, 422, 528, 601}, {339, 402, 729, 782}, {357, 428, 511, 550}},
      {{633, 688, 593, 723}, {633, 703, 519, 594}, {614, 676, 721, 777}, {632, 703, 500, 529}}};
  const std::array<const ZoduArt::Leg*, 4> all = {&ZoduArt::farLegs()[0], &ZoduArt::farLegs()[1], &ZoduArt::nearLegs()[0],
                                                  &ZoduArt::nearLegs()[1]};
  for (std::size_t l = 0; l < 4; ++l)
    for (std::size_t f = 0; f < 4; ++f) {
      SCOPED_TRACE("leg " + std::to_string(l) + " facet " + std::to_string(f));
      const auto& box = legs[l][f];
      expectBox(ZoduArt::facetPath(all[l]->facets[f]), box[0], box[1], box[2], box[3]);
    }
  EXPECT_EQ(ZoduArt::allPaths().size(), 34u);
  // The horn's tip shade is drawn on the exact corners of its outline, not on rounded ones.
  EXPECT_EQ(ZoduArt::facetPath(ZoduArt::body()[15]),
            ZoduArt::path(QStringLiteral("M688.312 170.648L675.825 192.194L703.211 176.521Z"), 0, 0));
}

TEST(ZoduArtMath, SceneStarsSkylineAndHeights) {
  const auto& space = zoduSpaceStars();
  const auto& city = zoduCityStars();
  ASSERT_EQ(space.size(), 90u);
  ASSERT_EQ(city.size(), 46u);
  const struct {
    const char* name;
    ZoduSceneStar star, expected;
  } stars[] = {{"space", space[0], {0.5927, 0.8257, 1.909, 2.297, 6.066}},
               {"city", city[0], {0.6887, 0.1259, 1.416, 2.567, 4.899}}};
  for (const auto& c : stars) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.star.x, c.expected.x, 1e-4);
    EXPECT_NEAR(c.star.y, c.expected.y, 1e-4);
    EXPECT_NEAR(c.star.r, c.expected.r, 1e-3);
    EXPECT_NEAR(c.star.dur, c.expected.dur, 1e-3);
    EXPECT_NEAR(c.star.phase, c.expected.phase, 1e-3);
  }
  for (const auto& star : city) EXPECT_LT(star.y, 0.48);

  std::vector<QRectF> buildings;
  int windows = 0;
  // The skyline is kept per size: one made for another size first must not be reused.
  forEachZoduSkylineItem(QSizeF(700, 400), 0, [&](const QRectF& r) { buildings.push_back(r); }, {});
  ASSERT_FALSE(buildings.empty());
  buildings.clear();
  forEachZoduSkylineItem(QSizeF(1000, 600), 0, [&](const QRectF& r) { buildings.push_back(r); },
                         [&](const QRectF&, double opacity) {
                           ++windows;
                           EXPECT_GT(opacity, 0);
                           EXPECT_LE(opacity, 1);
                         });
  ASSERT_EQ(buildings.size(), 14u);
  EXPECT_GT(windows, 0);
  EXPECT_NEAR(buildings[0].x(), -30, 0.01);
  EXPECT_NEAR(buildings[0].width(), 99.43, 0.01);
  EXPECT_NEAR(buildings[0].height(), 258.10, 0.01);
  EXPECT_NEAR(buildings[1].x(), 75.43, 0.01);
  EXPECT_NEAR(buildings[1].width(), 63.01, 0.01);
  EXPECT_NEAR(buildings[1].height(), 188.62, 0.01);

  EXPECT_DOUBLE_EQ(zoduSceneHeight(300), 150);
  EXPECT_DOUBLE_EQ(zoduSceneHeight(500), 210);
  EXPECT_DOUBLE_EQ(zoduSceneHeight(1000), 320);
}

TEST_F(MascotViews, SizesOfTheIndicatorDotsAndHop) {
  ZoduTypingIndicator indicator(Qt::black, 40);
  EXPECT_EQ(indicator.size(), QSize(52, 40));
  const QRectF art = zoduTypingIndicatorArt(QSizeF(52, 40), 0);
  EXPECT_NEAR(art.width(), 44.1, 0.05);
  EXPECT_NEAR(art.height(), 37.6, 0.05);
  EXPECT_NEAR(art.center().x(), 26, 1e-9);
  EXPECT_NEAR(art.center().y(), 20, 1e-9);

  EXPECT_NEAR(LoadingDots::dotOpacity(1, 0), 0.3 + 0.3 * (std::sin(0.72) + 1), 1e-9);
  EXPECT_NEAR(LoadingDots::dotOpacity(1, 0), 0.80, 0.005);
  EXPECT_NEAR(LoadingDots::dotOpacity(0, 0), 0.60, 0.005);

  const QRectF hop = hopZoduArt(QSizeF(LaunchSplash::kHopSize), 0);
  EXPECT_NEAR(hop.height(), 132, 1e-9);
  EXPECT_NEAR(hop.bottom(), 176, 1e-9);
}

TEST_F(MascotViews, TheTickerSleepsWhileEveryViewIsHidden) {
  auto& ticker = FrameTicker::shared();
  QWidget window;
  window.resize(300, 200);
  auto* tabs = new QStackedWidget(&window);
  tabs->resize(300, 200);
  auto* first = new QWidget;
  auto* second = new QWidget;
  tabs->addWidget(first);
  tabs->addWidget(second);
  auto* dots = new LoadingDots(Qt::black, second);
  EXPECT_FALSE(ticker.isRunning());
  showActive(window);
  // The dots' tab is not the shown one: nothing ticks.
  EXPECT_FALSE(ticker.isRunning());
  tabs->setCurrentWidget(second);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ticker.isRunning());
  EXPECT_TRUE(dots->isAnimating());
  EXPECT_EQ(ticker.intervalMs(), FrameTick::kTwentyPerSecondMs);
  // A scene on the same window asks for every frame.
  auto* scene = new ZoduEmptyScene(ZoduEmptyScene::Kind::ice, second);
  scene->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(ticker.intervalMs(), FrameTick::kSceneFrameMs);
  delete scene;
  QCoreApplication::processEvents();
  EXPECT_EQ(ticker.intervalMs(), FrameTick::kTwentyPerSecondMs);
  tabs->setCurrentWidget(first);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ticker.isRunning());
  tabs->setCurrentWidget(second);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ticker.isRunning());
  window.hide();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ticker.isRunning());
  EXPECT_FALSE(dots->isAnimating());
}

TEST_F(MascotViews, TheTickerSleepsWhileItsViewsAreCoveredOrTheWindowIsInTheBackground) {
  auto& ticker = FrameTicker::shared();
  QWidget window;
  window.resize(300, 200);
  auto* dots = new LoadingDots(Qt::black, &window);
  dots->setGeometry(10, 10, 60, 20);
  // A blurred still over the content: an opaque widget on top of the animated one.
  auto* cover = new QWidget(&window);
  cover->setAttribute(Qt::WA_OpaquePaintEvent);
  cover->setGeometry(window.rect());
  cover->hide();
  showActive(window);
  EXPECT_TRUE(ticker.isRunning());

  cover->show();
  cover->raise();
  ticker.tick();
  EXPECT_FALSE(ticker.isRunning());
  EXPECT_FALSE(dots->isAnimating());
  // Nothing tells the ticker the cover went: its next look does.
  cover->hide();
  ticker.tick();
  EXPECT_TRUE(ticker.isRunning());

  // Another window takes the activation: the first one goes still.
  QWidget other;
  other.resize(100, 100);
  showActive(other);
  EXPECT_FALSE(window.isActiveWindow());
  EXPECT_FALSE(ticker.isRunning());
  showActive(window);
  EXPECT_TRUE(ticker.isRunning());
}

// A frame of the scene is painted within the ticker's tick, not on a later turn of the event
// loop; a tick at the same time changes no pixel and paints nothing.
TEST_F(MascotViews, ASceneFramePaintsWithinItsTick) {
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return QObject::eventFilter(watched, event);
    }
  } paints;
  QWidget window;
  window.resize(700, 480);
  auto* scene = new ZoduEmptyScene(ZoduEmptyScene::Kind::city, &window);
  scene->setGeometry(window.rect());
  scene->installEventFilter(&paints);
  showActive(window);
  // The first show paints the whole scene.
  ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }));
  auto& ticker = FrameTicker::shared();
  // A tick repaints a view once its interval has passed on the kit clock; no events are handled
  // in between, so the ticker's own timer takes no frame. The first tick finds the shown scene
  // (the ticker only polled while the window was not yet exposed); the drawing time has not moved.
  // The wall time, which the scene draws, is put back: only the interval passes.
  const auto intervalPasses = [&] {
    const WendriftKit::Clock::WallTime wall = clock.wallNow();
    clock.advance(std::chrono::milliseconds(FrameTick::kSceneFrameMs + 10));
    clock.setWallTime(wall);
  };
  intervalPasses();
  ticker.tick();
  QCoreApplication::processEvents();
  paints.count = 0;
  clock.setWallTime(kFrameEpoch + std::chrono::milliseconds(120));
  intervalPasses();
  ticker.tick();
  EXPECT_EQ(paints.count, 1);
  intervalPasses();
  ticker.tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.count, 1);
}

namespace {

// The whole scene as a first show paints it, by `scene` (which keeps its still picture and poses)
// or by a painter of its own.
QImage wholeScene(QSize size, ZoduEmptyScene::Kind kind, double movingT, double hopT, ZoduScenePainter* scene = nullptr) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  ZoduScenePainter fresh;
  (scene ? *scene : fresh).paint(p, QSizeF(size), kind, movingT, hopT);
  return image;
}

// A frame over what the previous one left in `frames`, only in `dirty`, as the widget's clipped
// painter draws it.
void paintSceneFrame(QImage& frames, ZoduScenePainter& scene, ZoduEmptyScene::Kind kind, double movingT, double hopT,
                     const QRegion& dirty) {
  QPainter p(&frames);
  p.setClipRegion(dirty);
  scene.paint(p, QSizeF(frames.size()), kind, movingT, hopT, &dirty);
}

}  // namespace

// Every moving element but the mascot at `t`, and the mascot at `hopT`, drawn the way the scene
// widget draws a frame: over what the previous frame left, only in the region it asks for.
TEST_F(MascotViews, AFrameRepaintsOnlyWhatMovedAndMatchesAWholePicture) {
  const QSize size(900, 560);
  const QSizeF sizeF(size);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ZoduScenePainter scene;
    QImage frames = wholeScene(size, k.kind, 10.0, 10.0, &scene);
    // Far apart in time, so that everything that moves has moved.
    for (const double t : {10.4, 13.7, 21.05}) {
      SCOPED_TRACE(t);
      QRegion dirty = QRegion(ZoduScenePainter::zoduRegion(sizeF)) + ZoduScenePainter::movingRegion(sizeF, k.kind, t);
      dirty += ZoduScenePainter::movingRegion(sizeF, k.kind, t == 10.4 ? 10.0 : t == 13.7 ? 10.4 : 13.7);
      paintSceneFrame(frames, scene, k.kind, t, t, dirty);
      EXPECT_EQ(frames, wholeScene(size, k.kind, t, t));
      // The still ground far from the mascot is not in a frame's region.
      EXPECT_FALSE(dirty.contains(QPoint(5, size.height() - 5)));
      EXPECT_TRUE(dirty.contains(QPoint(size.width() / 2, int(0.8 * size.height()))));
    }
  }
}

// The ticker's frames move the mascot alone through a whole hop, each repainting only what its
// pose and shadow cover at the old and the new height; every frame must match a whole picture.
// Then a repaint of a part that no frame asked for (a button's hover) draws the mascot where the
// last frame left it, though the clock has moved on.
TEST_F(MascotViews, TheMascotsFramesRepaintWhatItsPosesCover) {
  const QSize size(900, 560);
  const QSizeF sizeF(size);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ZoduScenePainter scene;
    QImage frames = wholeScene(size, k.kind, 10.0, 10.0, &scene);
    ASSERT_TRUE(scene.isPreparedFor(sizeF, 1.0));
    double drawn = 10.0;
    for (int i = 1; i <= 28; ++i) {
      const double t = 10.0 + i / 30.0;
      SCOPED_TRACE(t);
      const QRegion dirty = scene.zoduFrameRegion(ZoduArt::hopHeight(drawn)) + scene.zoduFrameRegion(ZoduArt::hopHeight(t));
      drawn = t;
      paintSceneFrame(frames, scene, k.kind, 10.0, t, dirty);
      ASSERT_EQ(frames, wholeScene(size, k.kind, 10.0, t));
      // Less than the box of the whole hop, which a frame repainted before.
      qint64 area = 0;
      for (const QRect& r : dirty) area += qint64(r.width()) * r.height();
      const QRect hopBox = ZoduScenePainter::zoduRegion(sizeF);
      EXPECT_LT(area, qint64(hopBox.width()) * hopBox.height() * 17 / 20);
    }
  }

  clock.setWallTime(kFrameEpoch + std::chrono::milliseconds(100));
  ZoduEmptyScene widget(ZoduEmptyScene::Kind::desert);
  widget.resize(size);
  const QImage before = widget.grab().toImage();
  clock.setWallTime(kFrameEpoch + std::chrono::milliseconds(400));
  QPixmap after = QPixmap::fromImage(before);
  // The lower half, where the mascot stands, drawn at its own place.
  const QRect lower(0, size.height() / 2, size.width(), size.height() / 2);
  widget.render(&after, lower.topLeft(), QRegion(lower));
  EXPECT_EQ(after.toImage().convertToFormat(before.format()), before);
}

// Two hops of the ticker's frames, the rest moving on every other or third one: a frame
// repaints only the elements whose drawing changes a pixel, and after each (painted or not) the
// picture is the whole scene at the frame's times. Near the top of a hop, between steps of the
// rest, nothing changes and nothing is painted.
TEST_F(MascotViews, FramesRepaintOnlyWhatChangesAPixel) {
  const QSize size(900, 560);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ZoduScenePainter scene;
    QImage frames = wholeScene(size, k.kind, 10.0, 10.0, &scene);
    double movingT = 10.0, hopT = 10.0;
    int unpainted = 0;
    for (int i = 1; i <= 2 * 850 / FrameTick::kSceneFrameMs; ++i) {
      const double t = 10.0 + i * FrameTick::kSceneFrameMs / 1000.0;
      SCOPED_TRACE(t);
      const double nextMovingT = ZoduEmptyScene::isMovingStepDue(k.kind, movingT, t) ? t : movingT;
      EXPECT_EQ(nextMovingT == t, i % ZoduEmptyScene::movingStepFrames(k.kind) == 0);
      const QRegion dirty = scene.frameRegion(movingT, nextMovingT, hopT, t);
      if (nextMovingT == movingT) {
        EXPECT_TRUE((dirty - ZoduScenePainter::zoduRegion(QSizeF(size))).isEmpty());
      }
      movingT = nextMovingT;
      hopT = t;
      if (dirty.isEmpty()) ++unpainted;
      else paintSceneFrame(frames, scene, k.kind, movingT, hopT, dirty);
      ASSERT_EQ(frames, wholeScene(size, k.kind, movingT, hopT));
    }
    EXPECT_GT(unpainted, 0);
  }
}

// Near the top of its hop the mascot moves on every other frame at least, while a frame would
// move it less than a few pixels; elsewhere on every frame. No step between the frames that move
// it is larger than the largest step of a frame at every tick.
TEST_F(MascotViews, TheMascotSkipsOnlySlowFramesNearTheTopOfItsHop) {
  const QSizeF size(1440, 900);
  const double rise = ZoduScenePainter::zoduRegion(size, 0, 1).height() - ZoduScenePainter::zoduRegion(size, 0, 0).height();
  const auto y = [&](double t) { return ZoduArt::hopHeight(t) * rise; };
  double drawn = 10.0, largestTick = 0, largestStep = 0;
  bool skipped = false;
  int skips = 0, frames = 0;
  for (int i = 1; i <= 3 * 850 / FrameTick::kSceneFrameMs; ++i) {
    const double t = 10.0 + i * FrameTick::kSceneFrameMs / 1000.0;
    SCOPED_TRACE(t);
    largestTick = std::max(largestTick, std::abs(y(t) - y(t - FrameTick::kSceneFrameMs / 1000.0)));
    const bool due = ZoduEmptyScene::isHopFrameDue(size, 1.0, drawn, t, skipped);
    ++frames;
    if (!due) {
      EXPECT_FALSE(skipped) << "two frames in a row left the mascot";
      EXPECT_LT(std::abs(y(t) - y(drawn)), ZoduEmptyScene::kSlowHopPixels + 1);
      ++skips;
    } else {
      largestStep = std::max(largestStep, std::abs(y(t) - y(drawn)));
      drawn = t;
    }
    skipped = !due;
  }
  EXPECT_GT(skips, frames / 20);
  EXPECT_LE(largestStep, largestTick + 0.5);
}

// The rest of a scene steps on a frame that moves the mascot: near the top of its hop, where the
// mascot moves on every other frame, a step waits a frame rather than paint one of its own. Steps
// stay one cadence apart, or one frame more.
TEST_F(MascotViews, TheRestStepsOnFramesThatMoveTheMascot) {
  const QSizeF size(1440, 900);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const int cadence = ZoduEmptyScene::movingStepFrames(k.kind);
    double hopT = 10.0, movingT = 10.0;
    bool skipped = false;
    int lastStep = 0, steps = 0, late = 0, still = 0;
    for (int i = 1; i <= 3 * 850 / FrameTick::kSceneFrameMs; ++i) {
      const double t = 10.0 + i * FrameTick::kSceneFrameMs / 1000.0;
      SCOPED_TRACE(t);
      const bool hopDue = ZoduEmptyScene::isHopFrameDue(size, 1.0, hopT, t, skipped);
      skipped = !hopDue;
      const bool step = ZoduEmptyScene::isMovingStepDue(k.kind, movingT, t, hopDue);
      if (hopDue) hopT = t;
      if (!hopDue && !step) ++still;
      if (!step) continue;
      EXPECT_TRUE(hopDue) << "a frame of its own for the rest";
      EXPECT_TRUE(i - lastStep == cadence || i - lastStep == cadence + 1) << i - lastStep;
      late += i - lastStep == cadence + 1;
      ++steps;
      lastStep = i;
      movingT = t;
    }
    EXPECT_GT(late, 0);
    EXPECT_GT(still, 0);
    EXPECT_GT(steps, 3 * 850 / FrameTick::kSceneFrameMs / (cadence + 1));
  }
}

// At two device pixels a point the frames cut their pictures in device pixels: after each, the
// picture is the whole scene at the frame's times.
TEST_F(MascotViews, FramesAtTwoPixelsAPointMatchTheWholePicture) {
  const QSize points(450, 280);
  const auto atTwo = [&](ZoduScenePainter& scene, ZoduEmptyScene::Kind kind, double movingT, double hopT,
                         const QRegion* dirty, QImage* over) {
    QImage image(points * 2, QImage::Format_RGB32);
    image.setDevicePixelRatio(2);
    QImage& into = over ? *over : image;
    QPainter p(&into);
    if (dirty) p.setClipRegion(*dirty);
    scene.paint(p, QSizeF(points), kind, movingT, hopT, dirty);
    return image;
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ZoduScenePainter scene;
    QImage frames = atTwo(scene, k.kind, 10.0, 10.0, nullptr, nullptr);
    double movingT = 10.0, hopT = 10.0;
    for (int i = 1; i <= 12; ++i) {
      const double t = 10.0 + i * FrameTick::kSceneFrameMs / 1000.0;
      SCOPED_TRACE(t);
      const double nextMovingT = ZoduEmptyScene::isMovingStepDue(k.kind, movingT, t) ? t : movingT;
      const QRegion dirty = scene.frameRegion(movingT, nextMovingT, hopT, t);
      movingT = nextMovingT;
      hopT = t;
      atTwo(scene, k.kind, movingT, hopT, &dirty, &frames);
      ZoduScenePainter fresh;
      ASSERT_EQ(frames, atTwo(fresh, k.kind, movingT, hopT, nullptr, nullptr));
    }
  }
}

// The splash's mascot is copied from the pose nearest its height: through a hop, at one and two
// device pixels a point, it covers what its filled outlines would, to the pixel, and differs
// only along the edges that the pose's nearest height and rounded place move.
TEST_F(MascotViews, TheSplashMascotFromPosesStandsWhereItsOutlinesAre) {
  const QSize points = LaunchSplash::kHopSize;
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    ZoduHopPoses poses;
    const auto draw = [&](double t, ZoduHopPoses* from) {
      QImage image(points * int(ratio), QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      QPainter p(&image);
      paintHopZodu(p, QSizeF(points), t, from);
      return image;
    };
    for (int i = 0; i <= 20; ++i) {
      const double t = 10.0 + i * 0.85 / 20;
      SCOPED_TRACE(t);
      const QImage copied = draw(t, &poses), filled = draw(t, nullptr);
      const QRect a = ZoduHopPoses::coveredPoints(copied), b = ZoduHopPoses::coveredPoints(filled);
      ASSERT_FALSE(b.isNull());
      // Whole points: an edge a fraction of a pixel off may fall into the next one.
      for (const int off : {a.left() - b.left(), a.right() - b.right(), a.top() - b.top(), a.bottom() - b.bottom()}) {
        EXPECT_LE(std::abs(off), 1);
      }
      qint64 covered = 0, far = 0;
      for (int y = 0; y < copied.height(); ++y) {
        for (int x = 0; x < copied.width(); ++x) {
          const QRgb c = copied.pixel(x, y), f = filled.pixel(x, y);
          if (!qAlpha(f)) continue;
          ++covered;
          if (std::abs(qRed(c) - qRed(f)) + std::abs(qGreen(c) - qGreen(f)) + std::abs(qBlue(c) - qBlue(f)) +
                  std::abs(qAlpha(c) - qAlpha(f)) > 96) {
            ++far;
          }
        }
      }
      // A pose of another height, or at another scale, differs in far more.
      EXPECT_LT(far, covered / 8);
    }
    EXPECT_TRUE(poses.isPreparedFor(0.6 * points.height() / ZoduArt::kArtBox.height(), ratio));
  }
}

// The one-sweep union covers what the toolkit's own union does, with no rectangle overlapping
// another: overlapping, abutting, nested, repeated and empty rectangles, and a city's worth.
TEST_F(MascotViews, TheUnionOfAFramesRectanglesIsTheToolkitsUnion) {
  const std::vector<std::vector<QRect>> fixed = {
      {},
      {QRect(3, 4, 5, 6)},
      {QRect(0, 0, 10, 10), QRect(10, 0, 10, 10)},
      {QRect(0, 0, 10, 10), QRect(0, 10, 10, 10), QRect(5, 5, 1, 1)},
      {QRect(0, 0, 10, 10), QRect(0, 0, 10, 10), QRect(4, 4, 0, 3)},
      {QRect(0, 0, 30, 4), QRect(10, 2, 4, 30), QRect(-5, 20, 40, 2)},
  };
  ZoduSceneRandom random(7);
  std::vector<std::vector<QRect>> cases = fixed;
  for (const int count : {2, 7, 40, 300}) {
    std::vector<QRect> rects;
    for (int i = 0; i < count; ++i) {
      rects.push_back(QRect(int(random.next() * 200) - 20, int(random.next() * 150) - 10, int(random.next() * 30),
                            int(random.next() * 25)));
    }
    cases.push_back(rects);
  }
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    QRegion expected;
    for (const QRect& r : cases[c]) expected += r;
    const QRegion united = ZoduScenePainter::unitedRects(cases[c]);
    EXPECT_TRUE(united.xored(expected).isEmpty());
    EXPECT_EQ(united.boundingRect(), expected.boundingRect());
    qint64 area = 0, expectedArea = 0;
    for (const QRect& r : united) area += qint64(r.width()) * r.height();
    for (const QRect& r : expected) expectedArea += qint64(r.width()) * r.height();
    EXPECT_EQ(area, expectedArea);
  }
}

// Each pose is drawn into a box of its own: no hop height may reach the box's edge, or the
// mascot would be cut there.
TEST_F(MascotViews, EveryPoseFitsItsBox) {
  for (int level = 0; level < ZoduScenePainter::kPoseCount; ++level) {
    SCOPED_TRACE(level);
    const QImage pose = ZoduScenePainter::poseImage(QSizeF(1440, 900), 1.0, level);
    for (int x = 0; x < pose.width(); ++x) {
      ASSERT_EQ(qAlpha(pose.pixel(x, 0)), 0) << x;
      ASSERT_EQ(qAlpha(pose.pixel(x, pose.height() - 1)), 0) << x;
    }
    for (int y = 0; y < pose.height(); ++y) {
      ASSERT_EQ(qAlpha(pose.pixel(0, y)), 0) << y;
      ASSERT_EQ(qAlpha(pose.pixel(pose.width() - 1, y)), 0) << y;
    }
    // What a frame takes the pose to cover holds each of its pixels, and no clear edge.
    const QRect covered = ZoduHopPoses::coveredPoints(pose);
    for (int y = 0; y < pose.height(); ++y) {
      for (int x = 0; x < pose.width(); ++x) {
        if (qAlpha(pose.pixel(x, y))) {
          ASSERT_TRUE(covered.contains(x, y)) << x << "," << y;
        }
      }
    }
    const auto anyInRow = [&](int y) {
      for (int x = 0; x < pose.width(); ++x) {
        if (qAlpha(pose.pixel(x, y))) return true;
      }
      return false;
    };
    const auto anyInColumn = [&](int x) {
      for (int y = 0; y < pose.height(); ++y) {
        if (qAlpha(pose.pixel(x, y))) return true;
      }
      return false;
    };
    EXPECT_TRUE(anyInRow(covered.top()) && anyInRow(covered.bottom()));
    EXPECT_TRUE(anyInColumn(covered.left()) && anyInColumn(covered.right()));
  }
  QImage clear(QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  EXPECT_TRUE(ZoduHopPoses::coveredPoints(clear).isNull());
  clear.setPixel(3, 5, qRgba(10, 10, 10, 10));
  clear.setDevicePixelRatio(2);
  EXPECT_EQ(ZoduHopPoses::coveredPoints(clear), QRect(1, 2, 1, 1));
}

// A frame leaves the scene beneath a pose's opaque parts unpainted: they must hold only opaque
// pixels, at one and two device pixels a point.
TEST_F(MascotViews, APosesOpaquePartsHoldOnlyOpaquePixels) {
  // A band with a half-clear pixel splits its run there; runs narrower than the least are dropped.
  QImage bar(QSize(50, 12), QImage::Format_ARGB32_Premultiplied);
  bar.fill(Qt::transparent);
  for (int y = 0; y < 12; ++y) {
    for (int x = 2; x < 41; ++x) bar.setPixel(x, y, qRgba(200, 10, 10, 255));
  }
  bar.setPixel(20, 7, qRgba(100, 5, 5, 128));
  bar.setPixel(30, 11, qRgba(0, 0, 0, 0));
  EXPECT_EQ(ZoduHopPoses::opaqueRuns(bar, 10, 16),
            (std::vector<QRect>{QRect(21, 0, 20, 10), QRect(2, 0, 18, 10), QRect(2, 10, 28, 2)}));

  for (const qreal ratio : {1.0, 2.0}) {
    ZoduHopPoses poses;
    poses.prepare(0.45, ratio);
    for (int level = 0; level < ZoduHopPoses::kCount; level += 5) {
      SCOPED_TRACE(testing::Message() << ratio << "x, level " << level);
      const QImage& pose = poses.pose(level);
      const QPoint corner = (QPointF(poses.covered(level).topLeft()) * ratio).toPoint();
      qint64 opaque = 0;
      for (const QRect& part : poses.opaqueParts(level)) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
          for (int x = part.left(); x <= part.right(); ++x) ASSERT_EQ(qAlpha(pose.pixel(corner + QPoint(x, y))), 255);
        }
        opaque += qint64(part.width()) * part.height();
      }
      EXPECT_GT(opaque, 0);
    }
  }
}

TEST_F(MascotViews, PicturesAtFixedTimes) {
  // At rest and at the top of a hop.
  for (double t : {0.0, 0.34}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.name);
      auto paint = [&](QPainter& p) { paintZoduEmptyScene(p, QSizeF(900, 560), k.kind, t); };
      const QImage once = picture(QSize(900, 560), paint);
      EXPECT_EQ(once, picture(QSize(900, 560), paint));
      saveMascotPicture(once, QStringLiteral("scene-%1-%2").arg(QString::fromLatin1(k.name), t == 0 ? "rest" : "top"));
    }
  }
  // The scene widget draws the kit clock's time.
  clock.setWallTime(kFrameEpoch + std::chrono::milliseconds(340));
  ZoduEmptyScene scene(ZoduEmptyScene::Kind::city);
  scene.resize(900, 560);
  EXPECT_EQ(scene.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            picture(QSize(900, 560), [](QPainter& p) { paintZoduEmptyScene(p, QSizeF(900, 560), ZoduEmptyScene::Kind::city, 0.34); }));

  const auto& palette = ThemeHolder::shared().palette.get();
  const struct {
    const char* name;
    QColor color;
    double height;
  } indicators[] = {{"indicator-40-textMuted", palette.textMuted, 40},
                    {"indicator-20-textMid", palette.textMid, 20},
                    {"indicator-14-error", palette.error, 14}};
  for (const auto& c : indicators) {
    SCOPED_TRACE(c.name);
    const QSize size(int(std::lround(1.3 * c.height)), int(c.height));
    // Enlarged so a person can see the drawing.
    auto paint = [&](QPainter& p) {
      p.fillRect(QRect(QPoint(), size * 4), palette.panelBg);
      p.scale(4, 4);
      paintZoduTypingIndicator(p, size, c.color, 0.125);
    };
    const QImage once = picture(size * 4, paint);
    EXPECT_EQ(once, picture(size * 4, paint));
    saveMascotPicture(once, QString::fromLatin1(c.name));
  }
  const QImage hop = picture(LaunchSplash::kHopSize, [&](QPainter& p) {
    p.fillRect(QRect(QPoint(), LaunchSplash::kHopSize), palette.windowBg);
    paintHopZodu(p, QSizeF(LaunchSplash::kHopSize), 0.2);
  });
  saveMascotPicture(hop, QStringLiteral("hop-zodu"));
  // The document's loading view: the indicator 12 over the dots, the pair centred.
  DocumentContentLoadingView loading;
  loading.resize(600, 400);
  EXPECT_EQ(loading.indicator()->size(), QSize(52, 40));
  const QImage loadingOnce = loading.grab().toImage();
  EXPECT_EQ(loadingOnce, loading.grab().toImage());
  saveMascotPicture(loadingOnce, QStringLiteral("document-loading"));

  QWidget host;
  host.resize(800, 500);
  auto* splash = new LaunchSplash(&host);
  EXPECT_EQ(splash->geometry(), host.rect());
  EXPECT_EQ(splash->hopZodu()->geometry(), QRect(QPoint(280, 140), LaunchSplash::kHopSize));
  saveMascotPicture(host.grab().toImage(), QStringLiteral("launch-splash"));
}
