#include "WendriftKit/FormatDuration.h"

#include <cmath>

namespace WendriftKit {

QString formatDuration(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (ms < 1000.0) return QString::number(static_cast<long long>(ms)) + QStringLiteral(" ms");
  return QString::asprintf("%.1f s", seconds);
}

}  // namespace WendriftKit
