#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <WendriftAI/ChatEngine.h>

#include "assistant/views/ChatHistoryDrawer.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "ui/KitTiming.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using WendriftAI::Chat;

TEST(ChatHistoryTexts, AgesSubtitlesAndTheSearch) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
  const struct {
    qint64 secondsAgo;
    const char* age;
  } ages[] = {{-30, "now"}, {0, "now"}, {59, "now"}, {60, "1m"}, {3'599, "59m"}, {3'600, "1h"},
              {86'399, "23h"}, {86'400, "1d"}, {10 * 86'400 + 5, "10d"}};
  for (const auto& a : ages) {
    EXPECT_EQ(ChatHistoryDrawer::ageText(now.addSecs(-a.secondsAgo), now), QString::fromUtf8(a.age)) << a.secondsAgo;
  }
  EXPECT_EQ(ChatHistoryDrawer::subtitle(1, now, now), QString::fromUtf8("1 turn \u00B7 now"));
  EXPECT_EQ(ChatHistoryDrawer::subtitle(2, now.addSecs(-7'200), now), QString::fromUtf8("2 turns \u00B7 2h"));
  EXPECT_EQ(ChatHistoryDrawer::subtitle(0, now, now), QString::fromUtf8("0 turns \u00B7 now"));

  QList<Chat> chats;
  for (const char* title : {"Weekly report", "report draft", "Stra\u00DFe totals", "Orders"}) {
    Chat chat;
    chat.id = QString::fromUtf8(title);
    chat.title = QString::fromUtf8(title);
    chats << chat;
  }
  const auto titles = [&](const QString& search) {
    QStringList out;
    for (const Chat& chat : ChatHistoryDrawer::visibleChats(chats, search)) out << chat.title;
    return out.join(QLatin1Char('|'));
  };
  EXPECT_EQ(titles(QString()), "Weekly report|report draft|Stra\u00DFe totals|Orders");
  EXPECT_EQ(titles(QStringLiteral("  \t ")), titles(QString()));
  EXPECT_EQ(titles(QStringLiteral(" report")), "Weekly report");  // the space counts
  EXPECT_EQ(titles(QStringLiteral("REPORT")), "Weekly report|report draft");
  EXPECT_EQ(titles(QStringLiteral("STRASSE")), QString::fromUtf8("Stra\u00DFe totals"));
  EXPECT_EQ(titles(QStringLiteral("zzz")), QString());
}

class ChatHistoryDrawerView : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    KitTiming::setClock(clock.get());
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ModelFixture::TearDown();
  }
  WendriftAI::ChatEngine& engine() { return model->chatEngine(); }
  QString emptyText(ChatHistoryDrawer& drawer) {
    for (QLabel* label : drawer.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&drawer) && label->text().startsWith(QStringLiteral("No chats"))) return label->text();
    }
    return {};
  }
};

TEST_F(ChatHistoryDrawerView, ListsChoosesDeletesAndStartsChats) {
  int closes = 0;
  ChatHistoryDrawer drawer(*model, QStringLiteral("t1"), [&] { ++closes; });
  EXPECT_EQ(emptyText(drawer), QStringLiteral("No chats yet"));
  drawer.searchField()->setText(QStringLiteral("   "));
  EXPECT_EQ(emptyText(drawer), QStringLiteral("No chats found"));
  drawer.searchField()->clear();

  drawer.newChat();
  EXPECT_EQ(closes, 1);
  const Chat first = engine().chatsForTab(QStringLiteral("t1")).value(0);
  clock->advance(std::chrono::seconds(5));
  const Chat second = engine().newChat(QStringLiteral("t1"));
  engine().setTitle(QStringLiteral("Revenue by region"), second.id);
  executor.runUntilIdle();
  EXPECT_EQ(drawer.shownChatIDs(), (QStringList{second.id, first.id}));

  drawer.select(first.id);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(engine().activeChat(QStringLiteral("t1"))->id, first.id);
  drawer.select(first.id);  // already active: only closes
  EXPECT_EQ(closes, 3);

  drawer.searchField()->setText(QStringLiteral("revenue"));
  EXPECT_EQ(drawer.shownChatIDs(), QStringList{second.id});
  drawer.searchField()->clear();

  drawer.deleteChat(first.id);
  executor.runUntilIdle();
  EXPECT_EQ(closes, 3) << "a delete leaves the drawer open";
  EXPECT_EQ(drawer.shownChatIDs(), QStringList{second.id});
  EXPECT_EQ(engine().activeChat(QStringLiteral("t1"))->id, second.id);
}

TEST_F(ChatHistoryDrawerView, Screenshots) {
  installOverlayScrollers();
  const char* titles[] = {"Revenue by region", "Why is the orders query slow?", "Churn cohort", "Untitled chat"};
  QStringList ids;
  for (const char* title : titles) {
    const Chat chat = engine().newChat(QStringLiteral("t1"));
    engine().setTitle(QString::fromUtf8(title), chat.id);
    ids << chat.id;
    clock->advance(std::chrono::minutes(37));
  }
  engine().interruptedChats.set({ids[1]});
  engine().setActiveChat(ids[2]);
  executor.runUntilIdle();
  ChatHistoryDrawer drawer(*model, QStringLiteral("t1"), [] {});
  KitTest::shootInEveryPalette(drawer, "chat-history-drawer", QSize(300, drawer.sizeHint().height()));
  ChatHistoryDrawer empty(*model, QStringLiteral("t2"), [] {});
  KitTest::shootInEveryPalette(empty, "chat-history-drawer-empty", QSize(300, empty.sizeHint().height()));
}

}  // namespace
}  // namespace Wendrift
