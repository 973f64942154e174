#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Wendrift {

// Durable notifications are kept in the local store across launches; transient ones live in
// memory only.
enum class NotificationPersistence { durable, transient };

// One button of a notification.
struct NotificationAction {
  enum class Role { normal, prominent, cancel, destructive };

  // What the action does; the list view acts on it.
  QString id;
  QString label;
  // Name of a symbol drawn before the label.
  std::optional<QString> systemImage;
  Role role = Role::normal;

  bool operator==(const NotificationAction&) const = default;
};

// One in-app notification. Its id is a kind prefix plus the ids of the objects concerned, so that
// posting again for the same objects replaces it.
struct AppNotification {
  // Stored as the case name.
  enum class Kind {
    chatReply,
    chatFailed,
    approval,
    mcpApproval,
    connectionDown,
    queryResult,
    queryFailed,
    resultsEvicted,
    suggestion,
    exportDone,
    exportFailed
  };

  QString id;
  Kind kind = Kind::chatReply;
  NotificationPersistence persistence = NotificationPersistence::durable;
  std::optional<QString> tabID;
  std::optional<QString> connectionID;
  // The id of the object it refers to (an export's file path for exportDone).
  QString ref;
  QString title;
  QString subtitle;
  QDateTime createdAt;
  QList<NotificationAction> actions;

  // The actions that belong to a kind: "export.reveal" ("Reveal in File Manager", "folder", prominent)
  // for exportDone, none for every other kind.
  static QList<NotificationAction> actionsFor(Kind kind);

  bool operator==(const AppNotification&) const = default;
};

QString rawValue(AppNotification::Kind kind);
// The kind whose word is exactly `text` (case-sensitive); none otherwise.
std::optional<AppNotification::Kind> notificationKindFromRawValue(const QString& text);
// Replaces the notification with the same id in `list`, or appends it.
void upsertNotification(QList<AppNotification>& list, const AppNotification& notification);

}  // namespace Wendrift
