#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>

#include "activity/ActivityEvent.h"

namespace Wendrift {

class AppModel;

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

// The history of run sessions: every event is kept in memory and written through the host.
//
// Threads: main thread only.
class ActivityLog final : public QObject {
 public:
  explicit ActivityLog(AppModel& host) : m_host(host) {}

  WendriftKit::Observable<QList<ActivityEvent>> events;
  // Bumped on every appended event.
  WendriftKit::Observable<std::int64_t> revision{0};

  // Appends the event, persists it and notes the session it opens or ends.
  void append(const ActivityEvent& event);
  // Appends the session's `sessionCompleted` event stamped now, once, for a session the log has
  // seen start; nothing otherwise.
  void completeSession(const QString& sessionID);
  // A `queryStarted` event now whose query id is "session|key|index".
  void recordQueryStarted(const QString& sessionID, const QString& key, std::int64_t index);

  // Query id of a statement: session id, cell id and 1-based number joined with "|".
  static QString queryID(const QString& sessionID, const QString& key, std::int64_t index);

 private:
  AppModel& m_host;
  QSet<QString> m_openSessions;
};

}  // namespace Wendrift
