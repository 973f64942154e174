// Query approvals of the assistant's chats: a `run_query` on tables set to ask waits here until
// the user allows it once, allows it always or denies it, or the wait is cancelled.

#include "assistant/ApprovalsService.h"

#include "mcp/ConnectionPermissions.h"

#include <QPointer>

#include <algorithm>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "mcp/ConnectionPermissions.h"
#include "assistant/ReadOnlyQueryGuard.h"
#include "mcp/QuotedTableList.h"
#include "records/ProfileSnapshot.h"

namespace Wendrift {

ApprovalsService::ApprovalsService(
    WendriftKit::Observable<QHash<QString, ConnectionPermissions>>& permissionsByConnection,
    NotificationsStore& notifications, const WendriftKit::Observable<int>& mcpPort,
    WendriftKit::Clock& clock, ChangePersisting& persisting,
    std::function<std::optional<QString>(const QString& chatID)> chatTabID)
    : m_permissionsByConnection(permissionsByConnection),
      m_notifications(notifications),
      m_mcpPort(mcpPort),
      m_clock(clock),
      m_persisting(persisting),
      m_chatTabID(std::move(chatTabID)) {}

ApprovalsService::~ApprovalsService() = default;

ConnectionPermissions ApprovalsService::permissions(const QString& connectionID) const {
  return storedPermissions(m_permissionsByConnection, connectionID);
}

WendriftKit::Task<ApprovalDecision> ApprovalsService::requestApproval(QString sql, QSet<QString> askTables,
                                                                      QString connection, QString chatID,
                                                                      QString toolCallID) {
  QPointer<ApprovalsService> self(this);
  // The continuation is the decision box: thread-safe, resumed once, later resumes ignored.
  WendriftKit::Continuation<ApprovalDecision> decision;
  PendingApproval approval;
  // Tool call ids come from the model's stream and repeat across chats; the chat makes them unique.
  approval.id = chatID + u'/' + toolCallID;
  approval.chatID = chatID;
  approval.toolCallID = toolCallID;
  approval.connection = connection;
  approval.sql = sql;
  approval.askTables = askTables.values();
  std::sort(approval.askTables.begin(), approval.askTables.end());
  approval.resume = [decision](ApprovalDecision answer) { decision.resume(answer); };

  // A second request of the chat takes the place of the first, whose wait ends as a denial
  // rather than staying suspended.
  const std::optional<PendingApproval> replaced = pendingApprovalsByChat->contains(chatID)
                                                      ? std::optional(pendingApprovalsByChat->value(chatID))
                                                      : std::nullopt;
  pendingApprovalsByChat.modify([&](QHash<QString, PendingApproval>& map) { map.insert(chatID, approval); });
  if (replaced) {
    dismissApproval(replaced->id);
    replaced->resume(ApprovalDecision::deny);
  }
  notifyApprovalNeeded(approval);

  WendriftKit::Executor* home = WendriftKit::Executor::current();
  ApprovalDecision answer = ApprovalDecision::deny;
  try {
    // Cancelling the waiting task denies at once (the box decides before the await's own
    // cancellation does) and withdraws the entry and its notification on the main thread.
    WendriftKit::CancellationHandler onCancel([decision, home, self, chatID, id = approval.id] {
      decision.resume(ApprovalDecision::deny);
      home->post(WendriftKit::detail::Job([self, chatID, id] {
        if (self && self->pendingApprovalsByChat->value(chatID).id == id) self->cancelApprovalNow(chatID);
      }));
    });
    answer = co_await std::move(decision);
  } catch (...) {
    answer = ApprovalDecision::deny;
  }
  co_return answer;
}

std::optional<PendingApproval> ApprovalsService::pendingApproval(const QString& chatID, const QString& toolCallID) const {
  const auto found = pendingApprovalsByChat->constFind(chatID);
  if (found == pendingApprovalsByChat->cend() || found->toolCallID != toolCallID) return std::nullopt;
  return *found;
}

void ApprovalsService::resolveApproval(const QString& chatID, const QString& toolCallID, ApprovalDecision decision) {
  const std::optional<PendingApproval> approval = pendingApproval(chatID, toolCallID);
  if (!approval) return;
  if (decision == ApprovalDecision::alwaysAllow)
    for (const QString& table : approval->askTables)
      if (!ReadOnlyQueryGuard::isForeignName(table)) setTableAccess(ToolPermission::automatic, table, approval->connection);
  pendingApprovalsByChat.modify([&](QHash<QString, PendingApproval>& map) { map.remove(approval->chatID); });
  dismissApproval(approval->id);
  approval->resume(decision);
}

void ApprovalsService::cancelApproval(const QString& chatID) {
  QPointer<ApprovalsService> self(this);
  WendriftKit::MainExecutor::shared().post(WendriftKit::detail::Job([self, chatID] {
    if (self) self->cancelApprovalNow(chatID);
  }));
}

void ApprovalsService::cancelApprovalNow(const QString& chatID) {
  const auto found = pendingApprovalsByChat->constFind(chatID);
  if (found == pendingApprovalsByChat->cend()) return;
  const PendingApproval approval = *found;
  pendingApprovalsByChat.modify([&](QHash<QString, PendingApproval>& map) { map.remove(chatID); });
  dismissApproval(approval.id);
  approval.resume(ApprovalDecision::deny);
}

bool ApprovalsService::isAwaitingUser(const QString& chatID) const { return pendingApprovalsByChat->contains(chatID); }

void ApprovalsService::notifyApprovalNeeded(const PendingApproval& approval) {
  AppNotification notification;
  notification.id = QStringLiteral("approval-") + approval.id;
  notification.kind = AppNotification::Kind::approval;
  notification.persistence = NotificationPersistence::transient;
  if (m_chatTabID) {
    if (const std::optional<QString> tabID = m_chatTabID(approval.chatID)) notification.tabID = *tabID;
  }
  notification.ref = approval.id;
  notification.title = QStringLiteral("Approval needed");
  notification.subtitle = approval.askTables.isEmpty() ? QStringLiteral("The assistant wants to run a query")
                                                       : QStringLiteral("Access to ") + quotedTableList(approval.askTables);
  notification.createdAt = wallDateTime(m_clock);
  m_notifications.post(notification);
}

void ApprovalsService::dismissApproval(const QString& ref) { m_notifications.dismissApproval(ref); }

}  // namespace Wendrift
