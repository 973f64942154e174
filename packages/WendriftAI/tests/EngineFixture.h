#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Executor.h>

#include "WendriftAI/AIServicing.h"
#include "WendriftAI/ChatEngine.h"

namespace WendriftAI::EngineTest {

// One step of a scripted model response.
struct Step {
  enum class Kind { text, reply, fail, hold };
  Kind kind = Kind::text;
  QString text;
  AgentReply reply;
  std::exception_ptr error;
};
inline Step text(QString delta) { return {Step::Kind::text, std::move(delta), {}, nullptr}; }
inline Step reply(QString text, QList<ToolCall> calls = {}, std::optional<std::int64_t> usage = {}, bool truncated = false) {
  return {Step::Kind::reply, {}, AgentReply{std::move(text), std::move(calls), usage, std::nullopt, truncated}, nullptr};
}
template <class E>
Step fail(E error) {
  return {Step::Kind::fail, {}, {}, std::make_exception_ptr(std::move(error))};
}
// Waits until the test lets the response go on (`ScriptedAI::releaseHold`), or is cancelled.
inline Step hold() { return {Step::Kind::hold, {}, {}, nullptr}; }

// A model service that answers each request with the next script, and records the requests.
class ScriptedAI final : public AIServicing {
 public:
  std::deque<QList<Step>> scripts;
  QList<AIRequest> requests;
  std::deque<WendriftKit::Continuation<void>> holds;
  // Streams that ended because their reader went away.
  int cancelledStreams = 0;

  WendriftKit::Task<AgentReply> reply(AIRequest) override { co_return AgentReply{}; }
  WendriftKit::AsyncStream<AgentStreamEvent> stream(AIRequest request) override;
  void releaseHold() {
    ASSERT_FALSE(holds.empty());
    WendriftKit::Continuation<void> next = holds.front();
    holds.pop_front();
    next.resume();
  }
};

// A host that logs each call and answers from its settings.
class FakeHost final : public ChatEngineHost {
 public:
  QStringList log;
  std::optional<ModelRef> model;
  std::optional<ChatReplyConfig> config = ChatReplyConfig{ProviderKind::openai, "http://model.test/v1", "secret-1",
                                                          "gpt-test", std::nullopt, 512};
  // Later configurations (renewals) get these secrets in turn.
  QStringList renewedSecrets;
  bool holdConfig = false;
  std::deque<WendriftKit::Continuation<std::optional<ChatReplyConfig>>> pendingConfigs;
  QList<ToolSpec> tools;
  bool holdTools = false;
  std::deque<WendriftKit::Continuation<QString>> pendingTools;
  std::function<void(const ToolCall&, const QString& chatID)> onTool;
  QSet<QString> awaitingUser;

  std::optional<ModelRef> defaultModel() const override { return model; }
  WendriftKit::Task<std::optional<ChatReplyConfig>> replyConfig(Chat chat) override;
  QString modelUnavailableMessage() const override { return QStringLiteral("No model right now."); }
  QList<ToolSpec> toolSpecs(const QString&) const override { return tools; }
  WendriftKit::Task<QString> runTool(ToolCall call, QString tabID, QString chatID) override;
  bool isAwaitingUser(const QString& chatID) const override { return awaitingUser.contains(chatID); }
  QString systemPrompt(bool toolsOffered, const std::optional<QString>&) const override {
    return toolsOffered ? QStringLiteral("system with tools") : QStringLiteral("system");
  }
  void chatDidChange(const QString& id) override { log.append("chat:" + id); }
  void activeChatDidChange(const QString& tab) override { log.append("active:" + tab); }
  void messageDidChange(const QString& id, const QString&) override { log.append("message:" + id); }
  void chatDeleted(const QString& id) override { log.append("deleteChat:" + id); }
  void messageDeleted(const QString& id) override { log.append("deleteMessage:" + id); }
  void messagesCleared(const QString& chatID) override { log.append("clear:" + chatID); }
  void notifyAssistantReplied(const QString&, const QString& messageID, const QString&, const QString&) override {
    log.append("replied:" + messageID);
  }
  void notifyAssistantFailed(const QString&, const QString& messageID, const QString&, const QString&) override {
    log.append("failed:" + messageID);
  }
  int count(const QString& prefix) const;
};

// An engine over the scripted service and the fake host, on a manual executor and clock; the
// uniform source gives `randomValue` (the low end by default).
class EngineTestBase : public ::testing::Test {
 protected:
  EngineTestBase();
  ~EngineTestBase() override;

  void run() { executor.runUntilIdle(); }
  void advance(std::chrono::nanoseconds step) {
    clock.advance(step);
    executor.runUntilIdle();
  }
  // Advances to the next timer, if any; the seconds it moved.
  double advanceToNextTimer();
  // A chat of tab "t" with loaded messages, made through the engine.
  QString startChat(const QString& tabID = QStringLiteral("t"));
  QList<ChatMessage> messagesOf(const QString& chatID) const { return engine->messages(chatID); }
  QStringList texts(const QString& chatID) const;

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  std::uint64_t randomValue = 0;
  std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();
  FakeHost host;
  std::unique_ptr<ChatEngine> engine;
};

}  // namespace WendriftAI::EngineTest
