// The model's side of the assistant's tools and approvals: the two services, made over the
// model's tabs, connections, stores and settings.

#include <WendriftAI/ChatEngine.h>

#include "database/service/ConnectionsService.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"

namespace Wendrift {

void AppModel::createAssistantServices(std::shared_ptr<DatabaseRunning> database) {
  m_approvalsService = std::make_unique<ApprovalsService>(
      permissionsByConnection, service<NotificationsStore>(), m_settingsService->mcpPort, *m_clock, *this,
      [this](const QString& chatID) -> std::optional<QString> {
        for (const WendriftAI::Chat& chat : chatEngine().chats.get())
          if (chat.id == chatID) return chat.tabID;
        return std::nullopt;
      });

  AssistantToolsService::Hooks hooks;
  hooks.tab = [this](const QString& tabID) { return tab(tabID); };
  hooks.connection = [this](const QString& tabID) { return connection(tabID); };
  // The connections service is made after this one: the hooks reach it when they run.
  hooks.connectionReadiness = [this](const QString& tabID) {
    return m_connectionsService->connectionReadiness(tabID);
  };
  hooks.connectionConfig = [this](const Connection& found) {
    const QHash<QString, QString>& rootCASecrets = m_connectionsService->rootCASecrets();
    const auto rootCA = rootCASecrets.constFind(found.id);
    return ConnectionConfig::make(found, m_connectionsService->secrets().value(found.id),
                                  rootCA == rootCASecrets.cend() ? std::nullopt : std::optional<QString>(*rootCA));
  };
  hooks.profileSnapshot = [this](const QString& tabID) { return profileSnapshot(tabID); };
  hooks.permissionsConnectionID = [this] {
    if (const std::optional<QString> active = activeTabID())
      if (const std::optional<Connection> found = connection(*active)) return found->id;
    const std::optional<Connection> fallback = appDefaultConnection();
    return fallback ? fallback->id : QString();
  };
  hooks.setTurnEndDirective = [this](const QString& text, const QString& chatID) {
    chatEngine().setTurnEndDirective(text, chatID);
  };
  m_assistantToolsService = std::make_unique<AssistantToolsService>(
      std::move(hooks), std::move(database), analysisStore(), *m_schemaStore, activityLog(), *m_clock, *this,
      *m_approvalsService, permissionsByConnection, m_settingsService->assistantQueryTimeoutEnabled,
      m_settingsService->assistantQueryTimeout);
}

}  // namespace Wendrift
