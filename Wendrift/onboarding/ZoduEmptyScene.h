#pragma once

#include <QImage>
#include <QString>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "onboarding/ZoduArt.h"
#include "ui/FrameTicker.h"

class QPainter;

namespace Wendrift {

class ZoduScenePainter;

// An animated landscape (a desert, an ice field, space or a city at night) with the zodu hopping
// at its bottom centre: the empty state's backdrop. It reads no theme and no model; every motion
// is a function of the frame time, so two scenes move in step. It redraws on the shared frame
// ticker while it can be seen, and then only what shows another pixel: the mascot on each of the
// ticker's frames, the drifting and twinkling rest on every other or third one, each element where its drawing changed;
// a frame in which nothing does paints nothing. Main thread only.
class ZoduEmptyScene : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { desert, ice, space, city };
  explicit ZoduEmptyScene(Kind kind, QWidget* parent = nullptr);
  ~ZoduEmptyScene() override;
  Kind kind() const { return m_kind; }
  void setKind(Kind kind);
  // How many frames the elements other than the mascot stay still for: two, or three in the
  // city, whose few hundred windows and stars only change brightness, slowly.
  static int movingStepFrames(Kind kind) { return kind == Kind::city ? 3 : 2; }
  // Whether the elements drawn at `movingT` move on at a frame at `t`, which moves the mascot or
  // not (`hopMoves`). A step waits a frame for one that moves the mascot too: a frame costs the
  // window system about as much as drawing it, and near the top of its hop the mascot moves on
  // every other frame only. A step is due a little early, so that the timer's jitter does not put
  // it off to the frame after.
  static bool isMovingStepDue(Kind kind, double movingT, double t, bool hopMoves = true) {
    return t < movingT || t - movingT >= (movingStepFrames(kind) + (hopMoves ? 0 : 1) - 0.25) * FrameTick::kSceneFrameMs / 1000.0;
  }
  // Whether the mascot drawn at `hopT` moves on at a frame at `t`, in a scene of `size` at
  // `ratio` device pixels a point. Near the top of its hop it rises or falls a pixel or two a
  // frame: there, while it would move less than `kSlowHopPixels`, every other frame is enough
  // (`skippedLast` tells that the frame before moved it not). No step it makes is larger than
  // the fastest of a frame at every tick.
  static constexpr int kSlowHopPixels = 3;
  static bool isHopFrameDue(QSizeF size, qreal ratio, double hopT, double t, bool skippedLast);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Asks for a repaint of what moved since the last frame.
  void nextFrame();
  Kind m_kind;
  std::unique_ptr<ZoduScenePainter> m_painter;
  // The times the elements other than the mascot, and the mascot, are drawn at: a frame sets
  // them, and its paint (and any other paint of a part) draws at them.
  std::optional<double> m_movingT;
  std::optional<double> m_hopT;
  // Whether the last frame left the mascot where it was.
  bool m_hopSkipped = false;
};

// The moving shapes of a scene, each drawn once into an image of its own at one pixel ratio,
// keyed by its shape, size and colour. Main thread only.
class ZoduSceneSprites {
 public:
  // A shape's kind, its size in sixteenths of a point, its opaque colour, and what else tells it
  // apart (a polygon's points, a gradient's stops).
  struct Key {
    char kind;
    long width16, height16;
    unsigned colour;
    QString shape;
    bool operator<(const Key& other) const {
      return std::tie(kind, width16, height16, colour, shape) <
             std::tie(other.kind, other.width16, other.height16, other.colour, other.shape);
    }
  };
  // The sprite of `key`, `size` in points, drawn by `draw` when it is not made yet.
  const QImage& sprite(const Key& key, QSizeF size, const std::function<void(QPainter&)>& draw);
  // Forgets every sprite; the next are made at `ratio`.
  void reset(qreal ratio);

 private:
  std::map<Key, QImage> m_sprites;
  qreal m_ratio = 1;
};

// Where a moving element of a scene is drawn and what it shows there: its shape, size, colour,
// whole-pixel place and opacity step, folded into one number. Two times that give an element the
// same look draw the same pixels.
struct ZoduSceneLook {
  QRect pixels;
  std::uint64_t look;
};

// What a scene keeps from one frame to the next: a still picture of everything that never moves,
// for one size, kind and pixel ratio, and the mascot's poses at `kPoseCount` hop heights (drawn
// at the frame's exact rise). Main thread only.
class ZoduScenePainter {
 public:
  static constexpr int kPoseCount = ZoduHopPoses::kCount;
  // The scene into `painter`: what moves at `movingT`, the mascot at `hopT`; with `within`, only
  // what touches that region (the painter is clipped to it).
  void paint(QPainter& painter, QSizeF size, ZoduEmptyScene::Kind kind, double movingT, double hopT,
             const QRegion* within = nullptr);
  // Where the moving elements but the mascot are at `t`.
  static QRegion movingRegion(QSizeF size, ZoduEmptyScene::Kind kind, double t);
  // Each moving element but the mascot at `t`, in the scene's order.
  static std::vector<ZoduSceneLook> movingLooks(QSizeF size, ZoduEmptyScene::Kind kind, double t);
  // The union of `rects`, made in one sweep (a city's frame unites a few hundred).
  static QRegion unitedRects(const std::vector<QRect>& rects);
  // Where each element whose look differs between the two lists was and goes.
  static QRegion changedRegion(const std::vector<ZoduSceneLook>& from, const std::vector<ZoduSceneLook>& to);
  // What a frame that takes the moving elements from `fromMovingT` to `toMovingT` and the mascot
  // from `fromHopT` to `toHopT` repaints in the prepared size and kind: each element whose look
  // changes, where it was and where it goes; empty when no pixel would change.
  QRegion frameRegion(double fromMovingT, double toMovingT, double fromHopT, double toHopT);
  // Where the mascot and its shadow are at two hop heights (by default anywhere in a hop): what
  // a frame that moves it from one to the other repaints.
  static QRect zoduRegion(QSizeF size, double fromHop = 0, double toHop = 1);
  // The mascot's pose at hop height `level / (kPoseCount - 1)`, on the ground, in its box.
  static QImage poseImage(QSizeF size, qreal ratio, int level);
  // Whether the still picture and poses are made for `size` at `ratio` (a paint made them), and
  // for `kind` when it is given.
  bool isPreparedFor(QSizeF size, qreal ratio, std::optional<ZoduEmptyScene::Kind> kind = std::nullopt) const;
  // What the mascot and its shadow cover at `hop` in the prepared size: the pose's own pixels,
  // not its box. A frame that moves it repaints this region at the old and the new height.
  QRegion zoduFrameRegion(double hop);
  // The mascot's look at `hop`: its pose, its whole-pixel place and its shadow's opacity step.
  std::uint64_t zoduLook(double hop);

 private:
  void prepare(QSizeF size, ZoduEmptyScene::Kind kind, qreal ratio);
  static QPointF poseOrigin(QSizeF size, double hop);

  ZoduEmptyScene::Kind m_kind = ZoduEmptyScene::Kind::space;
  QSizeF m_size;
  qreal m_ratio = 0;
  QImage m_still;
  ZoduHopPoses m_poses;
  ZoduSceneSprites m_sprites;
  // The looks a frame last worked out, and their time: the next frame starts from them.
  std::optional<double> m_looksT;
  std::vector<ZoduSceneLook> m_looks;
};

// A twinkling star: position as fractions of the canvas, radius in points, period in seconds,
// phase in radians.
struct ZoduSceneStar {
  double x, y, r, dur, phase;
};

// The scene's generator: a 64-bit linear congruential sequence, each draw in [0, 1).
class ZoduSceneRandom {
 public:
  explicit ZoduSceneRandom(std::uint64_t seed) : m_state(seed) {}
  double next();

 private:
  std::uint64_t m_state;
};

// The star sets, made once per process: 90 for space, 46 in the upper half of the city's sky.
const std::vector<ZoduSceneStar>& zoduSpaceStars();
const std::vector<ZoduSceneStar>& zoduCityStars();
// The zodu's height in a canvas `h` high: 0.42 h within 150…320 points.
double zoduSceneHeight(double h);
// The city's skyline for a canvas of `size` at `t`: each building, and each lit window with its
// opacity. Generated once per size from a fixed seed, so the skyline never changes; only the
// flickering windows' opacities follow `t`.
void forEachZoduSkylineItem(QSizeF size, double t, const std::function<void(const QRectF&)>& building,
                            const std::function<void(const QRectF&, double opacity)>& window);
// The whole scene at `t` seconds into a canvas of `size`.
void paintZoduEmptyScene(QPainter& painter, QSizeF size, ZoduEmptyScene::Kind kind, double t);
// The sky alone (the scene's first layer), for comparison in the benchmarks.
void paintZoduSceneSky(QPainter& painter, QSizeF size, ZoduEmptyScene::Kind kind);

}  // namespace Wendrift
