#include "records/AppNotification.h"

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 11> kKindWords = {
    "chatReply",   "chatFailed",     "approval",   "mcpApproval", "connectionDown", "queryResult",
    "queryFailed", "resultsEvicted", "suggestion", "exportDone",  "exportFailed"};
}  // namespace

QList<NotificationAction> AppNotification::actionsFor(Kind kind) {
  if (kind != Kind::exportDone) return {};
  return {NotificationAction{QStringLiteral("export.reveal"), QStringLiteral("Reveal in File Manager"),
                             QStringLiteral("folder"), NotificationAction::Role::prominent}};
}

QString rawValue(AppNotification::Kind kind) {
  return WendriftKit::enumWord(kKindWords, kind);
}

std::optional<AppNotification::Kind> notificationKindFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<AppNotification::Kind>(kKindWords, text);
}

void upsertNotification(QList<AppNotification>& list, const AppNotification& notification) {
  for (AppNotification& existing : list) {
    if (existing.id == notification.id) {
      existing = notification;
      return;
    }
  }
  list.append(notification);
}

}  // namespace Wendrift
