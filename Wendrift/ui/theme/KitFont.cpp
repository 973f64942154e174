#include "ui/theme/KitFont.h"

#include <QGuiApplication>

namespace Wendrift {

namespace {
constexpr double kPointsPerPixel = 72.0 / 96.0;
}

QFont systemFont(double pixels, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  setFontPixels(font, pixels);
  font.setWeight(weight);
  return font;
}

void setFontPixels(QFont& font, double pixels) { font.setPointSizeF(pixels * kPointsPerPixel); }

double fontPixels(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() / kPointsPerPixel;
}

}  // namespace Wendrift
