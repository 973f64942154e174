#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <future>

#include <WendriftKit/Clock.h>

#include "ResultsTestSupport.h"
#include "results/AnalysisStore.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

const QString kTab = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B");
const QString kOther = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5C");

QString scalar(AnalysisEngine& engine, const QString& sql) {
  return onEngine(engine, [&] { return engine.query(sql).rows.value(0).value(0); });
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

class Store : public OnManualMain {
 protected:
  Store() { store.setResultsDiskRoot(root); }
  QString file(const QString& tab) const { return root + "/" + tab + ".duckdb"; }
  // Lets every released engine let go of its file.
  void settle() {
    AnalysisEngine::waitUntilReleased(file(kTab));
    AnalysisEngine::waitUntilReleased(file(kOther));
  }

  QString base = tempFolder("store");
  QString root = base + "/engines";
  WendriftKit::ManualClock clock;
  AnalysisStore store{clock};
};

TEST_F(Store, OverlappingOpensShareOneEngine) {
  auto first = store.engineForTab(kTab);
  auto second = store.persistedEngine(kTab);
  EXPECT_TRUE(store.isOpening(kTab));
  const auto a = await(first);
  const auto b = await(second);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(store.analysisEngineByTab().value(kTab), a);
  EXPECT_EQ(a->filePath(), file(kTab));
  EXPECT_EQ(await(store.engineForTab(kTab)), a);
  EXPECT_FALSE(store.isOpening(kTab));
}

TEST_F(Store, PersistedEngineOpensOnlyAnExistingFile) {
  EXPECT_EQ(await(store.persistedEngine(kTab)), nullptr);
  EXPECT_FALSE(fileExists(file(kTab)));
  auto engine = await(store.engineForTab(kTab));
  onEngine(*engine, [&] { engine->execute("CREATE TABLE kept AS SELECT 42 AS v"); });
  await(store.closeEngines(kTab));
  engine.reset();
  settle();
  auto again = await(store.persistedEngine(kTab));
  ASSERT_TRUE(again);
  EXPECT_EQ(scalar(*again, "SELECT v FROM kept"), "42");
}

TEST_F(Store, ClosingDuringAnOpenStoresNothingAndClearingLeavesNoFile) {
  auto opening = store.engineForTab(kTab);
  auto closing = store.closeEngines(kTab);
  EXPECT_EQ(await(opening), nullptr);
  await(closing);
  EXPECT_FALSE(store.analysisEngineByTab().contains(kTab));

  auto reopening = store.engineForTab(kTab);
  auto clearing = store.clearResults(kTab);
  EXPECT_EQ(await(reopening), nullptr);
  await(clearing);
  settle();
  EXPECT_FALSE(store.analysisEngineByTab().contains(kTab));
  EXPECT_FALSE(fileExists(file(kTab)));
  EXPECT_FALSE(fileExists(file(kTab) + ".wal"));

  auto forgotten = store.engineForTab(kOther);
  store.forgetTab(kOther);
  EXPECT_EQ(await(forgotten), nullptr);
  EXPECT_TRUE(store.analysisEngineByTab().isEmpty());
}

TEST_F(Store, UnopenableFilesAreSetAsideAndTheTabStartsEmpty) {
  QDir().mkpath(root);
  {
    QFile garbage(file(kTab));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
  }
  // A log that belongs to another database makes this one unopenable.
  {
    auto donor = openEngine(base + "/donor.duckdb");
    onEngine(*donor, [&] {
      donor->execute("CREATE TABLE d AS SELECT * FROM range(10) r(i)");
      donor->execute("CHECKPOINT");
      donor->execute("SET checkpoint_threshold = '1TB'");
      donor->execute("INSERT INTO d SELECT * FROM range(10)");
    });
    auto fresh = openEngine(file(kOther));
    onEngine(*fresh, [&] { fresh->execute("CREATE TABLE mine AS SELECT 1 AS x"); });
    fresh.reset();
    AnalysisEngine::waitUntilReleased(file(kOther));
    std::filesystem::copy_file((base + "/donor.duckdb.wal").toStdString(), (file(kOther) + ".wal").toStdString());
  }
  for (const QString& tab : {kTab, kOther}) {
    SCOPED_TRACE(tab.toStdString());
    auto engine = await(store.engineForTab(tab));
    ASSERT_TRUE(engine);
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables"), "0");
  }
  const QStringList names = entries(root);
  EXPECT_EQ(names.filter(QRegularExpression("^" + kTab + "\\.duckdb\\.unreadable-[0-9TZ]+$")).size(), 1);
  EXPECT_EQ(names.filter(QRegularExpression("^" + kOther + "\\.duckdb\\.unreadable-[0-9TZ]+(\\.wal)?$")).size(), 2);
}

TEST_F(Store, TabIDsOfAnotherFormTouchNoPath) {
  for (const QString& tab : {QStringLiteral("../x"), QString(), QStringLiteral("a/b")}) {
    SCOPED_TRACE(tab.toStdString());
    EXPECT_EQ(store.resultsFilePath(tab), std::nullopt);
    auto engine = await(store.engineForTab(tab));
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->filePath(), std::nullopt);
    await(store.clearResults(tab));
  }
  EXPECT_FALSE(QDir(root).exists());
  EXPECT_EQ(entries(base), QStringList());
}

TEST_F(Store, LimitsFiguresAndLastUse) {
  store.setEngineMemoryLimitBytes(3000000);
  store.setEngineTempLimitBytes(0);
  auto results = await(store.engineForTab(kTab));
  clock.advance(std::chrono::seconds(1));
  auto assistant = await(store.aiEngineForTab(kOther));
  ASSERT_TRUE(results && assistant);
  EXPECT_EQ(await(store.aiEngineForTab(kOther)), assistant);
  EXPECT_EQ(scalar(*results, "SELECT current_setting('max_memory')"), "2.0 MiB");
  store.setEngineMemoryLimitBytes(4294967296LL);
  await(store.applyLimits());
  EXPECT_EQ(scalar(*results, "SELECT current_setting('max_memory')"), "4.0 GiB");
  // The assistant engine's configuration is locked as it was opened.
  EXPECT_EQ(scalar(*assistant, "SELECT current_setting('max_memory')"), "2.0 MiB");
  const auto memory = await(store.memoryBytesByTab());
  EXPECT_EQ(QSet<QString>(memory.keyBegin(), memory.keyEnd()), (QSet<QString>{kTab, kOther}));
  EXPECT_TRUE(store.lastUsedEarlier(kTab, kOther));
  EXPECT_FALSE(store.lastUsedEarlier(kOther, kTab));
  EXPECT_FALSE(store.lastUsedEarlier("never", "also never"));
  EXPECT_TRUE(store.lastUsedEarlier("never", kTab));
}

TEST_F(Store, MemoryPollDoesNotWaitForABusyEngine) {
  auto engine = await(store.engineForTab(kTab));
  onEngine(*engine, [&] { engine->execute("CREATE TABLE t AS SELECT * FROM range(100000) r(i)"); });
  // The engine executor is held (as by an ingest) until the poll has answered.
  std::promise<void> polled;
  std::shared_future<void> answered = polled.get_future().share();
  std::promise<void> holding;
  engine->executor().post([answered, &holding] {
    holding.set_value();
    answered.wait_for(std::chrono::seconds(30));
  });
  holding.get_future().wait();
  const auto memory = await(store.memoryBytesByTab());
  const auto spilled = await(store.tempFileBytesByTab());
  polled.set_value();
  EXPECT_GT(memory.value(kTab), 0);
  EXPECT_TRUE(spilled.contains(kTab));
}

TEST_F(Store, CompactionRewritesALargeFileWithFreeBlocks) {
  auto engine = await(store.engineForTab(kTab));
  onEngine(*engine, [&] {
    engine->execute("CREATE TABLE big AS SELECT i, md5(CAST(i AS VARCHAR)) AS h FROM range(300000) r(i)");
    engine->execute("CREATE TABLE small AS SELECT 7 AS v");
    engine->execute("CHECKPOINT");
    engine->execute("DROP TABLE big");
    engine->execute("CHECKPOINT");
  });
  // Never while the engine is open.
  store.compactionFloorBytes.set(1);
  await(store.compactResultsFile(kTab));
  await(store.closeEngines(kTab));
  engine.reset();
  settle();
  const auto before = std::filesystem::file_size(file(kTab).toStdString());
  // Too small for the floor: untouched.
  store.compactionFloorBytes.set(std::int64_t(before) + 1);
  await(store.compactResultsFile(kTab));
  settle();
  EXPECT_EQ(std::filesystem::file_size(file(kTab).toStdString()), before);

  store.compactionFloorBytes.set(std::int64_t(before));
  // A work file left by an earlier failed swap goes first.
  QFile(file(kTab) + ".compacting").open(QIODevice::WriteOnly);
  auto compaction = store.compactResultsFile(kTab);
  EXPECT_TRUE(store.compactingFiles().contains(kTab));
  EXPECT_EQ(await(store.engineForTab(kTab)), nullptr);
  await(compaction);
  settle();
  EXPECT_FALSE(store.compactingFiles().contains(kTab));
  EXPECT_LT(std::filesystem::file_size(file(kTab).toStdString()), before);
  EXPECT_EQ(entries(root), QStringList{kTab + ".duckdb"});
  auto reopened = await(store.engineForTab(kTab));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(scalar(*reopened, "SELECT v FROM small"), "7");
}

}  // namespace
}  // namespace Wendrift
