#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QStringView>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class QPainter;

namespace Wendrift {

// The mascot: a faceted side view of a zodu facing right, drawn in art units (the art box is
// x 223…970, y 144…781, its hooves meeting the ground at the bottom centre). Callers place the box
// with the painter's transform. Its outlines are strings of absolute "M", "L", "C" and "Z"
// commands, read into paths once per process.
//
// Threads: main thread (it paints); hopHeight and path are pure and may run anywhere.
class ZoduArt {
 public:
  struct Facet {
    const char* path;
    std::uint32_t hex;
    double dx = 0, dy = 0;
  };
  struct Leg {
    QPointF pivot;
    int swing;                 // +1 or -1: its direction in the trot
    std::array<Facet, 4> facets;  // shin, thigh, hoof, hip cap
  };
  using ColorMap = std::function<QColor(std::uint32_t hex)>;

  static constexpr QRectF kArtBox{223, 144, 747, 637};
  static constexpr QPointF kGroundPoint{596.5, 781};

  static const std::array<Facet, 18>& body();
  static const std::array<Leg, 2>& farLegs();
  static const std::array<Leg, 2>& nearLegs();

  // Reads an outline, every point shifted by (dx, dy). A number that does not read counts as 0;
  // a command left short of its numbers at the end is dropped.
  static QPainterPath path(QStringView outline, double dx = 0, double dy = 0);
  // The facet's outline, read once per process.
  static const QPainterPath& facetPath(const Facet& facet);
  // All 34 facet paths in drawing order (far legs, body, near legs), as drawn at rest.
  static std::span<const QPainterPath> allPaths();

  static QColor color(std::uint32_t hex);

  // The zodu in its own colours (or each facet's colour passed through `map`). The angle pairs
  // turn the rear and the front leg of each pair, in degrees, clockwise.
  static void draw(QPainter& painter, std::array<double, 2> farLegAngles, std::array<double, 2> nearLegAngles,
                   double farLegOpacity, const ColorMap& map = {});
  // Every facet in `color`; each leg turned by its swing times `angle` degrees.
  static void drawSilhouette(QPainter& painter, const QColor& color, double angle, double farLegOpacity);
  // The hopping pose for a hop height 0…1: raised 170 units at the top, tipped from 2° clockwise
  // at rest to 6° anticlockwise, the rear legs tucked by 18 × hop and the front legs by −20 × hop.
  static void drawHop(QPainter& painter, double hop, const ColorMap& map = {});

  // The hop height at `t` seconds: a period of 0.85 s, 0 on the ground, 1 at 40 % of it.
  static double hopHeight(double t);
  // A unit cubic Bézier timing curve from (0, 0) to (1, 1) with control points (x1, y1) and
  // (x2, y2), evaluated at x.
  static double timingCurve(double x, double x1, double y1, double x2, double y2);
};

// The hop drawn at `kCount` heights, each once at its first use, on the ground in a box of its own
// (the art box with room for the tip and the tucked legs), at one scale and pixel ratio. A frame
// copies the nearest height's picture to its exact rise, to the device pixel: filling the 34
// outlines costs a rasterisation each, copying what a pose covers far less. Main thread only.
class ZoduHopPoses {
 public:
  static constexpr int kCount = 16;
  // How high the mascot rises at the top of its hop, in art units.
  static constexpr double kRise = 170;
  static int level(double hop) { return int(std::lround(hop * (kCount - 1))); }
  static double levelHop(int level) { return double(level) / double(kCount - 1); }
  // The pose's box in art units (a test checks that no pose reaches its edge).
  static QRectF artBox() { return ZoduArt::kArtBox.adjusted(-16, -48, 16, 16); }
  // Pose `level` at `scale` points an art unit, its box's corner at the picture's.
  static QImage draw(double scale, qreal ratio, int level);
  // The whole points of `image` (an ARGB32 premultiplied picture) that hold a pixel that is not
  // clear; null when it is all clear.
  static QRect coveredPoints(const QImage& image);
  // Where the pose's box corner lies, in points, for the hooves' ground point at `hop`.
  static QPointF origin(QPointF ground, double scale, double hop);

  // Forgets the poses unless they are made for `scale` and `ratio`.
  void prepare(double scale, qreal ratio);
  bool isPreparedFor(double scale, qreal ratio) const { return m_scale == scale && m_ratio == ratio; }
  const QImage& pose(int level);
  // The part of pose `level` that it covers, in points from its picture's corner (null when clear).
  const QRect& covered(int level);
  // Where pose `level` is wholly opaque, as a few rectangles of device pixels from the corner of
  // its covered part: a frame need not paint what lies beneath them.
  const std::vector<QRect>& opaqueParts(int level);
  // The rectangles of `image` in which every pixel is opaque: for each band of `bandRows` rows
  // its longest runs of such columns, none narrower than `minWidth`.
  static std::vector<QRect> opaqueRuns(const QImage& image, int bandRows = 24, int minWidth = 16);
  // Where the covered part of pose `level` goes at `hop` over `ground`, to the device pixel.
  QPointF place(QPointF ground, int level, double hop);
  // The pose nearest `hop` at its exact rise over `ground`.
  void paint(QPainter& painter, QPointF ground, double hop);

 private:
  double m_scale = 0;
  qreal m_ratio = 0;
  std::array<QImage, kCount> m_poses;
  std::array<QRect, kCount> m_covered;
  std::array<std::vector<QRect>, kCount> m_opaque;
};

}  // namespace Wendrift
