#include "WendCharts/WendChartTheme.h"

#include <QPalette>

namespace WendCharts {

namespace {
QColor rgb(unsigned value) { return QColor::fromRgb(QRgb(0xFF000000u | value)); }
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }
}  // namespace

const WendChartTheme& WendChartTheme::dark() {
  static const WendChartTheme theme{
      {rgb(0x7C83FF), rgb(0x7EE0A0), rgb(0xE0B24A), rgb(0x5AB0E0), rgb(0xAA6BFF), rgb(0xE0807A), rgb(0xE0C15A),
       rgb(0x8A8F98)},
      rgb(0xE6E7EA), rgb(0x9AA0AA), white(0.15), white(0.06), rgb(0x9AA0AA), rgb(0x15161B), white(0.14),
      rgb(0xF2EEF0), rgb(0x7C83FF), rgb(0xAA6BFF)};
  return theme;
}

const WendChartTheme& WendChartTheme::light() {
  static const WendChartTheme theme{
      {rgb(0x7C83FF), rgb(0x2F9E5A), rgb(0xE0B24A), rgb(0x5AB0E0), rgb(0xAA6BFF), rgb(0xE0807A), rgb(0xB08520),
       rgb(0x8A8F98)},
      rgb(0x2A2723), rgb(0x4F4B42), black(0.18), black(0.07), rgb(0x4F4B42), rgb(0xFFFDF8), black(0.14),
      rgb(0x2A2723), rgb(0x7C83FF), rgb(0xAA6BFF)};
  return theme;
}

const WendChartTheme& WendChartTheme::following(const QPalette& palette) {
  return palette.color(QPalette::Window).lightnessF() >= 0.5 ? light() : dark();
}

QColor WendChartTheme::color(int index) const {
  const auto n = int(palette.size());
  if (n == 0) return gradientStart;
  return palette[((index % n) + n) % n];
}

QLinearGradient WendChartTheme::gradient(const QRectF& rect) const {
  QLinearGradient made(rect.topLeft(), rect.topRight());
  made.setColorAt(0, gradientStart);
  made.setColorAt(1, gradientEnd);
  return made;
}

QLinearGradient WendChartTheme::areaGradient(const QRectF& rect) const {
  QLinearGradient made(rect.topLeft(), rect.bottomLeft());
  made.setColorAt(0, withOpacity(gradientStart, 0.3));
  made.setColorAt(0.6, withOpacity(gradientStart, 0.07));
  made.setColorAt(1, withOpacity(gradientStart, 0));
  return made;
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

}  // namespace WendCharts
