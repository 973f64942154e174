#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace Wendrift::Activity {

// Who started a run; stored as its case name.
enum class Origin { user, ai, approved, mcp, mcpApproved, params, system };

QString rawValue(Origin origin);
// The origin whose word is exactly `text`; none otherwise.
std::optional<Origin> originFromRawValue(const QString& text);
// Runs the assistant or an outside agent issued; parameter and schema runs are not theirs either,
// yet not agents'.
bool isAgent(Origin origin);

// How far a statement got. The log never assigns awaitingApproval.
enum class Status { queued, running, completed, failed, canceled, awaitingApproval, didNotRun };

QString rawValue(Status status);

}  // namespace Wendrift::Activity

namespace Wendrift {

// One statement of a run, as the activity log folds it from its events.
struct QueryActivity {
  // Session id, "|", key, "|", number.
  QString id;
  QString sessionID;
  std::optional<std::int64_t> cellIndex;
  std::int64_t statementIndex = 1;
  QString sql;
  Activity::Status status = Activity::Status::queued;
  QDateTime queuedAt;
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> finishedAt;
  std::optional<std::int64_t> rowCount;
  std::optional<QString> errorMessage;

  bool operator==(const QueryActivity&) const = default;
};

// One run with its statements in the order they were queued.
struct SessionActivity {
  QString id;
  std::optional<QString> tabID;
  QString title;
  QString connection;
  Activity::Origin origin = Activity::Origin::user;
  bool isNotebook = false;
  QDateTime startedAt;
  std::optional<QString> profileID;
  std::optional<QString> profileName;
  std::optional<std::uint32_t> profileAccentHex;
  std::optional<QDateTime> finishedAt;
  bool ended = false;
  // The run's tab was made active since the run started; memory only.
  bool seen = false;
  QList<QueryActivity> queries;

  bool operator==(const SessionActivity&) const = default;
};

}  // namespace Wendrift
