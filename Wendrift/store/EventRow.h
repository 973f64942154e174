#pragma once

#include <QDateTime>

#include <optional>

#include "records/ActivityEvent.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "event": an activity event, appended once and never changed. `seq` is the
// table's autoincrement key, left empty on insert so that the database numbers the row. `type`
// and `origin` hold the enumerations' words. No column has a length limit.
struct EventRow {
#define WENDRIFT_EVENT_ROW_FIELDS(FIELD)               \
  FIELD(seq, std::optional<std::int64_t>)              \
  FIELD(id, QString)                                   \
  FIELD(type, QString)                                 \
  FIELD(at, QDateTime)                                 \
  FIELD(sessionID, QString)                            \
  FIELD(queryID, std::optional<QString>)               \
  FIELD(tabID, std::optional<QString>)                 \
  FIELD(title, std::optional<QString>)                 \
  FIELD(connection, std::optional<QString>)            \
  FIELD(origin, std::optional<QString>)                \
  FIELD(isNotebook, std::optional<bool>)               \
  FIELD(profileID, std::optional<QString>)             \
  FIELD(profileName, std::optional<QString>)           \
  FIELD(profileAccentHex, std::optional<std::int64_t>) \
  FIELD(cellIndex, std::optional<std::int64_t>)        \
  FIELD(statementIndex, std::optional<std::int64_t>)   \
  FIELD(sql, std::optional<QString>)                   \
  FIELD(rowCount, std::optional<std::int64_t>)         \
  FIELD(errorMessage, std::optional<QString>)
  WENDRIFT_RECORD(EventRow, "event", WENDRIFT_EVENT_ROW_FIELDS)
#undef WENDRIFT_EVENT_ROW_FIELDS
  static constexpr std::array<std::string_view, 1> primaryKey{"seq"};

  // The row of an event, `seq` empty whatever the event's own number; `isNotebook` always
  // written; the accent widened without sign (all 32 bits set give 4294967295). Never fails.
  static EventRow make(const ActivityEvent& event);

  // The event the row holds: `seq` 0 when NULL, an unknown type word reads as sessionCompleted,
  // an unknown origin as none, NULL `isNotebook` as false, the accent's low 32 bits.
  ActivityEvent event() const;
};

}  // namespace Wendrift
