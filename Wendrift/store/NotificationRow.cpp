#include "store/NotificationRow.h"

namespace Wendrift {

NotificationRow NotificationRow::make(const AppNotification& notification) {
  return NotificationRow{
      notification.id,  rawValue(notification.kind), notification.tabID,    notification.connectionID,
      notification.ref, notification.title,          notification.subtitle, notification.createdAt};
}

std::optional<AppNotification> NotificationRow::notification() const {
  const auto notificationKind = notificationKindFromRawValue(kind);
  if (!notificationKind) return std::nullopt;
  return AppNotification{id,
                         *notificationKind,
                         NotificationPersistence::durable,
                         tabID,
                         connectionID,
                         ref,
                         title,
                         subtitle,
                         createdAt,
                         AppNotification::actionsFor(*notificationKind)};
}

}  // namespace Wendrift
