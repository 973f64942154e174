#pragma once

#include <QString>

namespace WendriftKit {

// "250 ms" below a second (milliseconds rounded half away from zero), else "12.3 s".
QString formatDuration(double seconds);

}  // namespace WendriftKit
