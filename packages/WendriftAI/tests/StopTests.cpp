#include "EngineFixture.h"

namespace WendriftAI::EngineTest {
namespace {

class Stopping : public EngineTestBase {
 protected:
  // Nothing of the chat changes and nothing reaches the host after `mark`.
  void expectQuietAfter(qsizetype mark, const QString& chat, qsizetype messages) {
    EXPECT_EQ(host.log.mid(mark).filter("message:"), QStringList());
    EXPECT_EQ(host.log.mid(mark).filter("replied:"), QStringList());
    EXPECT_EQ(host.log.mid(mark).filter("failed:"), QStringList());
    EXPECT_EQ(messagesOf(chat).size(), messages);
    EXPECT_FALSE(engine->preparingChats->contains(chat));
    EXPECT_FALSE(engine->isStreaming(chat));
    EXPECT_FALSE(engine->chatTasks.contains(chat) && !engine->chatTasks.value(chat).isDone());
  }
};

// Each way of ending a preparation: when the configuration comes, nothing starts.
TEST_F(Stopping, EndingAReplyInPreparationStartsNothingWhenTheConfigurationComes) {
  const std::vector<std::pair<const char*, std::function<void(const QString&)>>> cases = {
      {"stop", [&](const QString& chat) { auto task = engine->stop(chat); }},
      {"reset", [&](const QString& chat) { engine->resetChat(chat); }},
      {"tab closed", [&](const QString&) { engine->stopStreams("t"); }},
      {"shutdown", [&](const QString&) { engine->stopAll(); }},
      {"delete", [&](const QString& chat) { engine->deleteChat(chat); }},
  };
  for (const auto& [name, end] : cases) {
    SCOPED_TRACE(name);
    const QString chat = startChat();
    host.holdConfig = true;
    ASSERT_TRUE(engine->send("hi", "t"));
    run();
    ASSERT_TRUE(engine->preparingChats->contains(chat));
    end(chat);
    const qsizetype mark = host.log.size();
    const qsizetype kept = messagesOf(chat).size();
    host.pendingConfigs.front().resume(host.config);
    host.pendingConfigs.pop_front();
    run();
    EXPECT_EQ(ai->requests.size(), 0);
    expectQuietAfter(mark, chat, kept);
    engine->deleteChat(chat);
    host.holdConfig = false;
  }
}

TEST_F(Stopping, StopDuringTheStreamKeepsTheTextAsAStoppedReply) {
  const QString chat = startChat();
  ai->scripts.push_back({text("partial"), hold(), reply("never")});
  engine->send("hi", "t");
  run();
  ASSERT_TRUE(engine->isStreaming(chat));
  WendriftKit::Task<void> stopping = engine->stop(chat);
  EXPECT_TRUE(engine->isStopping(chat));
  run();
  ASSERT_TRUE(stopping.isDone());
  EXPECT_EQ(ai->cancelledStreams, 1);  // the model's connection is closed
  EXPECT_FALSE(engine->isStopping(chat));
  EXPECT_FALSE(engine->isStreaming(chat));
  const ChatMessage last = messagesOf(chat).last();
  EXPECT_EQ(last.text, "partial");
  EXPECT_TRUE(last.stopped);
  EXPECT_EQ(host.count("replied:"), 0);
}

TEST_F(Stopping, StopDuringAToolDropsItsResultAndRunsNoOtherCall) {
  const QString chat = startChat();
  host.tools = {ToolSpec{"a", "", "{}"}};
  host.holdTools = true;
  ai->scripts.push_back({reply("", {{"c1", "a", "{}"}, {"c2", "a", "{}"}})});
  engine->send("hi", "t");
  run();
  ASSERT_EQ(host.pendingTools.size(), 1u);
  WendriftKit::Task<void> stopping = engine->stop(chat);
  run();
  host.pendingTools.front().resume("late");
  host.pendingTools.pop_front();
  run();
  EXPECT_TRUE(stopping.isDone());
  EXPECT_EQ(host.count("runTool:"), 1);
  EXPECT_EQ(messagesOf(chat).last().kind, ChatItemKind::toolCall);
  EXPECT_EQ(ai->requests.size(), 1);
}

TEST_F(Stopping, StopDuringTheRetrySleepEndsAtOnceAndClearsTheStatus) {
  const QString chat = startChat();
  ai->scripts.push_back({reply("")});
  engine->send("hi", "t");
  run();
  ASSERT_TRUE(engine->retryStatus(chat));
  WendriftKit::Task<void> stopping = engine->stop(chat);
  run();
  EXPECT_TRUE(stopping.isDone());
  EXPECT_FALSE(engine->retryStatus(chat));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_EQ(texts(chat), QStringList{"hi"});
}

TEST_F(Stopping, AStopWaitingForAPermitTakesNoneAndTheQueueMovesOn) {
  engine->chatConcurrency = std::make_unique<ConcurrencyLimiter>(1);
  const QString first = startChat("a");
  const QString second = startChat("b");
  ai->scripts.push_back({hold(), reply("one")});
  ai->scripts.push_back({reply("two")});
  engine->send("hi", "a");
  engine->send("hi", "b");
  run();
  EXPECT_TRUE(engine->isQueued(second));
  WendriftKit::Task<void> stopping = engine->stop(second);
  run();
  EXPECT_TRUE(stopping.isDone());
  EXPECT_FALSE(engine->isQueued(second));
  EXPECT_EQ(engine->chatConcurrency->waiterCount(), 0u);
  ai->releaseHold();
  run();
  EXPECT_EQ(engine->chatConcurrency->inUse(), 0);
  EXPECT_EQ(texts(first).last(), "one");
}

TEST_F(Stopping, ADeletedChatsStreamFailureLeavesNothingBehind) {
  const QString chat = startChat();
  ai->scripts.push_back({text("abc"), hold(), fail(AIError::transport("dropped"))});
  engine->send("hi", "t");
  run();
  // A reset superseded the run while the stream was still open; its failure comes afterwards.
  engine->runGenerations.advance(chat);
  const qsizetype mark = host.log.size();
  ai->releaseHold();
  run();
  EXPECT_EQ(texts(chat), QStringList{"hi"});
  EXPECT_EQ(host.log.mid(mark), QStringList());
}

TEST_F(Stopping, AHandOverCancelsTheTaskItReplaces) {
  const QString chat = startChat();
  host.tools = {ToolSpec{"a", "", "{}"}};
  host.holdTools = true;
  ai->scripts.push_back({reply("", {{"c1", "a", "{}"}})});
  engine->send("hi", "t");
  run();
  const WendriftKit::AnyTask first = engine->chatTasks.value(chat);
  // A second start of the same chat (a notice's button, say) hands a newer reply over.
  ai->scripts.push_back({text("newer"), reply("newer")});
  engine->startReply(chat);
  run();
  EXPECT_TRUE(first.isCancelled());
  host.pendingTools.front().resume("late");
  host.pendingTools.pop_front();
  run();
  EXPECT_TRUE(first.isDone());
  EXPECT_EQ(ai->requests.size(), 3);  // the first turn made no next-round request (the third is the title)
  EXPECT_EQ(texts(chat).last(), "newer");
}

TEST_F(Stopping, ShutdownStopsAndAwaitsEveryStream) {
  const QString a = startChat("a");
  const QString b = startChat("b");
  ai->scripts.push_back({hold()});
  ai->scripts.push_back({hold()});
  engine->send("x", "a");
  engine->send("y", "b");
  run();
  engine->stopAll();
  WendriftKit::Task<void> waiting = engine->awaitAll();
  run();
  EXPECT_TRUE(waiting.isDone());
  EXPECT_EQ(ai->cancelledStreams, 2);
  EXPECT_TRUE(engine->chatTasks.isEmpty() || engine->chatTasks.value(a).isDone());
  EXPECT_FALSE(engine->isStreaming(b));
}

TEST_F(Stopping, ATabSwitchInterruptsAReplyUnlessTheChatWaitsForTheUser) {
  const QString chat = startChat();
  ai->scripts.push_back({hold()});
  engine->send("hi", "t");
  run();
  host.awaitingUser.insert(chat);
  const Chat other = engine->newChat("t");
  EXPECT_TRUE(engine->isStreaming(chat));
  host.awaitingUser.clear();
  engine->setActiveChat(chat);
  engine->setActiveChat(other.id);
  run();
  EXPECT_TRUE(engine->isInterrupted(chat));
  EXPECT_FALSE(engine->isStreaming(chat));
  EXPECT_EQ(host.count("replied:"), 0);
}

}  // namespace
}  // namespace WendriftAI::EngineTest
