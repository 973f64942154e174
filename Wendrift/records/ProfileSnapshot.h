#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>

#include <WendriftKit/Clock.h>

namespace Wendrift {

// The profile that owned a tab when its run started, as the activity log records it.
struct ProfileSnapshot {
  QString id;
  QString name;
  std::uint32_t accentHex = 0;
  bool operator==(const ProfileSnapshot&) const = default;
};

// The clock's wall time as a UTC date and time, to the millisecond.
inline QDateTime wallDateTime(const WendriftKit::Clock& clock) {
  const auto since = clock.wallNow().time_since_epoch();
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(),
                                        Qt::UTC);
}

}  // namespace Wendrift
