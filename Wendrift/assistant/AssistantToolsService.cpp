#include "assistant/AssistantToolsService.h"

#include "database/DatabaseRunning.h"
#include "mcp/ConnectionPermissions.h"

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
  return storedPermissions(m_permissionsByConnection, connectionID);
}

QString AssistantToolsService::permissionsConnectionID(const QString& tabID) const {
  if (const std::optional<Connection> found = m_hooks.connection(tabID)) return found->id;
  // A tab that names a connection no longer saved keeps that connection's rules: falling back to
  // another connection's could loosen what the assistant may do with this tab.
  if (const std::optional<SessionTab> named = m_hooks.tab(tabID); named && !named->connectionName.isEmpty())
    return named->connectionName;
  return m_hooks.permissionsConnectionID ? m_hooks.permissionsConnectionID() : QString();
}

WendriftAI::Capabilities AssistantToolsService::toolCapabilities(const QString& tabID) const {
  return capabilities(permissions(permissionsConnectionID(tabID)));
}

ToolPermission AssistantToolsService::canWriteEditor(const QString& tabID) const {
  return permissions(permissionsConnectionID(tabID)).level(QStringLiteral("writeEditor"));
}

}  // namespace Wendrift
