#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>

#include <WendriftKit/Continuation.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "assistant/PendingApproval.h"
#include "mcp/MCPApproval.h"
#include "notifications/NotificationsStore.h"
#include "records/AppNotification.h"
#include "records/ConnectionPermissions.h"

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class ChangePersisting;

// The user's approvals of `run_query` calls that read tables set to ask: those of the assistant's
// chats (one pending per chat, answered in the chat) and those of outside agents (held for the
// approval modal, answered through the approval link). It owns the pending approvals, the MCP
// sessions' table grants and the waits; none of it is persisted. A table set to auto by
// "always allow" is written into the connection's permissions and persisted at once.
//
// Threads: main thread only, except `cancelApproval`, which any thread may call.
//
// Built over what it reads and writes of the model: the permissions per connection (the model's
// observable), the notifications store, the agent server's port for the approval link,
// the model's clock (approval times and the hold), the write-behind seam and a hook naming the
// tab of a chat.
class ApprovalsService final : public QObject {
 public:
  ApprovalsService(WendriftKit::Observable<QHash<QString, ConnectionPermissions>>& permissionsByConnection,
                   NotificationsStore& notifications,
                   const WendriftKit::Observable<int>& mcpPort, WendriftKit::Clock& clock, ChangePersisting& persisting,
                   std::function<std::optional<QString>(const QString& chatID)> chatTabID);
  ~ApprovalsService() override;

  ApprovalsService(const ApprovalsService&) = delete;
  ApprovalsService& operator=(const ApprovalsService&) = delete;

  // ---- Query approvals of the assistant's chats (assistant/ApprovalsService.cpp) ----
  // The `run_query` of each chat that waits for the user; at most one per chat, memory only.
  WendriftKit::Observable<QHash<QString, PendingApproval>> pendingApprovalsByChat;
  // Parks a pending approval for the chat, posts its notification and returns the decision.
  // Cancelling the waiting task withdraws the approval and answers deny.
  WendriftKit::Task<ApprovalDecision> requestApproval(QString sql, QSet<QString> askTables, QString connection,
                                                      QString chatID, QString toolCallID);
  // The pending approval of a chat's tool call. Both ids count: a model's call ids repeat across
  // chats.
  std::optional<PendingApproval> pendingApproval(const QString& chatID, const QString& toolCallID) const;
  // The user's decision on a tool call's approval; alwaysAllow first sets each asked table to
  // auto. A call that is not pending does nothing.
  void resolveApproval(const QString& chatID, const QString& toolCallID, ApprovalDecision decision);
  // Any thread: withdraws the chat's pending approval (answered deny) on the main thread.
  void cancelApproval(const QString& chatID);
  void cancelApprovalNow(const QString& chatID);
  // True while the chat has a pending approval.
  bool isAwaitingUser(const QString& chatID) const;
  // "Approval needed" for the approval's chat, and its removal.
  void notifyApprovalNeeded(const PendingApproval& approval);
  void dismissApproval(const QString& ref);

  // ---- Query approvals of outside agents (assistant/ApprovalsService+MCP.cpp) ----
  WendriftKit::Observable<QHash<QString, MCPApproval>> pendingMCPApprovals;
  // The approval the approval modal shows; the modal is on screen exactly while it is set.
  WendriftKit::Observable<std::optional<MCPApproval>> mcpApprovalPrompt;
  // "Allow once" grants: "<session id>|<connection id>" → the tables that session may read on
  // that connection without asking again. Only ever added to; memory only.
  QHash<QString, QSet<QString>> mcpTableGrants;
  // How long a `run_query` of an MCP session holds for the user's decision.
  std::chrono::nanoseconds mcpApprovalHold = std::chrono::seconds(45);
  struct MCPApprovalRequest {
    QString id;
    // For the agent: the tables, the approval link and how to wait for the decision.
    QString reply;
  };
  MCPApprovalRequest requestMCPApproval(const QString& sql, const QSet<QString>& askTables, const QString& connection,
                                        const QString& sessionID);
  // The decision, or none when the approval is not pending, a newer wait took over, the hold
  // passed or the approval expired.
  WendriftKit::Task<std::optional<MCPApprovalDecision>> awaitMCPApproval(QString id, std::chrono::nanoseconds upTo);
  bool expireMCPApprovalIfNeeded(const QString& id);
  bool openMCPApprovalPrompt(const QString& id);
  // The approval link's callback: opens the prompt and, when it opened, brings the app to the
  // front. False for an unknown or expired approval.
  bool presentMCPApproval(const QString& id);
  // Set by the shell: asks for the user's attention when the app is not the active one (the
  // window's urgency hint); with `activate` it first raises the windows and activates the last.
  std::function<void(bool activate)> requestUserAttention;
  void resolveMCPApproval(const QString& id, MCPApprovalDecision decision);
  void resumeMCPApprovalWaiter(const QString& id, std::optional<MCPApprovalDecision> decision);
  // The tables granted to the session on the connection by "Allow once"; empty when none.
  QSet<QString> mcpGrantedTables(const QString& sessionID, const QString& connection) const;
  // wendrift://mcp-approval/<id> opens that approval's prompt; other URLs are ignored.
  void handleApprovalURL(const QUrl& url);
  // With a level, the table's rule on the connection becomes that level; without, the rule goes.
  // Stored and persisted at once.
  void setTableAccess(std::optional<ToolPermission> level, const QString& table, const QString& connectionID);

 private:
  // The connection's stored permissions, else ConnectionPermissions::defaultPermissions().
  ConnectionPermissions permissions(const QString& connectionID) const;
  WendriftKit::Task<void> endMCPWaitAfter(QString id, QUuid token, std::chrono::nanoseconds hold);
  void dismissNotice(const QString& id);

  WendriftKit::Observable<QHash<QString, ConnectionPermissions>>& m_permissionsByConnection;
  NotificationsStore& m_notifications;
  const WendriftKit::Observable<int>& m_mcpPort;
  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  std::function<std::optional<QString>(const QString& chatID)> m_chatTabID;

  QHash<QString, WendriftKit::Continuation<std::optional<MCPApprovalDecision>>> m_mcpApprovalWaiters;
  QHash<QString, QUuid> m_mcpWaiterTokens;
  std::unordered_map<QString, WendriftKit::ScopedTask> m_mcpHoldTasks;
};

}  // namespace Wendrift
