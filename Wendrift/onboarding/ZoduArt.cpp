#include "onboarding/ZoduArt.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Wendrift {

namespace {

// The near horn curves back from the brow to its tip over the rear: eleven corners along its
// outer edge, eleven back along its inner one.
constexpr const char* kZoduNearHorn =
    "M836 240L830 215L818 192L800 172L778 157L752 148L726 144L705 148L690 158L680 170L676 186"
    "L684 190L694 178L708 170L728 167L750 171L770 181L786 197L798 216L806 236L812 252L826 250Z";

// The leg outlines of the far pair; the near pair repeats them 40 units on and 5 down.
constexpr const char* kZoduRearShin = "M328 591L375 596L362 724L320 719Z";
constexpr const char* kZoduRearThigh = "M322 523L382 530L372 596L318 590Z";
constexpr const char* kZoduRearHoof = "M322 724L362 726L360 760L352 777L299 777L312 752Z";
constexpr const char* kZoduRearHip = "M332 506L388 514L370 545L317 535Z";
constexpr const char* kZoduFrontShin = "M601 588L648 592L637 718L593 714Z";
constexpr const char* kZoduFrontThigh = "M598 514L663 520L652 589L593 584Z";
constexpr const char* kZoduFrontHoof = "M598 716L636 719L634 753L627 772L574 772L586 748Z";
constexpr const char* kZoduFrontHip = "M604 495L663 501L650 524L592 518Z";

const std::array<ZoduArt::Facet, 18> kZoduBody = {{
    {kZoduNearHorn, 0x5C5346, 50, 14},
    {"M265 300L330 272L430 290L496 330L490 450L470 557L380 557L300 520L270 420Z", 0xF3F5F8},
    {"M442 400L560 374L700 380L722 440L700 520L600 557L470 557L442 480Z", 0xE1E8EE},
    {"M726 300L780 240L850 214L920 230L957 280L945 360L900 417L820 410L760 380Z", 0xFFFFFF},
    {"M487 242L600 239L692 262L680 401L560 395L487 401Z", 0xF7F9FA},
    {"M265 300L300 252L400 239L496 242L496 401L380 395L290 370Z", 0xFFFFFF},
    {"M668 290L720 255L752 280L740 374L690 370Z", 0xE5EAF1},
    {"M692 360L740 334L757 400L735 460L700 440Z", 0xD3DBE3},
    {"M871 290L930 268L966 320L958 380L900 372L880 330Z", 0xEFF2F7},
    {"M236 340L262 320L269 352L250 398L224 380Z", 0xE6EDF3},
    {"M884 409L926 414L912 460L896 486L880 450Z", 0xEBEEF3},
    {"M752 350L790 334L803 390L780 432L760 410Z", 0xC0CBD6},
    {"M856 404L882 409L880 450L866 486L850 440Z", 0xD2DBE3},
    {"M936 352L965 348L970 372L956 395L930 385Z", 0x453C33},
    {kZoduNearHorn, 0x473F36},
    {"M688.312 170.648L675.825 192.194L703.211 176.521Z", 0x473F36},
    {"M834 284L861 284C866.5 284 871 288.5 871 294L871 315C871 320.5 866.5 325 861 325L834 325"
     "C828.5 325 824 320.5 824 315L824 294C824 288.5 828.5 284 834 284Z",
     0x17191C},
    {"M834 293L846 293C848.2 293 850 294.8 850 297L850 304C850 306.2 848.2 308 846 308L834 308"
     "C831.8 308 830 306.2 830 304L830 297C830 294.8 831.8 293 834 293Z",
     0x7A8A96},
}};

const std::array<ZoduArt::Leg, 2> kZoduFarLegs = {{
    {{352, 510}, +1, {{{kZoduRearShin, 0xADBAC9}, {kZoduRearThigh, 0xBDC8D8}, {kZoduRearHoof, 0x2E2721}, {kZoduRearHip, 0xBDC8D8}}}},
    {{628, 498}, -1, {{{kZoduFrontShin, 0xADBAC9}, {kZoduFrontThigh, 0xBDC8D8}, {kZoduFrontHoof, 0x2E2721}, {kZoduFrontHip, 0xBDC8D8}}}},
}};

const std::array<ZoduArt::Leg, 2> kZoduNearLegs = {{
    {{392, 513}, -1,
     {{{kZoduRearShin, 0xE5EAF1, 40, 5}, {kZoduRearThigh, 0xF1F4F7, 40, 5}, {kZoduRearHoof, 0x3C332A, 40, 5}, {kZoduRearHip, 0xF1F4F7, 40, 5}}}},
    {{668, 502}, +1,
     {{{kZoduFrontShin, 0xE5EAF1, 40, 5}, {kZoduFrontThigh, 0xF1F4F7, 40, 5}, {kZoduFrontHoof, 0x3C332A, 40, 5}, {kZoduFrontHip, 0xF1F4F7, 40, 5}}}},
}};

bool isZoduCommand(QChar c) { return c == u'M' || c == u'L' || c == u'C' || c == u'Z'; }

// The 34 paths, read once, in drawing order: far legs, body, near legs.
struct ZoduPaths {
  std::vector<QPainterPath> all;
  ZoduPaths() {
    all.reserve(34);
    for (const auto& leg : kZoduFarLegs)
      for (const auto& facet : leg.facets) all.push_back(ZoduArt::path(QString::fromLatin1(facet.path), facet.dx, facet.dy));
    for (const auto& facet : kZoduBody) all.push_back(ZoduArt::path(QString::fromLatin1(facet.path), facet.dx, facet.dy));
    for (const auto& leg : kZoduNearLegs)
      for (const auto& facet : leg.facets) all.push_back(ZoduArt::path(QString::fromLatin1(facet.path), facet.dx, facet.dy));
  }
  static const ZoduPaths& shared() {
    static const ZoduPaths paths;
    return paths;
  }
};

QColor zoduFill(std::uint32_t hex, const ZoduArt::ColorMap& map, const QColor* single, double opacity) {
  QColor fill = single ? *single : (map ? map(hex) : ZoduArt::color(hex));
  if (opacity < 1) fill.setAlphaF(float(fill.alphaF() * opacity));
  return fill;
}

// One leg's four facets, turned by `angle` degrees about its pivot.
void drawZoduLeg(QPainter& painter, const ZoduArt::Leg& leg, std::size_t firstPath, double angle,
                 const ZoduArt::ColorMap& map, const QColor* single, double opacity) {
  const auto paths = ZoduArt::allPaths();
  painter.save();
  painter.translate(leg.pivot);
  painter.rotate(angle);
  painter.translate(-leg.pivot);
  for (std::size_t i = 0; i < leg.facets.size(); ++i)
    painter.fillPath(paths[firstPath + i], zoduFill(leg.facets[i].hex, map, single, opacity));
  painter.restore();
}

void drawZodu(QPainter& painter, std::array<double, 2> farAngles, std::array<double, 2> nearAngles, double farOpacity,
              const ZoduArt::ColorMap& map, const QColor* single) {
  const auto paths = ZoduArt::allPaths();
  std::size_t next = 0;
  for (std::size_t i = 0; i < 2; ++i, next += 4) drawZoduLeg(painter, kZoduFarLegs[i], next, farAngles[i], map, single, farOpacity);
  for (const auto& facet : kZoduBody) painter.fillPath(paths[next++], zoduFill(facet.hex, map, single, 1));
  for (std::size_t i = 0; i < 2; ++i, next += 4) drawZoduLeg(painter, kZoduNearLegs[i], next, nearAngles[i], map, single, 1);
}

double bezierComponent(double s, double p1, double p2) {
  const double r = 1 - s;
  return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

double bezierSlope(double s, double p1, double p2) {
  const double r = 1 - s;
  return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

}  // namespace

const std::array<ZoduArt::Facet, 18>& ZoduArt::body() { return kZoduBody; }
const std::array<ZoduArt::Leg, 2>& ZoduArt::farLegs() { return kZoduFarLegs; }
const std::array<ZoduArt::Leg, 2>& ZoduArt::nearLegs() { return kZoduNearLegs; }

QPainterPath ZoduArt::path(QStringView outline, double dx, double dy) {
  // Tokens: command letters alone, numbers ended by a space, comma, newline or a letter.
  std::vector<QStringView> tokens;
  qsizetype start = -1;
  auto endNumber = [&](qsizetype at) {
    if (start >= 0) tokens.push_back(outline.mid(start, at - start));
    start = -1;
  };
  for (qsizetype i = 0; i < outline.size(); ++i) {
    const QChar c = outline[i];
    if (isZoduCommand(c)) {
      endNumber(i);
      tokens.push_back(outline.mid(i, 1));
    } else if (c == u' ' || c == u',' || c == u'\n') {
      endNumber(i);
    } else if (start < 0) {
      start = i;
    }
  }
  endNumber(outline.size());

  QPainterPath path;
  QChar command = u'M';
  auto number = [&](std::size_t at) { return tokens[at].toDouble(); };  // 0 when it does not read
  for (std::size_t i = 0; i < tokens.size();) {
    const QStringView token = tokens[i];
    if (token.size() == 1 && isZoduCommand(token[0])) {
      command = token[0];
      if (command == u'Z') path.closeSubpath();
      ++i;
      continue;
    }
    const std::size_t needed = command == u'C' ? 6 : (command == u'M' || command == u'L') ? 2 : 0;
    if (!needed) {
      ++i;
      continue;
    }
    // A command short of its numbers (at the end, or before the next letter) is dropped.
    std::size_t have = 0;
    while (have < needed && i + have < tokens.size() &&
           !(tokens[i + have].size() == 1 && isZoduCommand(tokens[i + have][0])))
      ++have;
    if (have < needed) {
      i += have;
      continue;
    }
    if (command == u'M') path.moveTo(number(i) + dx, number(i + 1) + dy);
    else if (command == u'L') path.lineTo(number(i) + dx, number(i + 1) + dy);
    else
      path.cubicTo(number(i) + dx, number(i + 1) + dy, number(i + 2) + dx, number(i + 3) + dy, number(i + 4) + dx,
                   number(i + 5) + dy);
    i += needed;
  }
  return path;
}

std::span<const QPainterPath> ZoduArt::allPaths() { return ZoduPaths::shared().all; }

const QPainterPath& ZoduArt::facetPath(const Facet& facet) {
  const auto paths = allPaths();
  std::size_t index = 0;
  for (const auto& leg : kZoduFarLegs)
    for (const auto& f : leg.facets) {
      if (&f == &facet) return paths[index];
      ++index;
    }
  for (const auto& f : kZoduBody) {
    if (&f == &facet) return paths[index];
    ++index;
  }
  for (const auto& leg : kZoduNearLegs)
    for (const auto& f : leg.facets) {
      if (&f == &facet) return paths[index];
      ++index;
    }
  static const QPainterPath none;
  return none;
}

QColor ZoduArt::color(std::uint32_t hex) {
  return QColor::fromRgbF(float(((hex >> 16) & 0xFF) / 255.0), float(((hex >> 8) & 0xFF) / 255.0),
                          float((hex & 0xFF) / 255.0), 1.0f);
}

void ZoduArt::draw(QPainter& painter, std::array<double, 2> farLegAngles, std::array<double, 2> nearLegAngles,
                   double farLegOpacity, const ColorMap& map) {
  drawZodu(painter, farLegAngles, nearLegAngles, farLegOpacity, map, nullptr);
}

void ZoduArt::drawSilhouette(QPainter& painter, const QColor& color, double angle, double farLegOpacity) {
  const std::array<double, 2> far = {kZoduFarLegs[0].swing * angle, kZoduFarLegs[1].swing * angle};
  const std::array<double, 2> near = {kZoduNearLegs[0].swing * angle, kZoduNearLegs[1].swing * angle};
  drawZodu(painter, far, near, farLegOpacity, {}, &color);
}

void ZoduArt::drawHop(QPainter& painter, double hop, const ColorMap& map) {
  painter.save();
  painter.translate(0, -170 * hop);
  const QPointF tipAbout(597, 460);
  painter.translate(tipAbout);
  painter.rotate(2 - 8 * hop);
  painter.translate(-tipAbout);
  const std::array<double, 2> legs = {18 * hop, -20 * hop};
  draw(painter, legs, legs, 1, map);
  painter.restore();
}

double ZoduArt::timingCurve(double x, double x1, double y1, double x2, double y2) {
  double s = x;
  for (int step = 0; step < 8; ++step) {
    const double error = bezierComponent(s, x1, x2) - x;
    if (std::abs(error) < 0.0001) break;
    const double slope = bezierSlope(s, x1, x2);
    if (std::abs(slope) < 0.000001) break;
    s -= error / slope;
  }
  s = std::clamp(s, 0.0, 1.0);
  return bezierComponent(s, y1, y2);
}

double ZoduArt::hopHeight(double t) {
  constexpr double period = 0.85;
  double phase = std::fmod(t, period);
  if (phase < 0) phase += period;
  const double u = phase / period;
  if (u < 0.4) return timingCurve(u / 0.4, 0.2, 0.7, 0.4, 1.0);
  return 1 - timingCurve((u - 0.4) / 0.6, 0.6, 0.0, 0.8, 0.5);
}

QImage ZoduHopPoses::draw(double scale, qreal ratio, int level) {
  const QRectF box = artBox();
  const QSizeF logical = box.size() * scale;
  QImage image((logical * ratio).toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double hop = levelHop(level);
  p.scale(scale, scale);
  p.translate(-box.topLeft());
  // Drawn on the ground: the rise is the frame's own, to the pixel.
  p.translate(0, kRise * hop);
  ZoduArt::drawHop(p, hop);
  return image;
}

QRect ZoduHopPoses::coveredPoints(const QImage& image) {
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (!qAlpha(line[x])) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  const qreal ratio = image.devicePixelRatio();
  return {QPoint(int(std::floor(left / ratio)), int(std::floor(top / ratio))),
          QPoint(int(std::ceil((right + 1) / ratio)) - 1, int(std::ceil((bottom + 1) / ratio)) - 1)};
}

QPointF ZoduHopPoses::origin(QPointF ground, double scale, double hop) {
  return ground + (artBox().topLeft() - ZoduArt::kGroundPoint) * scale - QPointF(0, kRise * hop * scale);
}

void ZoduHopPoses::prepare(double scale, qreal ratio) {
  if (isPreparedFor(scale, ratio)) return;
  m_scale = scale;
  m_ratio = ratio;
  for (QImage& pose : m_poses) pose = {};
  m_covered = {};
  m_opaque = {};
}

const QImage& ZoduHopPoses::pose(int level) {
  QImage& image = m_poses[std::size_t(level)];
  if (!image.isNull()) return image;
  image = draw(m_scale, m_ratio, level);
  // Most of a pose's box is clear (the room for the tip and the tucked legs): a frame copies and
  // repaints only what the pose covers.
  const QRect covered = coveredPoints(image);
  m_covered[std::size_t(level)] = covered;
  if (!covered.isNull()) {
    const QRect pixels = QRectF(QPointF(covered.topLeft()) * m_ratio, QSizeF(covered.size()) * m_ratio).toAlignedRect() & image.rect();
    m_opaque[std::size_t(level)] = opaqueRuns(image.copy(pixels));
  }
  return image;
}

const std::vector<QRect>& ZoduHopPoses::opaqueParts(int level) {
  pose(level);
  return m_opaque[std::size_t(level)];
}

std::vector<QRect> ZoduHopPoses::opaqueRuns(const QImage& image, int bandRows, int minWidth) {
  std::vector<QRect> runs;
  std::vector<char> solid(std::size_t(image.width()));
  std::vector<std::pair<int, int>> found;
  for (int top = 0; top < image.height(); top += bandRows) {
    const int rows = std::min(bandRows, image.height() - top);
    std::fill(solid.begin(), solid.end(), char(1));
    for (int y = top; y < top + rows; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) solid[std::size_t(x)] &= char(qAlpha(line[x]) == 255);
    }
    found.clear();
    for (int x = 0; x < image.width();) {
      if (!solid[std::size_t(x)]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < image.width() && solid[std::size_t(x)]) ++x;
      if (x - start >= minWidth) found.emplace_back(x - start, start);
    }
    // A few runs a band: each costs the frame a cut of the copy beneath.
    std::sort(found.begin(), found.end(), std::greater<>());
    if (found.size() > 2) found.resize(2);
    for (const auto& [width, left] : found) runs.emplace_back(left, top, width, rows);
  }
  return runs;
}

const QRect& ZoduHopPoses::covered(int level) {
  pose(level);
  return m_covered[std::size_t(level)];
}

QPointF ZoduHopPoses::place(QPointF ground, int level, double hop) {
  const QPointF exact = (origin(ground, m_scale, hop) + covered(level).topLeft()) * m_ratio;
  return QPointF(std::round(exact.x()), std::round(exact.y())) / m_ratio;
}

void ZoduHopPoses::paint(QPainter& painter, QPointF ground, double hop) {
  const int at = level(hop);
  const QImage& picture = pose(at);
  const QRect& bounds = m_covered[std::size_t(at)];
  if (bounds.isNull()) return;
  const QRectF source = QRectF(QPointF(bounds.topLeft()) * m_ratio, QSizeF(bounds.size()) * m_ratio).intersected(QRectF(picture.rect()));
  painter.drawImage(place(ground, at, hop), picture, source);
}

}  // namespace Wendrift
