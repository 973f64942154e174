#include "onboarding/ZoduEmptyScene.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "onboarding/ZoduArt.h"
#include "ui/FrameTicker.h"

namespace Wendrift {

namespace {

constexpr double kScenePi = 3.14159265358979323846;

QColor sceneColor(std::uint32_t hex, double opacity = 1) {
  QColor c = ZoduArt::color(hex);
  c.setAlphaF(float(opacity));
  return c;
}

QColor sceneWhite(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

void fillSceneEllipse(QPainter& p, QPointF centre, double w, double h, const QBrush& brush) {
  p.setBrush(brush);
  p.drawEllipse(centre, w / 2, h / 2);
}

// The skyline with each window's flicker told: a window that flickers moves.
void forEachSkylineItem(QSizeF size, double t, const std::function<void(const QRectF&)>& building,
                        const std::function<void(const QRectF&, double, bool)>& window, bool flickeringOnly = false);

std::vector<ZoduSceneStar> makeSceneStars(std::uint64_t seed, int count, double yLimit) {
  ZoduSceneRandom random(seed);
  std::vector<ZoduSceneStar> stars;
  stars.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    ZoduSceneStar star{};
    star.x = random.next();
    star.y = random.next() * yLimit;
    star.r = 1.0 + 1.8 * random.next();
    star.dur = 1.6 + 2.6 * random.next();
    star.phase = 6.2832 * random.next();
    stars.push_back(star);
  }
  return stars;
}

// One pass over a scene's elements. A scene is drawn as a still picture of everything that never
// moves, made once per size, and the moving elements over it, each frame; the mascot comes last.
// A still element drawn after a moving one in the scene's order must not overlap it, or the two
// would be stacked the other way: the scenes keep such elements moving too (a lamp's glow over a
// flickering window), or bake a moving element that only an opaque still one covers (a star behind
// a planet) into the still picture.
class SceneLayer {
 public:
  enum class Mode { still, moving, looks };
  SceneLayer(QPainter& painter, Mode mode, const QRegion* within = nullptr, ZoduSceneSprites* sprites = nullptr)
      : m_painter(&painter), m_mode(mode), m_within(within), m_sprites(sprites) {
    if (within) m_withinRects.assign(within->begin(), within->end());
  }
  explicit SceneLayer(std::vector<ZoduSceneLook>& looks) : m_mode(Mode::looks), m_looks(&looks) {}

  // The painter for still drawing that is not one of the shapes below; null unless this pass
  // draws the still picture.
  QPainter* still() const { return m_mode == Mode::still ? m_painter : nullptr; }
  // Whether this pass draws an element that moves or not: to skip making its brush.
  bool takes(bool moves) const { return moves == (m_mode != Mode::still); }
  // Whether a shape in `box` can meet what this pass draws: false only where a frame's region
  // leaves it out, so that a city's hundreds of elements far from the region cost no colour,
  // brush or sprite look-up.
  bool meets(const QRectF& box) const { return m_mode != Mode::moving || !m_within || withinIntersects(shapePixels(box)); }
  void ellipse(bool moves, QPointF centre, double w, double h, const QBrush& brush) {
    const QRectF box(centre.x() - w / 2, centre.y() - h / 2, w, h);
    if (!takes(moves, box, brush, 'e')) return;
    draw(box, brush, 'e', {}, [&](QPainter& p) { p.drawEllipse(centre, w / 2, h / 2); });
  }
  void polygon(bool moves, const QPolygonF& polygon, const QBrush& brush) {
    const QRectF box = polygon.boundingRect();
    if (!takes(moves, box, brush, 'p')) return;
    QString shape;
    if (m_sprites) {
      for (const QPointF& point : polygon) {
        shape += QStringLiteral("%1,%2;").arg(std::lround(4 * (point.x() - box.left()))).arg(std::lround(4 * (point.y() - box.top())));
      }
    }
    draw(box, brush, 'p', shape, [&](QPainter& p) { p.drawPolygon(polygon); });
  }
  void rect(bool moves, const QRectF& rect, const QBrush& brush) {
    if (!takes(moves, rect, brush, 'r')) return;
    // The painter's brush: a sprite is filled opaque.
    draw(rect, brush, 'r', {}, [&](QPainter& p) { p.fillRect(rect, p.brush()); });
  }

  // A moving shape's opacity, in the 255 steps a pixel can show: two times that give the same
  // step draw the same pixels.
  static int alphaStep(const QBrush& brush) {
    return brush.style() == Qt::SolidPattern ? int(std::lround(brush.color().alphaF() * 255)) : 255;
  }
  // Where a moving shape's sprite goes: its box's corner to the whole pixel, less the pixel of
  // room for the antialiased edge.
  static QPointF spritePlace(const QRectF& box) { return {std::round(box.left()) - 1, std::round(box.top()) - 1}; }

 private:
  bool takes(bool moves, const QRectF& box, const QBrush& brush, char kind) {
    if (!takes(moves)) return false;
    const QRect pixels = shapePixels(box);
    if (m_mode == Mode::looks) {
      // A sprite is known by its kind, size and colour; it shows at its place and opacity.
      const QPointF place = spritePlace(box);
      const QRgb colour = brush.style() == Qt::SolidPattern ? brush.color().rgb() : 0;
      std::uint64_t look = std::uint64_t(std::uint8_t(kind));
      for (const std::uint64_t part : {std::uint64_t(std::lround(16 * box.width())), std::uint64_t(std::lround(16 * box.height())),
                                       std::uint64_t(colour), std::uint64_t(alphaStep(brush)),
                                       std::uint64_t(std::int64_t(place.x())), std::uint64_t(std::int64_t(place.y()))}) {
        look = (look ^ part) * 0x100000001B3ULL + (look >> 29);
      }
      m_looks->push_back({pixels, look});
      return false;
    }
    return !m_within || withinIntersects(pixels);
  }

  // Still shapes are drawn as they are, once. A moving shape is a sprite made once at full
  // opacity and copied at its whole-pixel place with its colour's alpha: an antialiased fill on
  // every frame costs a rasterisation, and the toolkit hands its spans to a thread pool whose
  // wake-ups cost more than the fill itself.
  template <typename Shape>
  void draw(const QRectF& box, const QBrush& brush, char kind, const QString& shape, Shape paintShape) {
    m_painter->setBrush(brush);
    if (!m_sprites) {
      paintShape(*m_painter);
      return;
    }
    const bool solid = brush.style() == Qt::SolidPattern;
    const double alpha = alphaStep(brush) / 255.0;
    QBrush opaque = brush;
    ZoduSceneSprites::Key key{kind, std::lround(16 * box.width()), std::lround(16 * box.height()), 0, shape};
    if (solid) {
      QColor colour = brush.color();
      colour.setAlpha(255);
      opaque.setColor(colour);
      key.colour = colour.rgb();
    } else if (const QGradient* gradient = brush.gradient()) {
      for (const auto& [at, colour] : gradient->stops()) key.shape += QStringLiteral("%1/%2;").arg(at).arg(colour.rgba(), 0, 16);
    }
    // The sprite is drawn with its box at (1, 1), a pixel of room for the antialiased edge.
    const QPointF place = spritePlace(box);
    const QImage& sprite = m_sprites->sprite(key, box.size() + QSizeF(2, 2), [&](QPainter& p) {
      p.translate(QPointF(1, 1) - box.topLeft());
      p.setBrush(opaque);
      paintShape(p);
    });
    image(QRectF(place, sprite.deviceIndependentSize()), place, sprite, alpha);
  }

 public:
  // A picture to copy over the still one, in the scene's order.
  struct Copy {
    QRect pixels;
    QPointF place;
    const QImage* picture;
    double opacity;
    QRectF source;
    // Where the picture is wholly opaque, in its device pixels from the corner of `source`.
    const std::vector<QRect>* opaque;
  };
  // `picture` (its `source` part, in its pixels; by default all of it) at `place`: at once
  // without a region, else kept for `drawRegion`.
  void image(const QRectF& box, QPointF place, const QImage& picture, double opacity = 1,
             const QRectF& source = QRectF(0, 0, -1, -1), const std::vector<QRect>* opaque = nullptr) {
    if (!m_within) {
      const double before = m_painter->opacity();
      m_painter->setOpacity(before * opacity);
      m_painter->drawImage(place, picture, source);
      m_painter->setOpacity(before);
      return;
    }
    const QRect pixels = box.toAlignedRect();
    if (withinIntersects(pixels)) m_copies.push_back({pixels, place, &picture, opacity, source, opaque});
  }
  // The region one rectangle at a time: the still picture, then every kept picture that
  // touches it, in the scene's order, each only where it meets the rectangle. The pictures are
  // sorted into bands of rows first: a city's few hundred rectangles each look only at the
  // pictures near them. Beneath the opaque parts of the last picture (the mascot, most of what a
  // frame repaints) the still one is not copied: the picture covers whatever lies there.
  void drawRegion(const QImage& still, qreal ratio) {
    constexpr int kBandRows = 32;
    const QRect bounds = m_within->boundingRect();
    std::vector<std::vector<int>> bands(std::size_t(bounds.height() / kBandRows + 1));
    for (int i = 0; i < int(m_copies.size()); ++i) {
      const QRect shown = m_copies[std::size_t(i)].pixels & bounds;
      if (shown.isEmpty()) continue;
      for (int b = (shown.top() - bounds.top()) / kBandRows; b <= (shown.bottom() - bounds.top()) / kBandRows; ++b) {
        bands[std::size_t(b)].push_back(i);
      }
    }
    // Cutting a picture to a rectangle needs whole device pixels at both ends.
    const bool wholePixels = ratio == std::floor(ratio);
    std::vector<int> near;
    const double before = m_painter->opacity();
    const QRegion hidden = wholePixels && before == 1 ? hiddenByLast(ratio) : QRegion();
    for (const QRect& r : *m_within) {
      if (!wholePixels) {
        m_painter->save();
        m_painter->setClipRect(r, Qt::IntersectClip);
      }
      near.clear();
      for (int b = (r.top() - bounds.top()) / kBandRows; b <= (r.bottom() - bounds.top()) / kBandRows; ++b) {
        for (const int i : bands[std::size_t(b)]) {
          if (r.intersects(m_copies[std::size_t(i)].pixels)) near.push_back(i);
        }
      }
      // A picture in two bands is found twice.
      std::sort(near.begin(), near.end());
      near.erase(std::unique(near.begin(), near.end()), near.end());
      const auto drawStill = [&](const QRect& part) {
        drawPart(part, QPointF(part.topLeft()), still, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio),
                 ratio, !wholePixels);
      };
      // (A region of one rectangle is made on the heap: most rectangles are not under the mascot.)
      if (!hidden.isEmpty() && !near.empty() && near.back() == int(m_copies.size()) - 1 && hidden.intersects(r)) {
        for (const QRect& part : QRegion(r).subtracted(hidden)) drawStill(part);
      } else {
        drawStill(r);
      }
      for (const int i : near) {
        const Copy& c = m_copies[std::size_t(i)];
        m_painter->setOpacity(before * c.opacity);
        drawPart(r, c.place, *c.picture, c.source, ratio, !wholePixels);
      }
      m_painter->setOpacity(before);
      if (!wholePixels) m_painter->restore();
    }
  }

 private:
  // Where a shape in `box` may change pixels: two more on each side for the antialiased edge and
  // a sprite's place rounded to the pixel.
  static QRect shapePixels(const QRectF& box) { return box.toAlignedRect().adjusted(-2, -2, 2, 2); }

  // The whole points that the last picture kept covers with opaque pixels at full opacity.
  QRegion hiddenByLast(qreal ratio) const {
    if (m_copies.empty() || m_copies.back().opacity != 1 || !m_copies.back().opaque) return {};
    const Copy& last = m_copies.back();
    const QPoint corner((last.place * ratio).toPoint());
    QRegion hidden;
    for (const QRect& part : *last.opaque) {
      const QRect pixels = part.translated(corner);
      // Inward to whole points.
      const int left = int(std::ceil(pixels.left() / ratio)), top = int(std::ceil(pixels.top() / ratio));
      const int right = int(std::floor((pixels.right() + 1) / ratio)), bottom = int(std::floor((pixels.bottom() + 1) / ratio));
      if (right > left && bottom > top) hidden += QRect(left, top, right - left, bottom - top);
    }
    return hidden;
  }

  // Whether `box` meets the region. The region's rectangles lie in bands of rows, top to bottom,
  // so those that can meet a box are found by a search; the toolkit's own test goes through all
  // of them, for each of a city's few hundred elements.
  bool withinIntersects(const QRect& box) const {
    auto it = std::lower_bound(m_withinRects.begin(), m_withinRects.end(), box.top(),
                               [](const QRect& r, int top) { return r.bottom() < top; });
    for (; it != m_withinRects.end() && it->top() <= box.bottom(); ++it) {
      if (it->intersects(box)) return true;
    }
    return false;
  }

  // The part of `picture` (its `source` part, in its pixels; all of it when invalid) placed at
  // `place` that lies in `r`. A clip of a rectangle of its own for each part costs the
  // intersection of the frame's whole region with it; a part cut out of the picture needs no
  // clip. Strips of a few dozen rows stay on the toolkit's own thread: under the clip of a
  // region of many rectangles, a taller copy is handed to its thread pool, whose wake-ups cost
  // more than the copy. `clipped` draws the whole picture into the painter's clip instead.
  void drawPart(const QRect& r, QPointF place, const QImage& picture, const QRectF& source, qreal ratio, bool clipped) {
    const QRectF from = source.isValid() ? source : QRectF(picture.rect());
    if (clipped) {
      m_painter->drawImage(place, picture, from);
      return;
    }
    const QRectF part = QRectF(r).intersected(QRectF(place, from.size() / ratio));
    if (part.isEmpty()) return;
    constexpr int kStripRows = 64;
    const double stripPoints = kStripRows / ratio;
    for (double top = part.top(); top < part.bottom(); top += stripPoints) {
      const QRectF strip(part.left(), top, part.width(), std::min(stripPoints, part.bottom() - top));
      m_painter->drawImage(strip, picture, QRectF(from.topLeft() + (strip.topLeft() - place) * ratio, strip.size() * ratio));
    }
  }

  std::vector<Copy> m_copies;

  QPainter* m_painter = nullptr;
  Mode m_mode;
  const QRegion* m_within = nullptr;
  std::vector<QRect> m_withinRects;
  std::vector<ZoduSceneLook>* m_looks = nullptr;
  ZoduSceneSprites* m_sprites = nullptr;
};

// The union of many rectangles, made in one sweep down their rows: each band of rows between
// two rectangles' edges holds the merged spans of those that cross it, and a band with the same
// spans as the one above extends it. Uniting them one at a time costs the square of their
// number (a city has a few hundred), and in pairs a region's copy and merge at each level.
QRegion sceneUnitedRects(const std::vector<QRect>& rects) {
  std::vector<QRect> sorted;
  sorted.reserve(rects.size());
  for (const QRect& r : rects) {
    if (!r.isEmpty()) sorted.push_back(r);
  }
  if (sorted.size() <= 1) return sorted.empty() ? QRegion() : QRegion(sorted.front());
  std::sort(sorted.begin(), sorted.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  std::vector<int> edges;
  edges.reserve(2 * sorted.size());
  for (const QRect& r : sorted) {
    edges.push_back(r.top());
    edges.push_back(r.bottom() + 1);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<QRect> out;
  std::vector<const QRect*> active;
  std::vector<std::pair<int, int>> spans, above;
  // Where the band above starts in `out`, and the row after it.
  std::size_t aboveFirst = 0;
  int aboveEnd = 0;
  std::size_t next = 0;
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    const int top = edges[e], end = edges[e + 1];
    while (next < sorted.size() && sorted[next].top() <= top) active.push_back(&sorted[next++]);
    std::erase_if(active, [top](const QRect* r) { return r->bottom() < top; });
    spans.clear();
    for (const QRect* r : active) spans.emplace_back(r->left(), r->right());
    std::sort(spans.begin(), spans.end());
    std::size_t merged = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // Spans that overlap or abut are one.
      if (merged && spans[i].first <= spans[merged - 1].second + 1) {
        spans[merged - 1].second = std::max(spans[merged - 1].second, spans[i].second);
      } else {
        spans[merged++] = spans[i];
      }
    }
    spans.resize(merged);
    if (spans.empty()) {
      above.clear();
      continue;
    }
    if (aboveEnd == top && spans == above) {
      for (std::size_t i = aboveFirst; i < out.size(); ++i) out[i].setBottom(end - 1);
    } else {
      aboveFirst = out.size();
      for (const auto& [left, right] : spans) out.push_back(QRect(QPoint(left, top), QPoint(right, end - 1)));
      above = spans;
    }
    aboveEnd = end;
  }
  QRegion region;
  region.setRects(out.data(), int(out.size()));
  return region;
}

bool overlapsAny(const QRectF& box, const std::vector<QRectF>& covers) {
  return std::any_of(covers.begin(), covers.end(), [&](const QRectF& c) { return c.intersects(box); });
}

// Stars twinkle unless an opaque still body covers them: those stay in the still picture.
void paintSceneStars(SceneLayer& layer, QSizeF size, const std::vector<ZoduSceneStar>& stars, double t,
                     const std::vector<QRectF>& covers) {
  for (const auto& star : stars) {
    const QPointF centre(star.x * size.width(), star.y * size.height());
    const double d = 2 * star.r;
    const QRectF box(centre.x() - star.r, centre.y() - star.r, d, d);
    if (!layer.meets(box)) continue;
    const bool covered = overlapsAny(box, covers);
    const double twinkle = 0.5 + 0.5 * std::sin(2 * kScenePi * (covered ? 0 : t) / star.dur + star.phase);
    layer.ellipse(!covered, centre, d, d, sceneWhite(0.25 + 0.75 * twinkle));
  }
}

void paintSceneCloud(SceneLayer& layer, QSizeF size, double c, double y, double period, double offset, double t) {
  const double w = size.width();
  double f = t / period + offset;
  f -= std::floor(f);
  const double x = w + 160 * c - f * (w + 320 * c);
  const QColor white = sceneWhite(0.9);
  layer.ellipse(true, {x, y}, 140 * c, 48 * c, white);
  layer.ellipse(true, {x + 45 * c, y - 14 * c}, 100 * c, 44 * c, white);
  layer.ellipse(true, {x + 90 * c, y + 2 * c}, 110 * c, 40 * c, white);
}

void paintSceneWave(QPainter& p, QSizeF size, double y0, double a, const QColor& color) {
  const double w = size.width(), h = size.height();
  QPainterPath band;
  band.moveTo(0, y0);
  band.quadTo(w / 8, y0 - a, w / 4, y0);
  band.quadTo(3 * w / 8, y0 + a, w / 2, y0);
  band.quadTo(5 * w / 8, y0 - a, 3 * w / 4, y0);
  band.quadTo(7 * w / 8, y0 + a, w, y0);
  // Below its crests the band is a plain rectangle, which fills far faster than an antialiased
  // path; the path covers only the wavy strip above (the two overlap, in the same opaque colour).
  const double below = std::min(h, y0 + a + 1);
  band.lineTo(w, below);
  band.lineTo(0, below);
  band.closeSubpath();
  p.fillPath(band, color);
  if (below < h) p.fillRect(QRectF(0, std::floor(y0 + a), w, h - std::floor(y0 + a)), color);
}

void paintDesertScene(SceneLayer& layer, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h), k = m / 720;
  const double R = std::max(24.0, 0.075 * m);
  const QPointF sun(0.82 * w, 0.22 * h);
  const double pulse = 0.5 + 0.5 * std::sin(2 * kScenePi * t * 0.25);
  layer.ellipse(true, sun, 2.9 * R, 2.9 * R, sceneColor(0xFFD66B, (0.7 + 0.3 * pulse) * 0.22));
  layer.ellipse(true, sun, 2 * R, 2 * R, sceneColor(0xFFD66B));
  paintSceneCloud(layer, size, 0.95 * k, 0.16 * h, 90, 0, t);
  paintSceneCloud(layer, size, 0.62 * k, 0.27 * h, 72, 0.55, t);
  // The dunes lie below every cloud and the sun.
  if (QPainter* p = layer.still()) {
    paintSceneWave(*p, size, 0.66 * h, 0.05 * h, sceneColor(0xEED2A0));
    paintSceneWave(*p, size, 0.76 * h, 0.045 * h, sceneColor(0xE3BA7C));
    paintSceneWave(*p, size, 0.86 * h, 0.035 * h, sceneColor(0xD8A55F));
  }
}

void paintIceScene(SceneLayer& layer, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h), k = m / 720;
  const double R = std::max(22.0, 0.065 * m);
  layer.ellipse(false, {0.84 * w, 0.17 * h}, 2 * R, 2 * R, sceneColor(0xFFF6D8, 0.95));
  paintSceneCloud(layer, size, k, 0.15 * h, 80, 0, t);
  paintSceneCloud(layer, size, 0.7 * k, 0.24 * h, 62, 0.4, t);
  paintSceneCloud(layer, size, 1.2 * k, 0.11 * h, 100, 0.75, t);
  // The peaks rise to just below the lowest cloud.
  QPainter* p = layer.still();
  if (!p) return;
  const double yb = 0.72 * h, S = 0.24 * w;
  const struct {
    double px, py;
    std::uint32_t hex;
  } peaks[] = {{0.10, 0.40, 0xCFE4F4}, {0.36, 0.30, 0xC0D9EE}, {0.64, 0.36, 0xCFE4F4}, {0.90, 0.28, 0xBCD6EC}};
  for (const auto& peak : peaks) {
    const double px = peak.px * w, py = peak.py * h;
    p->setBrush(sceneColor(peak.hex));
    p->drawPolygon(QPolygonF({{px - S, yb}, {px, py}, {px + S, yb}}));
    const double cy = 0.66 * py + 0.34 * (yb + py) / 2;
    p->setBrush(sceneWhite(1));
    p->drawPolygon(QPolygonF({{px - 0.26 * S, cy},
                              {px - 0.10 * S, cy - 0.05 * S},
                              {px + 0.02 * S, cy - 0.02 * S},
                              {px + 0.14 * S, cy - 0.06 * S},
                              {px + 0.26 * S, cy - 0.01 * S},
                              {px, py}}));
  }
  paintSceneWave(*p, size, 0.78 * h, 0.03 * h, sceneColor(0xF4F9FD));
  paintSceneWave(*p, size, 0.87 * h, 0.025 * h, sceneColor(0xE7F1FA));
  layer.ellipse(false, {0.14 * w, 0.94 * h}, 0.16 * w, 0.02 * h, sceneColor(0xD8E8F5));
  layer.ellipse(false, {0.82 * w, 0.962 * h}, 0.20 * w, 0.024 * h, sceneColor(0xD8E8F5));
}

// The lower half of a disc: the arc from 0° through the bottom to 180°, closed.
QPainterPath lowerHalfDisc(QPointF centre, double radius) {
  QPainterPath half;
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  half.moveTo(centre.x() + radius, centre.y());
  half.arcTo(box, 0, -180);
  half.closeSubpath();
  return half;
}

QRectF discBox(QPointF centre, double radius) {
  return {centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius};
}

void paintSpaceScene(SceneLayer& layer, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h);
  const double small = std::max(11.0, 0.028 * m);
  const QPointF smallCentre(0.46 * w, 0.13 * h);
  const double P = std::max(22.0, 0.05 * m);
  const QPointF planet(0.83 * w, 0.24 * h);
  const double E = std::max(16.0, 0.038 * m);
  const QPointF earth(0.17 * w, 0.52 * h);
  // The bodies are opaque; the ring's box holds the tipped ring.
  paintSceneStars(layer, size, zoduSpaceStars(), t,
                  {discBox(smallCentre, small), discBox(planet, 2 * P), discBox(earth, E)});

  const double R = std::max(30.0, 0.09 * m);
  const QPointF sun(0.12 * w, 0.15 * h);
  QRadialGradient glow(sun, 2 * R);
  glow.setColorAt(0, sceneColor(0xFFD93B, 0.9));
  glow.setColorAt(0.55, sceneColor(0xFFB52E, 0.45));
  glow.setColorAt(1, sceneColor(0xFFB52E, 0));
  // The glow lies over twinkling stars: it is drawn with them.
  layer.ellipse(true, sun, 4 * R, 4 * R, glow);
  layer.ellipse(true, sun, 2 * R, 2 * R, sceneColor(0xFFCF3F));

  layer.ellipse(false, smallCentre, 2 * small, 2 * small, sceneColor(0xE2694A));

  if (QPainter* p = layer.still()) {
    p->save();
    p->translate(planet);
    p->rotate(-18);
    const QRectF ring(-1.9 * P, -0.34 * P, 3.8 * P, 0.68 * P);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(sceneColor(0xD9C08A, 0.85), 0.16 * P));
    p->drawEllipse(ring);
    p->setPen(Qt::NoPen);
    fillSceneEllipse(*p, {0, 0}, 2 * P, 2 * P, sceneColor(0xE8C982));
    p->fillPath(lowerHalfDisc({0, 0}, P), sceneColor(0xD3AC5F));
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(sceneColor(0xBFA269, 0.9), 0.06 * P));
    p->drawEllipse(ring);
    p->setPen(Qt::NoPen);
    p->restore();

    fillSceneEllipse(*p, earth, 2 * E, 2 * E, sceneColor(0x4F8FE0));
    p->fillPath(lowerHalfDisc(earth, E), sceneColor(0x3B74C2));
    p->setBrush(sceneColor(0x7FB6EF));
    p->drawEllipse(QRectF(earth.x() - 0.55 * E, earth.y() - 0.5 * E, 0.5 * E, 0.5 * E));
  }
  const double a = 2 * kScenePi * t / 9, moon = std::max(3.0, 0.22 * E);
  layer.ellipse(true, {earth.x() + 1.95 * E * std::cos(a), earth.y() + 0.7 * 1.95 * E * std::sin(a)}, 2 * moon,
                2 * moon, sceneColor(0xCFD6E0));

  double phase = std::fmod(t, 11.0);
  if (phase < 0) phase += 11;
  const double q = phase / 11;
  const double x = 1.15 * w - 1.35 * w * q, y = -0.1 * h + 0.6 * h * q;
  layer.polygon(true, QPolygonF({{x, y}, {x + 150, y - 34}, {x + 146, y - 20}, {x + 152, y - 8}}),
                sceneColor(0x9FD7FF, 0.55));
  layer.ellipse(true, {x, y}, 10, 10, sceneColor(0xE8F6FF));
}

void paintCityScene(SceneLayer& layer, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h);
  const double M = std::max(22.0, 0.06 * m);
  const QPointF moon(0.85 * w, 0.16 * h);
  // The moon and the buildings, which never move: found once per size.
  static QSizeF coversMadeFor(-1, -1);
  static std::vector<QRectF> covers;
  if (size != coversMadeFor) {
    coversMadeFor = size;
    covers = {discBox(moon, M)};
    forEachZoduSkylineItem(size, t, [&](const QRectF& r) { covers.push_back(r); }, {});
  }
  paintSceneStars(layer, size, zoduCityStars(), t, covers);
  layer.ellipse(false, moon, 2 * M, 2 * M, sceneColor(0xF4F1DE));
  layer.ellipse(false, {moon.x() - 0.4 * M, moon.y() - 0.2 * M}, 0.46 * M, 0.46 * M, sceneColor(0xE2DDC4));
  layer.ellipse(false, {moon.x() + 0.35 * M, moon.y() + 0.35 * M}, 0.3 * M, 0.3 * M, sceneColor(0xE2DDC4));

  const QColor buildingColor = sceneColor(0x1A2342);
  // Of the skyline only the flickering windows move.
  forEachSkylineItem(
      size, t, layer.still() ? std::function<void(const QRectF&)>([&](const QRectF& r) { layer.rect(false, r, buildingColor); }) : nullptr,
      [&](const QRectF& r, double opacity, bool flickers) {
        if (layer.takes(flickers) && layer.meets(r)) layer.rect(flickers, r, sceneColor(0xFFD977, opacity));
      },
      !layer.still());

  const double g = 0.9 * h;
  if (QPainter* p = layer.still()) {
    p->fillRect(QRectF(0, g, w, h - g), sceneColor(0x0B0F20));
    QPen marking(sceneColor(0xF2CF5B, 0.8), 5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    marking.setMiterLimit(10);
    // Qt counts dashes in pen widths.
    marking.setDashPattern({34.0 / 5, 26.0 / 5});
    marking.setDashOffset(0);
    p->setPen(marking);
    p->drawLine(QPointF(0, (h + g) / 2), QPointF(w, (h + g) / 2));
    p->setPen(Qt::NoPen);
  }
  for (double fraction : {0.14, 0.84}) {
    const double x = fraction * w, ty = g - 0.11 * h;
    // The lamps stand before flickering windows: drawn with them.
    layer.rect(true, QRectF(x - 3, ty, 6, 0.11 * h), sceneColor(0x2C3350));
    layer.ellipse(true, {x, ty - 4}, 44, 44, sceneColor(0xFFE08A, 0.18));
    layer.ellipse(true, {x, ty - 4}, 20, 20, sceneColor(0xFFE08A));
  }
}

struct SceneShadow {
  std::uint32_t hex;
  double opacity;
};

SceneShadow sceneShadow(ZoduEmptyScene::Kind kind) {
  switch (kind) {
    case ZoduEmptyScene::Kind::desert: return {0x8A5F2A, 0.30};
    case ZoduEmptyScene::Kind::ice: return {0x5A80A5, 0.25};
    case ZoduEmptyScene::Kind::space: return {0x000000, 0.28};
    case ZoduEmptyScene::Kind::city: return {0x000000, 0.45};
  }
  return {0x000000, 0.3};
}

}  // namespace

double ZoduSceneRandom::next() {
  m_state = m_state * 2862933555777941757ULL + 3037000493ULL;
  return double(m_state >> 11) * 0x1.0p-53;
}

const std::vector<ZoduSceneStar>& zoduSpaceStars() {
  static const auto stars = makeSceneStars(0x9E3779B97F4A7C15ULL, 90, 0.96);
  return stars;
}

const std::vector<ZoduSceneStar>& zoduCityStars() {
  static const auto stars = makeSceneStars(0x1234567890ABCDEFULL, 46, 0.48);
  return stars;
}

double zoduSceneHeight(double h) { return std::clamp(0.42 * h, 150.0, 320.0); }

void forEachZoduSkylineItem(QSizeF size, double t, const std::function<void(const QRectF&)>& building,
                            const std::function<void(const QRectF&, double)>& window) {
  forEachSkylineItem(size, t, building,
                     window ? std::function<void(const QRectF&, double, bool)>(
                                  [&](const QRectF& r, double opacity, bool) { window(r, opacity); })
                            : std::function<void(const QRectF&, double, bool)>());
}

namespace {

// A skyline item as the generator makes it: a building, or a window with its steady brightness
// and, for one that flickers, its period.
struct SkylineItem {
  QRectF box;
  bool building;
  double brightness;
  double period;  // 0 for a steady window
};

// The skyline of one size, made once: a frame of the city only evaluates the flickers, where the
// generator's few thousand draws and boxes would cost more than drawing what changed.
struct Skyline {
  std::vector<SkylineItem> items;
  // Where the flickering windows are in `items`.
  std::vector<std::size_t> flickering;
};
const Skyline& skylineOf(QSizeF size) {
  static QSizeF madeFor(-1, -1);
  static Skyline skyline;
  if (size == madeFor) return skyline;
  madeFor = size;
  std::vector<SkylineItem>& items = skyline.items;
  items.clear();
  skyline.flickering.clear();
  const double w = size.width(), h = size.height(), g = 0.9 * h;
  ZoduSceneRandom random(0xB105F00DULL);
  for (double x = -0.03 * w; x < w;) {
    const double bw = (0.055 + 0.055 * random.next()) * w;
    const double bh = (0.24 + 0.26 * random.next()) * h;
    items.push_back({QRectF(x, g - bh, bw, bh), true, 0, 0});
    for (double y = g - bh + 8; y + 12 < g - 4; y += 24) {
      for (double wx = x + 8; wx + 9 < x + bw - 4; wx += 20) {
        if (random.next() <= 0.32) continue;
        const double brightness = 0.5 + 0.5 * random.next();
        const bool flickers = random.next() < 0.16;
        const double period = flickers ? 2.2 + 2.8 * random.next() : 0;
        if (flickers) skyline.flickering.push_back(items.size());
        items.push_back({QRectF(wx, y, 9, 12), false, brightness, period});
      }
    }
    x += bw + 0.006 * w;
  }
  return skyline;
}

double skylineWindowBrightness(const SkylineItem& item, double t) {
  if (item.period <= 0) return item.brightness;
  return item.brightness * (0.15 + 0.85 * (0.5 + 0.5 * std::sin(2 * kScenePi * t / item.period + item.box.x())));
}

void forEachSkylineItem(QSizeF size, double t, const std::function<void(const QRectF&)>& building,
                        const std::function<void(const QRectF&, double, bool)>& window, bool flickeringOnly) {
  const Skyline& skyline = skylineOf(size);
  if (flickeringOnly) {
    if (!window) return;
    for (const std::size_t i : skyline.flickering) {
      const SkylineItem& item = skyline.items[i];
      window(item.box, skylineWindowBrightness(item, t), true);
    }
    return;
  }
  for (const SkylineItem& item : skyline.items) {
    if (item.building) {
      if (building) building(item.box);
      continue;
    }
    if (window) window(item.box, skylineWindowBrightness(item, t), item.period > 0);
  }
}

}  // namespace

void paintZoduSceneSky(QPainter& p, QSizeF size, ZoduEmptyScene::Kind kind) {
  const double w = size.width(), h = size.height();
  const QRectF all(0, 0, w, h);
  if (kind == ZoduEmptyScene::Kind::space) {
    QRadialGradient sky(QPointF(0.3 * w, 0.35 * h), 0.85 * std::max(w, h));
    sky.setColorAt(0, sceneColor(0x2A2F5E));
    sky.setColorAt(0.6, sceneColor(0x141A3D));
    sky.setColorAt(1, sceneColor(0x0B1026));
    p.fillRect(all, sky);
    return;
  }
  QLinearGradient sky(0, 0, 0, h);
  switch (kind) {
    case ZoduEmptyScene::Kind::desert:
      sky.setColorAt(0, sceneColor(0x4FB5F0));
      sky.setColorAt(0.72, sceneColor(0xBFE4F8));
      sky.setColorAt(1, sceneColor(0xFFE9C4));
      break;
    case ZoduEmptyScene::Kind::ice:
      sky.setColorAt(0, sceneColor(0x5DB4EF));
      sky.setColorAt(1, sceneColor(0xD9F0FB));
      break;
    default:
      sky.setColorAt(0, sceneColor(0x0C1229));
      sky.setColorAt(0.7, sceneColor(0x1D2A52));
      sky.setColorAt(1, sceneColor(0x33406E));
      break;
  }
  p.fillRect(all, sky);
}

namespace {

void paintSceneElements(SceneLayer& layer, QSizeF size, ZoduEmptyScene::Kind kind, double t) {
  switch (kind) {
    case ZoduEmptyScene::Kind::desert: paintDesertScene(layer, size, t); break;
    case ZoduEmptyScene::Kind::ice: paintIceScene(layer, size, t); break;
    case ZoduEmptyScene::Kind::space: paintSpaceScene(layer, size, t); break;
    case ZoduEmptyScene::Kind::city: paintCityScene(layer, size, t); break;
  }
}

constexpr double kZoduRise = ZoduHopPoses::kRise;

// The scene's placing of the mascot: its ground point and scale.
struct ZoduPlace {
  QPointF ground;
  double scale;
};
ZoduPlace zoduPlace(QSizeF size) {
  return {{0.5 * size.width(), 0.86 * size.height()}, zoduSceneHeight(size.height()) / ZoduArt::kArtBox.height()};
}

QRectF zoduPoseArtBox() { return ZoduHopPoses::artBox(); }

// The shadow under the mascot at a hop height.
QRectF zoduShadowBox(QSizeF size, double hop) {
  const ZoduPlace place = zoduPlace(size);
  const double W = (1 - 0.45 * hop) * ZoduArt::kArtBox.width() * place.scale * 0.6;
  return {place.ground.x() - W / 2, place.ground.y() - 7, W, 15};
}

}  // namespace

const QImage& ZoduSceneSprites::sprite(const Key& key, QSizeF size, const std::function<void(QPainter&)>& draw) {
  auto found = m_sprites.find(key);
  if (found != m_sprites.end()) return found->second;
  QImage image((size * m_ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(m_ratio);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    draw(p);
  }
  return m_sprites.emplace(key, std::move(image)).first->second;
}

void ZoduSceneSprites::reset(qreal ratio) {
  m_sprites.clear();
  m_ratio = ratio;
}

void ZoduScenePainter::prepare(QSizeF size, ZoduEmptyScene::Kind kind, qreal ratio) {
  const QSize pixels = (size * ratio).toSize();
  if (!m_still.isNull() && m_kind == kind && m_size == size && m_ratio == ratio) return;
  m_kind = kind;
  m_size = size;
  m_ratio = ratio;
  m_still = QImage(pixels, QImage::Format_RGB32);
  m_still.setDevicePixelRatio(ratio);
  QPainter p(&m_still);
  p.setPen(Qt::NoPen);
  // The sky covers whole pixels: filled without antialiasing it takes the fast path.
  paintZoduSceneSky(p, size, kind);
  p.setRenderHint(QPainter::Antialiasing);
  SceneLayer layer(p, SceneLayer::Mode::still);
  paintSceneElements(layer, size, kind, 0);
  p.end();
  m_poses.prepare(zoduPlace(size).scale, ratio);
  m_sprites.reset(ratio);
}

bool ZoduScenePainter::isPreparedFor(QSizeF size, qreal ratio, std::optional<ZoduEmptyScene::Kind> kind) const {
  return !m_still.isNull() && m_size == size && m_ratio == ratio && (!kind || *kind == m_kind);
}

QRegion ZoduScenePainter::zoduFrameRegion(double hop) {
  const int level = ZoduHopPoses::level(hop);
  const QRect& bounds = m_poses.covered(level);
  std::vector<QRect> parts{zoduShadowBox(m_size, double(level) / double(kPoseCount - 1)).toAlignedRect().adjusted(-2, -2, 2, 2)};
  // Where the pose is copied, to the device pixel.
  if (!bounds.isNull()) parts.push_back(QRectF(m_poses.place(zoduPlace(m_size).ground, level, hop), QSizeF(bounds.size())).toAlignedRect());
  return sceneUnitedRects(parts);
}

std::uint64_t ZoduScenePainter::zoduLook(double hop) {
  const int level = ZoduHopPoses::level(hop);
  const QPointF place = m_poses.place(zoduPlace(m_size).ground, level, hop);
  const SceneShadow shadow = sceneShadow(m_kind);
  const int shadowStep = SceneLayer::alphaStep(sceneColor(shadow.hex, (1 - 0.65 * hop) * shadow.opacity));
  const auto x = std::int64_t(std::lround(place.x() * m_ratio)), y = std::int64_t(std::lround(place.y() * m_ratio));
  return (std::uint64_t(level) << 56) ^ (std::uint64_t(shadowStep) << 48) ^ (std::uint64_t(x & 0xFFFFFF) << 24) ^
         std::uint64_t(y & 0xFFFFFF);
}

QRegion ZoduScenePainter::frameRegion(double fromMovingT, double toMovingT, double fromHopT, double toHopT) {
  std::vector<QRect> changed;
  const double fromHop = ZoduArt::hopHeight(fromHopT), toHop = ZoduArt::hopHeight(toHopT);
  if (zoduLook(fromHop) != zoduLook(toHop)) {
    for (const QRect& r : zoduFrameRegion(fromHop) + zoduFrameRegion(toHop)) changed.push_back(r);
  }
  QRegion region = sceneUnitedRects(changed);
  if (fromMovingT != toMovingT) {
    if (m_looksT != fromMovingT) m_looks = movingLooks(m_size, m_kind, fromMovingT);
    std::vector<ZoduSceneLook> to = movingLooks(m_size, m_kind, toMovingT);
    region += changedRegion(m_looks, to);
    m_looks = std::move(to);
    m_looksT = toMovingT;
  }
  return region;
}

QImage ZoduScenePainter::poseImage(QSizeF size, qreal ratio, int level) {
  return ZoduHopPoses::draw(zoduPlace(size).scale, ratio, level);
}

QPointF ZoduScenePainter::poseOrigin(QSizeF size, double hop) {
  const ZoduPlace place = zoduPlace(size);
  return ZoduHopPoses::origin(place.ground, place.scale, hop);
}

void ZoduScenePainter::paint(QPainter& painter, QSizeF size, ZoduEmptyScene::Kind kind, double movingT,
                             double hopT, const QRegion* within) {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  prepare(size, kind, ratio);
  const QRegion region = within ? *within : QRegion(QRect(QPoint(0, 0), size.toSize()));
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setRenderHint(QPainter::Antialiasing);
  SceneLayer layer(painter, SceneLayer::Mode::moving, &region, &m_sprites);
  paintSceneElements(layer, size, kind, movingT);

  const double hop = ZoduArt::hopHeight(hopT);
  const int level = int(std::lround(hop * (kPoseCount - 1)));
  // The shadow's width follows the pose; its opacity the exact hop.
  const QRectF shadowBox = zoduShadowBox(size, double(level) / double(kPoseCount - 1));
  const SceneShadow shadow = sceneShadow(kind);
  layer.ellipse(true, shadowBox.center(), shadowBox.width(), shadowBox.height(),
                sceneColor(shadow.hex, (1 - 0.65 * hop) * shadow.opacity));
  const QImage& picture = m_poses.pose(level);
  const QRect& bounds = m_poses.covered(level);
  if (!bounds.isNull()) {
    const QPointF place = m_poses.place(zoduPlace(size).ground, level, hop);
    const QRectF source = QRectF(QPointF(bounds.topLeft()) * ratio, QSizeF(bounds.size()) * ratio).intersected(QRectF(picture.rect()));
    layer.image(QRectF(place, QSizeF(bounds.size())), place, picture, 1, source, &m_poses.opaqueParts(level));
  }
  layer.drawRegion(m_still, ratio);
  painter.restore();
}

std::vector<ZoduSceneLook> ZoduScenePainter::movingLooks(QSizeF size, ZoduEmptyScene::Kind kind, double t) {
  std::vector<ZoduSceneLook> looks;
  SceneLayer layer(looks);
  paintSceneElements(layer, size, kind, t);
  return looks;
}

QRegion ZoduScenePainter::movingRegion(QSizeF size, ZoduEmptyScene::Kind kind, double t) {
  // Nothing in the city changes place, only brightness: its region is made once per size.
  static QSizeF cityMadeFor(-1, -1);
  static QRegion city;
  if (kind == ZoduEmptyScene::Kind::city && size == cityMadeFor) return city;
  std::vector<QRect> boxes;
  for (const ZoduSceneLook& look : movingLooks(size, kind, t)) boxes.push_back(look.pixels);
  QRegion region = sceneUnitedRects(boxes);
  if (kind == ZoduEmptyScene::Kind::city) {
    cityMadeFor = size;
    city = region;
  }
  return region;
}

QRegion ZoduScenePainter::unitedRects(const std::vector<QRect>& rects) { return sceneUnitedRects(rects); }

QRegion ZoduScenePainter::changedRegion(const std::vector<ZoduSceneLook>& from, const std::vector<ZoduSceneLook>& to) {
  std::vector<QRect> boxes;
  // Lists of other lengths are of other sizes or kinds: everything in both changed.
  const bool comparable = from.size() == to.size();
  for (std::size_t i = 0; i < std::max(from.size(), to.size()); ++i) {
    if (comparable && from[i].look == to[i].look && from[i].pixels == to[i].pixels) continue;
    if (i < from.size()) boxes.push_back(from[i].pixels);
    if (i < to.size()) boxes.push_back(to[i].pixels);
  }
  // A city's windows and stars change brightness, not place: step after step the same boxes.
  static std::vector<QRect> lastBoxes;
  static QRegion lastRegion;
  if (boxes != lastBoxes) {
    lastRegion = sceneUnitedRects(boxes);
    lastBoxes = std::move(boxes);
  }
  return lastRegion;
}

QRect ZoduScenePainter::zoduRegion(QSizeF size, double fromHop, double toHop) {
  const ZoduPlace place = zoduPlace(size);
  const QSizeF pose = zoduPoseArtBox().size() * place.scale;
  const QRectF from(poseOrigin(size, fromHop), pose);
  const QRectF to(poseOrigin(size, toHop), pose);
  // The shadow is widest on the ground.
  return from.united(to).united(zoduShadowBox(size, 0)).toAlignedRect().adjusted(-2, -2, 2, 2);
}

void paintZoduEmptyScene(QPainter& p, QSizeF size, ZoduEmptyScene::Kind kind, double t) {
  // One keeper for every caller on the main thread: a frame after the first of a size reuses
  // its still picture and poses.
  static ZoduScenePainter scenes;
  scenes.paint(p, size, kind, t, t);
}

ZoduEmptyScene::ZoduEmptyScene(Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_painter(std::make_unique<ZoduScenePainter>()) {
  setObjectName(QStringLiteral("ZoduEmptyScene"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  new FrameTick(this, FrameTick::kSceneFrameMs, [this] { nextFrame(); });
}

ZoduEmptyScene::~ZoduEmptyScene() = default;

void ZoduEmptyScene::setKind(Kind kind) {
  if (kind == m_kind) return;
  m_kind = kind;
  update();
}

void ZoduEmptyScene::nextFrame() {
  // The mascot moves on each frame; the rest, slow drifts and twinkles, on every other or third.
  const double t = frameTime();
  if (!m_hopT || !m_movingT || !m_painter->isPreparedFor(size(), devicePixelRatioF(), m_kind)) {
    const bool movingDue = !m_movingT || isMovingStepDue(m_kind, *m_movingT, t);
    // Before a first paint at this size: anywhere in a hop, and everything that moves.
    QRegion dirty(ZoduScenePainter::zoduRegion(size()));
    if (m_movingT) dirty += ZoduScenePainter::movingRegion(size(), m_kind, *m_movingT);
    dirty += ZoduScenePainter::movingRegion(size(), m_kind, t);
    m_hopT = t;
    if (movingDue) m_movingT = t;
    update(dirty);
    return;
  }
  // Only what shows another pixel is repainted: a frame in which nothing does (the mascot at the
  // top of its hop, the rest between steps) costs no paint at all.
  const bool hopDue = isHopFrameDue(size(), devicePixelRatioF(), *m_hopT, t, m_hopSkipped);
  m_hopSkipped = !hopDue;
  const bool movingDue = isMovingStepDue(m_kind, *m_movingT, t, hopDue);
  if (!hopDue && !movingDue) return;
  const double movingT = movingDue ? t : *m_movingT;
  const double hopT = hopDue ? t : *m_hopT;
  const QRegion dirty = m_painter->frameRegion(*m_movingT, movingT, *m_hopT, hopT);
  m_hopT = hopT;
  m_movingT = movingT;
  // Painted within the tick: a posted update would wake the event loop once more for each frame,
  // a fifth of the process's system calls at rest. (Two views painting in one tick each paint and
  // flush on their own; the scene is its page's one animated view.)
  if (!dirty.isEmpty()) repaint(dirty);
}

bool ZoduEmptyScene::isHopFrameDue(QSizeF size, qreal ratio, double hopT, double t, bool skippedLast) {
  if (skippedLast || t < hopT) return true;
  const double rise = kZoduRise * zoduPlace(size).scale * ratio;
  return std::abs(ZoduArt::hopHeight(t) - ZoduArt::hopHeight(hopT)) * rise >= kSlowHopPixels;
}

void ZoduEmptyScene::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const double t = frameTime();
  const QRegion& region = event->region();
  // (QRegion::contains of a rectangle only asks whether the two overlap.)
  const bool whole = QRegion(rect()).subtracted(region).isEmpty();
  // A whole repaint (a resize, a first show) takes the frame's time for every element. A part
  // draws everything where the last frame asked for it, which is where the rest of the window has
  // it: a repaint of a part that the ticker did not ask for (a button's hover) moves nothing.
  if (!m_movingT || whole) m_movingT = t;
  if (!m_hopT || whole) m_hopT = t;
  m_painter->paint(painter, size(), m_kind, *m_movingT, *m_hopT, whole ? nullptr : &region);
}

}  // namespace Wendrift
