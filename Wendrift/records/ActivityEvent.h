#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include "records/Activity.h"

namespace Wendrift {

// What happened in a run; stored as its case name.
enum class ActivityEventType {
  sessionStarted,
  queryQueued,
  queryStarted,
  queryCompleted,
  queryFailed,
  sessionCompleted
};

QString rawValue(ActivityEventType type);
// The type whose word is exactly `text`; none otherwise.
std::optional<ActivityEventType> activityEventTypeFromRawValue(const QString& text);

// One event of a run session, the only persisted form of the activity history.
struct ActivityEvent {
  QString id;
  // The store's sequence number: 0 in memory, assigned when the row is inserted.
  std::int64_t seq = 0;
  ActivityEventType type = ActivityEventType::sessionStarted;
  QDateTime at;
  QString sessionID;
  // Session id, "|", key, "|", 1-based number.
  std::optional<QString> queryID;
  std::optional<QString> tabID;
  std::optional<QString> title;
  // Name of the connection the run uses.
  std::optional<QString> connection;
  std::optional<Activity::Origin> origin;
  bool isNotebook = false;
  // The owning profile as it was when the run started.
  std::optional<QString> profileID;
  std::optional<QString> profileName;
  std::optional<std::uint32_t> profileAccentHex;
  std::optional<std::int64_t> cellIndex;
  std::optional<std::int64_t> statementIndex;
  std::optional<QString> sql;
  std::optional<std::int64_t> rowCount;
  std::optional<QString> errorMessage;

  bool operator==(const ActivityEvent&) const = default;
};

}  // namespace Wendrift
