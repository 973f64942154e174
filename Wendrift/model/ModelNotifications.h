#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "notifications/NotificationsStoreHost.h"
#include "records/AppNotification.h"

namespace Wendrift {

class AppModel;
struct LoadedState;
struct PendingApproval;

// Whether the tab's assistant counts as visible: never in the agents' profile; when the tab has
// its panel open; or when a window with the panel pinned has the tab active in the active profile.
bool isAssistantVisible(const AppModel& model, const QString& tabID);

// The model's side of notifications: the builders that turn an event into a record (silent while
// the user looks at what the event concerns), the targets that open a record, and the store's
// host. Made with the notifications store; reached as `model.service<ModelNotifications>()`.
// Main thread only.
class ModelNotifications final : public QObject, public NotificationsStoreHost {
 public:
  explicit ModelNotifications(AppModel& model);
  // Unhooks the other services' notices, which outlive it.
  ~ModelNotifications() override;

  // Whether the application is the frontmost one; tests replace it.
  std::function<bool()> isAppFrontmost;
  // Whether the tab's assistant panel is on screen (by default `Wendrift::isAssistantVisible`).
  std::function<bool(const QString& tabID)> isAssistantVisible;

  // ---- Builders ----
  void notifyAssistantReplied(const QString& chatID, const QString& messageID, const QString& tabID,
                              const QString& chatTitle);
  void notifyAssistantFailed(const QString& chatID, const QString& messageID, const QString& tabID,
                             const QString& chatTitle);
  void notifyRunFailed(const QString& tabID, const QString& cellID);
  void notifyResultsReady(const QString& tabID, const QString& table);
  void notifyRunOutcome(const QString& tabID, const QString& ref, AppNotification::Kind kind, const QString& title);
  void notifyConnectionDown(const QString& connectionID, const QString& name, const QString& message);
  void notifyResultsEvicted(const QString& tabID, const QString& tabLabel);
  void notifySuggestion(const QString& toolCallID, const QString& tabID);
  // The export's two outcomes; `folder` is the destination folder, the record's ref.
  void notifyExportDone(const QString& jobID, const QString& tabID, const QString& folder);
  void notifyExportFailed(const QString& jobID, const QString& tabID, const QString& message);

  // ---- Targets ----
  void openNotification(const AppNotification& notification);
  std::optional<QString> deletedSourceMessage(const AppNotification& notification) const;
  void dismissNotificationsForVisibleTabs();
  void handleNotificationTap(const std::optional<QString>& notifID, const std::optional<QString>& tabID);
  // The application became active.
  void handleDidBecomeActive();
  // Shows an export's folder in the file manager: only an absolute path of an existing folder,
  // else "The export folder no longer exists.".
  void revealExport(const QString& path);

  // ---- NotificationsStoreHost ----
  void persistNotification(const AppNotification& notification) override;
  void deleteNotification(const QString& id) override;

 private:
  bool isLookingAtChat(const QString& chatID, const QString& tabID) const;
  bool isLookingAtRun(const QString& tabID) const;
  struct ChatNotice {
    QString prefix;
    AppNotification::Kind kind;
    NotificationPersistence persistence;
    QString untitled;
    QString subtitle;
  };
  void notifyChat(const ChatNotice& notice, const QString& chatID, const QString& messageID, const QString& tabID,
                  const QString& chatTitle);
  AppNotification make(const QString& id, AppNotification::Kind kind, NotificationPersistence persistence) const;

  AppModel& m_model;
};

// Step 1 of the initializer: the empty notifications store and the model's side of it.
void createNotificationsServices(AppModel& model);
// After the launch load: the durable records read from the store.
void restoreNotifications(AppModel& model, const LoadedState& state);
// Steps 16 to 18: the store's host and hook, the desktop notifier and its click, the other
// services' notices, and the application becoming active.
void connectNotifications(AppModel& model);

}  // namespace Wendrift
