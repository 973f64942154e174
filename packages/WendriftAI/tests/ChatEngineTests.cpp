#include <QTimeZone>

#include "EngineFixture.h"

#include "WendriftAI/AITexts.h"

namespace WendriftAI::EngineTest {
namespace {

Chat chat(const QString& id, const QString& tabID, int updated) {
  Chat c;
  c.id = id;
  c.tabID = tabID;
  c.title = Chat::defaultTitle();
  c.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000 + updated, QTimeZone::utc());
  return c;
}

ChatMessage message(const QString& id, ChatRole role, ChatItemKind kind, const QString& text = {}) {
  ChatMessage m;
  m.id = id;
  m.chatID = "c";
  m.role = role;
  m.kind = kind;
  m.text = text;
  return m;
}

class ChatList : public EngineTestBase {};

TEST_F(ChatList, LaunchLoadMarksOnlyChatsWithStoredMessagesPending) {
  engine->load({chat("A", "t", 1), chat("B", "t", 2)}, {{"A", 3}, {"B", 0}});
  EXPECT_TRUE(engine->isContentPending("A"));
  EXPECT_FALSE(engine->isContentPending("B"));
  EXPECT_EQ(engine->messageCount("A"), 3);
  EXPECT_TRUE(engine->messagesByChat->isEmpty());
  engine->didLoadMessages({message("m1", ChatRole::user, ChatItemKind::text), message("m2", ChatRole::user, ChatItemKind::text)},
                          "A");
  EXPECT_FALSE(engine->isContentPending("A"));
  EXPECT_EQ(engine->messageCount("A"), 2);
}

TEST_F(ChatList, ActiveChatFallsBackToTheTabsMostRecentChat) {
  engine->load({chat("old", "t", 1), chat("new", "t", 5), chat("same", "t", 5), chat("elsewhere", "u", 9)}, {});
  EXPECT_EQ(engine->activeChat("t")->id, "new");  // equal times keep the list order
  EXPECT_FALSE(engine->activeChat("empty tab"));
  engine->restoreActiveChats({{"t", "old"}, {"u", "deleted"}, {"v", "elsewhere"}});
  EXPECT_EQ(engine->activeChatByTab.get(), (QHash<QString, QString>{{"t", "old"}, {"v", "elsewhere"}}));
  EXPECT_EQ(engine->activeChat("v")->id, "elsewhere");  // the chat's own tab is not compared
  engine->chats.set({chat("new", "t", 5)});
  EXPECT_EQ(engine->activeChat("t")->id, "new");  // the named chat is gone: the mapping stays
  EXPECT_EQ(engine->activeChatByTab->value("t"), "old");
}

TEST_F(ChatList, NewChatsTakeThePendingChoicesOrTheDefaultModel) {
  host.model = ModelRef{"p", "default"};
  engine->selectModel(ModelRef{"p", "picked"}, "t");
  engine->selectReasoning(ChatReasoning{}, "t");
  EXPECT_EQ(host.log, QStringList());  // no chat yet: only remembered
  randomValue = 5;
  const Chat first = engine->newChat("t");
  EXPECT_EQ(first.modelID, ModelRef({"p", "picked"}).encoded());
  EXPECT_FALSE(first.reasoning);
  EXPECT_EQ(first.icon, QString::fromUtf8("\u26A1\uFE0F"));
  EXPECT_EQ(first.title, "New chat");
  EXPECT_EQ(host.log, (QStringList{"chat:" + first.id, "active:t"}));
  const Chat second = engine->newChat("t");
  EXPECT_EQ(second.modelID, ModelRef({"p", "default"}).encoded());
  EXPECT_TRUE(engine->pendingChatModelByTab->isEmpty());
}

TEST_F(ChatList, DeletingAndResettingTellTheHostAndMoveTheActiveChat) {
  const Chat a = engine->newChat("t");
  clock.advance(std::chrono::seconds(1));
  const Chat b = engine->newChat("t");
  clock.advance(std::chrono::seconds(1));
  const Chat c = engine->newChat("t");
  host.log.clear();
  engine->deleteChat(c.id);
  EXPECT_EQ(engine->activeChatByTab->value("t"), b.id);
  EXPECT_EQ(host.log, QStringList{"deleteChat:" + c.id});

  host.log.clear();
  engine->setTitle("Named", a.id);
  engine->resetChat(a.id);
  const Chat reset = *engine->activeChat("t") == a ? a : engine->chats->at(0);
  EXPECT_EQ(engine->chats->at(0).title, "New chat");
  EXPECT_EQ(engine->chats->at(0).icon, a.icon);
  EXPECT_EQ(engine->messageCount(a.id), 0);
  EXPECT_EQ(host.log, (QStringList{"chat:" + a.id, "clear:" + a.id, "chat:" + a.id}));
  (void)reset;

  host.log.clear();
  engine->deleteChats("t");
  EXPECT_EQ(host.log.size(), 2);
  EXPECT_TRUE(engine->chatsForTab("t").isEmpty());
  EXPECT_FALSE(engine->activeChatByTab->contains("t"));
}

TEST_F(ChatList, ResetAndDeleteEndAPendingRead) {
  engine->load({chat("A", "t", 1), chat("B", "t", 2)}, {{"A", 3}, {"B", 4}});
  engine->resetChat("A");
  engine->deleteChat("B");
  EXPECT_FALSE(engine->isContentPending("A"));
  EXPECT_FALSE(engine->isContentPending("B"));
  EXPECT_EQ(engine->messageCount("A"), 0);
}

TEST_F(ChatList, TitlesAreTrimmedAndCutToThirtyTwoCharacters) {
  const Chat made = engine->newChat("t");
  QString emoji;
  for (int i = 0; i < 33; ++i) emoji += QString::fromUtf8("\U0001F469\u200D\U0001F4BB");
  const std::vector<std::pair<QString, QString>> cases = {
      {"\n  A short one \n", "A short one"},
      {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
      {emoji, emoji.left(emoji.size() / 33 * 32)},
      {"   ", emoji.left(emoji.size() / 33 * 32)},  // ignored
  };
  engine->setTitle(cases[0].first, made.id);
  for (const auto& [given, expected] : cases) {
    engine->setTitle(given, made.id);
    EXPECT_EQ(engine->chats->at(0).title, expected);
  }
  EXPECT_FALSE(engine->applyAutoTitle("Auto", made.id));
}

TEST_F(ChatList, ToolResultsByCallIDKeepTheEarlierAndRebuildOnAppend) {
  const Chat made = engine->newChat("t");
  ChatMessage first = message("r1", ChatRole::tool, ChatItemKind::toolResult, "first");
  first.toolCallID = "c1";
  ChatMessage second = first;
  second.id = "r2";
  second.text = "second";
  ChatMessage loose = message("r3", ChatRole::tool, ChatItemKind::toolResult, "no id");
  engine->didLoadMessages({first, second, loose}, made.id);
  EXPECT_EQ(engine->toolResultsByCallID(made.id).value("c1").text, "first");
  EXPECT_EQ(engine->toolResultsByCallID(made.id).size(), 1);
  ChatMessage other = first;
  other.id = "r4";
  other.toolCallID = "c2";
  engine->messagesByChat.modify([&](auto& all) { all[made.id].append(other); });
  EXPECT_EQ(engine->toolResultsByCallID(made.id).size(), 2);
}

TEST_F(ChatList, SendTakesTextOnlyWhenTheChatCanReplyNow) {
  engine->load({chat("A", "t", 1)}, {{"A", 2}});
  EXPECT_FALSE(engine->send("   \n", "t"));
  EXPECT_FALSE(engine->send("hi", "t"));  // its messages are still in the store
  engine->didLoadMessages({}, "A");
  host.holdConfig = true;
  EXPECT_TRUE(engine->send("hi", "t"));
  EXPECT_FALSE(engine->send("again", "t"));  // preparing
  EXPECT_EQ(texts("A"), QStringList{"hi"});
}

TEST_F(ChatList, NoUsableModelLeavesOneFailedMessageAndNoTask) {
  const QString made = startChat();
  host.config.reset();
  engine->send("hi", "t");
  run();
  const ChatMessage last = messagesOf(made).last();
  EXPECT_TRUE(last.failed);
  EXPECT_EQ(last.text, "No model right now.");
  EXPECT_EQ(host.count("message:" + last.id), 1);
  EXPECT_EQ(host.count("failed:"), 0);
  EXPECT_FALSE(engine->chatTasks.contains(made));
  // The next send takes the failed message away first.
  host.config = ChatReplyConfig{ProviderKind::openai, "http://x", "s", "gpt", std::nullopt, std::nullopt};
  host.holdConfig = true;
  engine->send("again", "t");
  EXPECT_EQ(texts(made), (QStringList{"hi", "again"}));
  EXPECT_EQ(host.count("deleteMessage:" + last.id), 1);
}

TEST_F(ChatList, RetryCutsAfterTheLastToolResultAndNoticesResolve) {
  const QString made = startChat();
  ChatMessage call = message("call", ChatRole::assistant, ChatItemKind::toolCall);
  call.chatID = made;
  call.toolCallID = "c1";
  ChatMessage result = message("result", ChatRole::tool, ChatItemKind::toolResult, "rows");
  result.chatID = made;
  result.toolCallID = "c1";
  ChatMessage failed = message("failed", ChatRole::assistant, ChatItemKind::text, "oops");
  failed.chatID = made;
  failed.failed = true;
  ChatMessage user = message("user", ChatRole::user, ChatItemKind::text, "q");
  user.chatID = made;
  engine->didLoadMessages({user, call, result, failed}, made);
  host.holdConfig = true;
  engine->retryReply(made);
  EXPECT_EQ(host.log.filter("deleteMessage:"), QStringList{"deleteMessage:failed"});
  EXPECT_EQ(messagesOf(made).size(), 3);
  EXPECT_TRUE(engine->preparingChats->contains(made));
}

TEST_F(ChatList, NoticeButtonsRecordTheirActionOnceAndMayStartAReply) {
  const QString made = startChat();
  const QString notice = engine->appendSystemNotice(
      made, "Max output limit reached.",
      QList<SystemAction>{{"Continue", "continue", QString("go on")}, {"Dismiss", "dismiss", std::nullopt}},
      QString("dismiss"), true);
  EXPECT_EQ(host.count("message:" + notice), 1);
  host.holdConfig = true;
  engine->resolveSystemAction(notice, "continue", made);
  EXPECT_EQ(messagesOf(made).last().resolvedAction, QString("continue"));
  EXPECT_TRUE(engine->preparingChats->contains(made));
  engine->resolveSystemAction(notice, "dismiss", made);
  EXPECT_EQ(messagesOf(made).last().resolvedAction, QString("continue"));
  EXPECT_EQ(host.count("message:" + notice), 2);
}

TEST_F(ChatList, HandOffSummarizesIntoANewChatOfTheSameTab) {
  const QString old = startChat();
  engine->setModel(ModelRef{"p", "m"}, old);
  engine->setTitle("Sales", old);
  engine->didLoadMessages({message("u", ChatRole::user, ChatItemKind::text, "q"),
                           message("a", ChatRole::assistant, ChatItemKind::text, "answer")},
                          old);
  ai->scripts.push_back({fail(AIError::transport("no"))});
  engine->continueInNewChat("t");
  run();
  EXPECT_FALSE(engine->isSummarizing(old));
  EXPECT_EQ(ai->requests.first().transcript.first().text, "User: q\n\nAssistant: answer");
  EXPECT_FALSE(ai->requests.first().maxOutput);
  const Chat created = *engine->activeChat("t");
  EXPECT_NE(created.id, old);
  EXPECT_EQ(created.title, "Sales");
  EXPECT_EQ(created.modelID, ModelRef({"p", "m"}).encoded());
  const ChatMessage seed = messagesOf(created.id).last();
  EXPECT_EQ(seed.text, "Continued from your previous chat.\n\nWhat would you like to do next?");
  EXPECT_EQ(seed.resolvedInjectedText(),
            Texts::aiText(Texts::kSeedInjectedHead) + "Continued from your previous chat.");
}

TEST_F(ChatList, HandOffTranscriptKeepsItsFirstEntryAndTheLastThirtyThousandCharacters) {
  const QString made = startChat();
  const QString longText(30000, u'x');
  engine->didLoadMessages({message("u", ChatRole::user, ChatItemKind::text, "first"),
                           message("a", ChatRole::assistant, ChatItemKind::text, longText)},
                          made);
  const QString transcript = engine->handoffTranscript(made);
  EXPECT_TRUE(transcript.startsWith(QStringLiteral("User: first\n\n\u2026\n\n")));
  EXPECT_EQ(transcript.size(), QStringLiteral("User: first\n\n\u2026\n\n").size() + 30000);
}

}  // namespace
}  // namespace WendriftAI::EngineTest
