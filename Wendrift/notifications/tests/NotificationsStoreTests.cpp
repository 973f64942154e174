#include <gtest/gtest.h>

#include <QDateTime>

#include "model/ModelNotifications.h"
#include "model/tests/ModelTestSupport.h"
#include "notifications/NotificationsStore.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

// The store's writes, as the host hears them.
class CountingHost final : public NotificationsStoreHost {
 public:
  void persistNotification(const AppNotification& n) override { persisted.append(n.id); }
  void deleteNotification(const QString& id) override { deleted.append(id); }
  QStringList persisted;
  QStringList deleted;
};

AppNotification record(const QString& id, AppNotification::Kind kind, NotificationPersistence persistence,
                       std::optional<QString> tabID = std::nullopt, const QString& ref = QString(),
                       qint64 seconds = 1000) {
  AppNotification n;
  n.id = id;
  n.kind = kind;
  n.persistence = persistence;
  n.tabID = std::move(tabID);
  n.ref = ref;
  n.title = id;
  n.createdAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  return n;
}

constexpr auto kDurable = NotificationPersistence::durable;
constexpr auto kTransient = NotificationPersistence::transient;
using Kind = AppNotification::Kind;

struct StoreCase {
  const char* name;
  std::function<void(NotificationsStore&)> steps;
  QStringList ids;  // `all`, newest first
  QStringList fired;
  QStringList persisted;
  QStringList deleted;
};

TEST(NotificationsStore, PostsFireOncePerHeldIdAndDismissalsWriteOnlyDurableRows) {
  const AppNotification run = record("run-t", Kind::queryResult, kTransient, "t", "r1", 10);
  AppNotification rerun = run;
  rerun.kind = Kind::queryFailed;
  rerun.title = "Run failed";
  const AppNotification reply = record("chat-c-m1", Kind::chatReply, kDurable, "t", "c", 20);
  AppNotification replyChanged = reply;
  replyChanged.title = "other";
  const QList<StoreCase> cases = {
      {"the same transient twice keeps one and fires once",
       [&](NotificationsStore& s) { s.post(run); s.post(run); }, {"run-t"}, {"run-t"}, {}, {}},
      {"a second run replaces the first without firing",
       [&](NotificationsStore& s) {
         s.post(run);
         s.post(rerun);
         EXPECT_EQ(s.transient->value("run-t").title, "Run failed");
       },
       {"run-t"}, {"run-t"}, {}, {}},
      {"a held durable record is never replaced",
       [&](NotificationsStore& s) {
         s.post(reply);
         s.post(replyChanged);
         EXPECT_EQ(s.durable->value(reply.id).title, reply.title);
       },
       {"chat-c-m1"}, {"chat-c-m1"}, {"chat-c-m1"}, {}},
      {"a dismissed durable record stores and fires again",
       [&](NotificationsStore& s) { s.post(reply); s.dismiss(reply.id); s.post(reply); },
       {"chat-c-m1"}, {"chat-c-m1", "chat-c-m1"}, {"chat-c-m1", "chat-c-m1"}, {"chat-c-m1"}},
      {"dismiss all on an empty store writes nothing", [](NotificationsStore& s) { s.dismissAll(); }, {}, {}, {}, {}},
      {"dismiss all deletes each durable row",
       [&](NotificationsStore& s) {
         for (const char* id : {"a", "b", "c"}) s.post(record(id, Kind::exportDone, kDurable));
         s.post(run);
         s.dismissAll();
       },
       {}, {"a", "b", "c", "run-t"}, {"a", "b", "c"}, {"a", "b", "c"}},
      {"run dismissal leaves the tab's reply, approval and suggestion and records without a tab",
       [&](NotificationsStore& s) {
         s.post(run);
         s.post(record("evict-t-5", Kind::resultsEvicted, kTransient, "t", "t", 9));
         s.post(reply);
         s.post(record("approval-a", Kind::approval, kTransient, "t", "a", 8));
         s.post(record("suggestion-s", Kind::suggestion, kTransient, "t", "s", 7));
         s.post(record("run-x", Kind::queryResult, kTransient, std::nullopt, "r", 6));
         s.dismissRunNotifications("t");
       },
       {"chat-c-m1", "approval-a", "suggestion-s", "run-x"},
       {"run-t", "evict-t-5", "chat-c-m1", "approval-a", "suggestion-s", "run-x"}, {"chat-c-m1"}, {}},
      {"chat dismissal takes every reply and failure of the chat, whatever the message",
       [&](NotificationsStore& s) {
         s.post(reply);
         s.post(record("chat-c-m2", Kind::chatReply, kDurable, "t", "c", 21));
         s.post(record("chatfail-c-m3", Kind::chatFailed, kTransient, "t", "c", 22));
         s.post(record("chat-d-m4", Kind::chatReply, kDurable, "t", "d", 5));
         s.post(record("approval-c", Kind::approval, kTransient, "t", "c", 4));
         s.dismissChatNotifications("c");
       },
       {"chat-d-m4", "approval-c"}, {"chat-c-m1", "chat-c-m2", "chatfail-c-m3", "chat-d-m4", "approval-c"},
       {"chat-c-m1", "chat-c-m2", "chat-d-m4"}, {"chat-c-m1", "chat-c-m2"}},
      {"the filtered dismissals match their kind and key exactly",
       [&](NotificationsStore& s) {
         AppNotification down = record("conn-k", Kind::connectionDown, kTransient, std::nullopt, "k", 3);
         down.connectionID = "k";
         s.post(down);
         s.post(record("mcp-approval-m", Kind::mcpApproval, kTransient, std::nullopt, "m", 2));
         s.post(record("approval-M", Kind::approval, kTransient, std::nullopt, "M", 1));
         s.post(record("suggestion-q", Kind::suggestion, kTransient, "t", "q", 1));
         s.dismissConnectionDown("K");
         s.dismissMCPApproval("m");
         s.dismissApproval("m");
         s.dismissSuggestion("q");
         s.dismiss("no-such-id");
       },
       {"conn-k", "approval-M"}, {"conn-k", "mcp-approval-m", "approval-M", "suggestion-q"}, {}, {}},
      {"all lists yesterday after today, whichever map holds each",
       [&](NotificationsStore& s) {
         s.post(record("old", Kind::exportDone, kDurable, std::nullopt, "", 100));
         s.post(record("new", Kind::queryResult, kTransient, std::nullopt, "", 100 + 86400));
         s.post(record("mid", Kind::chatReply, kDurable, std::nullopt, "", 100 + 3600));
       },
       {"new", "mid", "old"}, {"old", "new", "mid"}, {"old", "mid"}, {}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationsStore store;
    CountingHost host;
    store.host = &host;
    QStringList fired;
    store.onFire = [&](const AppNotification& n) { fired.append(n.id); };
    c.steps(store);
    QStringList ids;
    for (const AppNotification& n : store.all()) ids.append(n.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(fired, c.fired);
    EXPECT_EQ(host.persisted, c.persisted);
    QStringList deleted = host.deleted;
    deleted.sort();
    EXPECT_EQ(deleted, c.deleted);
  }
}

TEST(NotificationsStore, LoadingReplacesTheDurableMapQuietlyAndTellsNobodyOfAnEqualOne) {
  NotificationsStore store;
  CountingHost host;
  store.host = &host;
  int fired = 0;
  store.onFire = [&](const AppNotification&) { ++fired; };
  store.post(record("run-t", Kind::queryResult, kTransient, "t"));
  AppNotification first = record("export-done-1", Kind::exportDone, kDurable);
  AppNotification second = first;
  second.title = "second";
  QObject context;
  int notices = 0;
  store.durable.subscribe(&context, [&] { ++notices; });

  store.loadDurable({first, second});
  EXPECT_EQ(store.durable->value("export-done-1").title, first.title);
  EXPECT_EQ(notices, 1);
  store.loadDurable({first});
  EXPECT_EQ(notices, 1);
  // Records differing only in their time are unequal: that load is a change.
  AppNotification later = first;
  later.createdAt = first.createdAt.addMSecs(1);
  store.loadDurable({later});
  EXPECT_EQ(notices, 2);
  store.loadDurable({});
  EXPECT_TRUE(store.durable->isEmpty());
  EXPECT_EQ(store.transient->size(), 1);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(host.persisted.isEmpty());
  EXPECT_TRUE(host.deleted.isEmpty());
}

class NotificationsStoreFile : public ModelTest::ModelFixture {};

TEST_F(NotificationsStoreFile, DurableRowsAreWrittenAndDeletedAndAnExportComesBackWithItsActionAfterARelaunch) {
  makeModel(std::make_unique<Store>(storePath()));
  // The launch clean-up drops rows of tabs that are gone, so the tab is saved too.
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("t1")}}}, "p", {{"p", "t1"}});
  model->persistWorkspace();
  ModelNotifications& notifications = model->service<ModelNotifications>();
  notifications.notifyExportDone("1", "t1", QString::fromStdString(dir.string()) + "/Reports");
  notifications.notifyExportDone("2", "t1", QString::fromStdString(dir.string()) + "/Other/");
  notifications.notifyAssistantReplied("c1", "m1", "t1", "Sales");
  notifications.notifyRunFailed("t1", "cell");
  NotificationsStore& store = model->service<NotificationsStore>();
  EXPECT_EQ(store.durable->value("export-done-2").subtitle, QString::fromUtf8("Saved to \u201cOther\u201d"));
  store.dismiss("export-done-2");
  drainWrites(model->store());
  model.reset();
  executor.runUntilIdle();

  makeModel(std::make_unique<Store>(storePath()));
  const NotificationsStore& again = model->service<NotificationsStore>();
  QStringList ids = again.durable->keys();
  ids.sort();
  EXPECT_EQ(ids, (QStringList{"chat-c1-m1", "export-done-1"}));
  EXPECT_TRUE(again.transient->isEmpty());
  const AppNotification done = again.durable->value("export-done-1");
  EXPECT_EQ(done.ref, QString::fromStdString(dir.string()) + "/Reports");
  EXPECT_EQ(done.subtitle, QString::fromUtf8("Saved to \u201cReports\u201d"));
  ASSERT_EQ(done.actions.size(), 1);
  EXPECT_EQ(done.actions.first().id, "export.reveal");
  EXPECT_EQ(done.actions.first().role, NotificationAction::Role::prominent);
  EXPECT_TRUE(again.durable->value("chat-c1-m1").actions.isEmpty());
}

}  // namespace
}  // namespace Wendrift
