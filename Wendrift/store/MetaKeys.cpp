#include "store/MetaKeys.h"

#include <QLocale>

#include <cmath>

namespace Wendrift {

QString metaDouble(double value) {
  auto text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

}  // namespace Wendrift
