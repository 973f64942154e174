#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "ModelOverStore.h"
#include "StoreTestSupport.h"
#include "activity/ActivityLog.h"
#include "records/ProfileSnapshot.h"
#include "database/InMemorySecretStore.h"
#include "records/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"
#include "store/RelaunchCommand.h"
#include "store/SettingText.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

using namespace StoreTest;

TEST(SettingText, IntegerAndNumberRules) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> integer;
  };
  for (const auto& c : std::vector<Case>{{"42", 42}, {"+255", 255}, {"-3", -3}, {"", std::nullopt}, {" 1", std::nullopt},
                                         {"1x", std::nullopt}, {"9223372036854775807", INT64_MAX},
                                         {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SettingText::parseInteger(QString::fromLatin1(c.text)), c.integer);
  }
  EXPECT_EQ(SettingText::parseUnsigned32("-0"), 0u);
  EXPECT_FALSE(SettingText::parseUnsigned32("-1"));
  EXPECT_FALSE(SettingText::parseUnsigned32("4294967296"));
  EXPECT_EQ(SettingText::parseDouble("300"), 300.0);
  EXPECT_FALSE(SettingText::parseDouble(" 300"));
  EXPECT_EQ(SettingText::fontScale(9), 1.15);
  EXPECT_EQ(SettingText::fontScale(-3), 0.85);
}

TEST(Relaunch, WaitsForTheOldProcessAndPassesTheExecutableAsAnArgument) {
  const auto dir = WendriftTest::makeTempDir("relaunch with spaces");
  const auto marker = dir / "started";
  const auto script = dir / "my app";
  {
    QFile file(QString::fromStdString(script.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("#!/bin/sh\ntouch \"") + marker.c_str() + "\"\n");
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  QProcess old;
  old.start("/bin/sh", {"-c", "read line"});  // an "old instance" that runs until told to stop
  ASSERT_TRUE(old.waitForStarted());
  const auto command = relaunchCommand(old.processId(), QString::fromStdString(script.string()));
  EXPECT_EQ(command.program, "/bin/sh");
  ASSERT_EQ(command.arguments.size(), 5);
  EXPECT_FALSE(command.arguments[1].contains(QString::fromStdString(script.string())));
  QProcess waiter;
  waiter.start(command.program, command.arguments);
  ASSERT_TRUE(waiter.waitForStarted());
  EXPECT_FALSE(waiter.waitForFinished(300));  // still waiting: the old process lives
  EXPECT_FALSE(std::filesystem::exists(marker));
  old.write("\n");
  old.closeWriteChannel();
  ASSERT_TRUE(old.waitForFinished());
  ASSERT_TRUE(waiter.waitForFinished(10000));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

using Persistence = ModelOverStore;

TEST_F(Persistence, AStoreWithoutSettingsRowsGetsTheDefaultsAndKeepsThem) {
  const auto path = freshPath("settings");
  auto store = std::make_unique<Store>(path);
  auto* raw = store.get();
  auto& m = makeModel(std::move(store));
  m.settingsService().applySettings({{"activeProfileID", "p"}});
  EXPECT_TRUE(m.settingsService().healthCheckEnabled.get());
  EXPECT_EQ(m.settingsService().healthCheckInterval.get(), 300);
  EXPECT_TRUE(m.settingsService().persistResultsToDisk.get());
  EXPECT_TRUE(m.settingsService().schemaRefreshEnabled.get());
  ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
  auto db = openDirect(path);
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'healthCheckInterval'").getString(), "300");
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'sidebarWidth'").getString(), "250.0");
}

TEST_F(Persistence, MissingKeysOfAStoredTableDecodeToTheirOwnValues) {
  auto& m = makeModel(nullptr);
  m.settingsService().applySettings({{"healthCheckInterval", "60"},
                                     {"fontSizeStep", "9"},
                                     {"notebookNavigator", "yes"},
                                     {"assistantQueryTimeoutEnabled", "true"},
                                     {"highlightColorHex", "-1"},
                                     {"quorvaneEnv", "staging"}});
  EXPECT_FALSE(m.settingsService().healthCheckEnabled.get());
  EXPECT_EQ(m.settingsService().healthCheckInterval.get(), 60);
  EXPECT_FALSE(m.settingsService().schemaRefreshEnabled.get());
  // A missing keep-on-disk key keeps the results files.
  EXPECT_TRUE(m.settingsService().persistResultsToDisk.get());
  EXPECT_EQ(m.settingsService().fontSizeStep.get(), 4);
  EXPECT_TRUE(m.settingsService().notebookNavigatorEnabled.get());
  EXPECT_FALSE(m.settingsService().assistantQueryTimeoutEnabled.get());
  EXPECT_EQ(m.settingsService().highlightColorHex.get(), 8160255u);
  EXPECT_FALSE(m.settingsService().quorvaneEnvOverride.get());
  const auto entries = m.settingsService().settingEntries();
  ASSERT_EQ(entries.size(), 27);
  EXPECT_EQ(entries[0].first, "theme");
  EXPECT_EQ(entries[26].first, "quorvaneEnv");
  EXPECT_FALSE(entries[26].second);
}

TEST_F(Persistence, AWriteThatCanNeverSucceedIsReportedAndEditingStaysOpen) {
  auto store = std::make_unique<Store>(freshPath("rejected"));
  auto* raw = store.get();
  auto& m = makeModel(std::move(store));
  ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
  raw->enqueueWrite([](SQLite::Database& db) { db.exec("INSERT INTO meta (key, value) VALUES ('k', NULL)"); });
  m.persistChange(Persist::WindowLayout{QStringLiteral("[]")});
  ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
  EXPECT_TRUE(m.persistenceService().rejectedWriteNotice->has_value());
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  EXPECT_EQ(raw->failedCount(), 0);
  EXPECT_EQ(openDirect(raw->databasePath()).execAndGet("SELECT value FROM meta WHERE key = 'windowLayout'").getString(),
            "[]");
}

TEST_F(Persistence, WithoutAStoreTheBadgeNeverSaysSaved) {
  auto& m = makeModel(nullptr);
  m.persistenceService().scheduleNotebookSetupSave("t");
  m.persistenceService().flushPendingSaves(false);
  EXPECT_TRUE(m.persistenceService().saveStateByTab->isEmpty());
  EXPECT_TRUE(m.persistenceService().pendingNotebookSetupSaves.isEmpty());
}

TEST_F(Persistence, DebouncedSaveFlushesSixTenthsAfterTheLastEdit) {
  auto store = std::make_unique<Store>(freshPath("debounce"));
  auto& m = makeModel(std::move(store));
  m.persistenceService().scheduleNotebookSetupSave("t");
  EXPECT_EQ(m.persistenceService().saveStateByTab->value("t"), AppModel::SaveState::saving);
  clock.advance(std::chrono::milliseconds(300));
  main.runUntilIdle();
  m.persistenceService().scheduleNotebookSetupSave("t");
  clock.advance(std::chrono::milliseconds(500));
  main.runUntilIdle();
  EXPECT_FALSE(m.persistenceService().pendingNotebookSetupSaves.isEmpty());
  clock.advance(std::chrono::milliseconds(100));
  main.runUntilIdle();
  EXPECT_TRUE(m.persistenceService().pendingNotebookSetupSaves.isEmpty());
  // "Saved" once the write has committed.
  ASSERT_TRUE(main.runUntil(
      [&] { return m.persistenceService().saveStateByTab->value("t") == AppModel::SaveState::saved; }));
  clock.advance(std::chrono::seconds(1));
  main.runUntilIdle();
  EXPECT_FALSE(m.persistenceService().saveStateByTab->contains("t"));
}

TEST_F(Persistence, PermissionsKeepRowsOnlyWhileTheyDifferFromTheDefaults) {
  auto store = std::make_unique<Store>(freshPath("permissions"));
  auto* raw = store.get();
  auto& m = makeModel(std::move(store));
  auto custom = ConnectionPermissions::defaultPermissions();
  custom.tables.insert("secrets", TableAccessRule{ToolPermission::deny});
  auto rows = [&] {
    EXPECT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
    return openDirect(raw->databasePath()).execAndGet("SELECT COUNT(*) FROM permission WHERE connectionID = 'c'").getInt();
  };
  struct Step {
    const char* name;
    std::optional<ConnectionPermissions> entry;
    bool rowsKept;
  };
  for (const auto& step : std::vector<Step>{{"custom", custom, true},
                                            {"defaults", ConnectionPermissions::defaultPermissions(), false},
                                            {"custom again", custom, true},
                                            {"no entry", std::nullopt, false}}) {
    SCOPED_TRACE(step.name);
    m.permissionsByConnection.modify([&](auto& all) {
      if (step.entry) all.insert("c", *step.entry);
      else all.remove("c");
    });
    m.persistChange(Persist::Permissions{"c"});
    EXPECT_EQ(rows() > 0, step.rowsKept);
  }
}

TEST_F(Persistence, SchemaWritesTablesOnlyWithARefreshTimeAndServerFactsEitherWay) {
  const auto path = freshPath("schema");
  auto store = std::make_unique<Store>(path);
  auto* raw = store.get();
  auto& m = makeModel(std::move(store));
  Connection a;
  a.id = "a";
  a.name = "A";
  Connection b = a;
  b.id = "b";
  m.connectionsService().connections.set({a, b});
  m.persistChange(Persist::Connections{});

  DatabaseInfo info;
  info.kind = "PostgreSQL";
  info.version = "15.4";
  info.extensions = {{"pgcrypto", "1.3"}};
  info.sizeBytes = 8192;
  info.roleSuper = false;
  SchemaTable users;
  users.name = "users";
  const QDateTime refreshed = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
  SchemaStore& schema = m.schemaStore();
  schema.setSchemaByConnection({{"a", {users}}, {"b", {users}}});
  schema.schemaRefreshTimes.set({{"b", refreshed}});
  schema.databaseInfoByConnection.set({{"a", info}});
  m.persistChange(Persist::Schema{"a"});
  m.persistChange(Persist::Schema{"b"});
  ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
  {
    auto db = openDirect(path);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM schemaTable WHERE connectionName = 'a'").getInt(), 0);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM schemaMeta WHERE connectionName = 'a'").getInt(), 0);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM schemaTable WHERE connectionName = 'b'").getInt(), 1);
    EXPECT_EQ(QString::fromStdString(db.execAndGet("SELECT value FROM meta WHERE key = 'dbinfo:a'").getString()),
              info.jsonString());
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM meta WHERE key = 'dbinfo:b'").getInt(), 0);
    db.exec("INSERT INTO meta (key, value) VALUES ('dbinfo:b', '{\"kind\":\"PostgreSQL\"}')");
  }

  // The next launch restores what was written; facts that do not read are skipped.
  model.reset();
  auto& next = makeModel(std::make_unique<Store>(path));
  EXPECT_EQ(next.schemaStore().databaseInfoByConnection.get(), (QHash<QString, DatabaseInfo>{{"a", info}}));
  EXPECT_EQ(next.schemaStore().schemaRefreshTimes.get(), (QHash<QString, QDateTime>{{"b", refreshed}}));
}

ActivityEvent runEvent(const QString& id, ActivityEventType type, const QString& sessionID) {
  ActivityEvent event;
  event.id = id;
  event.type = type;
  event.at = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
  event.sessionID = sessionID;
  return event;
}

QSet<QString> sessionsOf(const QList<ActivityEvent>& events) {
  QSet<QString> ids;
  for (const ActivityEvent& event : events) ids.insert(event.sessionID);
  return ids;
}

TEST_F(Persistence, TheActivityLogComesBackAtLaunchAndARunLeftOpenIsEndedOnce) {
  const auto path = freshPath("activity");
  {
    auto store = std::make_unique<Store>(path);
    auto* raw = store.get();
    ActivityLog& log = makeModel(std::move(store)).activityLog();
    log.append(runEvent("a1", ActivityEventType::sessionStarted, "done"));
    log.append(runEvent("a2", ActivityEventType::queryQueued, "done"));
    log.append(runEvent("a3", ActivityEventType::sessionCompleted, "done"));
    log.append(runEvent("b1", ActivityEventType::sessionStarted, "open"));
    log.recordQueryStarted("open", "cell", 1);
    ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
    model.reset();
  }

  auto store = std::make_unique<Store>(path);
  auto* raw = store.get();
  AppModel& next = makeModel(std::move(store));
  const QList<ActivityEvent> events = next.activityLog().events.get();
  ASSERT_EQ(events.size(), 6);
  const QStringList ids{events[0].id, events[1].id, events[2].id, events[3].id};
  EXPECT_EQ(ids, (QStringList{"a1", "a2", "a3", "b1"}));
  EXPECT_EQ(events[4].queryID, "open|cell|1");
  for (qsizetype i = 1; i < 5; ++i) EXPECT_GT(events[i].seq, events[i - 1].seq);
  // Only the open run gets an end, stamped at this launch.
  EXPECT_EQ(events[5].type, ActivityEventType::sessionCompleted);
  EXPECT_EQ(events[5].sessionID, "open");
  EXPECT_EQ(events[5].at, wallDateTime(next.clock()));
  ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
  EXPECT_EQ(openDirect(path).execAndGet("SELECT count(*) FROM event WHERE sessionID = 'open' AND type = 'sessionCompleted'").getInt(), 1);

  // The launch after that finds nothing open and adds nothing.
  model.reset();
  EXPECT_EQ(makeModel(std::make_unique<Store>(path)).activityLog().events->size(), 6);
  EXPECT_EQ(openDirect(path).execAndGet("SELECT count(*) FROM event").getInt(), 6);
}

TEST_F(Persistence, TheActivityLogKeepsTheNewestThousandSessionsInMemoryAndOnDisk) {
  const auto path = freshPath("activity-prune");
  {
    auto store = std::make_unique<Store>(path);
    auto* raw = store.get();
    makeModel(std::move(store));
    ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
    model.reset();
  }
  {
    // 1001 finished sessions; the oldest logs one more event after two later ones have started, so
    // age goes by a session's first event and pruning takes all of a session's events.
    auto db = openDirect(path);
    SQLite::Transaction transaction(db);
    auto name = [](int i) { return QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')); };
    for (int i = 0; i <= 1000; ++i) {
      Store::insertEvent(db, runEvent(name(i) + "-start", ActivityEventType::sessionStarted, name(i)));
      if (i == 2) Store::insertEvent(db, runEvent("late", ActivityEventType::queryQueued, name(0)));
      Store::insertEvent(db, runEvent(name(i) + "-end", ActivityEventType::sessionCompleted, name(i)));
    }
    transaction.commit();
  }

  auto store = std::make_unique<Store>(path);
  auto* raw = store.get();
  ActivityLog& log = makeModel(std::move(store)).activityLog();
  auto storedSessions = [&](const char* where) {
    EXPECT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
    return openDirect(path).execAndGet(std::string("SELECT count(DISTINCT sessionID) FROM event WHERE ") + where).getInt();
  };
  QSet<QString> held = sessionsOf(log.events.get());
  EXPECT_EQ(held.size(), ActivityLog::kMaxSessions);
  EXPECT_FALSE(held.contains("s0000"));
  EXPECT_TRUE(held.contains("s0001"));
  EXPECT_EQ(storedSessions("1"), 1000);
  EXPECT_EQ(storedSessions("sessionID = 's0000'"), 0);

  // Events of a running session never prune; a new session's start drops the oldest.
  log.append(runEvent("q", ActivityEventType::queryQueued, "s1000"));
  EXPECT_TRUE(sessionsOf(log.events.get()).contains("s0001"));
  log.append(runEvent("n", ActivityEventType::sessionStarted, "new"));
  held = sessionsOf(log.events.get());
  EXPECT_EQ(held.size(), ActivityLog::kMaxSessions);
  EXPECT_FALSE(held.contains("s0001"));
  EXPECT_TRUE(held.contains("new"));
  EXPECT_EQ(storedSessions("1"), 1000);
  EXPECT_EQ(storedSessions("sessionID IN ('s0001')"), 0);
  EXPECT_EQ(storedSessions("sessionID IN ('s0002', 'new')"), 2);
}

// The application opens the store and makes its launch load on a thread of its own while the
// toolkit starts. The model over that store shows what a load on the main thread shows, and the
// history's cut, made ahead, reaches the file: of 1002 sessions the two oldest go, one of them
// left open (it gets no end), while the open one that stays is ended once.
TEST_F(Persistence, ALaunchLoadMadeAheadOnItsOwnThreadShowsWhatALoadOnTheMainThreadShows) {
  const auto inlinePath = freshPath("launch-inline");
  {
    Store created(inlinePath);
    auto db = openDirect(inlinePath);
    SQLite::Transaction transaction(db);
    writeProfileWithNotebook(db);
    auto name = [](int i) { return QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0')); };
    for (int i = 0; i <= 1001; ++i) {
      Store::insertEvent(db, runEvent(name(i) + "-start", ActivityEventType::sessionStarted, name(i)));
      if (i != 0 && i != 700) Store::insertEvent(db, runEvent(name(i) + "-end", ActivityEventType::sessionCompleted, name(i)));
    }
    transaction.commit();
  }
  const auto aheadPath = freshPath("launch-ahead");
  ASSERT_TRUE(QFile::copy(inlinePath, aheadPath));

  struct Shown {
    QStringList profiles;
    QString activeProfile;
    QStringList tabs;
    QList<QPair<QString, ActivityEventType>> events;
    std::vector<std::string> stored;
  };
  auto shown = [&](AppModel& m, const QString& path) {
    Shown result;
    for (const Profile& profile : m.profiles.get()) result.profiles.append(profile.id);
    result.activeProfile = m.activeProfileID.get();
    for (const SessionTab& tab : m.tabsByProfile->value(QStringLiteral("p"))) result.tabs.append(tab.id);
    for (const ActivityEvent& event : m.activityLog().events.get()) result.events.append({event.sessionID, event.type});
    EXPECT_TRUE(main.runUntil([&] { return !m.store()->hasPending(); }));
    auto db = openDirect(path);
    SQLite::Statement rows(db, "SELECT sessionID || ' ' || type FROM event ORDER BY seq");
    while (rows.executeStep()) result.stored.push_back(rows.getColumn(0).getString());
    return result;
  };

  const Shown inLine = shown(makeModel(std::make_unique<Store>(inlinePath)), inlinePath);
  model.reset();
  const Shown ahead = shown(makeModel(loadedAhead(aheadPath)), aheadPath);

  EXPECT_EQ(ahead.profiles, QStringList{QStringLiteral("p")});
  EXPECT_EQ(ahead.activeProfile, QStringLiteral("p"));
  EXPECT_EQ(ahead.tabs, QStringList{QStringLiteral("t")});
  EXPECT_EQ(ahead.profiles, inLine.profiles);
  EXPECT_EQ(ahead.activeProfile, inLine.activeProfile);
  EXPECT_EQ(ahead.tabs, inLine.tabs);
  EXPECT_EQ(ahead.events, inLine.events);
  EXPECT_EQ(ahead.stored, inLine.stored);
  EXPECT_EQ(sessionsOf(model->activityLog().events.get()).size(), ActivityLog::kMaxSessions);
  ASSERT_FALSE(ahead.events.isEmpty());
  EXPECT_EQ(ahead.events.last(), (QPair<QString, ActivityEventType>{"s0700", ActivityEventType::sessionCompleted}));
  EXPECT_EQ(std::count(ahead.stored.begin(), ahead.stored.end(), "s0700 sessionCompleted"), 1);
  EXPECT_EQ(std::count_if(ahead.stored.begin(), ahead.stored.end(),
                          [](const std::string& row) { return row.rfind("s0000", 0) == 0 || row.rfind("s0001", 0) == 0; }),
            0);
  EXPECT_EQ(ahead.stored.front(), "s0002 sessionStarted");
}

}  // namespace
}  // namespace Wendrift
