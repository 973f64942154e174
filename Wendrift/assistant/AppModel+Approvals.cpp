// Query approvals of the assistant's chats: a `run_query` on tables set to ask waits here until
// the user allows it once, allows it always or denies it, or the wait is cancelled.

#include <QPointer>

#include <algorithm>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Executor.h>

#include "mcp/QuotedTableList.h"
#include "model/AppModel.h"

namespace Wendrift {

WendriftKit::Task<ApprovalDecision> AppModel::requestApproval(QString sql, QSet<QString> askTables, QString connection,
                                                              QString chatID, QString toolCallID) {
  QPointer<AppModel> self(this);
  // The continuation is the decision box: thread-safe, resumed once, later resumes ignored.
  WendriftKit::Continuation<ApprovalDecision> decision;
  PendingApproval approval;
  approval.id = toolCallID;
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

std::optional<PendingApproval> AppModel::pendingApproval(const QString& id) const {
  for (const PendingApproval& approval : pendingApprovalsByChat.get())
    if (approval.toolCallID == id) return approval;
  return std::nullopt;
}

void AppModel::resolveApproval(const QString& id, ApprovalDecision decision) {
  const std::optional<PendingApproval> approval = pendingApproval(id);
  if (!approval) return;
  if (decision == ApprovalDecision::alwaysAllow)
    for (const QString& table : approval->askTables) setTableAccess(ToolPermission::automatic, table, approval->connection);
  pendingApprovalsByChat.modify([&](QHash<QString, PendingApproval>& map) { map.remove(approval->chatID); });
  dismissApproval(approval->id);
  approval->resume(decision);
}

void AppModel::cancelApproval(const QString& chatID) {
  QPointer<AppModel> self(this);
  WendriftKit::MainExecutor::shared().post(WendriftKit::detail::Job([self, chatID] {
    if (self) self->cancelApprovalNow(chatID);
  }));
}

void AppModel::cancelApprovalNow(const QString& chatID) {
  const auto found = pendingApprovalsByChat->constFind(chatID);
  if (found == pendingApprovalsByChat->cend()) return;
  const PendingApproval approval = *found;
  pendingApprovalsByChat.modify([&](QHash<QString, PendingApproval>& map) { map.remove(chatID); });
  dismissApproval(approval.id);
  approval.resume(ApprovalDecision::deny);
}

bool AppModel::isAwaitingUser(const QString& chatID) const { return pendingApprovalsByChat->contains(chatID); }

void AppModel::notifyApprovalNeeded(const PendingApproval& approval) {
  AppNotification notification;
  notification.id = QStringLiteral("approval-") + approval.id;
  notification.kind = AppNotification::Kind::approval;
  notification.persistence = NotificationPersistence::transient;
  for (const WendriftAI::Chat& chat : chatEngine().chats.get()) {
    if (chat.id == approval.chatID) {
      notification.tabID = chat.tabID;
      break;
    }
  }
  notification.ref = approval.id;
  notification.title = QStringLiteral("Approval needed");
  notification.subtitle = approval.askTables.isEmpty() ? QStringLiteral("The assistant wants to run a query")
                                                       : QStringLiteral("Access to ") + quotedTableList(approval.askTables);
  notification.createdAt = wallNow();
  runNotifications.modify([&](QList<AppNotification>& list) {
    list.removeIf([&](const AppNotification& n) { return n.id == notification.id; });
    list.append(notification);
  });
}

void AppModel::dismissApproval(const QString& ref) {
  if (std::none_of(runNotifications->cbegin(), runNotifications->cend(), [&](const AppNotification& n) {
        return n.kind == AppNotification::Kind::approval && n.ref == ref;
      }))
    return;
  runNotifications.modify([&](QList<AppNotification>& list) {
    list.removeIf([&](const AppNotification& n) { return n.kind == AppNotification::Kind::approval && n.ref == ref; });
  });
}

}  // namespace Wendrift
