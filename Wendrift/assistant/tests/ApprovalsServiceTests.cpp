#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "notifications/NotificationsStore.h"
#include "assistant/ApprovalsService.h"
#include "store/PersistChange.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// The connection ids of the permission writes the service handed over, and how many others.
struct RecordedChanges final : ChangePersisting {
  void persistChange(const PersistChange& change) override {
    const PersistChangeValue& value = change;
    if (const auto* permissions = std::get_if<Persist::Permissions>(&value))
      permissionNames.append(permissions->name);
    else
      ++others;
  }
  QStringList permissionNames;
  int others = 0;
};

// The service alone, over its own observables, a manual clock and executor, and a chat hook
// that knows one chat.
class ApprovalsServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    service.reset();
    clock->advance(1h);
    executor.runUntilIdle();
  }

  WendriftKit::Task<ApprovalDecision> request(const QString& chat, const QString& call) {
    return service->requestApproval("SELECT * FROM a", {"b", "a"}, "conn", chat, call);
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  std::unique_ptr<WendriftKit::ManualClock> clock = std::make_unique<WendriftKit::ManualClock>();
  WendriftKit::Observable<QHash<QString, ConnectionPermissions>> permissions;
  NotificationsStore notifications;
  WendriftKit::Observable<int> port{4747};
  RecordedChanges persisted;
  std::unique_ptr<ApprovalsService> service = std::make_unique<ApprovalsService>(
      permissions, notifications, port, *clock, persisted, [](const QString& chatID) -> std::optional<QString> {
        if (chatID == "chat") return QStringLiteral("tab-1");
        return std::nullopt;
      });
};

TEST_F(ApprovalsServiceTest, AChatsWaitEndsOnceWithTheFirstAnswer) {
  const auto waiting = request("chat", "call-1");
  executor.runUntilIdle();
  EXPECT_FALSE(waiting.isDone());
  ASSERT_EQ(notifications.count(), 1);
  EXPECT_EQ(notifications.all().first().tabID, std::optional<QString>("tab-1"));

  service->resolveApproval("chat", "call-1", ApprovalDecision::alwaysAllow);
  service->resolveApproval("chat", "call-1", ApprovalDecision::deny);
  service->cancelApprovalNow("chat");
  executor.runUntilIdle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(waiting.result(), ApprovalDecision::alwaysAllow);
  // One write of the connection's permissions per table set to auto, nothing else.
  EXPECT_EQ(persisted.permissionNames, (QStringList{"conn", "conn"}));
  EXPECT_EQ(persisted.others, 0);
  EXPECT_EQ(permissions->value("conn").tables.value("a").level, ToolPermission::automatic);
  EXPECT_EQ(permissions->value("conn").tables.value("b").level, ToolPermission::automatic);
  EXPECT_TRUE((notifications.count() == 0));

  // A chat the hook does not know gets a notice without a tab; a withdrawal from any thread
  // lands on a later turn of the main thread's event loop.
  const auto unknown = request("ghost", "call-2");
  ASSERT_EQ(notifications.count(), 1);
  EXPECT_FALSE(notifications.all().first().tabID);
  service->cancelApproval("ghost");
  EXPECT_TRUE(service->isAwaitingUser("ghost"));
  QCoreApplication::processEvents();
  executor.runUntilIdle();
  EXPECT_FALSE(service->isAwaitingUser("ghost"));
  ASSERT_TRUE(unknown.isDone());
  EXPECT_EQ(unknown.result(), ApprovalDecision::deny);
  EXPECT_TRUE((notifications.count() == 0));
}

// Models number their calls afresh in every chat: a decision names the chat as well as the call.
TEST_F(ApprovalsServiceTest, TwoChatsWaitingOnTheSameCallIdAreApartFromEachOther) {
  const auto first = request("chat", "call_0");
  const auto second = request("other", "call_0");
  executor.runUntilIdle();
  EXPECT_EQ(notifications.count(), 2);
  EXPECT_FALSE(service->pendingApproval("chat", "call_1"));
  service->resolveApproval("other", "call_0", ApprovalDecision::allow);
  executor.runUntilIdle();
  ASSERT_TRUE(second.isDone());
  EXPECT_EQ(second.result(), ApprovalDecision::allow);
  EXPECT_FALSE(first.isDone());
  ASSERT_TRUE(service->pendingApproval("chat", "call_0"));
  ASSERT_EQ(notifications.count(), 1);
  EXPECT_EQ(notifications.all().first().ref, "chat/call_0");
  service->resolveApproval("chat", "call_0", ApprovalDecision::deny);
  executor.runUntilIdle();
  EXPECT_EQ(first.result(), ApprovalDecision::deny);
  EXPECT_EQ(notifications.count(), 0);
}

TEST_F(ApprovalsServiceTest, CancellingAWaitWithdrawsOnlyItsOwnApproval) {
  const auto waiting = request("chat", "call-1");
  executor.runUntilIdle();
  waiting.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(waiting.result(), ApprovalDecision::deny);
  EXPECT_FALSE(service->isAwaitingUser("chat"));
  EXPECT_TRUE((notifications.count() == 0));
  EXPECT_TRUE(persisted.permissionNames.isEmpty());

  // The withdrawal runs after the cancellation; a newer approval of the chat parked meanwhile stays.
  const auto older = request("chat", "call-2");
  executor.runUntilIdle();
  older.cancel();
  const auto newer = request("chat", "call-3");
  executor.runUntilIdle();
  EXPECT_EQ(older.result(), ApprovalDecision::deny);
  EXPECT_FALSE(newer.isDone());
  ASSERT_TRUE(service->pendingApproval("chat", "call-3"));
  ASSERT_EQ(notifications.count(), 1);
  EXPECT_EQ(notifications.all().first().ref, "chat/call-3");
  service->resolveApproval("chat", "call-3", ApprovalDecision::allow);
  executor.runUntilIdle();
  EXPECT_EQ(newer.result(), ApprovalDecision::allow);
}

TEST_F(ApprovalsServiceTest, AnAgentsWaitEndsOnceByDecisionSupersessionOrExpiry) {
  port.set(5123);
  const auto asked = service->requestMCPApproval("select 1", {"a"}, "c", "s");
  EXPECT_TRUE(asked.reply.contains("http://127.0.0.1:5123/approve/" + asked.id));
  const auto first = service->awaitMCPApproval(asked.id, 45s);
  const auto second = service->awaitMCPApproval(asked.id, 45s);
  executor.runUntilIdle();
  ASSERT_TRUE(first.isDone());
  EXPECT_FALSE(first.result());
  service->resolveMCPApproval(asked.id, MCPApprovalDecision::allowOnce);
  service->resumeMCPApprovalWaiter(asked.id, MCPApprovalDecision::deny);
  executor.runUntilIdle();
  ASSERT_TRUE(second.isDone());
  EXPECT_EQ(second.result(), MCPApprovalDecision::allowOnce);
  // Allowed once: the listed tables, for that session on that connection, for any later run.
  EXPECT_EQ(service->mcpGrantedTables("s", "c"), QSet<QString>{"a"});
  EXPECT_TRUE(service->mcpGrantedTables("other", "c").isEmpty());
  EXPECT_TRUE(service->mcpGrantedTables("s", "other").isEmpty());
  EXPECT_TRUE(persisted.permissionNames.isEmpty());

  // Expired before its hold: the wait ends without a decision, and prompt and notice go.
  const auto old = service->requestMCPApproval("select 2", {"b"}, "c", "s");
  const auto waiting = service->awaitMCPApproval(old.id, 1h);
  clock->advance(599s);
  executor.runUntilIdle();
  EXPECT_FALSE(service->expireMCPApprovalIfNeeded(old.id));
  clock->advance(1s);
  executor.runUntilIdle();
  EXPECT_FALSE(waiting.isDone());
  EXPECT_TRUE(service->expireMCPApprovalIfNeeded(old.id));
  executor.runUntilIdle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_FALSE(waiting.result());
  EXPECT_FALSE(service->pendingMCPApprovals->contains(old.id));
  EXPECT_FALSE(service->mcpApprovalPrompt.get());
  EXPECT_TRUE((notifications.count() == 0));
}

TEST_F(ApprovalsServiceTest, AHoldOutlivingTheServiceEndsQuietly) {
  const auto asked = service->requestMCPApproval("select 1", {"a"}, "c", "s");
  const auto waiting = service->awaitMCPApproval(asked.id, 45s);
  executor.runUntilIdle();
  service.reset();
  clock->advance(46s);
  executor.runUntilIdle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_FALSE(waiting.result());
}

}  // namespace
}  // namespace Wendrift
