#include "EngineFixture.h"

namespace WendriftAI::EngineTest {

namespace {

WendriftKit::Task<void> play(QList<Step> steps, WendriftKit::AsyncStream<AgentStreamEvent>::Producer producer,
                             ScriptedAI* ai) {
  try {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Kind::text:
          producer.yield(AgentStreamEvent::textEvent(step.text));
          break;
        case Step::Kind::reply:
          producer.yield(AgentStreamEvent::replyEvent(step.reply));
          break;
        case Step::Kind::fail:
          std::rethrow_exception(step.error);
        case Step::Kind::hold: {
          WendriftKit::Continuation<void> gate;
          ai->holds.push_back(gate);
          co_await std::move(gate);
          break;
        }
      }
    }
  } catch (const WendriftKit::CancellationError&) {
    ++ai->cancelledStreams;
    throw;
  }
}

}  // namespace

WendriftKit::AsyncStream<AgentStreamEvent> ScriptedAI::stream(AIRequest request) {
  requests.append(request);
  QList<Step> steps;
  if (!scripts.empty()) {
    steps = scripts.front();
    scripts.pop_front();
  }
  return WendriftKit::AsyncStream<AgentStreamEvent>::produce(
      [this, steps](WendriftKit::AsyncStream<AgentStreamEvent>::Producer producer) { return play(steps, producer, this); });
}

WendriftKit::Task<std::optional<ChatReplyConfig>> FakeHost::replyConfig(Chat chat) {
  log.append("replyConfig:" + chat.id);
  std::optional<ChatReplyConfig> answer = config;
  if (answer && !renewedSecrets.isEmpty() && count("replyConfig:") > 1) answer->secret = renewedSecrets.takeFirst();
  if (!holdConfig) co_return answer;
  WendriftKit::Continuation<std::optional<ChatReplyConfig>> pending;
  pendingConfigs.push_back(pending);
  co_return co_await std::move(pending);
}

WendriftKit::Task<QString> FakeHost::runTool(ToolCall call, QString, QString chatID) {
  log.append("runTool:" + call.name);
  if (onTool) onTool(call, chatID);
  if (!holdTools) co_return "result of " + call.name;
  WendriftKit::Continuation<QString> pending;
  pendingTools.push_back(pending);
  co_return co_await std::move(pending);
}

int FakeHost::count(const QString& prefix) const {
  int n = 0;
  for (const QString& line : log) n += line.startsWith(prefix) ? 1 : 0;
  return n;
}

EngineTestBase::EngineTestBase() {
  engine = std::make_unique<ChatEngine>(ai, clock, [this](std::uint64_t highest) { return std::min(randomValue, highest); });
  engine->setHost(&host);
}

EngineTestBase::~EngineTestBase() {
  engine->stopAll();
  for (auto& pending : host.pendingConfigs) pending.resume(std::nullopt);
  for (auto& pending : host.pendingTools) pending.resume(QString());
  run();
  engine.reset();
  run();
}

double EngineTestBase::advanceToNextTimer() {
  const std::optional<WendriftKit::Clock::Duration> next = clock.nextDeadline();
  if (!next) return 0;
  const auto step = *next - clock.now();
  advance(step);
  return std::chrono::duration<double>(step).count();
}

QString EngineTestBase::startChat(const QString& tabID) {
  const Chat chat = engine->newChat(tabID);
  engine->didLoadMessages({}, chat.id);
  host.log.clear();
  return chat.id;
}

QStringList EngineTestBase::texts(const QString& chatID) const {
  QStringList result;
  for (const ChatMessage& message : messagesOf(chatID)) result.append(message.text);
  return result;
}

}  // namespace WendriftAI::EngineTest
