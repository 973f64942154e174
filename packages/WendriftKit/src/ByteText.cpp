#include "WendriftKit/ByteText.h"

#include <QLocale>

#include <algorithm>

namespace WendriftKit {

namespace {

QString number(double value, int decimals) {
  QString text = QLocale().toString(value, 'f', decimals);
  const QString point = QLocale().decimalPoint();
  if (decimals > 0 && text.contains(point)) {
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
  }
  return text;
}

}  // namespace

QString byteText(std::int64_t bytes, ByteUnits units) {
  if (units == ByteUnits::decimal) return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024.0;
  constexpr std::int64_t kGiB = std::int64_t(1) << 30;
  const std::int64_t count = bytes < 1 ? 0 : bytes;
  if (count >= kGiB) return number(double(count) / double(kGiB), 2) + QStringLiteral(" GB");
  // Rounded KB that would read 1,024 KB move up to megabytes; below 1 GiB megabytes never round
  // up to a gigabyte's worth of text.
  if (double(count) < kMiB - kKiB / 2) return number(double(count) / kKiB, 0) + QStringLiteral(" KB");
  const double mb = double(count) / kMiB;
  return number(std::min(mb, 1023.9), 1) + QStringLiteral(" MB");
}

}  // namespace WendriftKit
