#include <gtest/gtest.h>

#include <QRegularExpression>

#include "activity/ActivityLog.h"
#include "activity/views/ActivityView.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "schema/SchemaStore.h"
#include "schema/tests/SchemaTestDatabase.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

using SchemaTest::SchemaDatabase;
using SchemaTest::named;

class SchemaLoads : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    database = fake;
    AppModel& m = makeModel();
    m.settingsService().healthCheckEnabled.set(false);
    m.schemaRefreshService().setSchemaRefreshEnabled(false);
    a = ModelTest::connection("a");
    a.host = "host-a";
    b = ModelTest::connection("b");
    b.host = "host-b";
    m.connectionsService().connections.set({a, b});
    fake->tables = {{"host-a", {named("users"), named("orders")}}, {"host-b", {named("x")}}};
  }
  void settle() { executor.runUntilIdle(); }
  SchemaStore& store() { return model->schemaStore(); }
  QList<ActivityEvent> schemaSessions() {
    QList<ActivityEvent> out;
    for (const auto& e : model->activityLog().events.get())
      if (e.type == ActivityEventType::sessionStarted) out.append(e);
    return out;
  }
  static QList<ActivityEventType> types(const QList<ActivityEvent>& events) {
    QList<ActivityEventType> out;
    for (const auto& e : events) out.append(e.type);
    return out;
  }

  // Connections a and b under one name, both loading for an hour of the clock.
  void loadBothNamedAlike() {
    b.name = a.name;
    model->connectionsService().connections.set({a, b});
    fake->slow = {"host-a", "host-b"};
    store().loadSchema(a, true);
    store().loadSchema(b, true);
    settle();
  }

  std::shared_ptr<SchemaDatabase> fake = std::make_shared<SchemaDatabase>(*clock);
  Connection a, b;
};

TEST_F(SchemaLoads, ALoadStoresTheTablesAndRecordsOneSession) {
  ASSERT_FALSE(model->connectionsService().saveConnection(a, "pw", std::nullopt));
  const auto stamp = store().schemaStamp();
  store().loadSchema(a, false);
  settle();
  EXPECT_EQ(store().schemaByConnection()->value("a"), (QList<SchemaTable>{named("users"), named("orders")}));
  EXPECT_EQ(store().schemaStamp(), stamp + 1);
  EXPECT_EQ(store().schemaRefreshTimes->value("a"), wallDateTime(*clock));
  EXPECT_FALSE(store().schemaLoading->contains("a"));
  EXPECT_FALSE(store().loadTask("a"));
  EXPECT_EQ(fake->loaded, QStringList{"host-a/pw"});

  const auto sessions = schemaSessions();
  ASSERT_EQ(sessions.size(), 1);
  const QString id = sessions.first().sessionID;
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch())
      << id.toStdString();
  EXPECT_EQ(sessions.first().title, "Schema · Conn a");
  EXPECT_EQ(sessions.first().origin, Activity::Origin::system);
  const auto events = model->activityLog().sessionEvents(id);
  EXPECT_EQ(types(events),
            (QList<ActivityEventType>{ActivityEventType::sessionStarted, ActivityEventType::queryQueued,
                                      ActivityEventType::queryStarted, ActivityEventType::queryCompleted,
                                      ActivityEventType::sessionCompleted}));
  EXPECT_EQ(events[1].sql, "-- refresh schema (information_schema / pg_catalog)");
  EXPECT_EQ(events[1].queryID, id + "|schema|1");
  EXPECT_EQ(events[3].queryID, id + "|schema|1");
  EXPECT_EQ(events[3].rowCount, 2);

  // Cached: a plain load does nothing, a forced one loads again; an empty list counts as cached.
  store().loadSchema(a, false);
  fake->tables["host-a"] = {};
  store().loadSchema(a, true);
  settle();
  store().loadSchema(a, false);
  settle();
  EXPECT_EQ(fake->loaded.size(), 2);
  EXPECT_TRUE(store().schemaByConnection()->value("a").isEmpty());
}

TEST_F(SchemaLoads, AFailureKeepsTheSnapshotAndSaysWhy) {
  store().loadSchema(b, false);
  settle();
  const QDateTime loadedAt = store().schemaRefreshTimes->value("b");
  fake->failing.insert("host-b");
  clock->advance(1min);
  store().loadSchema(b, true);
  settle();
  EXPECT_EQ(store().schemaByConnection()->value("b"), QList<SchemaTable>{named("x")});
  EXPECT_EQ(store().schemaRefreshTimes->value("b"), loadedAt);
  EXPECT_EQ(store().schemaErrors->value("b"), "no route to host");
  EXPECT_FALSE(store().schemaLoading->contains("b"));
  const auto events = model->activityLog().sessionEvents(schemaSessions().last().sessionID);
  ASSERT_EQ(events.size(), 5);
  EXPECT_EQ(events[3].type, ActivityEventType::queryFailed);
  EXPECT_EQ(events[3].errorMessage, "no route to host");
  EXPECT_FALSE(events[3].rowCount);
  // The next start clears the error.
  fake->failing.clear();
  store().loadSchema(b, true);
  settle();
  EXPECT_FALSE(store().schemaErrors->contains("b"));
}

TEST_F(SchemaLoads, CancellingStoresNothingAndTheSessionEndsWhenTheTaskResumes) {
  fake->slow.insert("host-a");
  QObject context;
  int loadingNotices = 0;
  store().schemaLoading.subscribe(&context, [&] { ++loadingNotices; });
  store().loadSchema(a, false);
  settle();
  EXPECT_TRUE(store().schemaLoading->contains("a"));
  store().loadSchema(a, true);  // already loading: nothing starts
  EXPECT_EQ(fake->loaded.size(), 1);
  const auto task = store().loadTask("a");
  ASSERT_TRUE(task);
  store().cancelLoad("a");
  EXPECT_FALSE(store().schemaLoading->contains("a"));
  settle();
  EXPECT_TRUE(task->isDone());
  EXPECT_FALSE(store().schemaByConnection()->contains("a"));
  const auto events = model->activityLog().sessionEvents(schemaSessions().last().sessionID);
  EXPECT_EQ(types(events).last(), ActivityEventType::sessionCompleted);
  EXPECT_EQ(events.size(), 4) << "no outcome is recorded for a cancelled load";
  const int before = loadingNotices;
  store().cancelLoad("b");
  EXPECT_EQ(loadingNotices, before + 1) << "observers hear of a cancel even when nothing ran";
}

TEST_F(SchemaLoads, TheRefreshLoopReloadsCachedSchemasWhenDue) {
  // b was never loaded and is never loaded by the loop; a is cached without a refresh time.
  store().setSchemaByConnection({{"a", {}}});
  model->schemaRefreshService().setSchemaRefreshInterval(60);
  model->schemaRefreshService().setSchemaRefreshEnabled(true);
  settle();
  EXPECT_TRUE(model->schemaRefreshService().schemaRefreshRunning());
  EXPECT_EQ(fake->loaded, QStringList{"host-a/"});
  clock->advance(59s);
  settle();
  EXPECT_EQ(fake->loaded.size(), 1);
  clock->advance(1s);
  settle();
  EXPECT_EQ(fake->loaded.size(), 2) << "the loop wakes every 60 s and a 60 s old load is due";

  // An interval of 0 stops the loop and leaves the toggle; back to positive runs a round at once.
  model->schemaRefreshService().setSchemaRefreshInterval(0);
  EXPECT_FALSE(model->schemaRefreshService().schemaRefreshRunning());
  EXPECT_TRUE(model->settingsService().schemaRefreshEnabled.get());
  clock->advance(2h);
  settle();
  EXPECT_EQ(fake->loaded.size(), 2);
  model->schemaRefreshService().setSchemaRefreshInterval(60);
  settle();
  EXPECT_EQ(fake->loaded.size(), 3);

  // Off cancels; on again with the interval at 0 restores the default and starts the loop.
  model->schemaRefreshService().setSchemaRefreshEnabled(false);
  EXPECT_FALSE(model->schemaRefreshService().schemaRefreshRunning());
  model->settingsService().schemaRefreshInterval.set(0);
  model->schemaRefreshService().setSchemaRefreshEnabled(true);
  EXPECT_EQ(model->settingsService().schemaRefreshInterval.get(), 86400);
  settle();
  EXPECT_TRUE(model->schemaRefreshService().schemaRefreshRunning());
  // The default interval sleeps an hour at most: nothing is due after one.
  const auto loads = fake->loaded.size();
  clock->advance(1h);
  settle();
  EXPECT_EQ(fake->loaded.size(), loads);
  model->schemaRefreshService().setSchemaRefreshEnabled(false);
}

TEST_F(SchemaLoads, StoppingASessionStopsExactlyItsLoad) {
  // Two connections of one name: only the session id tells their loads apart.
  loadBothNamedAlike();
  const auto sessionA = store().loadSessionID("a");
  const auto sessionB = store().loadSessionID("b");
  ASSERT_TRUE(sessionA && sessionB);
  EXPECT_NE(*sessionA, *sessionB);
  EXPECT_EQ(model->activityLog().sessionEvents(*sessionB).first().type, ActivityEventType::sessionStarted);

  model->stopSchemaLoad("no such session");
  model->stopSchemaLoad(QString());
  EXPECT_EQ(store().schemaLoading.get(), (QSet<QString>{"a", "b"}));

  model->stopSchemaLoad(*sessionB);
  EXPECT_EQ(store().schemaLoading.get(), QSet<QString>{"a"});
  EXPECT_FALSE(store().loadSessionID("b"));
  clock->advance(1h);
  settle();
  EXPECT_EQ(store().schemaByConnection()->value("a").size(), 2) << "the other load of the name finished";
  EXPECT_FALSE(store().schemaByConnection()->contains("b"));
  EXPECT_EQ(types(model->activityLog().sessionEvents(*sessionB)).last(), ActivityEventType::sessionCompleted);
  // A finished load's session stops nothing, a later load of the same connection included.
  store().loadSchema(a, true);
  settle();
  model->stopSchemaLoad(*sessionA);
  EXPECT_TRUE(store().schemaLoading->contains("a"));
}

// Stop on the activity row of one of two loads of connections named alike stops that load only.
TEST_F(SchemaLoads, StopOnTheActivityRowOfALoadStopsThatLoadOnly) {
  loadBothNamedAlike();
  const auto sessionB = store().loadSessionID("b");
  ASSERT_TRUE(sessionB);
  ActivityView page(*model);
  page.refreshNow();
  std::optional<ActivityItem> rowB;
  for (const ActivityRow& row : page.rowsModel().rows()) {
    if (row.kind == ActivityRow::Kind::card && row.item.id == *sessionB) rowB = row.item;
  }
  ASSERT_TRUE(rowB && rowB->cancel);
  EXPECT_EQ(rowB->origin, Activity::Origin::system);
  rowB->cancel();
  EXPECT_EQ(store().schemaLoading.get(), QSet<QString>{"a"});
  clock->advance(1h);
  settle();
  EXPECT_EQ(store().schemaByConnection()->value("a").size(), 2);
  EXPECT_FALSE(store().schemaByConnection()->contains("b"));
}

TEST_F(SchemaLoads, PasswordsAndServerFacts) {
  // No stored password: the empty one.
  store().loadSchema(b, false);
  settle();
  EXPECT_EQ(fake->loaded, QStringList{"host-b/"});

  // Facts that say something are kept; empty facts, or failing facts, leave them as they were,
  // while the tables, the refresh time and the write still happen.
  DatabaseInfo said;
  said.version = "PostgreSQL 15.4";
  fake->facts = said;
  store().loadSchema(a, false);
  settle();
  ASSERT_TRUE(store().databaseInfo("a"));
  EXPECT_EQ(store().databaseInfo("a")->version, "PostgreSQL 15.4");
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    fake->facts = empty ? std::optional<DatabaseInfo>(DatabaseInfo{}) : std::nullopt;
    fake->tables["host-a"] = {named(empty ? "after-empty" : "after-failure")};
    clock->advance(std::chrono::minutes(1));
    const auto stamp = store().schemaStamp();
    store().loadSchema(a, true);
    settle();
    EXPECT_EQ(store().databaseInfo("a")->version, "PostgreSQL 15.4");
    EXPECT_EQ(store().schemaByConnection()->value("a").first().name, empty ? "after-empty" : "after-failure");
    EXPECT_EQ(store().schemaRefreshTimes->value("a"), wallDateTime(*clock));
    EXPECT_EQ(store().schemaStamp(), stamp + 1);
    const auto events = model->activityLog().sessionEvents(schemaSessions().last().sessionID);
    ASSERT_EQ(events.size(), 5);
    EXPECT_EQ(events[3].type, ActivityEventType::queryCompleted);
  }
}

// A load cancelled and then started again: when the cancelled task resumes it ends its own
// session and leaves the new load's mark, task and outcome alone.
TEST_F(SchemaLoads, ACancelledLoadResumingLeavesTheNewLoadAlone) {
  fake->slow.insert("host-a");
  store().loadSchema(a, false);
  settle();
  const auto firstSession = store().loadSessionID("a");
  store().cancelLoad("a");
  fake->tables["host-a"] = {named("fresh")};
  store().loadSchema(a, true);
  settle();
  const auto secondSession = store().loadSessionID("a");
  ASSERT_TRUE(firstSession && secondSession);
  EXPECT_NE(*firstSession, *secondSession);
  // Both sleep on the clock; the old one wakes first (it was cancelled, so at once).
  settle();
  EXPECT_TRUE(store().schemaLoading->contains("a"));
  EXPECT_EQ(store().loadSessionID("a"), secondSession);
  EXPECT_EQ(types(model->activityLog().sessionEvents(*firstSession)).last(), ActivityEventType::sessionCompleted);
  clock->advance(std::chrono::hours(1));
  settle();
  EXPECT_FALSE(store().schemaLoading->contains("a"));
  EXPECT_EQ(store().schemaByConnection()->value("a"), QList<SchemaTable>{named("fresh")});
  EXPECT_EQ(types(model->activityLog().sessionEvents(*secondSession))[3], ActivityEventType::queryCompleted);
}

}  // namespace
}  // namespace Wendrift
