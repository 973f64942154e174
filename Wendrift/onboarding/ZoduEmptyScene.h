#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace Wendrift {

// An animated landscape (a desert, an ice field, space or a city at night) with the zodu hopping
// at its bottom centre: the empty state's backdrop. It reads no theme and no model; every motion
// is a function of the frame time, so two scenes move in step. It redraws on the shared frame
// ticker while it can be seen. Main thread only.
class ZoduEmptyScene : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { desert, ice, space, city };
  explicit ZoduEmptyScene(Kind kind, QWidget* parent = nullptr);
  Kind kind() const { return m_kind; }
  void setKind(Kind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind m_kind;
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
// opacity. The same generator seed every frame, so the skyline never changes.
void forEachZoduSkylineItem(QSizeF size, double t, const std::function<void(const QRectF&)>& building,
                            const std::function<void(const QRectF&, double opacity)>& window);
// The whole scene at `t` seconds into a canvas of `size`.
void paintZoduEmptyScene(QPainter& painter, QSizeF size, ZoduEmptyScene::Kind kind, double t);
// The sky alone (the scene's first layer), for comparison in the benchmarks.
void paintZoduSceneSky(QPainter& painter, QSizeF size, ZoduEmptyScene::Kind kind);

}  // namespace Wendrift
