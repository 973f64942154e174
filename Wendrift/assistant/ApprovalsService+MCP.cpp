// Query approvals of outside agents: a `run_query` of an MCP session on tables set to ask is held
// until the user decides in the approval modal, or is answered with the approval link.

#include "assistant/ApprovalsService.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/TaskGroup.h>
#include <WendriftKit/Clock.h>

#include "assistant/QueryApprovalNames.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "mcp/ConnectionPermissions.h"
#include "records/ProfileSnapshot.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

constexpr double kApprovalLifetimeSeconds = 600.0;
// The monotonic clock stops while the machine sleeps; waking in short steps and reading the
// continuous clock keeps the hold close to its length across a suspend.
constexpr auto kHoldCheckStep = std::chrono::seconds(60);

// A session id holds no "|" (the dispatch adopts none that does), so the key reads one way only.
QString grantKey(const QString& sessionID, const QString& connection) {
  return sessionID + QLatin1Char('|') + connection;
}

}  // namespace

void ApprovalsService::dismissNotice(const QString& id) {
  m_notifications.dismissMCPApproval(id);
}

void ApprovalsService::setTableAccess(std::optional<ToolPermission> level, const QString& table,
                                      const QString& connectionID) {
  Wendrift::setTableAccess(m_permissionsByConnection, m_persisting, level, table, connectionID);
}

ApprovalsService::MCPApprovalRequest ApprovalsService::requestMCPApproval(const QString& sql,
                                                                          const QSet<QString>& askTables,
                                                                          const QString& connection,
                                                                          const QString& sessionID) {
  MCPApproval approval;
  approval.id = WendriftAI::uuidV7String();
  approval.sessionID = sessionID;
  approval.connection = connection;
  approval.sql = sql;
  approval.askTables = askTables.values();
  std::sort(approval.askTables.begin(), approval.askTables.end());
  approval.createdAt = wallDateTime(m_clock);
  pendingMCPApprovals.modify([&](QHash<QString, MCPApproval>& map) { map.insert(approval.id, approval); });
  const QString tables = QueryApprovalNames::describedList(approval.askTables);
  mcpApprovalPrompt.set(approval);
  if (requestUserAttention) requestUserAttention(false);

  AppNotification notification;
  notification.id = QStringLiteral("mcp-approval-") + approval.id;
  notification.kind = AppNotification::Kind::mcpApproval;
  notification.persistence = NotificationPersistence::transient;
  notification.connectionID = connection;
  notification.ref = approval.id;
  notification.title = QStringLiteral("MCP approval needed");
  notification.subtitle = QStringLiteral("An external agent wants access to ") + tables;
  notification.createdAt = approval.createdAt;
  m_notifications.post(notification);

  const QString reply =
      QStringLiteral("User approval required for table(s) ") + tables +
      QStringLiteral(". Show the user this link on its own line (it opens Wendrift's approval prompt; expires in 10 "
                     "minutes):\n\nhttp://127.0.0.1:") +
      QString::number(m_mcpPort.get()) + QStringLiteral("/approve/") + approval.id +
      QStringLiteral("\n\nThen call wait_for_approval with id \"") + approval.id +
      QStringLiteral("\" — it blocks until they decide, and you retry the query once approved.");
  return {approval.id, reply};
}

WendriftKit::Task<std::optional<MCPApprovalDecision>> ApprovalsService::awaitMCPApproval(QString id,
                                                                                        std::chrono::nanoseconds upTo) {
  if (!pendingMCPApprovals->contains(id)) co_return std::nullopt;
  if (const auto older = m_mcpApprovalWaiters.constFind(id); older != m_mcpApprovalWaiters.cend()) {
    const auto superseded = *older;
    m_mcpApprovalWaiters.erase(older);
    superseded.resume(std::nullopt);
  }
  const QUuid token = QUuid::createUuid();
  m_mcpWaiterTokens.insert(id, token);
  WendriftKit::Continuation<std::optional<MCPApprovalDecision>> waiter;
  m_mcpApprovalWaiters.insert(id, waiter);
  // The hold is not a child of this wait: cancelling the waiting task does not end it early.
  m_mcpHoldTasks.insert_or_assign(token.toString(), WendriftKit::ScopedTask(endMCPWaitAfter(id, token, upTo)));
  std::optional<MCPApprovalDecision> decision;
  try {
    decision = co_await std::move(waiter);
  } catch (...) {
    // Cancelled or abandoned: the wait ends without a decision.
  }
  co_return decision;
}

WendriftKit::Task<void> ApprovalsService::endMCPWaitAfter(QString id, QUuid token, std::chrono::nanoseconds hold) {
  QPointer<ApprovalsService> self(this);
  try {
    co_await WendriftKit::sleepContinuous(m_clock, hold, kHoldCheckStep);
  } catch (...) {
  }
  if (!self) co_return;
  const QString key = token.toString();
  if (m_mcpWaiterTokens.value(id) == token) {
    m_mcpWaiterTokens.remove(id);
    const auto waiter = m_mcpApprovalWaiters.take(id);
    waiter.resume(std::nullopt);
  }
  // Keep the handle alive until this body has ended; it is dropped on the next turn.
  if (auto found = m_mcpHoldTasks.find(key); found != m_mcpHoldTasks.end()) {
    WendriftKit::AnyTask done = found->second.release();
    m_mcpHoldTasks.erase(found);
  }
}

bool ApprovalsService::expireMCPApprovalIfNeeded(const QString& id) {
  const auto found = pendingMCPApprovals->constFind(id);
  if (found == pendingMCPApprovals->cend()) return false;
  if (found->createdAt.msecsTo(wallDateTime(m_clock)) < qint64(kApprovalLifetimeSeconds * 1000)) return false;
  pendingMCPApprovals.modify([&](QHash<QString, MCPApproval>& map) { map.remove(id); });
  if (mcpApprovalPrompt.get() && mcpApprovalPrompt->value().id == id) mcpApprovalPrompt.set(std::nullopt);
  dismissNotice(id);
  m_mcpWaiterTokens.remove(id);
  if (m_mcpApprovalWaiters.contains(id)) m_mcpApprovalWaiters.take(id).resume(std::nullopt);
  return true;
}

bool ApprovalsService::openMCPApprovalPrompt(const QString& id) {
  const auto found = pendingMCPApprovals->constFind(id);
  if (found != pendingMCPApprovals->cend() &&
      found->createdAt.msecsTo(wallDateTime(m_clock)) < qint64(kApprovalLifetimeSeconds * 1000)) {
    mcpApprovalPrompt.set(*found);
    return true;
  }
  if (found != pendingMCPApprovals->cend())
    pendingMCPApprovals.modify([&](QHash<QString, MCPApproval>& map) { map.remove(id); });
  dismissNotice(id);
  return false;
}

bool ApprovalsService::presentMCPApproval(const QString& id) {
  if (!openMCPApprovalPrompt(id)) return false;
  if (requestUserAttention) requestUserAttention(true);
  return true;
}

void ApprovalsService::resolveMCPApproval(const QString& id, MCPApprovalDecision decision) {
  mcpApprovalPrompt.set(std::nullopt);
  dismissNotice(id);
  const auto found = pendingMCPApprovals->constFind(id);
  if (found == pendingMCPApprovals->cend()) return;
  const MCPApproval approval = *found;
  pendingMCPApprovals.modify([&](QHash<QString, MCPApproval>& map) { map.remove(id); });
  if (decision == MCPApprovalDecision::allowOnce) {
    QSet<QString>& granted = mcpTableGrants[grantKey(approval.sessionID, approval.connection)];
    // A foreign table is asked for every time: no grant or rule lets it run unasked.
    for (const QString& table : approval.askTables)
      if (!ReadOnlyQueryGuard::isForeignName(table)) granted.insert(table);
  } else if (decision == MCPApprovalDecision::alwaysAllow) {
    for (const QString& table : approval.askTables)
      if (!ReadOnlyQueryGuard::isForeignName(table)) setTableAccess(ToolPermission::automatic, table, approval.connection);
  }
  resumeMCPApprovalWaiter(id, decision);
}

void ApprovalsService::resumeMCPApprovalWaiter(const QString& id, std::optional<MCPApprovalDecision> decision) {
  m_mcpWaiterTokens.remove(id);
  if (m_mcpApprovalWaiters.contains(id)) m_mcpApprovalWaiters.take(id).resume(decision);
}

QSet<QString> ApprovalsService::mcpGrantedTables(const QString& sessionID, const QString& connection) const {
  return mcpTableGrants.value(grantKey(sessionID, connection));
}

void ApprovalsService::handleApprovalURL(const QUrl& url) {
  if (url.scheme() != QLatin1String("wendrift") || url.host() != QLatin1String("mcp-approval")) return;
  const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return;
  presentMCPApproval(parts.first());
}

}  // namespace Wendrift
