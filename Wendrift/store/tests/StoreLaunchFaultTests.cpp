// Store files as a user's machine may leave them — rows edited by hand, a damaged index, a lock
// held by another program, settings out of range — met by the app model at launch.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <WendriftAI/Chat.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <QDir>

#include <WendriftKit/BlockingRun.h>

#include <filesystem>

#include "model/AppearanceService.h"
#include "model/tests/AppModelTestAccess.h"
#include "ModelOverStore.h"
#include "StoreTestSupport.h"
#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "records/DocumentStructure.h"
#include "results/AnalysisEngine.h"
#include "results/service/ResultsService.h"
#include "model/AppModel.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

using namespace StoreTest;
using namespace std::chrono_literals;

class LaunchFault : public ModelOverStore {
 protected:

  double daysAgo(int days) {
    const auto at = clock.wallNow() - std::chrono::hours(24 * days);
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()) / 1000.0;
  }

  // Profile "p" with the notebook "t" (cells, a chat, a version), a connection "c", the settings,
  // and a meta entry of a tab that is gone, which a launch clean-up would delete. `extra` runs in
  // the same write.
  void seed(const std::function<void(SQLite::Database&)>& extra = {}) {
    Store store(path);
    store.write(true, [&](SQLite::Database& db) {
      writeProfileWithNotebook(db);
      Connection connection;
      connection.id = "c";
      connection.name = "C";
      Store::writeConnections(db, {connection});
      Store::writeMeta(db, "healthCheckInterval", "60");
      Store::writeMeta(db, "runOptions:gone", "{}");
      QList<NotebookCell> cells;
      QList<QPair<QString, QString>> sources;
      for (int i = 1; i <= 300; ++i) {
        NotebookCell cell;
        cell.id = QStringLiteral("c%1").arg(i);
        cell.ordinal = i;
        cells.append(cell);
        sources.append({cell.id, QStringLiteral("select %1 -- ").arg(i) + QString(60, QLatin1Char('x'))});
      }
      Store::writeDocumentAndCells(db, "t", DocumentStructure::make(cells, {}, 301).jsonString(), sources);
      WendriftAI::Chat chat;
      chat.id = "chat";
      chat.tabID = "t";
      chat.createdAt = chat.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
      Store::writeChat(db, chat);
      if (extra) extra(db);
    });
  }

  // Runs what is due, then until the store's queue and any retry have ended.
  void settle() {
    main.runUntilIdle();
    ASSERT_TRUE(main.runUntil([&] {
      return (!model->store() || !model->store()->hasPending()) &&
             !model->persistenceService().isRetryingSave.get();
    }));
  }

  int count(const std::string& sql) { return openDirect(path).execAndGet(sql).getInt(); }

  const QString path = freshPath("launch-fault");
};

// A trash time that is no number used to read as 0 (deleted in 1970), and the 30-day purge
// erased the row with everything hanging off it three seconds after launch.
TEST_F(LaunchFault, AnUndecodableWorkspaceRowFailsTheLoadAndTheFileStaysAsItWas) {
  struct Case {
    const char* table;
    const char* text;
  };
  // The load made on the main thread, and made ahead on a thread of its own as the application
  // makes it: its failure reaches the model all the same.
  for (const bool ahead : {false, true})
  for (const auto& c : {Case{"profile", "yesterday"}, Case{"tab", ""}, Case{"connection", "n/a"}}) {
    SCOPED_TRACE(c.table);
    SCOPED_TRACE(ahead ? "loaded ahead" : "loaded by the model");
    std::filesystem::remove(path.toStdString());
    seed([&](SQLite::Database& db) {
      db.exec(std::string("UPDATE ") + c.table + " SET deletedAt = '" + c.text + "'");
    });
    const auto before = fileBytes(path);
    auto& m = makeModel(ahead ? loadedAhead(path) : std::make_unique<Store>(path));
    EXPECT_FALSE(m.store());
    ASSERT_TRUE(m.persistenceService().saveError->has_value());
    EXPECT_EQ(m.persistenceService().saveError->value().message,
              QStringLiteral(
                  "Couldn’t read your saved data — running in a temporary session; changes won’t be saved "
                  "so nothing gets overwritten. (A saved row of “%1” could not be read: its column "
                  "“deletedAt” holds a value of another type.)")
                  .arg(QLatin1String(c.table)));
    clock.advance(4s);
    main.runUntilIdle();
    model.reset();
    main.runUntilIdle();
    EXPECT_TRUE(fileBytes(path) == before) << "the file was written";
    EXPECT_FALSE(std::filesystem::exists(path.toStdString() + "-wal"));
  }
}

TEST_F(LaunchFault, ATabOfAnUnknownKindOutlivesTheLaunchPurgeAndTabSaves) {
  seed([&](SQLite::Database& db) {
    db.exec(QStringLiteral("INSERT INTO tab (id, profileID, kind, title, connectionName, position, deletedAt) "
                           "VALUES ('w', 'p', 'whiteboard', 'W', '', 1, %1)")
                .arg(daysAgo(40), 0, 'f', 3)
                .toStdString());
    Store::writeDocumentAndCells(db, "w", "{}", {{"w1", "drawn"}});
    Store::writeMeta(db, "runOptions:w", "{}");
  });
  auto& m = makeModel(std::make_unique<Store>(path));
  ASSERT_TRUE(m.store());
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  clock.advance(4s);
  ASSERT_TRUE(main.runUntil([&] { return AppModelTestAccess::launchPurgeTask(m) && AppModelTestAccess::launchPurgeTask(m)->isDone(); }));
  m.persistChange(Persist::Tabs{"p"});
  settle();
  model.reset();
  EXPECT_EQ(count("SELECT count(*) FROM tab WHERE id = 'w' AND kind = 'whiteboard'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM cellContent WHERE documentID = 'w'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'runOptions:w'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'runOptions:gone'"), 0);
}

// Cut short by 100 bytes, the file's last pages read as empty: cells would show empty sources and
// the next whole-document save would store them over intact rows.
TEST_F(LaunchFault, ADamagedFileStopsEveryWriteBehindTheSaveFailure) {
  seed();
  std::filesystem::resize_file(path.toStdString(), std::filesystem::file_size(path.toStdString()) - 100);
  const auto before = fileBytes(path);
  auto& m = makeModel(std::make_unique<Store>(path));
  ASSERT_TRUE(m.store());
  ASSERT_TRUE(main.runUntil([&] { return AppModelTestAccess::storeCheckTask(m)->isDone(); }));
  ASSERT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_TRUE(m.persistenceService().saveError->value().message.startsWith(
      QStringLiteral("Couldn’t save your changes to disk — the saved data is damaged (")))
      << m.persistenceService().saveError->value().message.toStdString();
  EXPECT_EQ(m.persistenceService().saveError->value().kind, AppModel::SaveFailure::Kind::saveFailed);

  m.persistChange(Persist::WindowLayout{QStringLiteral("[]")});
  m.persistChange(Persist::NotebookCells{"t"});
  settle();
  m.persistenceService().retrySave();
  settle();
  EXPECT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_GT(m.store()->failedCount(), 0);
  // As the quit's shutdown asks for it.
  m.store()->checkpointAhead();
  model.reset();
  main.runUntilIdle();
  EXPECT_TRUE(fileBytes(path) == before) << "the file was written";
}

// A document whose structure does not decode is open read-only and "stays unchanged in the
// file": its results file must too. Its cells are unknown (an empty list), which the clean-up
// at hydration once read as "keep nothing".
TEST_F(LaunchFault, ADamagedDocumentKeepsEveryResultTableAcrossTwoLaunches) {
  const QString tabID = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000D1");
  {
    Store store(path);
    store.write(true, [&](SQLite::Database& db) {
      Profile profile;
      profile.id = QStringLiteral("p");
      profile.name = QStringLiteral("P");
      Store::writeProfiles(db, {profile}, {{QStringLiteral("p"), tabID}});
      SessionTab tab;
      tab.id = tabID;
      tab.kind = TabKind::notebook;
      tab.title = QStringLiteral("T");
      Store::writeTabs(db, QStringLiteral("p"), {tab}, {});
      Store::writeMeta(db, QStringLiteral("activeProfileID"), QStringLiteral("p"));
      Store::writeDocumentAndCells(db, tabID, QStringLiteral("{\"cells\":["), {});
    });
  }
  const QString file = QDir(AppModel::applicationSupportDirectory()).filePath("engines/" + tabID + ".duckdb");
  const QStringList tables{"cell_1_query_1_results", "cell_2_query_1_results"};
  {
    AnalysisEngine::Options options;
    options.filePath = file;
    auto engine = AnalysisEngine::open(options);
    WendriftKit::blockingRun(*engine, [&] {
      for (int i = 0; i < tables.size(); ++i) {
        const QString staged = tables[i] + "__s1";
        engine->beginIngest({{QStringLiteral("i"), DuckColumnType::bigint()}}, staged);
        engine->appendRows({{DuckValue::integer(i)}}, staged);
        engine->finishIngest(staged);
        engine->commitResults(staged, tables[i], QStringLiteral("c%1").arg(i + 1), i + 1, 1, "select", 0.1, 1);
      }
    });
  }
  AnalysisEngine::waitUntilReleased(file);
  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE(launch);
    auto& m = makeModel(std::make_unique<Store>(path));
    settle();
    ASSERT_TRUE(m.documentStore().damagedTabs->contains(tabID));
    auto hydration = m.resultsService().hydrateTabIfNeeded(tabID);
    ASSERT_TRUE(main.runUntil([&] { return hydration.isDone(); }));
    auto refresh = m.documentStore().runs().refreshLocalSchema(tabID);
    ASSERT_TRUE(main.runUntil([&] { return refresh.isDone(); }));
    settle();
    model.reset();
    clock.advance(std::chrono::hours(1));
    main.runUntilIdle();
    AnalysisEngine::waitUntilReleased(file);
  }
  AnalysisEngine::Options options;
  options.filePath = file;
  auto engine = AnalysisEngine::open(options);
  const auto metas = WendriftKit::blockingRun(*engine, [&] { return engine->resultMetas(); });
  QStringList registered;
  for (const auto& meta : metas) registered.append(meta.tableName);
  EXPECT_EQ(registered, tables);
  EXPECT_EQ(WendriftKit::blockingRun(*engine, [&] { return engine->baseTableNames().filter("_query_1_results").size(); }), 2);
}

// A row over its column's limit (written around the limit by another program) breaks a CHECK
// constraint the integrity check sees. It is that row's rejection, told once; it is not damage,
// so every other edit is still saved.
TEST_F(LaunchFault, AnOverLongRowIsRejectedOnceAndGoodEditsBesideItAreSaved) {
  seed([](SQLite::Database& db) {
    db.exec("PRAGMA ignore_check_constraints = ON");
    db.exec("UPDATE connection SET name = '" + std::string(300, 'n') + "' WHERE id = 'c'");
    db.exec("PRAGMA ignore_check_constraints = OFF");
  });
  auto& m = makeModel(std::make_unique<Store>(path));
  ASSERT_TRUE(m.store());
  ASSERT_TRUE(main.runUntil([&] { return AppModelTestAccess::storeCheckTask(m)->isDone(); }));
  settle();
  EXPECT_FALSE(m.persistenceService().saveError->has_value())
      << m.persistenceService().saveError->value().message.toStdString();
  ASSERT_TRUE(m.persistenceService().rejectedWriteNotice->has_value());
  EXPECT_EQ(*m.persistenceService().rejectedWriteNotice.get(),
            QStringLiteral("One change couldn’t be saved and was skipped — a saved row of “connection” is over its "
                           "limits and can’t be changed"));

  m.documentStore().runs().notebookSetupSQLByTab.modify([](auto& setups) { setups.insert("t", "select 'edited'"); });
  m.persistenceService().scheduleNotebookSetupSave("t");
  m.persistenceService().flushPendingSaves(false);
  m.persistChange(Persist::WindowLayout{QStringLiteral("[]")});
  settle();
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  EXPECT_EQ(m.persistenceService().saveStateByTab->value("t"), AppModel::SaveState::saved);
  EXPECT_EQ(openDirect(path).execAndGet("SELECT notebookSetup FROM tab WHERE id = 't'").getString(), "select 'edited'");
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'windowLayout' AND value = '[]'"), 1);
  EXPECT_EQ(count("SELECT length(name) FROM connection WHERE id = 'c'"), 300) << "the row itself stays as it is";
}

// Another program holds the file's lock at launch (as long as it likes: the wait is made short
// here, and the retries follow the manual clock).
TEST_F(LaunchFault, ALockHeldAtLaunchIsReportedAndRetriedUntilItIsLetGo) {
  seed();
  auto other = openDirect(path);
  other.exec("BEGIN EXCLUSIVE");
  auto& m = makeModel(std::make_unique<Store>(path, StoreOptions{0ms}));
  ASSERT_TRUE(m.store());
  ASSERT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_EQ(m.persistenceService().saveError->value().message,
            QStringLiteral("Couldn’t save your changes to disk — database is locked"));

  m.documentStore().runs().notebookSetupSQLByTab.modify([](auto& setups) { setups.insert("t", "select 'edited'"); });
  m.persistenceService().scheduleNotebookSetupSave("t");
  m.persistenceService().flushPendingSaves(false);
  settle();
  // The write is parked: "Not saved" until a retry commits it.
  EXPECT_EQ(m.persistenceService().saveStateByTab->value("t"), AppModel::SaveState::failed);

  clock.advance(1s);
  settle();
  EXPECT_TRUE(m.persistenceService().saveError->has_value());
  EXPECT_EQ(m.persistenceService().saveStateByTab->value("t"), AppModel::SaveState::failed);

  other.exec("ROLLBACK");
  clock.advance(2s);
  settle();
  EXPECT_FALSE(m.persistenceService().saveError->has_value());
  EXPECT_EQ(m.persistenceService().saveStateByTab->value("t"), AppModel::SaveState::saved);
  EXPECT_EQ(openDirect(path).execAndGet("SELECT notebookSetup FROM tab WHERE id = 't'").getString(), "select 'edited'");
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'runOptions:gone'"), 0);
}

TEST_F(LaunchFault, SettingsOutOfTheirRangeRestoreTheirDefaultsAndAreNotWrittenBack) {
  seed([](SQLite::Database& db) {
    Store::writeMeta(db, "theme", "");
    Store::writeMeta(db, "healthCheckInterval", "-5");
    Store::writeMeta(db, "mcpPort", "70000");
    Store::writeMeta(db, "notebookDensity", "9");
    Store::writeMeta(db, "sidebarWidth", "-20");
    Store::writeMeta(db, "connectTimeout", "0");
    Store::writeMeta(db, "duckdbMemoryLimit", "-1");
  });
  auto& m = makeModel(std::make_unique<Store>(path));
  EXPECT_EQ(m.settingsService().themeID.get(), "warm");
  EXPECT_EQ(m.settingsService().healthCheckInterval.get(), 300);
  EXPECT_EQ(m.settingsService().mcpPort.get(), 4747);
  EXPECT_EQ(m.settingsService().notebookDensity.get(), 3);
  EXPECT_EQ(m.settingsService().sidebarWidth.get(), 250.0);
  EXPECT_EQ(m.settingsService().connectTimeout.get(), 5);
  EXPECT_EQ(m.settingsService().duckdbMemoryLimitBytes.get(), 4294967296LL);
  m.service<AppearanceService>().setHighlightColorHex(0x123456);
  settle();
  auto db = openDirect(path);
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'theme'").getString(), "warm");
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'healthCheckInterval'").getString(), "300");
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'mcpPort'").getString(), "4747");
}

}  // namespace
}  // namespace Wendrift
