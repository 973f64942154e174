// The model's notification builders and targets, the notifications store's host, and the links
// from the other services' events and the desktop's clicks to them.

#include "model/ModelNotifications.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <WendriftAI/ChatEngine.h>

#include "model/AppModel.h"
#include "model/AppModel+EditSuggestions.h"
#include "notifications/NotificationPermission.h"
#include "notifications/NotificationsStore.h"
#include "notifications/OSNotifier.h"
#include "records/Profile.h"
#include "records/ProfileSnapshot.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "store/LoadedState.h"
#include "store/Store.h"

namespace Wendrift {

namespace {

NotificationsStore& notificationsOf(AppModel& model) { return model.service<NotificationsStore>(); }

bool applicationIsActive() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace

bool isAssistantVisible(const AppModel& model, const QString& tabID) {
  if (model.profileID(tabID) == kMCPProfileID) return false;
  const std::optional<SessionTab> found = model.tab(tabID);
  if (found && found->assistantOpen) return true;
  // A window with the panel pinned shows it for whichever tab it has active.
  const QString profile = model.activeProfileID.get();
  for (const QPointer<WindowState>& window : model.windowsService().windowStates)
    if (window && window->assistantPinned.get() && window->activeTabByProfile->value(profile) == tabID) return true;
  return false;
}

ModelNotifications::ModelNotifications(AppModel& model)
    : isAppFrontmost(applicationIsActive),
      isAssistantVisible([&model](const QString& tabID) { return Wendrift::isAssistantVisible(model, tabID); }),
      m_model(model) {}

ModelNotifications::~ModelNotifications() {
  m_model.connectionsService().onConnectionDown = nullptr;
  m_model.connectionsService().onConnectionUp = nullptr;
  m_model.resultsService().onResultsEvicted = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Builders

AppNotification ModelNotifications::make(const QString& id, AppNotification::Kind kind,
                                         NotificationPersistence persistence) const {
  AppNotification n;
  n.id = id;
  n.kind = kind;
  n.persistence = persistence;
  n.createdAt = wallDateTime(m_model.clock());
  return n;
}

bool ModelNotifications::isLookingAtChat(const QString& chatID, const QString& tabID) const {
  if (!isAppFrontmost() || !m_model.visibleTabIDs().contains(tabID) || !isAssistantVisible(tabID)) return false;
  const std::optional<WendriftAI::Chat> active = m_model.chatEngine().activeChat(tabID);
  return active && active->id == chatID;
}

bool ModelNotifications::isLookingAtRun(const QString& tabID) const {
  return isAppFrontmost() && m_model.visibleTabIDs().contains(tabID);
}

void ModelNotifications::notifyAssistantReplied(const QString& chatID, const QString& messageID, const QString& tabID,
                                                const QString& chatTitle) {
  notifyChat(ChatNotice{QStringLiteral("chat-"), AppNotification::Kind::chatReply, NotificationPersistence::durable,
                        QStringLiteral("New chat"), QStringLiteral("New assistant reply")},
             chatID, messageID, tabID, chatTitle);
}

void ModelNotifications::notifyAssistantFailed(const QString& chatID, const QString& messageID, const QString& tabID,
                                               const QString& chatTitle) {
  notifyChat(ChatNotice{QStringLiteral("chatfail-"), AppNotification::Kind::chatFailed,
                        NotificationPersistence::transient, QStringLiteral("Assistant"),
                        QStringLiteral("The assistant hit an error")},
             chatID, messageID, tabID, chatTitle);
}

void ModelNotifications::notifyChat(const ChatNotice& notice, const QString& chatID, const QString& messageID,
                                    const QString& tabID, const QString& chatTitle) {
  if (isLookingAtChat(chatID, tabID)) return;
  AppNotification n = make(notice.prefix + chatID + u'-' + messageID, notice.kind, notice.persistence);
  n.tabID = tabID;
  n.ref = chatID;
  n.title = chatTitle.isEmpty() ? notice.untitled : chatTitle;
  n.subtitle = notice.subtitle;
  notificationsOf(m_model).post(n);
}

void ModelNotifications::notifyRunFailed(const QString& tabID, const QString& cellID) {
  notifyRunOutcome(tabID, cellID, AppNotification::Kind::queryFailed, QStringLiteral("Run failed"));
}

void ModelNotifications::notifyResultsReady(const QString& tabID, const QString& table) {
  notifyRunOutcome(tabID, table, AppNotification::Kind::queryResult, QStringLiteral("Results ready"));
}

void ModelNotifications::notifyRunOutcome(const QString& tabID, const QString& ref, AppNotification::Kind kind,
                                          const QString& title) {
  if (isLookingAtRun(tabID)) return;
  AppNotification n = make(QStringLiteral("run-") + tabID, kind, NotificationPersistence::transient);
  n.tabID = tabID;
  n.ref = ref;
  n.title = title;
  // The banner names the tab, so the user knows which run ended without opening the app.
  const auto tab = m_model.tab(tabID);
  n.subtitle = tab && !tab->title.isEmpty() ? tab->title : QStringLiteral("Untitled");
  notificationsOf(m_model).post(n);
}

void ModelNotifications::notifyConnectionDown(const QString& connectionID, const QString& name,
                                              const QString& message) {
  AppNotification n =
      make(QStringLiteral("conn-") + connectionID, AppNotification::Kind::connectionDown, NotificationPersistence::transient);
  n.connectionID = connectionID;
  n.ref = connectionID;
  n.title = name + QStringLiteral(" is unreachable");
  n.subtitle = message;
  notificationsOf(m_model).post(n);
}

void ModelNotifications::notifyResultsEvicted(const QString& tabID, const QString& tabLabel) {
  const qint64 seconds = m_model.clock().wallNow().time_since_epoch() / std::chrono::seconds(1);
  AppNotification n = make(QStringLiteral("evict-") + tabID + u'-' + QString::number(seconds),
                           AppNotification::Kind::resultsEvicted, NotificationPersistence::transient);
  n.tabID = tabID;
  n.ref = tabID;
  n.title = QStringLiteral("Results cleared");
  n.subtitle = tabLabel + QStringLiteral(" was cleared to free memory");
  notificationsOf(m_model).post(n);
}

void ModelNotifications::notifySuggestion(const QString& toolCallID, const QString& tabID) {
  AppNotification n = make(QStringLiteral("suggestion-") + toolCallID, AppNotification::Kind::suggestion,
                           NotificationPersistence::transient);
  n.tabID = tabID;
  n.ref = toolCallID;
  n.title = QStringLiteral("Review suggested changes");
  notificationsOf(m_model).post(n);
}

void ModelNotifications::notifyExportDone(const QString& jobID, const QString& tabID, const QString& folder) {
  AppNotification n =
      make(QStringLiteral("export-done-") + jobID, AppNotification::Kind::exportDone, NotificationPersistence::durable);
  n.tabID = tabID;
  n.ref = folder;
  n.title = QStringLiteral("Export complete");
  n.subtitle = QStringLiteral("Saved to “") + QFileInfo(QDir::cleanPath(folder)).fileName() + QStringLiteral("”");
  n.actions = AppNotification::actionsFor(AppNotification::Kind::exportDone);
  notificationsOf(m_model).post(n);
}

void ModelNotifications::notifyExportFailed(const QString& jobID, const QString& tabID, const QString& message) {
  AppNotification n =
      make(QStringLiteral("export-fail-") + jobID, AppNotification::Kind::exportFailed, NotificationPersistence::transient);
  n.tabID = tabID;
  n.ref = jobID;
  n.title = QStringLiteral("Export failed");
  n.subtitle = message;
  notificationsOf(m_model).post(n);
}

// ---------------------------------------------------------------------------------------------
// Targets

std::optional<QString> ModelNotifications::deletedSourceMessage(const AppNotification& n) const {
  using Kind = AppNotification::Kind;
  if (n.kind == Kind::mcpApproval) return std::nullopt;
  if (n.kind == Kind::connectionDown) {
    if (!n.connectionID) return std::nullopt;
    for (const Connection& c : m_model.connectionsService().connections.get())
      if (c.id == *n.connectionID) return std::nullopt;
    return QStringLiteral("This connection has been deleted.");
  }
  if (!n.tabID || m_model.tab(*n.tabID)) return std::nullopt;
  for (const TrashedTab& trashed : m_model.trashedTabs.get())
    if (trashed.id() == *n.tabID) return QStringLiteral("This document is in the Trash.");
  return QStringLiteral("This document has been deleted.");
}

void ModelNotifications::openNotification(const AppNotification& given) {
  using Kind = AppNotification::Kind;
  // The record may live in the store's map that the steps below change.
  const AppNotification n = given;
  NotificationsStore& store = notificationsOf(m_model);
  if (const std::optional<QString> message = deletedSourceMessage(n)) {
    m_model.deletedSourceAlert.set(*message);
  } else {
    switch (n.kind) {
      case Kind::chatReply:
      case Kind::chatFailed:
        if (n.tabID) {
          m_model.switchToTab(*n.tabID);
          m_model.setAssistantShown(true, *n.tabID);
          m_model.chatEngine().setActiveChat(n.ref);
          store.dismissChatNotifications(n.ref);
        }
        break;
      case Kind::approval:
        if (n.tabID) {
          m_model.switchToTab(*n.tabID);
          m_model.setAssistantShown(true, *n.tabID);
        }
        break;
      case Kind::mcpApproval:
        m_model.approvalsService().presentMCPApproval(n.ref);
        break;
      case Kind::connectionDown: {
        m_model.openTab(TabKind::connections, QStringLiteral("Connections"));
        const auto& health = m_model.connectionsService().healthByConnection.get();
        for (const Connection& c : m_model.connectionsService().connections.get()) {
          const auto found = health.constFind(c.id);
          if (found != health.cend() && std::holds_alternative<ConnectionHealth::Down>(found->value))
            store.dismissConnectionDown(c.id);
        }
        break;
      }
      case Kind::suggestion:
        if (n.tabID) openSuggestionReview(m_model, *n.tabID);
        break;
      case Kind::queryResult:
      case Kind::queryFailed:
      case Kind::resultsEvicted:
      case Kind::exportDone:
      case Kind::exportFailed:
        if (n.tabID) m_model.switchToTab(*n.tabID);
        break;
    }
  }
  store.dismiss(n.id);
}

void ModelNotifications::dismissNotificationsForVisibleTabs() {
  NotificationsStore& store = notificationsOf(m_model);
  for (const QString& tabID : m_model.visibleTabIDs()) {
    store.dismissRunNotifications(tabID);
    if (!isAssistantVisible(tabID)) continue;
    if (const std::optional<WendriftAI::Chat> active = m_model.chatEngine().activeChat(tabID))
      store.dismissChatNotifications(active->id);
  }
}

void ModelNotifications::handleNotificationTap(const std::optional<QString>& notifID,
                                               const std::optional<QString>& tabID) {
  if (notifID) {
    for (const AppNotification& n : notificationsOf(m_model).all()) {
      if (n.id == *notifID) {
        openNotification(n);
        return;
      }
    }
  }
  if (!tabID) return;
  // A record dismissed meanwhile may name a tab in the Trash or gone; switching would make that
  // id the active tab of no profile.
  if (m_model.tab(*tabID)) {
    m_model.switchToTab(*tabID);
    return;
  }
  AppNotification stand;
  stand.kind = AppNotification::Kind::queryResult;
  stand.tabID = tabID;
  if (const std::optional<QString> message = deletedSourceMessage(stand)) m_model.deletedSourceAlert.set(*message);
}

void ModelNotifications::handleDidBecomeActive() {
  dismissNotificationsForVisibleTabs();
  // The user may have started or stopped the desktop's notification service meanwhile.
  if (auto* permission = m_model.services().find<NotificationPermission>()) permission->refreshOSNotificationState();
}

void ModelNotifications::revealExport(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !QDir::isAbsolutePath(path) || !info.isDir()) {
    m_model.deletedSourceAlert.set(QStringLiteral("The export folder no longer exists."));
    return;
  }
  const QString folder = info.absoluteFilePath();
  // The folder is opened as a folder URL only, never handed to a program as an argument.
  const auto openThroughDesktop = [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  if (!m_model.service<OSNotifier>().revealFolder(folder, openThroughDesktop) &&
      !qEnvironmentVariableIsSet("XCTestConfigurationFilePath"))
    openThroughDesktop();
}

// ---------------------------------------------------------------------------------------------
// The store's host

void ModelNotifications::persistNotification(const AppNotification& notification) {
  Store* store = m_model.store();
  if (!store) return;
  store->enqueueWrite([notification](SQLite::Database& db) { Store::writeNotification(db, notification); });
}

void ModelNotifications::deleteNotification(const QString& id) {
  Store* store = m_model.store();
  if (!store) return;
  store->enqueueWrite([id](SQLite::Database& db) { Store::deleteNotification(db, id); });
}

// ---------------------------------------------------------------------------------------------
// Making and linking

void createNotificationsServices(AppModel& model) {
  model.services().emplace<NotificationsStore>();
  model.services().emplace<ModelNotifications>(model);
  auto& notifier = model.services().emplace<OSNotifier>();
  model.services().emplace<NotificationPermission>(notifier, model.settingsService());
}

void restoreNotifications(AppModel& model, const LoadedState& state) {
  model.service<NotificationsStore>().loadDurable(state.notifications);
}

void connectNotifications(AppModel& model) {
  NotificationsStore& store = model.service<NotificationsStore>();
  ModelNotifications& notifications = model.service<ModelNotifications>();
  OSNotifier& notifier = model.service<OSNotifier>();
  store.host = &notifications;
  QPointer<AppModel> weak(&model);
  store.onFire = [weak](const AppNotification& n) {
    if (weak && weak->settingsService().osNotificationsEnabled.get()) weak->service<OSNotifier>().post(n);
  };
  notifier.onTap = [weak](std::optional<QString> tabID, std::optional<QString> notifID) {
    if (weak) weak->service<ModelNotifications>().handleNotificationTap(notifID, tabID);
  };
  // A test run talks to no desktop; a test hands its own bus.
  if (!qEnvironmentVariableIsSet("XCTestConfigurationFilePath")) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) notifier.useBus(bus);
  }

  ConnectionsService& connections = model.connectionsService();
  connections.onConnectionDown = [&notifications](const QString& id, const QString& name, const QString& message) {
    notifications.notifyConnectionDown(id, name, message);
  };
  connections.onConnectionUp = [&store](const QString& id) { store.dismissConnectionDown(id); };
  model.resultsService().onResultsEvicted = [&notifications](const QString& tabID, const QString& label) {
    notifications.notifyResultsEvicted(tabID, label);
  };

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, &notifications,
                     [&notifications](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive) notifications.handleDidBecomeActive();
                     });
  }
}

}  // namespace Wendrift
