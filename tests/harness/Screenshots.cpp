#include "WendriftTest/Screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QWidget>

namespace WendriftTest {

bool hasDrawing(const QImage& image) {
  if (image.isNull() || image.width() < 2 || image.height() < 2) return false;
  const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb first = rgb.pixel(0, 0);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x)
      if (line[x] != first) return true;
  }
  return false;
}

bool saveScreenshot(QWidget& widget, const QString& name) {
  // Grabbed whether or not the picture is kept: a view that draws nothing, or nothing but one
  // flat colour, fails the case that shot it even when nobody looks at the pictures.
  const QImage image = widget.grab().toImage();
  if (!hasDrawing(image)) {
    ADD_FAILURE() << name.toStdString() << " drew nothing (" << image.width() << "x" << image.height() << ")";
    return false;
  }
  const QString folder = qEnvironmentVariable("WENDRIFT_SCREENSHOTS");
  if (folder.isEmpty()) return true;
  if (!QDir().mkpath(folder)) return false;
  return image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace WendriftTest
