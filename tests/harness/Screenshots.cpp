#include "WendriftTest/Screenshots.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace WendriftTest {

bool saveScreenshot(QWidget& widget, const QString& name) {
  const QString folder = qEnvironmentVariable("WENDRIFT_SCREENSHOTS");
  if (folder.isEmpty()) return true;
  if (!QDir().mkpath(folder)) return false;
  return widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace WendriftTest
