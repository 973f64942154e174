#include "EngineFixture.h"

#include "WendriftAI/AITexts.h"
#include "WendriftAI/AssistantPrompt.h"

namespace WendriftAI::EngineTest {
namespace {

using namespace std::chrono_literals;

class ReplyLoop : public EngineTestBase {};

TEST_F(ReplyLoop, StreamedDeltasShowLiveAndTheFinalTextIsStoredOnceThenTitled) {
  const QString chat = startChat();
  QStringList live;
  QObject context;
  engine->liveReplyByChat.subscribe(&context, chat, [&] {
    if (const LiveReply* reply = engine->liveReplyByChat.find(chat)) live.append(reply->text);
  });
  ai->scripts.push_back({text("Hel"), text("lo"), reply("Hello!", {}, 42)});
  ai->scripts.push_back({reply("  A title that is much longer than thirty-two characters  ")});
  EXPECT_TRUE(engine->send(" hi there \n", "t"));
  run();

  EXPECT_EQ(live, (QStringList{"Hel", "Hello"}));
  EXPECT_EQ(texts(chat), (QStringList{"hi there", "Hello!"}));
  const QString replyID = messagesOf(chat).last().id;
  EXPECT_EQ(host.count("message:" + replyID), 1);
  EXPECT_EQ(host.count("replied:" + replyID), 1);
  EXPECT_FALSE(engine->liveReplyByChat.contains(chat));
  EXPECT_FALSE(engine->isStreaming(chat));
  EXPECT_EQ(engine->activeChat("t")->contextTokens, 42);

  ASSERT_EQ(ai->requests.size(), 2);
  const AIRequest& title = ai->requests[1];
  EXPECT_EQ(title.system, AssistantPrompt::titlePrompt());
  EXPECT_EQ(title.transcript.first().text, "First user message:\nhi there\n\nAssistant's reply:\nHello!");
  EXPECT_EQ(title.maxOutput, 512);  // the reply's cap
  ASSERT_TRUE(title.reasoning);
  EXPECT_EQ(title.reasoning->system, true);
  EXPECT_EQ(engine->activeChat("t")->title, "A title that is much longer than");
  EXPECT_FALSE(engine->titlingChats->contains(chat));
}

TEST_F(ReplyLoop, ElevenEmptyRepliesRetryWithBackoffThenFailOnce) {
  const QString chat = startChat();
  for (int i = 0; i < 11; ++i) ai->scripts.push_back({reply("")});
  engine->send("hi", "t");
  run();
  QList<double> waits;
  for (std::int64_t attempt = 2; attempt <= 11; ++attempt) {
    const std::optional<RetryStatus> status = engine->retryStatus(chat);
    ASSERT_TRUE(status) << attempt;
    EXPECT_EQ(status->attempt, attempt);
    EXPECT_EQ(status->maxAttempts, 11);
    EXPECT_EQ(status->reason, "Empty response");
    waits.append(advanceToNextTimer());
  }
  EXPECT_EQ(ai->requests.size(), 11);
  EXPECT_FALSE(engine->retryStatus(chat));
  EXPECT_EQ(waits.first(), 1.0);  // the low end of [1, 1.5]
  EXPECT_EQ(waits[5], 32.0);
  EXPECT_EQ(waits.last(), 64.0);
  const QList<ChatMessage> list = messagesOf(chat);
  ASSERT_EQ(list.size(), 2);
  EXPECT_TRUE(list.last().failed);
  EXPECT_EQ(list.last().text, Texts::aiText(Texts::kEmptyReply));
  EXPECT_EQ(host.count("failed:" + list.last().id), 1);
}

TEST_F(ReplyLoop, BackoffJitterStaysWithinHalfASecond) {
  randomValue = std::uint64_t(1) << 53;  // the top of the draw: exactly 1
  EXPECT_EQ(engine->emptyReplyRetryBackoff(1), 1.5);
  EXPECT_EQ(engine->emptyReplyRetryBackoff(0), 1.5);
  EXPECT_EQ(engine->emptyReplyRetryBackoff(6), 32.5);
  EXPECT_EQ(engine->emptyReplyRetryBackoff(7), 64.0);
  EXPECT_EQ(engine->emptyReplyRetryBackoff(11), 64.0);
}

struct FailureCase {
  const char* name;
  std::function<Step()> failure;
  bool repeated;
  QString left;  // the text of the item left in the chat
  bool failedMessage;
};

TEST_F(ReplyLoop, FailuresEndAsTheirTableSays) {
  const std::vector<FailureCase> cases = {
      {"503 asking 400 s", [] { return fail(AIError::status(503, std::nullopt, "busy", 400)); }, false,
       AIError::unknownFailureMessage(), true},
      {"404 with its message", [] { return fail(AIError::status(404, std::nullopt, "no such model", std::nullopt)); },
       true, AIError::unknownFailureMessage(), true},
      {"transport", [] { return fail(AIError::transport("Couldn’t reach the endpoint. Connection refused")); }, true,
       "Couldn’t reach the endpoint. Connection refused", true},
      {"refused", [] { return fail(AIError::of(AIError::Kind::refused)); }, false, Texts::aiText(Texts::kRefused), true},
      {"context limit", [] { return fail(AIError::status(400, std::nullopt, "Prompt is too long", std::nullopt)); },
       false, Texts::aiText(Texts::kContextLimit), false},
      {"not an AIError", [] { return fail(std::runtime_error("boom")); }, false, AIError::unknownFailureMessage(), true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString chat = startChat(QString::fromLatin1(c.name));
    ai->requests.clear();
    ai->scripts.clear();
    engine->emptyReplyRetryMaxAttempts = 2;
    ai->scripts.push_back({c.failure()});
    ai->scripts.push_back({c.failure()});
    engine->send("hi", QString::fromLatin1(c.name));
    run();
    while (advanceToNextTimer() > 0) {
    }
    EXPECT_EQ(ai->requests.size(), c.repeated ? 2 : 1);
    const ChatMessage last = messagesOf(chat).last();
    EXPECT_EQ(last.text, c.left);
    EXPECT_EQ(last.failed, c.failedMessage);
    EXPECT_EQ(host.count("failed:" + last.id), c.failedMessage ? 1 : 0);
    EXPECT_FALSE(engine->isStreaming(chat));
  }
}

TEST_F(ReplyLoop, RequestedWaitsAreJitteredAndCappedAtThreeHundredSeconds) {
  const QString chat = startChat();
  randomValue = std::uint64_t(1) << 52;  // one half
  ai->scripts.push_back({fail(AIError::status(429, std::nullopt, "", 30))});
  ai->scripts.push_back({fail(AIError::http("overloaded", 400))});
  ai->scripts.push_back({text("ok"), reply("ok")});
  engine->send("hi", "t");
  run();
  std::optional<RetryStatus> status = engine->retryStatus(chat);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->reason, "Rate limited");
  EXPECT_EQ(*status->retryAt, engine->activeChat("t")->updatedAt.addSecs(45));
  EXPECT_EQ(advanceToNextTimer(), 45.0);
  EXPECT_EQ(engine->retryStatus(chat)->reason, "Provider error");
  EXPECT_EQ(advanceToNextTimer(), 300.0);  // an http error is repeated after the cap
  EXPECT_FALSE(engine->retryStatus(chat));
  EXPECT_EQ(texts(chat), (QStringList{"hi", "ok"}));
}

TEST_F(ReplyLoop, APartialReplyOfADroppedStreamIsDeletedBeforeTheRepeat) {
  const QString chat = startChat();
  ai->scripts.push_back({text("a"), text("b"), text("c"), fail(AIError::transport("The connection dropped mid-response. x"))});
  ai->scripts.push_back({text("whole"), reply("whole")});
  engine->send("hi", "t");
  run();
  // Stored when the stream failed, deleted before the wait.
  const QStringList stored = host.log.filter("message:");
  ASSERT_EQ(stored.size(), 2);
  const QString partial = stored.last().mid(QStringLiteral("message:").size());
  EXPECT_EQ(host.count("deleteMessage:" + partial), 1);
  EXPECT_EQ(texts(chat), QStringList{"hi"});
  advanceToNextTimer();
  EXPECT_EQ(texts(chat), (QStringList{"hi", "whole"}));
}

TEST_F(ReplyLoop, AuthenticationFailuresRenewTwiceNoticeOrCountTheStreak) {
  const QString chat = startChat();
  host.renewedSecrets = {"secret-2", "secret-3"};
  for (int i = 0; i < 3; ++i) ai->scripts.push_back({fail(AIError::status(401, std::nullopt, "", std::nullopt))});
  engine->send("one", "t");
  run();
  while (advanceToNextTimer() > 0) {
  }
  EXPECT_EQ(host.count("replyConfig:"), 3);  // the reply's, then two renewals
  ASSERT_EQ(ai->requests.size(), 3);
  EXPECT_EQ(ai->requests[1].secret, "secret-2");
  EXPECT_EQ(ai->requests[2].secret, "secret-3");
  EXPECT_EQ(messagesOf(chat).last().text, AIError::unknownFailureMessage());

  for (int i = 0; i < 3; ++i) ai->scripts.push_back({fail(AIError::status(401, QString("auth_failed"), "", std::nullopt))});
  engine->send("two", "t");
  run();
  while (advanceToNextTimer() > 0) {
  }
  const ChatMessage notice = messagesOf(chat).last();
  EXPECT_EQ(notice.kind, ChatItemKind::system);
  EXPECT_TRUE(notice.transient);
  EXPECT_EQ(notice.text, "Your session expired.");
  EXPECT_EQ(host.count("message:" + notice.id), 0);

  ai->scripts.push_back({fail(AIError::status(401, QString("app_auth_failed"), "", std::nullopt))});
  engine->send("three", "t");
  run();
  EXPECT_EQ(messagesOf(chat).last().text, AIError::authFailureMessage(false));
  ai->scripts.push_back({fail(AIError::status(401, QString("app_auth_failed"), "", std::nullopt))});
  engine->send("four", "t");
  run();
  EXPECT_EQ(messagesOf(chat).last().text, AIError::authFailureMessage(true));
  EXPECT_EQ(engine->appAuthFailureStreak.get(), 2);
  ai->scripts.push_back({text("fine"), reply("fine")});
  engine->send("five", "t");
  run();
  EXPECT_EQ(engine->appAuthFailureStreak.get(), 0);
}

TEST_F(ReplyLoop, ToolCallsRunInOrderAndADirectiveClosesTheTurn) {
  const QString chat = startChat();
  host.tools = {ToolSpec{"run_query", "runs", "{}"}, ToolSpec{"list_tables", "lists", "{}"}};
  host.onTool = [&](const ToolCall& call, const QString& chatID) {
    if (call.name == "run_query") engine->setTurnEndDirective("Closing words.", chatID);
  };
  AgentReply calls{"", {{"c1", "run_query", "{\"sql\":1}"}, {"c2", "list_tables", ""}}, 7, QString("[r]"), false};
  ai->scripts.push_back({Step{Step::Kind::reply, {}, calls, nullptr}});
  engine->send("go", "t");
  run();
  ASSERT_EQ(ai->requests.size(), 2);  // no round after the directive; the second is the title
  EXPECT_EQ(ai->requests[0].system, "system with tools");
  EXPECT_EQ(ai->requests[1].system, AssistantPrompt::titlePrompt());
  QStringList runs = host.log.filter("runTool:");
  EXPECT_EQ(runs, (QStringList{"runTool:run_query", "runTool:list_tables"}));
  const QList<ChatMessage> list = messagesOf(chat);
  ASSERT_EQ(list.size(), 6);
  EXPECT_EQ(list[1].kind, ChatItemKind::toolCall);
  EXPECT_EQ(list[1].reasoningDetails, QString("[r]"));
  EXPECT_EQ(list[2].kind, ChatItemKind::toolCall);
  EXPECT_FALSE(list[2].reasoningDetails);
  EXPECT_EQ(list[3].text, "result of run_query");
  EXPECT_EQ(list[4].text, "result of list_tables");
  EXPECT_EQ(list[5].text, "Closing words.");
  EXPECT_FALSE(engine->turnEndDirectiveByChat.contains(chat));
  EXPECT_EQ(host.count("replied:" + list[5].id), 1);
}

TEST_F(ReplyLoop, ToolRoundsGoOnUntilAReplyWithoutCallsAndEncodeOnce) {
  const QString chat = startChat();
  host.tools = {ToolSpec{"t", "", "{}"}};
  for (int i = 0; i < 4; ++i) {
    ai->scripts.push_back({reply("", {{QString("c%1").arg(i), "t", "{}"}}, i + 1)});
  }
  ai->scripts.push_back({text("done"), reply("done")});
  engine->send("go", "t");
  run();
  ASSERT_EQ(ai->requests.size(), 6);  // five rounds and the title
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ai->requests[i].transcript.size(), 1 + 2 * i);
  EXPECT_EQ(ai->requests[0].cache, ai->requests[4].cache);
  EXPECT_EQ(engine->activeChat("t")->contextTokens, 4);  // the last usage reported
}

}  // namespace
}  // namespace WendriftAI::EngineTest
