#include "onboarding/ZoduEmptyScene.h"

#include <QLinearGradient>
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

void fillSceneEllipse(QPainter& p, QPointF centre, double w, double h, const QBrush& brush) {
  p.setBrush(brush);
  p.drawEllipse(centre, w / 2, h / 2);
}

void paintSceneStars(QPainter& p, QSizeF size, const std::vector<ZoduSceneStar>& stars, double t) {
  for (const auto& star : stars) {
    const double twinkle = 0.5 + 0.5 * std::sin(2 * kScenePi * t / star.dur + star.phase);
    fillSceneEllipse(p, {star.x * size.width(), star.y * size.height()}, 2 * star.r, 2 * star.r,
                     sceneWhite(0.25 + 0.75 * twinkle));
  }
}

void paintSceneCloud(QPainter& p, QSizeF size, double c, double y, double period, double offset, double t) {
  const double w = size.width();
  double f = t / period + offset;
  f -= std::floor(f);
  const double x = w + 160 * c - f * (w + 320 * c);
  const QColor white = sceneWhite(0.9);
  fillSceneEllipse(p, {x, y}, 140 * c, 48 * c, white);
  fillSceneEllipse(p, {x + 45 * c, y - 14 * c}, 100 * c, 44 * c, white);
  fillSceneEllipse(p, {x + 90 * c, y + 2 * c}, 110 * c, 40 * c, white);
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

void paintDesertScene(QPainter& p, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h), k = m / 720;
  const double R = std::max(24.0, 0.075 * m);
  const QPointF sun(0.82 * w, 0.22 * h);
  const double pulse = 0.5 + 0.5 * std::sin(2 * kScenePi * t * 0.25);
  fillSceneEllipse(p, sun, 2.9 * R, 2.9 * R, sceneColor(0xFFD66B, (0.7 + 0.3 * pulse) * 0.22));
  fillSceneEllipse(p, sun, 2 * R, 2 * R, sceneColor(0xFFD66B));
  paintSceneCloud(p, size, 0.95 * k, 0.16 * h, 90, 0, t);
  paintSceneCloud(p, size, 0.62 * k, 0.27 * h, 72, 0.55, t);
  paintSceneWave(p, size, 0.66 * h, 0.05 * h, sceneColor(0xEED2A0));
  paintSceneWave(p, size, 0.76 * h, 0.045 * h, sceneColor(0xE3BA7C));
  paintSceneWave(p, size, 0.86 * h, 0.035 * h, sceneColor(0xD8A55F));
}

void paintIceScene(QPainter& p, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h), k = m / 720;
  const double R = std::max(22.0, 0.065 * m);
  fillSceneEllipse(p, {0.84 * w, 0.17 * h}, 2 * R, 2 * R, sceneColor(0xFFF6D8, 0.95));
  paintSceneCloud(p, size, k, 0.15 * h, 80, 0, t);
  paintSceneCloud(p, size, 0.7 * k, 0.24 * h, 62, 0.4, t);
  paintSceneCloud(p, size, 1.2 * k, 0.11 * h, 100, 0.75, t);
  const double yb = 0.72 * h, S = 0.24 * w;
  const struct {
    double px, py;
    std::uint32_t hex;
  } peaks[] = {{0.10, 0.40, 0xCFE4F4}, {0.36, 0.30, 0xC0D9EE}, {0.64, 0.36, 0xCFE4F4}, {0.90, 0.28, 0xBCD6EC}};
  for (const auto& peak : peaks) {
    const double px = peak.px * w, py = peak.py * h;
    p.setBrush(sceneColor(peak.hex));
    p.drawPolygon(QPolygonF({{px - S, yb}, {px, py}, {px + S, yb}}));
    const double cy = 0.66 * py + 0.34 * (yb + py) / 2;
    p.setBrush(sceneWhite(1));
    p.drawPolygon(QPolygonF({{px - 0.26 * S, cy},
                             {px - 0.10 * S, cy - 0.05 * S},
                             {px + 0.02 * S, cy - 0.02 * S},
                             {px + 0.14 * S, cy - 0.06 * S},
                             {px + 0.26 * S, cy - 0.01 * S},
                             {px, py}}));
  }
  paintSceneWave(p, size, 0.78 * h, 0.03 * h, sceneColor(0xF4F9FD));
  paintSceneWave(p, size, 0.87 * h, 0.025 * h, sceneColor(0xE7F1FA));
  fillSceneEllipse(p, {0.14 * w, 0.94 * h}, 0.16 * w, 0.02 * h, sceneColor(0xD8E8F5));
  fillSceneEllipse(p, {0.82 * w, 0.962 * h}, 0.20 * w, 0.024 * h, sceneColor(0xD8E8F5));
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

void paintSpaceScene(QPainter& p, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h);
  paintSceneStars(p, size, zoduSpaceStars(), t);

  const double R = std::max(30.0, 0.09 * m);
  const QPointF sun(0.12 * w, 0.15 * h);
  QRadialGradient glow(sun, 2 * R);
  glow.setColorAt(0, sceneColor(0xFFD93B, 0.9));
  glow.setColorAt(0.55, sceneColor(0xFFB52E, 0.45));
  glow.setColorAt(1, sceneColor(0xFFB52E, 0));
  fillSceneEllipse(p, sun, 4 * R, 4 * R, glow);
  fillSceneEllipse(p, sun, 2 * R, 2 * R, sceneColor(0xFFCF3F));

  const double small = std::max(11.0, 0.028 * m);
  fillSceneEllipse(p, {0.46 * w, 0.13 * h}, 2 * small, 2 * small, sceneColor(0xE2694A));

  const double P = std::max(22.0, 0.05 * m);
  p.save();
  p.translate(0.83 * w, 0.24 * h);
  p.rotate(-18);
  const QRectF ring(-1.9 * P, -0.34 * P, 3.8 * P, 0.68 * P);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(sceneColor(0xD9C08A, 0.85), 0.16 * P));
  p.drawEllipse(ring);
  p.setPen(Qt::NoPen);
  fillSceneEllipse(p, {0, 0}, 2 * P, 2 * P, sceneColor(0xE8C982));
  p.fillPath(lowerHalfDisc({0, 0}, P), sceneColor(0xD3AC5F));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(sceneColor(0xBFA269, 0.9), 0.06 * P));
  p.drawEllipse(ring);
  p.setPen(Qt::NoPen);
  p.restore();

  const double E = std::max(16.0, 0.038 * m);
  const QPointF earth(0.17 * w, 0.52 * h);
  fillSceneEllipse(p, earth, 2 * E, 2 * E, sceneColor(0x4F8FE0));
  p.fillPath(lowerHalfDisc(earth, E), sceneColor(0x3B74C2));
  p.setBrush(sceneColor(0x7FB6EF));
  p.drawEllipse(QRectF(earth.x() - 0.55 * E, earth.y() - 0.5 * E, 0.5 * E, 0.5 * E));
  const double a = 2 * kScenePi * t / 9, moon = std::max(3.0, 0.22 * E);
  fillSceneEllipse(p, {earth.x() + 1.95 * E * std::cos(a), earth.y() + 0.7 * 1.95 * E * std::sin(a)}, 2 * moon, 2 * moon,
                   sceneColor(0xCFD6E0));

  double phase = std::fmod(t, 11.0);
  if (phase < 0) phase += 11;
  const double q = phase / 11;
  const double x = 1.15 * w - 1.35 * w * q, y = -0.1 * h + 0.6 * h * q;
  p.setBrush(sceneColor(0x9FD7FF, 0.55));
  p.drawPolygon(QPolygonF({{x, y}, {x + 150, y - 34}, {x + 146, y - 20}, {x + 152, y - 8}}));
  fillSceneEllipse(p, {x, y}, 10, 10, sceneColor(0xE8F6FF));
}

void paintCityScene(QPainter& p, QSizeF size, double t) {
  const double w = size.width(), h = size.height(), m = std::min(w, h);
  paintSceneStars(p, size, zoduCityStars(), t);
  const double M = std::max(22.0, 0.06 * m);
  const QPointF moon(0.85 * w, 0.16 * h);
  fillSceneEllipse(p, moon, 2 * M, 2 * M, sceneColor(0xF4F1DE));
  fillSceneEllipse(p, {moon.x() - 0.4 * M, moon.y() - 0.2 * M}, 0.46 * M, 0.46 * M, sceneColor(0xE2DDC4));
  fillSceneEllipse(p, {moon.x() + 0.35 * M, moon.y() + 0.35 * M}, 0.3 * M, 0.3 * M, sceneColor(0xE2DDC4));

  const QColor buildingColor = sceneColor(0x1A2342);
  forEachZoduSkylineItem(size, t, [&](const QRectF& r) { p.fillRect(r, buildingColor); },
                         [&](const QRectF& r, double opacity) { p.fillRect(r, sceneColor(0xFFD977, opacity)); });

  const double g = 0.9 * h;
  p.fillRect(QRectF(0, g, w, h - g), sceneColor(0x0B0F20));
  QPen marking(sceneColor(0xF2CF5B, 0.8), 5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  marking.setMiterLimit(10);
  // Qt counts dashes in pen widths.
  marking.setDashPattern({34.0 / 5, 26.0 / 5});
  marking.setDashOffset(0);
  p.setPen(marking);
  p.drawLine(QPointF(0, (h + g) / 2), QPointF(w, (h + g) / 2));
  p.setPen(Qt::NoPen);
  for (double fraction : {0.14, 0.84}) {
    const double x = fraction * w, ty = g - 0.11 * h;
    p.fillRect(QRectF(x - 3, ty, 6, 0.11 * h), sceneColor(0x2C3350));
    fillSceneEllipse(p, {x, ty - 4}, 44, 44, sceneColor(0xFFE08A, 0.18));
    fillSceneEllipse(p, {x, ty - 4}, 20, 20, sceneColor(0xFFE08A));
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
  const double w = size.width(), h = size.height(), g = 0.9 * h;
  ZoduSceneRandom random(0xB105F00DULL);
  for (double x = -0.03 * w; x < w;) {
    const double bw = (0.055 + 0.055 * random.next()) * w;
    const double bh = (0.24 + 0.26 * random.next()) * h;
    if (building) building(QRectF(x, g - bh, bw, bh));
    for (double y = g - bh + 8; y + 12 < g - 4; y += 24) {
      for (double wx = x + 8; wx + 9 < x + bw - 4; wx += 20) {
        double u = random.next();
        if (u <= 0.32) continue;
        double brightness = 0.5 + 0.5 * random.next();
        u = random.next();
        if (u < 0.16) {
          const double q = 2.2 + 2.8 * random.next();
          brightness *= 0.15 + 0.85 * (0.5 + 0.5 * std::sin(2 * kScenePi * t / q + wx));
        }
        if (window) window(QRectF(wx, y, 9, 12), brightness);
      }
    }
    x += bw + 0.006 * w;
  }
}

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

void paintZoduEmptyScene(QPainter& p, QSizeF size, ZoduEmptyScene::Kind kind, double t) {
  p.save();
  p.setPen(Qt::NoPen);
  // The sky covers whole pixels: filled without antialiasing it takes the fast path.
  p.setRenderHint(QPainter::Antialiasing, false);
  paintZoduSceneSky(p, size, kind);
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case ZoduEmptyScene::Kind::desert: paintDesertScene(p, size, t); break;
    case ZoduEmptyScene::Kind::ice: paintIceScene(p, size, t); break;
    case ZoduEmptyScene::Kind::space: paintSpaceScene(p, size, t); break;
    case ZoduEmptyScene::Kind::city: paintCityScene(p, size, t); break;
  }
  const double w = size.width(), h = size.height();
  const double s = zoduSceneHeight(h) / ZoduArt::kArtBox.height();
  const double hop = ZoduArt::hopHeight(t);
  const SceneShadow shadow = sceneShadow(kind);
  const double W = (1 - 0.45 * hop) * ZoduArt::kArtBox.width() * s * 0.6;
  p.setBrush(sceneColor(shadow.hex, (1 - 0.65 * hop) * shadow.opacity));
  p.drawEllipse(QRectF(0.5 * w - W / 2, 0.86 * h - 7, W, 15));
  p.translate(0.5 * w, 0.86 * h);
  p.scale(s, s);
  p.translate(-ZoduArt::kGroundPoint);
  ZoduArt::drawHop(p, hop);
  p.restore();
}

ZoduEmptyScene::ZoduEmptyScene(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
  setObjectName(QStringLiteral("ZoduEmptyScene"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  new FrameTick(this, FrameTick::kEveryFrameMs);
}

void ZoduEmptyScene::setKind(Kind kind) {
  if (kind == m_kind) return;
  m_kind = kind;
  update();
}

void ZoduEmptyScene::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintZoduEmptyScene(painter, size(), m_kind, frameTime());
}

}  // namespace Wendrift
