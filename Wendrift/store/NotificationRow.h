#pragma once

#include <QDateTime>

#include <optional>

#include "records/AppNotification.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "notification": a durable AppNotification. Neither its persistence nor its
// actions are stored; `kind` holds the kind's word, which the table does not constrain. No column
// has a length limit. The primary key is ON CONFLICT REPLACE.
struct NotificationRow {
#define WENDRIFT_NOTIFICATION_ROW_FIELDS(FIELD) \
  FIELD(kind, QString)                          \
  FIELD(tabID, std::optional<QString>)          \
  FIELD(connectionID, std::optional<QString>)   \
  FIELD(ref, QString)                           \
  FIELD(title, QString)                         \
  FIELD(subtitle, QString)                      \
  FIELD(createdAt, QDateTime)
  WENDRIFT_BUILDER_TABLE(NotificationRow, "notification", WENDRIFT_NOTIFICATION_ROW_FIELDS)
#undef WENDRIFT_NOTIFICATION_ROW_FIELDS

  // The row of a notification: the kind's word, every other stored field copied, nothing cut.
  static NotificationRow make(const AppNotification& notification);

  // The durable notification the row holds, with the actions of its kind; none when `kind` is
  // not exactly one of the eleven words (the row stays in the table).
  std::optional<AppNotification> notification() const;
};

}  // namespace Wendrift
