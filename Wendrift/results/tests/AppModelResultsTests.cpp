#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <WendriftKit/ByteText.h>

#include "ResultsTestSupport.h"
#include "model/tests/ModelTestSupport.h"
#include "documents/viewstate/TabViewStateService.h"
#include "results/AnalysisStore.h"

namespace Wendrift::ModelTest {
namespace {

using ResultsTest::fileExists;
using ResultsTest::onEngine;

const QString kA = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-00000000000A");
const QString kB = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-00000000000B");
const QString kC = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-00000000000C");

// A file system of the size `options` gives, mounted at `at` while it lives; `why` says why none
// could be.
struct SmallDisk {
  SmallDisk(QString folder, const char* options) : at(std::move(folder)) {
    QDir().mkpath(at);
    if (::mount("tmpfs", at.toLocal8Bit().constData(), "tmpfs", 0, options) != 0) why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (why.empty()) ::umount2(at.toLocal8Bit().constData(), MNT_DETACH);
  }
  QString at;
  std::string why;
};

class ModelResults : public ModelFixture {
 protected:
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(executor, std::move(task));
  }
  // Profile "p" with tabs A (query, active), B (notebook), C (query, untitled).
  AppModel& makeLaidOut() {
    AppModel& m = makeModel();
    SessionTab c = tab(kC);
    c.title.clear();
    layOut({profile("p")}, {{"p", {tab(kA), tab(kB, TabKind::notebook), c}}}, "p", {{"p", kA}});
    return m;
  }
  // Opens the results engines of the tabs in this order, a second apart.
  void openInOrder(AppModel& m, const QStringList& tabs) {
    for (const QString& id : tabs) {
      ASSERT_TRUE(await(m.analysisStore().engineForTab(id)));
      clock->advance(std::chrono::milliseconds(1));
    }
  }
  QString root = QString::fromStdString((dir / "engines").string());
};

TEST(MemoryBookkeeping, HistoryCapAndOrders) {
  QList<MemorySample> history;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < 1439; ++i) appendMemorySample(history, i, now);
  appendMemorySample(history, 1439, now);
  EXPECT_EQ(history.size(), 1440);
  appendMemorySample(history, 1440, now);
  EXPECT_EQ(history.size(), 1440);
  EXPECT_EQ(history.first().bytes, 1);
  EXPECT_EQ(history.last().bytes, 1440);

  QList<DBMemoryRow> rows{{"a", "A", false, 10, 0}, {"b", "B", false, 10, 5}, {"c", "C", false, 20, 0}};
  sortMemoryRows(rows);
  EXPECT_EQ((QStringList{rows[0].tabID, rows[1].tabID, rows[2].tabID}), (QStringList{"c", "b", "a"}));
  QList<PersistedDatabase> files{{"x", "", false, 5, true, true}, {"y", "", false, 9, true, true}, {"z", "", false, 5, true, true}};
  sortPersistedDatabases(files);
  EXPECT_EQ((QStringList{files[0].tabID, files[1].tabID, files[2].tabID}), (QStringList{"y", "x", "z"}));
}

TEST_F(ModelResults, PollPublishesTotalsRowsAndHistories) {
  AppModel& m = makeLaidOut();
  openInOrder(m, {kB, kC, kA});
  ASSERT_TRUE(await(m.analysisStore().aiEngineForTab("not a tab")));
  auto busy = m.analysisStore().analysisEngineByTab().value(kB);
  onEngine(*busy, [&] { busy->execute("CREATE TABLE t AS SELECT i, md5(CAST(i AS VARCHAR)) FROM range(100000) r(i)"); });
  const auto before = m.resultsService().duckdbMemoryHistory->size();
  await(m.resultsService().refreshMemoryUsage());
  EXPECT_GT(m.resultsService().duckdbMemoryBytes.get(), 0);
  EXPECT_EQ(m.resultsService().duckdbMemoryHistory->size(), before + 1);
  EXPECT_EQ(m.resultsService().duckdbTempHistory->size(), before + 1);
  // One row per known tab; the engine of an unknown tab counts in the totals only.
  const auto rows = m.resultsService().duckdbMemoryRows.get();
  ASSERT_EQ(rows.size(), 3);
  QStringList titles;
  for (const auto& row : rows) titles.append(row.title);
  titles.sort();
  EXPECT_EQ(titles, (QStringList{"Tab " + kA, "Tab " + kB, "Untitled"}));
  const auto rowsByTab = [&](const QString& id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const DBMemoryRow& r) { return r.tabID == id; });
  };
  EXPECT_TRUE(rowsByTab(kB).isNotebook);
  EXPECT_EQ(rows.first().tabID, kB);
  EXPECT_GT(rowsByTab(kB).bytes, 0);
  EXPECT_FALSE(rowsByTab(kA).isNotebook);
  EXPECT_EQ(m.resultsService().buildMemoryRows({{kA, 5}, {kB, 9}, {"unknown", 100}}, {{kA, 7}}),
            (QList<DBMemoryRow>{{kB, "Tab " + kB, true, 9, 0}, {kA, "Tab " + kA, false, 5, 7}}));
}

TEST_F(ModelResults, EvictionClosesIdleTabsLeastRecentlyUsedFirst) {
  AppModel& m = makeLaidOut();
  openInOrder(m, {kB, kC, kA});
  const QHash<QString, std::int64_t> memory{{kA, 100}, {kB, 50}, {kC, 50}};
  // Eviction compares with the limit as set; the engines keep working under it.
  m.resultsService().setDuckdbMemoryLimitBytes(200);
  await(m.resultsService().enforceMemoryLimits(memory, {}, 200, 0));
  EXPECT_TRUE(m.resultsService().duckdbEvictions->isEmpty()) << "a total at its limit evicts nothing";

  m.resultsService().setDuckdbMemoryLimitBytes(160);
  await(m.resultsService().enforceMemoryLimits(memory, {}, 200, 0));
  ASSERT_EQ(m.resultsService().duckdbEvictions->size(), 1);
  EXPECT_EQ(m.resultsService().duckdbEvictions->first().title, "Tab " + kB);
  EXPECT_EQ(m.resultsService().duckdbEvictions->first().bytes, 50);
  EXPECT_FALSE(m.analysisStore().analysisEngineByTab().contains(kB));
  EXPECT_TRUE(m.analysisStore().analysisEngineByTab().contains(kC));

  // The visible tab and a tab running an assistant query are never evicted.
  auto running = [&]() -> WendriftKit::Task<void> { co_await WendriftKit::sleep(*clock, std::chrono::hours(9)); }();
  m.assistantToolsService().adHocTasksByTab[kC] = {{QUuid::createUuid(), running}};
  m.resultsService().setDuckdbMemoryLimitBytes(1);
  await(m.resultsService().enforceMemoryLimits(memory, {}, 200, 0));
  EXPECT_EQ(m.resultsService().duckdbEvictions->size(), 1);
  EXPECT_TRUE(m.analysisStore().analysisEngineByTab().contains(kA));
  EXPECT_TRUE(m.analysisStore().analysisEngineByTab().contains(kC));
  await(m.assistantToolsService().cancelAdHocRuns(kC));
  m.assistantToolsService().adHocTasksByTab.clear();

  // A temporary limit of 0 never evicts; over a set one, the untitled tab goes.
  m.resultsService().setDuckdbMemoryLimitBytes(4294967296LL);
  m.resultsService().setDuckdbTempLimitBytes(0);
  await(m.resultsService().enforceMemoryLimits(memory, {{kC, 1LL << 40}}, 200, 1LL << 40));
  EXPECT_EQ(m.resultsService().duckdbEvictions->size(), 1);
  m.resultsService().setDuckdbTempLimitBytes(10);
  await(m.resultsService().enforceMemoryLimits(memory, {{kC, 11}}, 200, 11));
  ASSERT_EQ(m.resultsService().duckdbEvictions->size(), 2);
  EXPECT_EQ(m.resultsService().duckdbEvictions->first().title, "Untitled");

  // After the eleventh eviction the list keeps the ten newest.
  for (int i = 0; i < 10; ++i) {
    const QString id = QString("gone-%1").arg(i);
    ASSERT_TRUE(await(m.analysisStore().aiEngineForTab(id)));
    await(m.resultsService().enforceMemoryLimits({{id, 20}}, {{id, 20}}, 20, 20));
  }
  EXPECT_EQ(m.resultsService().duckdbEvictions->size(), 10);
  EXPECT_EQ(m.resultsService().duckdbEvictions->last().title, "Untitled");
}

TEST_F(ModelResults, KeepRuleDecidesWhichFilesTheLaunchReconcileDeletes) {
  AppModel& m = makeLaidOut();
  m.analysisStore().setResultsDiskRoot(root);
  QDir().mkpath(root);
  const QString trashedID = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000DD");
  const QString missingID = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000EE");
  TrashedTab trashed;
  trashed.tab = tab(trashedID);
  m.trashedTabs.set({trashed});
  m.settingsService().persistResultsToDisk.set(false);
  m.resultsService().resultsDiskOverrides.set({{kA, true}, {trashedID, true}, {kC, false}});
  struct Case {
    QString tabID;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {kA, std::nullopt},         // override true beats the switch
      {kB, kB},                   // follows the switch (off)
      {kC, kC},                   // override false
      {trashedID, std::nullopt},  // a trashed tab follows its setting
      {missingID, missingID},     // no tab at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tabID.toStdString());
    EXPECT_EQ(m.resultsService().discardableTabID(root + "/" + c.tabID + ".duckdb"), c.expected);
    QFile(root + "/" + c.tabID + ".duckdb").open(QIODevice::WriteOnly);
  }
  QFile(root + "/" + kB + ".duckdb.wal").open(QIODevice::WriteOnly);
  QFile(root + "/" + missingID + ".wal").open(QIODevice::WriteOnly);
  QFile(root + "/" + missingID + ".DuckDB").open(QIODevice::WriteOnly);

  const auto rows = await(m.resultsService().persistedDatabases());
  ASSERT_EQ(rows.size(), 5);
  const auto missingRow = *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.tabID == missingID; });
  EXPECT_EQ(missingRow, (PersistedDatabase{missingID, "Deleted tab", false, 0, false, false}));

  await(m.resultsService().reconcileResultsFiles());
  QStringList left = QDir(root).entryList(QDir::Files);
  left.sort();
  EXPECT_EQ(left, (QStringList{kA + ".duckdb", trashedID + ".duckdb", missingID + ".DuckDB", missingID + ".wal"}));

  // With the switch on, only an override of false loses its file.
  m.settingsService().persistResultsToDisk.set(true);
  EXPECT_EQ(m.resultsService().discardableTabID(root + "/" + kB + ".duckdb"), std::nullopt);
  EXPECT_EQ(m.resultsService().discardableTabID(root + "/" + kC + ".duckdb"), kC);
}

// A trashed profile takes its tabs along; their results files wait with them, through the quit
// and the next launch's reconcile, and are there when the profile comes back.
TEST_F(ModelResults, ATrashedAndRestoredProfileKeepsItsTabsResults) {
  AppModel& m = makeModel();
  layOut({profile("p"), profile("q")}, {{"p", {tab(kA)}}, {"q", {tab(kB, TabKind::notebook), tab(kC)}}}, "p",
         {{"p", kA}, {"q", kB}});
  m.analysisStore().setResultsDiskRoot(root);
  for (const QString& id : {kB, kC}) {
    auto engine = await(m.analysisStore().engineForTab(id));
    ASSERT_TRUE(engine);
    onEngine(*engine, [&] { engine->execute("CREATE TABLE query_1_results AS SELECT 7 AS v"); });
  }
  await(m.trashProfile("q"));
  ASSERT_EQ(m.trashedProfiles->size(), 1);
  EXPECT_TRUE(await(m.resultsService().discardableResultsTabIDs()).isEmpty());
  await(m.resultsService().discardResultsFilesAtQuit());
  await(m.resultsService().reconcileResultsFiles());
  for (const QString& id : {kB, kC}) EXPECT_TRUE(fileExists(root + "/" + id + ".duckdb")) << id.toStdString();

  m.restoreTrashedProfile("q");
  ASSERT_TRUE(m.tab(kB));
  auto engine = await(m.analysisStore().engineForTab(kB));
  ASSERT_TRUE(engine);
  EXPECT_EQ(onEngine(*engine, [&] { return engine->query("SELECT v FROM query_1_results").rows.value(0).value(0); }),
            "7");
}

// A run that fills the disk leaves its file grown (DuckDB counts the failed rows' blocks as used).
// The next memory poll compacts the file at once, whatever its size, through memory where the disk
// has no room for the copy; the kept results stay.
TEST_F(ModelResults, AFileARunFilledTheDiskWithIsCompactedAtOnceEvenWithoutRoom) {
  const SmallDisk disk(QString::fromStdString((dir / "small").string()), "size=32m");
  if (!disk.why.empty()) GTEST_SKIP() << "cannot mount a small file system here (" << disk.why << "): the full-disk case is not run";
  const QString& small = disk.at;
  AppModel& m = makeLaidOut();
  m.analysisStore().setResultsDiskRoot(small);
  const QString path = small + "/" + kB + ".duckdb";
  const QString filler = small + "/other-program";
  for (const bool roomForTheCopy : {true, false}) {
    SCOPED_TRACE(roomForTheCopy ? "room for the copy" : "no room at all");
    {
      QFile f(filler);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(12 * 1024 * 1024, 'o'));
    }
    auto engine = await(m.analysisStore().engineForTab(kB));
    ASSERT_TRUE(engine);
    bool failed = false;
    onEngine(*engine, [&] {
      engine->execute("CREATE TABLE IF NOT EXISTS kept AS SELECT 42 AS v");
      engine->execute("CHECKPOINT");
      const QString staged = "query_1_results__s1";
      try {
        engine->beginIngest({{"i", DuckColumnType::bigint()}, {"s", DuckColumnType::varchar()}}, staged);
        for (std::int64_t n = 0; n < 400 && !failed; ++n) {
          DuckBatch batch;
          for (std::int64_t i = 0; i < 2048; ++i) {
            batch.push_back({DuckValue::integer(i), DuckValue::text(QString::number(n * 2048 + i).repeated(12))});
          }
          engine->appendRows(batch, staged);
        }
        engine->finishIngest(staged);
      } catch (const std::exception&) {
        failed = true;
      }
      engine->abortIngest(staged);
      engine->dropTableIfExists(staged);
    });
    ASSERT_TRUE(failed) << "the ingest fit the small file system";
    engine.reset();
    const auto grown = std::filesystem::file_size(path.toStdString());
    ASSERT_GT(grown, 8u * 1024 * 1024);
    if (roomForTheCopy) QFile::remove(filler);

    await(m.resultsService().refreshMemoryUsage());
    ASSERT_TRUE(m.resultsService().spaceCompactions().contains(kB));
    await(m.resultsService().spaceCompactions().value(kB));
    AnalysisEngine::waitUntilReleased(path);
    // Without room for a copy on the disk, the tables go through memory.
    EXPECT_LT(std::filesystem::file_size(path.toStdString()), 2u * 1024 * 1024) << "the space is back";
    EXPECT_FALSE(m.resultsService().spaceNotices->contains(kB));
    auto reopened = await(m.analysisStore().engineForTab(kB));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(onEngine(*reopened, [&] { return reopened->query("SELECT v FROM kept").rows.value(0).value(0); }), "42");
    reopened.reset();
    QFile::remove(filler);
    await(m.analysisStore().clearResults(kB));
    AnalysisEngine::waitUntilReleased(path);
  }
}

// A run that filled the disk and was killed before its file was compacted leaves blocks the
// reopened file no longer counts: the first sweep after the relaunch gives them back, whatever the
// file's size, through memory as the disk still has no room for a copy.
TEST_F(ModelResults, AFileAKilledRunFilledTheDiskWithIsCompactedAfterTheRelaunch) {
  const SmallDisk disk(QString::fromStdString((dir / "small").string()), "size=24m");
  if (!disk.why.empty()) GTEST_SKIP() << "cannot mount a small file system here (" << disk.why << "): the full-disk case is not run";
  const QString& small = disk.at;
  const QString path = small + "/" + kB + ".duckdb";
  {
    QFile filler(small + "/other-program");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    filler.write(QByteArray(8 * 1024 * 1024, 'o'));
  }
  QProcess child;
  child.start(QStringLiteral(WENDRIFT_RESULTS_CRASH_CHILD), {QStringLiteral("fill"), small, kB});
  ASSERT_TRUE(child.waitForReadyRead(120000)) << "the child stopped: " << child.readAllStandardError().toStdString();
  ASSERT_TRUE(child.readLine().startsWith("filled"));
  child.kill();
  child.waitForFinished();
  const auto grown = std::filesystem::file_size(path.toStdString());
  ASSERT_GT(grown, 8u * 1024 * 1024);

  AppModel& m = makeLaidOut();
  m.analysisStore().setResultsDiskRoot(small);
  await(m.resultsService().reconcileResultsFiles());
  await(m.resultsService().runCompactionSweep());
  AnalysisEngine::waitUntilReleased(path);
  EXPECT_LT(std::filesystem::file_size(path.toStdString()), 2u * 1024 * 1024) << "the space is back";
  auto reopened = await(m.analysisStore().engineForTab(kB));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(onEngine(*reopened, [&] { return reopened->query("SELECT v FROM kept").rows.value(0).value(0); }), "42");
  reopened.reset();
  await(m.analysisStore().closeEngines(kB));
  AnalysisEngine::waitUntilReleased(path);
}

// A results file another program holds is left alone, and the tab says why over its document.
TEST_F(ModelResults, AFileHeldByAnotherProgramIsNamedOverItsTab) {
  AppModel& m = makeLaidOut();
  m.analysisStore().setResultsDiskRoot(root);
  const QString path = root + "/" + kB + ".duckdb";
  {
    auto engine = await(m.analysisStore().engineForTab(kB));
    ASSERT_TRUE(engine);
    await(m.analysisStore().closeEngines(kB));
  }
  AnalysisEngine::waitUntilReleased(path);
  QProcess holder;
  holder.start(QStringLiteral(WENDRIFT_RESULTS_CRASH_CHILD), {QStringLiteral("hold"), path});
  ASSERT_TRUE(holder.waitForReadyRead(60000));
  ASSERT_TRUE(holder.readLine().startsWith("holding"));
  auto engine = await(m.analysisStore().engineForTab(kB));
  holder.write("go\n");
  holder.waitForFinished(60000);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->filePath(), std::nullopt);
  EXPECT_EQ(m.tabViewStateService().documentToastByTab.value(kB).text,
            "This tab’s results file is in use by another program.");
  EXPECT_TRUE(fileExists(path));
}

TEST_F(ModelResults, QuitClosesAndDeletesTheFilesThatMustNotBeKept) {
  AppModel& m = makeLaidOut();
  m.analysisStore().setResultsDiskRoot(root);
  m.settingsService().persistResultsToDisk.set(true);
  m.resultsService().resultsDiskOverrides.set({{kB, false}});
  for (const QString& id : {kA, kB}) {
    auto engine = await(m.analysisStore().engineForTab(id));
    ASSERT_TRUE(engine);
    onEngine(*engine, [&] { engine->execute("CREATE TABLE t AS SELECT * FROM range(10) r(i)"); });
  }
  await(m.persistenceService().shutdownForTermination());
  EXPECT_TRUE(fileExists(root + "/" + kA + ".duckdb"));
  EXPECT_FALSE(fileExists(root + "/" + kB + ".duckdb"));
  EXPECT_FALSE(fileExists(root + "/" + kB + ".duckdb.wal"));
}

TEST_F(ModelResults, ATemporarySessionKeepsEveryResultsFile) {
  const QString engines = AppModel::applicationSupportDirectory() + "/engines";
  QDir().mkpath(engines);
  const QString file = engines + "/" + kA + ".duckdb";
  QFile(file).open(QIODevice::WriteOnly);
  AppModel& m = makeModel(nullptr, std::make_exception_ptr(std::runtime_error("disk I/O error")));
  EXPECT_EQ(m.analysisStore().resultsDiskRoot(), std::nullopt);
  if (m.resultsService().launchReconcileTask()) {
    EXPECT_TRUE(executor.runUntil([&] { return m.resultsService().launchReconcileTask()->isDone(); }));
  }
  EXPECT_TRUE(fileExists(file));
  EXPECT_TRUE(await(m.resultsService().discardableResultsTabIDs()).isEmpty());
}

TEST_F(ModelResults, SweepHandsLargeIdleFilesToCompaction) {
  AppModel& m = makeLaidOut();
  m.analysisStore().setResultsDiskRoot(root);
  for (const QString& id : {kA, kB}) {
    auto engine = await(m.analysisStore().engineForTab(id));
    ASSERT_TRUE(engine);
    onEngine(*engine, [&] {
      engine->execute("CREATE TABLE t AS SELECT * FROM range(1000) r(i)");
      engine->execute("CHECKPOINT");
    });
  }
  m.documentStore().runs().hydratedTabs.set({kA, kB});
  m.analysisStore().compactionFloorBytes.set(1);
  await(m.resultsService().runCompactionSweep());
  // The visible tab keeps its engine; the idle one is closed and its outputs dropped.
  EXPECT_TRUE(m.analysisStore().analysisEngineByTab().contains(kA));
  EXPECT_FALSE(m.analysisStore().analysisEngineByTab().contains(kB));
  EXPECT_EQ(m.documentStore().runs().hydratedTabs.get(), QSet<QString>{kA});
  EXPECT_TRUE(m.resultsService().compactingTabs->isEmpty());
  EXPECT_TRUE(fileExists(root + "/" + kB + ".duckdb"));
}

TEST_F(ModelResults, SettingsPinExistingTabsAndHydrationFollowsTheFile) {
  AppModel& m = makeLaidOut();
  m.resultsService().setPersistResultsToDisk(false, true);
  EXPECT_EQ(m.resultsService().resultsDiskOverrides.get(), (QHash<QString, bool>{{kA, true}, {kB, true}, {kC, true}}));
  m.resultsService().setResultsDiskOverride(kB, std::nullopt);
  m.resultsService().setPersistResultsToDisk(true, true);
  EXPECT_EQ(m.resultsService().resultsDiskOverrides.get(), (QHash<QString, bool>{{kA, true}, {kB, false}, {kC, true}}));
  m.resultsService().setDuckDBMemoryLimit(0);
  EXPECT_EQ(m.settingsService().duckdbMemoryLimitBytes.get(), 0);
  EXPECT_GT(m.resultsService().effectiveMemoryLimitBytes(), 0);
  EXPECT_EQ(m.analysisStore().engineMemoryLimitBytes(), m.resultsService().engineMemoryLimitBytes());
  // A temp-spill limit below 1 GiB is clamped to 1 GiB: the engines need some room to spill.
  m.resultsService().setDuckDBTempLimit(-3);
  EXPECT_EQ(m.analysisStore().engineTempLimitBytes(), 1073741824LL);

  // Without a root nothing is hydrated; with a file the tab is, once.
  EXPECT_FALSE(await(m.resultsService().needsHydration(kA)));
  m.analysisStore().setResultsDiskRoot(root);
  EXPECT_FALSE(await(m.resultsService().needsHydration(kA)));
  auto engine = await(m.analysisStore().engineForTab(kA));
  ASSERT_TRUE(engine);
  await(m.analysisStore().closeEngines(kA));
  engine.reset();
  AnalysisEngine::waitUntilReleased(root + "/" + kA + ".duckdb");
  EXPECT_TRUE(await(m.resultsService().needsHydration(kA)));
  // Outputs are restored only into a document.
  m.documentStore().documentsByTab.modify([](auto& documents) { documents.insert(kA, Document{}); });
  await(m.resultsService().hydrateVisibleTabs());
  EXPECT_TRUE(m.documentStore().runs().hydratedTabs->contains(kA));
  EXPECT_TRUE(m.resultsService().hydratingTabs->isEmpty());
  EXPECT_FALSE(await(m.resultsService().needsHydration(kA)));
}

// Turning the default off pins every editor to the old default: open ones, trashed ones and the
// tabs of trashed profiles (open or already trashed there), so no kept results file is deleted by
// the next launch's reconcile.
TEST_F(ModelResults, TurningTheDefaultOffKeepsTrashedEditorsResults) {
  AppModel& m = makeLaidOut();
  const QString trashedQuery = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000D1");
  const QString trashedSchema = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000D2");
  const QString profileTab = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000D3");
  const QString profileTrashed = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000D4");
  TrashedTab query;
  query.tab = tab(trashedQuery);
  TrashedTab schema;
  schema.tab = tab(trashedSchema, TabKind::schema);
  m.trashedTabs.set({query, schema});
  TrashedProfile gone;
  gone.profile = profile("gone");
  gone.tabs = {tab(profileTab, TabKind::notebook)};
  TrashedTab inside;
  inside.tab = tab(profileTrashed);
  gone.trashed = {inside};
  m.trashedProfiles.modify([&](QList<TrashedProfile>& items) { items = {gone}; });

  m.resultsService().setPersistResultsToDisk(false, true);
  const auto& overrides = m.resultsService().resultsDiskOverrides.get();
  for (const QString& id : {kA, kB, kC, trashedQuery, profileTab, profileTrashed}) {
    SCOPED_TRACE(id.toStdString());
    EXPECT_EQ(overrides.value(id, false), true);
    EXPECT_EQ(m.resultsService().discardableTabID(root + "/" + id + ".duckdb"), std::nullopt);
  }
  // Only editors keep results; a schema tab has none to pin.
  EXPECT_FALSE(overrides.contains(trashedSchema));
}

}  // namespace
}  // namespace Wendrift::ModelTest
