#include "assistant/AssistantToolsService.h"

#include "database/DatabaseRunning.h"

namespace Wendrift {

AssistantToolsService::AssistantToolsService(
    Hooks hooks, std::shared_ptr<DatabaseRunning> database, AnalysisStore& analysisStore, SchemaStore& schemaStore,
    ActivityLog& activityLog, WendriftKit::Clock& clock, ChangePersisting& persisting, ApprovalsService& approvals,
    const WendriftKit::Observable<QHash<QString, ConnectionPermissions>>& permissionsByConnection,
    const WendriftKit::Observable<bool>& assistantQueryTimeoutEnabled,
    const WendriftKit::Observable<int>& assistantQueryTimeout)
    : m_hooks(std::move(hooks)),
      m_database(std::move(database)),
      m_analysisStore(analysisStore),
      m_schemaStore(schemaStore),
      m_activityLog(activityLog),
      m_clock(clock),
      m_persisting(persisting),
      m_approvals(approvals),
      m_permissionsByConnection(permissionsByConnection),
      m_assistantQueryTimeoutEnabled(assistantQueryTimeoutEnabled),
      m_assistantQueryTimeout(assistantQueryTimeout) {}

AssistantToolsService::~AssistantToolsService() = default;

ConnectionPermissions AssistantToolsService::permissions(const QString& connectionID) const {
  return m_permissionsByConnection->value(connectionID, ConnectionPermissions::defaultPermissions());
}

WendriftAI::Capabilities AssistantToolsService::toolCapabilities(const QString& tabID) const {
  const ConnectionPermissions defaults = ConnectionPermissions::defaultPermissions();
  const auto found = m_hooks.tab(tabID);
  const ConnectionPermissions stored =
      found ? m_permissionsByConnection->value(found->connectionName, defaults) : defaults;
  auto allows = [&](const char* word) {
    const QString key = QString::fromLatin1(word);
    return stored.tools.value(key, defaults.tools.value(key, ToolPermission::deny)) != ToolPermission::deny;
  };
  return {allows("readEditor"), allows("writeEditor"), allows("accessSchema"), allows("runQueries")};
}

}  // namespace Wendrift
