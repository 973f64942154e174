#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "ModelOverStore.h"
#include "StoreTestSupport.h"
#include "database/InMemorySecretStore.h"
#include "mcp/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"
#include "store/Relaunch.h"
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
  m.applySettings({{"activeProfileID", "p"}});
  EXPECT_TRUE(m.healthCheckEnabled.get());
  EXPECT_EQ(m.healthCheckInterval.get(), 300);
  EXPECT_TRUE(m.persistResultsToDisk.get());
  EXPECT_TRUE(m.schemaRefreshEnabled.get());
  ASSERT_TRUE(main.runUntil([&] { return !raw->hasPending(); }));
  auto db = openDirect(path);
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'healthCheckInterval'").getString(), "300");
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'sidebarWidth'").getString(), "250.0");
}

TEST_F(Persistence, MissingKeysOfAStoredTableDecodeToTheirOwnValues) {
  auto& m = makeModel(nullptr);
  m.applySettings({{"healthCheckInterval", "60"}, {"fontSizeStep", "9"}, {"notebookNavigator", "yes"},
                   {"assistantQueryTimeoutEnabled", "true"}, {"highlightColorHex", "-1"}, {"quorvaneEnv", "staging"}});
  EXPECT_FALSE(m.healthCheckEnabled.get());
  EXPECT_EQ(m.healthCheckInterval.get(), 60);
  EXPECT_FALSE(m.schemaRefreshEnabled.get());
  // A missing keep-on-disk key keeps the results files.
  EXPECT_TRUE(m.persistResultsToDisk.get());
  EXPECT_EQ(m.fontSizeStep.get(), 4);
  EXPECT_TRUE(m.notebookNavigatorEnabled.get());
  EXPECT_FALSE(m.assistantQueryTimeoutEnabled.get());
  EXPECT_EQ(m.highlightColorHex.get(), 8160255u);
  EXPECT_FALSE(m.quorvaneEnvOverride.get());
  const auto entries = m.settingEntries();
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
  EXPECT_TRUE(m.rejectedWriteNotice->has_value());
  EXPECT_FALSE(m.saveError->has_value());
  EXPECT_EQ(raw->failedCount(), 0);
  EXPECT_EQ(openDirect(raw->databasePath()).execAndGet("SELECT value FROM meta WHERE key = 'windowLayout'").getString(),
            "[]");
}

TEST_F(Persistence, WithoutAStoreTheBadgeNeverSaysSaved) {
  auto& m = makeModel(nullptr);
  m.scheduleNotebookSetupSave("t");
  m.flushPendingSaves(false);
  EXPECT_TRUE(m.saveStateByTab->isEmpty());
  EXPECT_TRUE(m.pendingNotebookSetupSaves.isEmpty());
}

TEST_F(Persistence, DebouncedSaveFlushesSixTenthsAfterTheLastEdit) {
  auto store = std::make_unique<Store>(freshPath("debounce"));
  auto& m = makeModel(std::move(store));
  m.scheduleNotebookSetupSave("t");
  EXPECT_EQ(m.saveStateByTab->value("t"), AppModel::SaveState::saving);
  clock.advance(std::chrono::milliseconds(300));
  main.runUntilIdle();
  m.scheduleNotebookSetupSave("t");
  clock.advance(std::chrono::milliseconds(500));
  main.runUntilIdle();
  EXPECT_FALSE(m.pendingNotebookSetupSaves.isEmpty());
  clock.advance(std::chrono::milliseconds(100));
  main.runUntilIdle();
  EXPECT_TRUE(m.pendingNotebookSetupSaves.isEmpty());
  // "Saved" once the write has committed.
  ASSERT_TRUE(main.runUntil([&] { return m.saveStateByTab->value("t") == AppModel::SaveState::saved; }));
  clock.advance(std::chrono::seconds(1));
  main.runUntilIdle();
  EXPECT_FALSE(m.saveStateByTab->contains("t"));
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
  m.connections.set({a, b});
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

}  // namespace
}  // namespace Wendrift
