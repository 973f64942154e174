#include "store/EventRow.h"

namespace Wendrift {

EventRow EventRow::make(const ActivityEvent& event) {
  EventRow row;
  row.id = event.id;
  row.type = rawValue(event.type);
  row.at = event.at;
  row.sessionID = event.sessionID;
  row.queryID = event.queryID;
  row.tabID = event.tabID;
  row.title = event.title;
  row.connection = event.connection;
  if (event.origin) row.origin = Activity::rawValue(*event.origin);
  row.isNotebook = event.isNotebook;
  row.profileID = event.profileID;
  row.profileName = event.profileName;
  if (event.profileAccentHex) row.profileAccentHex = std::int64_t{*event.profileAccentHex};
  row.cellIndex = event.cellIndex;
  row.statementIndex = event.statementIndex;
  row.sql = event.sql;
  row.rowCount = event.rowCount;
  row.errorMessage = event.errorMessage;
  return row;
}

ActivityEvent EventRow::event() const {
  ActivityEvent event;
  event.id = id;
  event.seq = seq.value_or(0);
  event.type = activityEventTypeFromRawValue(type).value_or(ActivityEventType::sessionCompleted);
  event.at = at;
  event.sessionID = sessionID;
  event.queryID = queryID;
  event.tabID = tabID;
  event.title = title;
  event.connection = connection;
  if (origin) event.origin = Activity::originFromRawValue(*origin);
  event.isNotebook = isNotebook.value_or(false);
  event.profileID = profileID;
  event.profileName = profileName;
  if (profileAccentHex) event.profileAccentHex = static_cast<std::uint32_t>(*profileAccentHex);
  event.cellIndex = cellIndex;
  event.statementIndex = statementIndex;
  event.sql = sql;
  event.rowCount = rowCount;
  event.errorMessage = errorMessage;
  return event;
}

}  // namespace Wendrift
