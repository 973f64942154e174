#include <gtest/gtest.h>

#include <QTimeZone>

#include "WendriftAI/ChatEngine.h"

namespace WendriftAI {
namespace {

Chat chat(const QString& id, const QString& tabID, int updated) {
  Chat c;
  c.id = id;
  c.tabID = tabID;
  c.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000 + updated, QTimeZone::utc());
  return c;
}

TEST(ChatEngine, LaunchLoadMarksOnlyChatsWithStoredMessagesPending) {
  ChatEngine engine;
  engine.load({chat("A", "t", 1), chat("B", "t", 2)}, {{"A", 3}, {"B", 0}});
  EXPECT_TRUE(engine.isContentPending("A"));
  EXPECT_FALSE(engine.isContentPending("B"));
  EXPECT_EQ(engine.messageCount("A"), 3);
  EXPECT_TRUE(engine.messagesByChat->isEmpty());

  ChatMessage first;
  first.id = "m1";
  first.chatID = "A";
  ChatMessage second = first;
  second.id = "m2";
  engine.didLoadMessages({first, second}, "A");
  EXPECT_FALSE(engine.isContentPending("A"));
  EXPECT_EQ(engine.messageCount("A"), 2);
  EXPECT_EQ(engine.messagesByChat->value("A").size(), 2);
}

TEST(ChatEngine, ActiveChatFallsBackToTheTabsMostRecentChat) {
  ChatEngine engine;
  engine.load({chat("old", "t", 1), chat("new", "t", 5), chat("same", "t", 5), chat("elsewhere", "u", 9)}, {});
  EXPECT_EQ(engine.activeChat("t")->id, "new");  // equal times keep the list order
  EXPECT_FALSE(engine.activeChat("empty tab"));

  engine.restoreActiveChats({{"t", "old"}, {"u", "deleted"}, {"v", "elsewhere"}});
  EXPECT_EQ(engine.activeChatByTab.get(), (QHash<QString, QString>{{"t", "old"}, {"v", "elsewhere"}}));
  EXPECT_EQ(engine.activeChat("t")->id, "old");
  EXPECT_EQ(engine.activeChat("v")->id, "elsewhere");  // the chat's own tab is not compared

  engine.chats.set({chat("new", "t", 5)});
  EXPECT_EQ(engine.activeChat("t")->id, "new");  // the named chat is gone: the mapping stays
  EXPECT_EQ(engine.activeChatByTab->value("t"), "old");
}

}  // namespace
}  // namespace WendriftAI
