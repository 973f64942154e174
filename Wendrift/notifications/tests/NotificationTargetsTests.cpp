#include <gtest/gtest.h>

#include <WendriftAI/ChatEngine.h>

#include "model/ModelNotifications.h"
#include "model/tests/ModelTestSupport.h"
#include "notifications/NotificationsStore.h"
#include "records/ConnectionHealth.h"
#include "shell/windows/WindowState.h"

namespace Wendrift {
namespace {

using Kind = AppNotification::Kind;

WendriftAI::Chat chat(const QString& id, const QString& tabID) {
  WendriftAI::Chat c;
  c.id = id;
  c.tabID = tabID;
  c.title = "Chat " + id;
  return c;
}

// Profiles p1 (tabs a, b; a active) and p2 (tab c), chats x and y of tab a, x active there.
class NotificationTargets : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    layOut({ModelTest::profile("p1"), ModelTest::profile("p2")},
           {{"p1", {ModelTest::tab("a"), ModelTest::tab("b", TabKind::notebook)}}, {"p2", {ModelTest::tab("c")}}},
           "p1", {{"p1", "a"}, {"p2", "c"}});
    model->chatEngine().chats.set({chat("x", "a"), chat("y", "a")});
    model->chatEngine().activeChatByTab.set({{"a", "x"}});
    notifications().isAppFrontmost = [this] { return frontmost; };
    notifications().isAssistantVisible = [this](const QString& tabID) { return assistantShown.contains(tabID); };
  }
  ModelNotifications& notifications() { return model->service<ModelNotifications>(); }
  NotificationsStore& store() { return model->service<NotificationsStore>(); }
  QStringList ids() {
    QStringList out;
    for (const AppNotification& n : store().all()) out.append(n.id);
    out.sort();
    return out;
  }
  std::optional<AppNotification> held(const QString& id) {
    for (const AppNotification& n : store().all())
      if (n.id == id) return n;
    return std::nullopt;
  }
  bool frontmost = true;
  QSet<QString> assistantShown;
};

TEST_F(NotificationTargets, BuildersStaySilentOnlyWhileTheUserLooksAtWhatTheEventConcerns) {
  struct Case {
    const char* name;
    bool frontmost;
    const char* activeTab;  // of p1 in the model
    const char* otherWindowTab;
    bool assistant;
    const char* activeChat;
    bool replyPosts;
    bool runPosts;
  };
  const Case cases[] = {
      {"looking at the chat", true, "a", "", true, "x", false, false},
      {"in the background", false, "a", "", true, "x", true, true},
      {"another chat of the tab", true, "a", "", true, "y", true, false},
      {"assistant closed", true, "a", "", false, "x", true, false},
      {"the tab off screen", true, "b", "", true, "x", true, true},
      {"the tab in a second window", true, "b", "a", true, "x", false, false},
      {"the second window in the background", false, "b", "a", true, "x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store().dismissAll();
    frontmost = c.frontmost;
    model->activeTabByProfile.set({{"p1", c.activeTab}, {"p2", "c"}});
    WindowState second;
    if (*c.otherWindowTab) {
      model->windowsService().registerWindow(second);
      second.activeTabByProfile.set({{"p1", c.otherWindowTab}});
    }
    assistantShown = c.assistant ? QSet<QString>{"a"} : QSet<QString>{};
    model->chatEngine().activeChatByTab.set({{"a", c.activeChat}});
    notifications().notifyAssistantReplied("x", "m1", "a", "Sales");
    notifications().notifyAssistantFailed("x", "m2", "a", "Sales");
    notifications().notifyResultsReady("a", "t1");
    EXPECT_EQ(held("chat-x-m1").has_value(), c.replyPosts);
    EXPECT_EQ(held("chatfail-x-m2").has_value(), c.replyPosts);
    EXPECT_EQ(held("run-a").has_value(), c.runPosts);
    if (*c.otherWindowTab) model->windowsService().unregisterWindow(second);
  }
}

TEST_F(NotificationTargets, EveryBuilderSetsItsIdAndTexts) {
  frontmost = false;
  notifications().notifyAssistantReplied("x", "m1", "a", "");
  notifications().notifyAssistantFailed("x", "m2", "a", "");
  notifications().notifyRunFailed("b", "cell-1");
  notifications().notifyConnectionDown("k1", "Prod", "timeout expired");
  notifications().notifySuggestion("call-9", "a");
  notifications().notifyExportFailed("job-3", "a", QString::fromUtf8("Couldn\u2019t export"));
  struct Expect {
    const char* id;
    Kind kind;
    NotificationPersistence persistence;
    std::optional<QString> tabID;
    std::optional<QString> connectionID;
    const char* ref;
    const char* title;
    QString subtitle;
  };
  const auto transient = NotificationPersistence::transient;
  const Expect expected[] = {
      {"chat-x-m1", Kind::chatReply, NotificationPersistence::durable, "a", {}, "x", "New chat", "New assistant reply"},
      {"chatfail-x-m2", Kind::chatFailed, transient, "a", {}, "x", "Assistant", "The assistant hit an error"},
      {"run-b", Kind::queryFailed, transient, "b", {}, "cell-1", "Run failed", "Tab b"},
      {"conn-k1", Kind::connectionDown, transient, {}, "k1", "k1", "Prod is unreachable", "timeout expired"},
      {"suggestion-call-9", Kind::suggestion, transient, "a", {}, "call-9", "Review suggested changes", ""},
      {"export-fail-job-3", Kind::exportFailed, transient, "a", {}, "job-3", "Export failed",
       QString::fromUtf8("Couldn\u2019t export")},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.id);
    const std::optional<AppNotification> n = held(e.id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, e.kind);
    EXPECT_EQ(n->persistence, e.persistence);
    EXPECT_EQ(n->tabID, e.tabID);
    EXPECT_EQ(n->connectionID, e.connectionID);
    EXPECT_EQ(n->ref, e.ref);
    EXPECT_EQ(n->title, e.title);
    EXPECT_EQ(n->subtitle, e.subtitle);
    EXPECT_TRUE(n->actions.isEmpty());
    EXPECT_EQ(n->createdAt, wallDateTime(*clock));
  }
  // A later run of the tab replaces its outcome under the same id.
  notifications().notifyResultsReady("b", "cell_1_query_1_results");
  EXPECT_EQ(held("run-b")->title, "Results ready");
  EXPECT_EQ(held("run-b")->kind, Kind::queryResult);
}

TEST_F(NotificationTargets, EvictionsInOneWholeSecondShareAnIdAndLaterOnesAddTheirOwn) {
  using Wall = WendriftKit::Clock::WallTime;
  clock->setWallTime(Wall(std::chrono::duration_cast<Wall::duration>(std::chrono::milliseconds(1'700'000'000'100))));
  notifications().notifyResultsEvicted("a", "Tab a");
  clock->advance(std::chrono::milliseconds(800));
  notifications().notifyResultsEvicted("a", "Tab a");
  EXPECT_EQ(ids(), QStringList{"evict-a-1700000000"});
  EXPECT_EQ(held("evict-a-1700000000")->subtitle, "Tab a was cleared to free memory");
  EXPECT_EQ(held("evict-a-1700000000")->title, "Results cleared");
  clock->advance(std::chrono::milliseconds(200));
  notifications().notifyResultsEvicted("a", "Tab a");
  EXPECT_EQ(ids(), (QStringList{"evict-a-1700000000", "evict-a-1700000001"}));
}

TEST_F(NotificationTargets, OpeningEachKindReachesItsTargetAndRemovesTheRecord) {
  frontmost = false;
  const auto open = [&](const QString& id) {
    const std::optional<AppNotification> n = held(id);
    ASSERT_TRUE(n) << id.toStdString();
    notifications().openNotification(*n);
    EXPECT_FALSE(held(id)) << id.toStdString();
  };
  // A run of p2's tab: its profile becomes active with it.
  notifications().notifyResultsReady("c", "t");
  open("run-c");
  EXPECT_EQ(model->activeProfileID.get(), "p2");
  EXPECT_EQ(model->activeTabID(), QString("c"));

  // A reply opens the assistant on its chat and takes the chat's other records with it.
  notifications().notifyAssistantReplied("y", "m1", "a", "");
  notifications().notifyAssistantFailed("y", "m2", "a", "");
  open("chat-y-m1");
  EXPECT_EQ(model->activeProfileID.get(), "p1");
  EXPECT_EQ(model->activeTabID(), QString("a"));
  EXPECT_TRUE(model->tab("a")->assistantOpen);
  EXPECT_EQ(model->chatEngine().activeChatByTab->value("a"), "y");
  EXPECT_FALSE(held("chatfail-y-m2"));

  notifications().notifySuggestion("call-1", "b");
  open("suggestion-call-1");
  EXPECT_TRUE(model->suggestionReviewTabs->contains("b"));
  EXPECT_EQ(model->activeTabID(), QString("b"));

  notifications().notifyExportDone("j1", "a", "/nowhere");
  open("export-done-j1");
  EXPECT_EQ(model->activeTabID(), QString("a"));

  // Two connections down: opening one clears both and shows the connections page.
  model->connectionsService().connections.set({ModelTest::connection("k1"), ModelTest::connection("k2"),
                                               ModelTest::connection("k3")});
  model->connectionsService().healthByConnection.set(
      {{"k1", ConnectionHealth{ConnectionHealth::Down{"x"}}}, {"k2", ConnectionHealth{ConnectionHealth::Down{"y"}}},
       {"k3", ConnectionHealth{ConnectionHealth::Healthy{1}}}});
  notifications().notifyConnectionDown("k1", "One", "x");
  notifications().notifyConnectionDown("k2", "Two", "y");
  notifications().notifyConnectionDown("k3", "Three", "z");
  open("conn-k1");
  EXPECT_EQ(ids(), QStringList{"conn-k3"});
  EXPECT_EQ(model->activeTab()->kind, TabKind::connections);
  EXPECT_FALSE(model->deletedSourceAlert.get());
}

TEST_F(NotificationTargets, ADocumentOrConnectionThatIsGoneGivesItsMessageAndTheRecordStillGoes) {
  frontmost = false;
  TrashedTab trashed;
  trashed.tab = ModelTest::tab("t-trashed");
  trashed.profileID = "p1";
  model->trashedTabs.set({trashed});
  const struct {
    const char* name;
    std::function<void()> post;
    const char* id;
    const char* message;
  } cases[] = {
      {"a tab in the Trash", [&] { notifications().notifyRunFailed("t-trashed", "c"); }, "run-t-trashed",
       "This document is in the Trash."},
      {"a deleted tab", [&] { notifications().notifyExportFailed("j", "t-gone", "e"); }, "export-fail-j",
       "This document has been deleted."},
      {"a deleted connection", [&] { notifications().notifyConnectionDown("k-gone", "Old", "e"); }, "conn-k-gone",
       "This connection has been deleted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->deletedSourceAlert.set(std::nullopt);
    c.post();
    notifications().openNotification(*held(c.id));
    EXPECT_EQ(model->deletedSourceAlert.get(), QString(c.message));
    EXPECT_FALSE(held(c.id));
    EXPECT_EQ(model->activeTabID(), QString("a"));
  }
}

TEST_F(NotificationTargets, AClickWhoseRecordIsGoneSwitchesOnlyToATabThatStillExists) {
  // The record is gone; its tab still brings the profile forward.
  notifications().handleNotificationTap(QString("run-c"), QString("c"));
  EXPECT_EQ(model->activeProfileID.get(), "p2");
  EXPECT_EQ(model->activeTabID(), QString("c"));
  EXPECT_FALSE(model->deletedSourceAlert.get());

  // A trashed or deleted tab is never made active: the message says why.
  TrashedTab trashed;
  trashed.tab = ModelTest::tab("t-trashed");
  trashed.profileID = "p1";
  model->trashedTabs.set({trashed});
  const auto activeBefore = model->activeTabByProfile.get();
  notifications().handleNotificationTap(QString("run-t-trashed"), QString("t-trashed"));
  EXPECT_EQ(model->deletedSourceAlert.get(), QString("This document is in the Trash."));
  notifications().handleNotificationTap(std::nullopt, QString("t-gone"));
  EXPECT_EQ(model->deletedSourceAlert.get(), QString("This document has been deleted."));
  EXPECT_EQ(model->activeTabByProfile.get(), activeBefore);
  EXPECT_EQ(model->activeProfileID.get(), "p2");

  model->deletedSourceAlert.set(std::nullopt);
  notifications().handleNotificationTap(std::nullopt, std::nullopt);
  EXPECT_FALSE(model->deletedSourceAlert.get());
}

TEST_F(NotificationTargets, BecomingActiveClearsTheRunsAndShownChatsOfTheTabsOnScreenOnly) {
  frontmost = false;
  notifications().notifyResultsReady("a", "t");
  notifications().notifyResultsReady("b", "t");
  notifications().notifyAssistantReplied("x", "m1", "a", "");
  notifications().notifyAssistantReplied("y", "m2", "a", "");
  notifications().notifySuggestion("call", "a");
  model->approvalsService().notifyApprovalNeeded(PendingApproval{});
  assistantShown = {"a"};
  notifications().handleDidBecomeActive();
  EXPECT_EQ(ids(), (QStringList{"approval-", "chat-y-m2", "run-b", "suggestion-call"}));
  // Switching to a tab clears its run.
  model->switchToTab("b");
  EXPECT_FALSE(held("run-b"));
}

}  // namespace
}  // namespace Wendrift
