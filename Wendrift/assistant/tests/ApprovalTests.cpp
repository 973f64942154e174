#include <gtest/gtest.h>

#include <QUrl>

#include "notifications/NotificationsStore.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

class Approvals : public ModelTest::ModelFixture {
 protected:
  void SetUp() override { makeModel(); }

  WendriftKit::Task<ApprovalDecision> request(const QString& chat, const QString& call, QSet<QString> tables) {
    return model->approvalsService().requestApproval("SELECT * FROM b JOIN a USING (id)", std::move(tables),
                                                     "conn", chat, call);
  }
  QStringList notificationIDs() {
    QStringList ids;
    for (const AppNotification& n : model->service<NotificationsStore>().all()) ids.append(n.id);
    return ids;
  }
  std::optional<ToolPermission> rule(const QString& table, const QString& connection = "conn") {
    return model->permissionsByConnection->value(connection, ConnectionPermissions::defaultPermissions())
        .tables.value(table)
        .level;
  }
  void settle() { executor.runUntilIdle(); }
};

TEST_F(Approvals, AChatWaitsUntilTheUserDecides) {
  const auto waiting = request("chat", "call-1", {"b", "a"});
  settle();
  EXPECT_FALSE(waiting.isDone());
  const auto pending = model->approvalsService().pendingApproval("chat", "call-1");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->chatID, "chat");
  EXPECT_EQ(pending->connection, "conn");
  EXPECT_EQ(pending->askTables, (QStringList{"a", "b"}));
  EXPECT_TRUE(model->approvalsService().isAwaitingUser("chat"));
  ASSERT_EQ(model->service<NotificationsStore>().all().size(), 1);
  const AppNotification note = model->service<NotificationsStore>().all().first();
  EXPECT_EQ(note.id, "approval-chat/call-1");
  EXPECT_EQ(note.kind, AppNotification::Kind::approval);
  EXPECT_EQ(note.title, "Approval needed");
  EXPECT_EQ(note.subtitle, QString::fromUtf8("Access to \u201ca\u201d, \u201cb\u201d"));
  EXPECT_EQ(note.ref, "chat/call-1");

  model->approvalsService().resolveApproval("chat", "call-1", ApprovalDecision::alwaysAllow);
  // Both rules are set before the tool goes on.
  EXPECT_EQ(rule("a"), ToolPermission::automatic);
  EXPECT_EQ(rule("b"), ToolPermission::automatic);
  EXPECT_FALSE(model->approvalsService().isAwaitingUser("chat"));
  EXPECT_TRUE(notificationIDs().isEmpty());
  settle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(waiting.result(), ApprovalDecision::alwaysAllow);

  // A second decision finds nothing.
  model->approvalsService().resolveApproval("chat", "call-1", ApprovalDecision::deny);
  EXPECT_EQ(rule("a"), ToolPermission::automatic);
}

TEST_F(Approvals, AllowAndDenyChangeNoPermission) {
  for (const ApprovalDecision decision : {ApprovalDecision::allow, ApprovalDecision::deny}) {
    const auto waiting = request("chat", "call", {"a"});
    model->approvalsService().resolveApproval("chat", "call", decision);
    settle();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(waiting.result(), decision);
    EXPECT_FALSE(model->permissionsByConnection->contains("conn"));
  }
  const auto none = request("chat", "call", {});
  EXPECT_EQ(model->service<NotificationsStore>().all().first().subtitle, "The assistant wants to run a query");
  model->approvalsService().cancelApprovalNow("chat");
  settle();
  EXPECT_EQ(none.result(), ApprovalDecision::deny);
}

TEST_F(Approvals, CancellingTheWaitWithdrawsTheApprovalAsADenial) {
  const auto waiting = request("chat", "call", {"a"});
  settle();
  waiting.cancel();
  settle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(waiting.result(), ApprovalDecision::deny);
  EXPECT_FALSE(model->approvalsService().isAwaitingUser("chat"));
  EXPECT_TRUE(notificationIDs().isEmpty());
  model->approvalsService().resolveApproval("chat", "call", ApprovalDecision::alwaysAllow);
  EXPECT_FALSE(rule("a"));

  // The user's decision and a cancellation together: the first one counts, once.
  const auto raced = request("chat", "call-2", {"a"});
  model->approvalsService().resolveApproval("chat", "call-2", ApprovalDecision::allow);
  raced.cancel();
  model->approvalsService().cancelApprovalNow("chat");
  settle();
  EXPECT_EQ(raced.result(), ApprovalDecision::allow);
}

TEST_F(Approvals, ASecondRequestOfAChatEndsTheFirstAsDenied) {
  const auto first = request("chat", "call-1", {"a"});
  const auto second = request("chat", "call-2", {"b"});
  settle();
  ASSERT_TRUE(first.isDone());
  EXPECT_EQ(first.result(), ApprovalDecision::deny);
  EXPECT_FALSE(model->approvalsService().pendingApproval("chat", "call-1"));
  EXPECT_EQ(notificationIDs(), QStringList{"approval-chat/call-2"});
  model->approvalsService().resolveApproval("chat", "call-2", ApprovalDecision::allow);
  settle();
  EXPECT_EQ(second.result(), ApprovalDecision::allow);
}

class MCPApprovals : public Approvals {
 protected:
  ApprovalsService::MCPApprovalRequest ask(QSet<QString> tables, const QString& session = "s") {
    return model->approvalsService().requestMCPApproval("select 1", std::move(tables), "c", session);
  }
  WendriftKit::Task<std::optional<MCPApprovalDecision>> hold(const QString& id) {
    return model->approvalsService().awaitMCPApproval(id, model->approvalsService().mcpApprovalHold);
  }
};

TEST_F(MCPApprovals, TheRequestShowsThePromptAndTellsTheAgentHowToWait) {
  model->settingsService().mcpPort.set(5123);
  const auto request = ask({"zeta", "alpha"});
  ASSERT_TRUE(model->approvalsService().pendingMCPApprovals->contains(request.id));
  EXPECT_EQ(model->approvalsService().pendingMCPApprovals->value(request.id).askTables,
            (QStringList{"alpha", "zeta"}));
  ASSERT_TRUE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_EQ(model->approvalsService().mcpApprovalPrompt->value().id, request.id);
  EXPECT_EQ(request.reply,
            QString::fromUtf8("User approval required for table(s) \u201calpha\u201d, \u201czeta\u201d. Show the user this "
                              "link on its own line (it opens Wendrift's approval prompt; expires in 10 minutes):\n\n"
                              "http://127.0.0.1:5123/approve/%1\n\nThen call wait_for_approval with id \"%1\" \u2014 it "
                              "blocks until they decide, and you retry the query once approved.")
                .arg(request.id));
  ASSERT_EQ(model->service<NotificationsStore>().all().size(), 1);
  EXPECT_EQ(model->service<NotificationsStore>().all().first().id, "mcp-approval-" + request.id);
  EXPECT_EQ(model->service<NotificationsStore>().all().first().subtitle,
            QString::fromUtf8("An external agent wants access to \u201calpha\u201d, \u201czeta\u201d"));

  // A newer request takes the prompt; the earlier stays pending.
  const auto newer = ask({"b"});
  EXPECT_EQ(model->approvalsService().mcpApprovalPrompt->value().id, newer.id);
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(request.id));
}

TEST_F(MCPApprovals, WaitsEndOnceByDecisionSupersessionOrHold) {
  const auto request = ask({"b", "a"});
  const auto first = hold(request.id);
  const auto second = hold(request.id);
  settle();
  ASSERT_TRUE(first.isDone());
  EXPECT_FALSE(first.result());
  EXPECT_FALSE(second.isDone());
  // The first wait's hold passing does not end the second.
  clock->advance(30s);
  settle();
  model->approvalsService().resolveMCPApproval(request.id, MCPApprovalDecision::allowOnce);
  settle();
  ASSERT_TRUE(second.isDone());
  EXPECT_EQ(second.result(), MCPApprovalDecision::allowOnce);
  EXPECT_EQ(model->approvalsService().mcpGrantedTables("s", "c"), (QSet<QString>{"a", "b"}));
  EXPECT_TRUE(model->approvalsService().mcpGrantedTables("s", "other").isEmpty());
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_TRUE(model->service<NotificationsStore>().all().isEmpty());

  // A decision made before anybody waits is not kept; a second decision does nothing.
  const auto more = ask({"c"});
  model->approvalsService().resolveMCPApproval(more.id, MCPApprovalDecision::allowOnce);
  const auto late = hold(more.id);
  settle();
  ASSERT_TRUE(late.isDone());
  EXPECT_FALSE(late.result());
  EXPECT_EQ(model->approvalsService().mcpGrantedTables("s", "c"), (QSet<QString>{"a", "b", "c"}));
  model->approvalsService().resolveMCPApproval(more.id, MCPApprovalDecision::alwaysAllow);
  EXPECT_FALSE(rule("c", "c"));

  // The hold passes: no decision, and the approval stays pending.
  const auto slow = ask({"d"});
  const auto waiting = hold(slow.id);
  clock->advance(44s);
  settle();
  EXPECT_FALSE(waiting.isDone());
  clock->advance(2s);
  settle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_FALSE(waiting.result());
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(slow.id));
}

TEST_F(MCPApprovals, AlwaysAllowSetsEachTableToAutoAndGrantsNothing) {
  const auto request = ask({"x", "y", "z"});
  const auto waiting = hold(request.id);
  model->approvalsService().resolveMCPApproval(request.id, MCPApprovalDecision::alwaysAllow);
  settle();
  EXPECT_EQ(waiting.result(), MCPApprovalDecision::alwaysAllow);
  for (const char* table : {"x", "y", "z"}) EXPECT_EQ(rule(table, "c"), ToolPermission::automatic) << table;
  EXPECT_TRUE(model->approvalsService().mcpTableGrants.isEmpty());
}

TEST_F(MCPApprovals, ApprovalsExpireAfterTenMinutes) {
  const auto request = ask({"a"});
  clock->advance(599900ms);
  EXPECT_FALSE(model->approvalsService().expireMCPApprovalIfNeeded(request.id));
  EXPECT_TRUE(model->approvalsService().openMCPApprovalPrompt(request.id));
  const auto waiting = hold(request.id);
  clock->advance(100ms);
  EXPECT_TRUE(model->approvalsService().expireMCPApprovalIfNeeded(request.id));
  settle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_FALSE(waiting.result());
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_TRUE(model->service<NotificationsStore>().all().isEmpty());
  EXPECT_FALSE(model->approvalsService().expireMCPApprovalIfNeeded(request.id));

  // Opened through its URL when expired: removed with its notification, nothing shown.
  const auto old = ask({"b"});
  model->approvalsService().mcpApprovalPrompt.set(std::nullopt);
  clock->advance(601s);
  model->approvalsService().handleApprovalURL(QUrl("wendrift://mcp-approval/" + old.id));
  EXPECT_FALSE(model->approvalsService().pendingMCPApprovals->contains(old.id));
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_TRUE(model->service<NotificationsStore>().all().isEmpty());

  // A valid one opens by its URL; a URL without an id, or of another host, does nothing.
  const auto fresh = ask({"c"});
  model->approvalsService().mcpApprovalPrompt.set(std::nullopt);
  for (const QString& url : {QString("wendrift://mcp-approval/"), QString("wendrift://mcp-approval"),
                             "wendrift://other/" + fresh.id, "https://mcp-approval/" + fresh.id}) {
    model->approvalsService().handleApprovalURL(QUrl(url));
    EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get()) << url.toStdString();
  }
  model->approvalsService().handleApprovalURL(QUrl("wendrift://mcp-approval/" + fresh.id + "/more"));
  ASSERT_TRUE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_EQ(model->approvalsService().mcpApprovalPrompt->value().id, fresh.id);
}

TEST_F(MCPApprovals, TheUserIsCalledForARequestAndTheAppComesForwardForItsLink) {
  QList<bool> calls;
  model->approvalsService().requestUserAttention = [&](bool activate) { calls.append(activate); };
  const auto request = ask({"a"});
  EXPECT_EQ(calls, QList<bool>{false});

  model->approvalsService().mcpApprovalPrompt.set(std::nullopt);
  EXPECT_TRUE(model->approvalsService().presentMCPApproval(request.id));
  ASSERT_TRUE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_EQ(model->approvalsService().mcpApprovalPrompt->value().id, request.id);
  EXPECT_EQ(calls, (QList<bool>{false, true}));

  // An unknown or expired approval's link neither opens anything nor calls anyone.
  model->approvalsService().mcpApprovalPrompt.set(std::nullopt);
  EXPECT_FALSE(model->approvalsService().presentMCPApproval(QStringLiteral("no-such-approval")));
  clock->advance(600s);
  EXPECT_FALSE(model->approvalsService().presentMCPApproval(request.id));
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_EQ(calls.size(), 2);
  model->approvalsService().requestUserAttention = nullptr;
}

}  // namespace
}  // namespace Wendrift
