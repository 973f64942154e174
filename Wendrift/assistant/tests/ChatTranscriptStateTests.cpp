#include <gtest/gtest.h>

#include "assistant/ChatTranscriptState.h"

namespace Wendrift {
namespace {

using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;

ChatMessage textMessage(ChatRole role, qsizetype bytes, bool failed = false) {
  ChatMessage m;
  m.role = role;
  m.text = QString(bytes, QLatin1Char('x'));
  m.failed = failed;
  return m;
}

ChatMessage toolCall(std::optional<QString> id) {
  ChatMessage m;
  m.role = ChatRole::assistant;
  m.kind = ChatItemKind::toolCall;
  m.text = QString(50'000, QLatin1Char('t'));  // arguments cost nothing against the budget
  m.toolCallID = std::move(id);
  return m;
}

ChatMessage toolResult(const QString& id) {
  ChatMessage m = toolCall(id);
  m.role = ChatRole::tool;
  m.kind = ChatItemKind::toolResult;
  return m;
}

QList<ChatMessage> ofSizes(std::initializer_list<qsizetype> sizes) {
  QList<ChatMessage> list;
  for (qsizetype size : sizes) list << textMessage(ChatRole::assistant, size);
  return list;
}

QList<ChatMessage> shortMessages(int n) {
  QList<ChatMessage> list;
  for (int i = 0; i < n; ++i) list << textMessage(i % 2 ? ChatRole::assistant : ChatRole::user, 40);
  return list;
}

TEST(ChatTranscriptPaging, InitialWindowAndEarlierPages) {
  EXPECT_EQ(initialRevealCount(shortMessages(1)), 1);
  EXPECT_EQ(initialRevealCount(shortMessages(2)), 2);
  EXPECT_EQ(initialRevealCount(shortMessages(100)), 50);
  EXPECT_EQ(initialRevealCount(ofSizes({30'000, 30'000, 30'000, 30'000, 30'000})), 3);  // never below three
  EXPECT_EQ(initialRevealCount(ofSizes({5'000, 100, 20'000, 20'000, 9'000})), 4);  // 49,100 fits, the next crosses
  EXPECT_EQ(initialRevealCount(shortMessages(10)), 10);

  const QList<ChatMessage> hundred = shortMessages(100);
  EXPECT_EQ(revealEarlierPage(40, hundred), 55);
  EXPECT_EQ(revealEarlierPage(96, hundred), 100);
  EXPECT_EQ(revealEarlierPage(100, hundred), std::nullopt);
  EXPECT_EQ(revealEarlierPage(std::nullopt, hundred), std::nullopt);
  // Hidden, newest first: 10,000, 3,000 and 200 bytes: the newest goes in alone.
  EXPECT_EQ(revealEarlierPage(1, ofSizes({200, 3'000, 10'000, 10})), 2);
  EXPECT_EQ(revealEarlierPage(1, ofSizes({5, 20'000, 10})), 2);
  // Tool calls cost no bytes, and results, which have no row, ride along with them: fifteen cards.
  QList<ChatMessage> tools;
  for (int i = 0; i < 20; ++i) tools << toolCall(QStringLiteral("c%1").arg(i)) << toolResult(QStringLiteral("c%1").arg(i));
  tools << textMessage(ChatRole::assistant, 10);
  EXPECT_EQ(revealEarlierPage(1, tools), 31);

  // One reply of a thousand calls whose results follow them all: the window holds fifty rows
  // (the answer and 49 cards), not the answer over results that show nothing.
  QList<ChatMessage> burst{textMessage(ChatRole::user, 20)};
  for (int i = 0; i < 1000; ++i) burst << toolCall(QStringLiteral("b%1").arg(i));
  for (int i = 0; i < 1000; ++i) burst << toolResult(QStringLiteral("b%1").arg(i));
  burst << textMessage(ChatRole::assistant, 30);
  EXPECT_EQ(initialRevealCount(burst), 1050);
  EXPECT_EQ(revealEarlierPage(1050, burst), 1065);
  EXPECT_EQ(revealEarlierPage(1995, burst), 2002);  // the last page reaches the question
}

TEST(ChatTranscriptPaging, GrowthKeepsTheTopRowAndCountsOnlyTheSameChat) {
  ChatTranscriptState state;
  int notices = 0;
  QObject context;
  state.revealedByChat.subscribe(&context, [&] { ++notices; });
  state.grow(QStringLiteral("a"), 0, 40);
  state.grow(QStringLiteral("a"), -2, 40);
  EXPECT_FALSE(state.revealedByChat->contains(QStringLiteral("a")));
  EXPECT_EQ(notices, 0);
  state.grow(QStringLiteral("a"), 3, 40);
  EXPECT_EQ(state.revealedByChat->value(QStringLiteral("a")), 40);  // no entry: everything, still everything
  state.setRevealed(QStringLiteral("a"), 10);
  state.grow(QStringLiteral("a"), 3, 43);
  EXPECT_EQ(state.revealedByChat->value(QStringLiteral("a")), 13);
  state.setRevealed(QStringLiteral("a"), 50);
  state.grow(QStringLiteral("a"), 5, 44);
  EXPECT_EQ(state.revealedByChat->value(QStringLiteral("a")), 44);
  const int before = notices;
  EXPECT_FALSE(state.revealedByChat.set(state.revealedByChat.get()));
  EXPECT_EQ(notices, before);

  ChatTailGrowth tail;
  const std::optional<QString> a = QStringLiteral("a"), b = QStringLiteral("b");
  const struct {
    std::optional<QString> chat;
    int count;
    int growth;
  } steps[] = {{a, 10, 0}, {a, 13, 3}, {a, 13, 0}, {a, 12, 0}, {b, 20, 0}, {b, 21, 1}, {std::nullopt, 22, 0}, {std::nullopt, 23, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(tail.step(s.chat, s.count), s.growth) << s.count;
    EXPECT_EQ(tail, (ChatTailGrowth{s.chat, s.count}));
  }
}

TEST(ChatTranscriptPaging, TheRunningCallIsTheCurrentTurnsFirstWithoutAResult) {
  const ChatMessage user = textMessage(ChatRole::user, 5);
  const ChatMessage reply = textMessage(ChatRole::assistant, 5);
  const ChatMessage failedReply = textMessage(ChatRole::assistant, 5, true);
  const QHash<QString, ChatMessage> results{{QStringLiteral("done"), toolResult(QStringLiteral("done"))}};
  const struct {
    const char* name;
    QList<ChatMessage> messages;
    bool busy;
    QSet<QString> running;
  } cases[] = {
      {"later call without a result", {user, toolCall(QStringLiteral("done")), toolResult(QStringLiteral("done")), toolCall(QStringLiteral("next"))}, true, {QStringLiteral("next")}},
      {"not streaming", {user, toolCall(QStringLiteral("next"))}, false, {}},
      {"a failed reply does not end the turn", {user, toolCall(QStringLiteral("next")), failedReply}, true, {QStringLiteral("next")}},
      {"a reply ends it", {user, toolCall(QStringLiteral("old")), reply}, true, {}},
      {"every call answered", {user, toolCall(QStringLiteral("done"))}, true, {}},
      {"a call without an id", {user, toolCall(std::nullopt), toolCall(QStringLiteral("next"))}, true, {}},
      {"no turn start", {toolCall(QStringLiteral("next"))}, true, {QStringLiteral("next")}},
  };
  for (const auto& c : cases) EXPECT_EQ(runningToolCallIDs(c.messages, results, c.busy), c.running) << c.name;
}

}  // namespace
}  // namespace Wendrift
