// The results service built alone, over a host of plain values: what it reads of the tabs, what
// it queues for writing and what reaches the engines.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <WendriftKit/Clock.h>

#include "ResultsTestSupport.h"
#include "documents/DocumentStore.h"
#include "results/AnalysisStore.h"
#include "results/service/ResultsService.h"
#include "store/PersistChange.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

constexpr std::int64_t kGiB = 1073741824;

SessionTab makeTab(const QString& id, TabKind kind = TabKind::query, const QString& title = QString()) {
  SessionTab tab;
  tab.id = id;
  tab.kind = kind;
  tab.title = title;
  return tab;
}

class FakeResultsHost final : public ResultsServiceHost {
 public:
  DocumentStore& documentStore() override { return documents; }
  std::optional<SessionTab> tab(const QString& tabID) const override {
    for (const auto& list : tabsByProfile.get()) {
      for (const SessionTab& t : list) {
        if (t.id == tabID) return t;
      }
    }
    return std::nullopt;
  }
  QSet<QString> visibleTabIDs() const override { return visible; }
  bool hasAdHocRuns(const QString& tabID) const override { return adHoc.contains(tabID); }
  WendriftKit::Task<void> cancelAdHocRuns(QString tabID) override {
    adHoc.remove(tabID);
    co_return;
  }
  WendriftKit::Task<void> pruneParameterOptionCaches(QString) override { co_return; }

  TabsByProfile tabsByProfile;
  DocumentStore documents;
  QSet<QString> visible;
  QSet<QString> adHoc;
};

// Keeps what the service queued, in order, as short names.
class RecordingPersisting final : public ChangePersisting {
 public:
  void persistChange(const PersistChange& change) override {
    if (const auto* disk = std::get_if<Persist::ResultsDiskOverride>(&change)) {
      queued.append("override " + disk->tabID);
    } else if (std::holds_alternative<Persist::AppMeta>(change)) {
      queued.append("settings");
    } else {
      queued.append("other");
    }
  }
  QStringList queued;
};

class ResultsServiceAlone : public OnManualMain {
 protected:
  ResultsServiceAlone() {
    host.tabsByProfile.set(
        {{"p",
          {makeTab("q", TabKind::query, "Orders"), makeTab("n", TabKind::notebook, "Daily"), makeTab("u"),
           makeTab("s", TabKind::settings)}}});
  }
  WendriftKit::ManualClock clock;
  FakeResultsHost host;
  RecordingPersisting persisting;
  WendriftKit::Observable<QList<TrashedTab>> trashedTabs;
  WendriftKit::Observable<QList<TrashedProfile>> trashedProfiles;
  WendriftKit::Observable<bool> persistResultsToDisk{true};
  WendriftKit::Observable<std::int64_t> memoryLimit{4 * kGiB};
  WendriftKit::Observable<std::int64_t> tempLimit{8 * kGiB};
  ResultsService service{
      clock,      host,          persisting,  host.tabsByProfile, trashedTabs, trashedProfiles, persistResultsToDisk,
      memoryLimit, tempLimit};
};

TEST_F(ResultsServiceAlone, MemoryRowsNameKnownTabsLargestFirst) {
  const auto rows =
      service.buildMemoryRows({{"q", 5}, {"n", 9}, {"u", 7}, {"gone", 100}}, {{"q", 7}, {"gone", 1}});
  EXPECT_EQ(rows,
            (QList<DBMemoryRow>{
                {"n", "Daily", true, 9, 0}, {"u", "Untitled", false, 7, 0}, {"q", "Orders", false, 5, 7}}))
      << "an engine without a live tab has no row; an empty title reads Untitled";
}

TEST_F(ResultsServiceAlone, EvictionSparesWhatTheHostSaysIsInUseAndClearAllStopsEveryTab) {
  for (const char* id : {"u", "n", "q"}) {
    ASSERT_TRUE(await(service.analysisStore().engineForTab(id)));
    clock.advance(std::chrono::milliseconds(1));
  }
  host.visible = {"q"};
  host.adHoc = {"n"};
  service.setDuckdbMemoryLimitBytes(1);
  await(service.enforceMemoryLimits({{"q", 100}, {"n", 50}, {"u", 50}}, {}, 200, 0));
  EXPECT_EQ(service.analysisStore().analysisEngineByTab().keys().size(), 2);
  EXPECT_FALSE(service.analysisStore().analysisEngineByTab().contains("u"))
      << "the shown tab and the tab with an assistant query stay";
  ASSERT_EQ(service.duckdbEvictions->size(), 1);
  EXPECT_EQ(service.duckdbEvictions->first().title, "Untitled");
  EXPECT_EQ(service.duckdbEvictions->first().bytes, 50);

  service.setDuckdbMemoryLimitBytes(4 * kGiB);
  await(service.closeAllEngines());
  EXPECT_TRUE(service.analysisStore().analysisEngineByTab().isEmpty())
      << "clear all closes the shown tab too";
  EXPECT_TRUE(host.adHoc.isEmpty()) << "and stops the assistant's queries first";
}

TEST_F(ResultsServiceAlone, KeepRuleOfEachResultsFile) {
  TrashedTab trashed;
  trashed.tab = makeTab("t");
  trashedTabs.set({trashed});
  // A trashed profile's tabs, live and already trashed, come back with it: their files stay.
  TrashedProfile profile;
  profile.tabs = {makeTab("pl", TabKind::notebook)};
  TrashedTab inProfileTrash;
  inProfileTrash.tab = makeTab("pt");
  profile.trashed = {inProfileTrash};
  trashedProfiles.modify([&](QList<TrashedProfile>& list) { list = {profile}; });
  service.resultsDiskOverrides.set({{"q", true}, {"u", false}});
  struct Case {
    const char* file;
    bool keepSwitch;
    std::optional<QString> discardable;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/r/q.duckdb", false, std::nullopt},  // an override of true beats the switch
           {"/r/n.duckdb", false, "n"},           // follows the switch
           {"/r/n.duckdb", true, std::nullopt},
           {"/r/u.duckdb", true, "u"},           // an override of false beats the switch
           {"/r/t.duckdb", true, std::nullopt},  // a trashed tab follows the rule too
           {"/r/t.duckdb", false, "t"},
           {"/r/pl.duckdb", true, std::nullopt},  // a trashed profile's tabs follow it as well
           {"/r/pt.duckdb", true, std::nullopt},
           {"/r/pl.duckdb", false, "pl"},
           {"/r/gone.duckdb", true, "gone"},  // no tab at all: always goes
       }) {
    SCOPED_TRACE(std::string(c.file) + (c.keepSwitch ? " switch on" : " switch off"));
    persistResultsToDisk.set(c.keepSwitch);
    EXPECT_EQ(service.discardableTabID(c.file), c.discardable);
  }
  persistResultsToDisk.set(false);
  EXPECT_EQ(service.persistedDatabase("/r/gone.duckdb", 12),
            (PersistedDatabase{"gone", "Deleted tab", false, 12, false, false}));
  EXPECT_EQ(service.persistedDatabase("/r/n.duckdb", 3),
            (PersistedDatabase{"n", "Daily", true, 3, true, false}));
  EXPECT_EQ(service.persistedDatabase("/r/q.duckdb", 3),
            (PersistedDatabase{"q", "Orders", false, 3, true, true}));
}

TEST_F(ResultsServiceAlone, LimitsReachTheSettingsTheStoreAndTheOpenEngines) {
  auto engine = await(service.analysisStore().engineForTab("q"));
  ASSERT_TRUE(engine);
  service.setDuckDBMemoryLimit(2);
  EXPECT_EQ(memoryLimit.get(), 2 * kGiB) << "the setting the service was given holds the value";
  EXPECT_EQ(service.analysisStore().engineMemoryLimitBytes(), 2 * kGiB);
  ASSERT_TRUE(service.applyLimitsTask());
  await(*service.applyLimitsTask());
  EXPECT_EQ(
      onEngine(*engine,
               [&] { return engine->query("SELECT current_setting('max_memory')").rows.value(0).value(0); }),
      "2.0 GiB");

  // No setting (0) is automatic: the engines get the per-engine share, eviction compares with the
  // (larger) total; a negative GiB count is 0.
  service.setDuckdbMemoryLimitBytes(0);
  EXPECT_GT(service.engineMemoryLimitBytes(), 0);
  EXPECT_LE(service.engineMemoryLimitBytes(), service.effectiveMemoryLimitBytes());
  EXPECT_EQ(service.analysisStore().engineMemoryLimitBytes(), service.engineMemoryLimitBytes());
  ASSERT_TRUE(service.applyLimitsTask());
  await(*service.applyLimitsTask());
  EXPECT_EQ(
      onEngine(*engine,
               [&] { return engine->query("SELECT current_setting('max_memory')").rows.value(0).value(0); }),
      "96.0 MiB")
      << "the open engine is held to the per-engine share, not to most of the machine";
  // The GiB setters clamp into their ranges: temp-spill 1...1024, memory 0 or 1...1024.
  service.setDuckDBTempLimit(-3);
  EXPECT_EQ(tempLimit.get(), kGiB);
  EXPECT_EQ(service.analysisStore().engineTempLimitBytes(), kGiB);
  service.setDuckDBMemoryLimit(5000);
  EXPECT_EQ(memoryLimit.get(), 1024 * kGiB);
  service.setDuckDBMemoryLimit(-1);
  EXPECT_EQ(memoryLimit.get(), 0);
  EXPECT_EQ(persisting.queued, (QStringList{"settings", "settings", "settings", "settings"}))
      << "only the GiB setters persist";
}

TEST(ResultsServiceLimits, AutomaticLimitsBoundEveryEngineTogetherAndEachOne) {
  constexpr std::int64_t MiB = 1048576;
  struct Case {
    std::int64_t physical;
    std::int64_t total;
    std::int64_t perEngine;
  };
  const Case cases[] = {
      {64 * kGiB, 16 * kGiB, 96 * MiB},  // a quarter of a large machine, each engine capped
      {8 * kGiB, 2 * kGiB, 96 * MiB},
      {kGiB, 512 * MiB, 96 * MiB},       // the total's floor
      {300 * MiB, 300 * MiB, 96 * MiB},  // never more than the machine has
      {80 * MiB, 80 * MiB, 80 * MiB},     // nor an engine more than the total
      {0, 0, 0},                          // unknown: DuckDB's own default
  };
  for (const Case& c : cases) {
    const auto limits = ResultsService::automaticMemoryLimits(c.physical);
    EXPECT_EQ(limits.totalBytes, c.total) << c.physical;
    EXPECT_EQ(limits.perEngineBytes, c.perEngine) << c.physical;
  }
}

TEST_F(ResultsServiceAlone, SwitchingTheKeepRulePinsTheDocumentTabsThatFollowedIt) {
  service.resultsDiskOverrides.set({{"n", false}});
  service.setPersistResultsToDisk(true, true);
  EXPECT_TRUE(persisting.queued.isEmpty()) << "an unchanged switch does nothing";

  service.setPersistResultsToDisk(false, true);
  EXPECT_FALSE(persistResultsToDisk.get());
  EXPECT_EQ(service.resultsDiskOverrides.get(),
            (QHash<QString, bool>{{"q", true}, {"n", false}, {"u", true}}))
      << "query and notebook tabs without an override keep the old rule; other kinds get none";
  QStringList queued = persisting.queued;
  ASSERT_FALSE(queued.isEmpty());
  EXPECT_EQ(queued.takeLast(), "settings");
  queued.sort();
  EXPECT_EQ(queued, (QStringList{"override q", "override u"}));

  persisting.queued.clear();
  service.setPersistResultsToDisk(true, false);
  EXPECT_EQ(service.resultsDiskOverrides->size(), 3);
  service.setResultsDiskOverride("q", std::nullopt);
  EXPECT_FALSE(service.resultsDiskOverrides->contains("q"));
  EXPECT_EQ(persisting.queued, (QStringList{"settings", "override q"}));
}

// Beside a results file the root may hold what a compaction cut short left (its work file and its
// log) and damaged copies set aside. The Storage view counts the first with the file until the
// next launch's reconcile removes it, and lists each copy with its size and a deletion.
TEST_F(ResultsServiceAlone, LeftoversAreCountedUntilTheLaunchAndSetAsideCopiesAreListedAndDeleted) {
  const QString root = tempFolder("storage");
  service.analysisStore().setResultsDiskRoot(root);
  const QString file = root + "/q.duckdb";
  {
    // A compaction killed between its copy and its swap: the copy is made, the swap never runs.
    auto engine = openEngine(file);
    onEngine(*engine, [&] {
      engine->execute("CREATE TABLE query_1_results AS SELECT * FROM range(1000)");
      engine->execute("CHECKPOINT");
      engine->copyDatabase(file + ".compacting");
    });
  }
  AnalysisEngine::waitUntilReleased(file);
  const QString copyID = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B");
  const QString copy = copyID + ".duckdb.unreadable-20260101T000000000Z";
  const auto write = [&](const QString& path, qsizetype bytes) {
    QFile f(root + "/" + path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
  };
  write(copy, 5000);
  write(copy + ".wal", 100);
  const auto size = [&](const QString& name) {
    return std::int64_t(QFileInfo(root + "/" + name).exists() ? QFileInfo(root + "/" + name).size() : 0);
  };
  const std::int64_t fileBytes = size("q.duckdb") + size("q.duckdb.wal");
  const std::int64_t leftover = size("q.duckdb.compacting") + size("q.duckdb.compacting.wal");
  ASSERT_GT(leftover, 0);

  const auto rows = await(service.persistedDatabases());
  ASSERT_EQ(rows.size(), 2);
  for (const auto& row : rows) {
    if (row.setAsideFile.isEmpty()) {
      EXPECT_EQ(row.tabID, "q");
      EXPECT_EQ(row.bytes, fileBytes + leftover) << "the work file counts with its results file";
    } else {
      EXPECT_EQ(row, (PersistedDatabase{copyID, "Deleted tab", false, 5100, false, false, copy}));
    }
  }
  EXPECT_EQ(await(service.discardableResultsTabIDs()), QStringList()) << "a set-aside copy is no results file";

  // What opens on a full disk left before such empty files were removed: copies of nothing.
  const QString empty = copyID + ".duckdb.unreadable-20260102T000000000Z";
  write(empty, 0);
  await(service.reconcileResultsFiles());
  EXPECT_FALSE(QFileInfo::exists(root + "/" + empty)) << "an empty copy is swept at launch";
  EXPECT_FALSE(QFileInfo::exists(file + ".compacting"));
  EXPECT_FALSE(QFileInfo::exists(file + ".compacting.wal"));
  EXPECT_TRUE(QFileInfo::exists(file)) << "the live tab's file stays";
  EXPECT_TRUE(QFileInfo::exists(root + "/" + copy));

  await(service.deleteSetAsideCopy("../" + copy));
  await(service.deleteSetAsideCopy("q.duckdb"));
  EXPECT_TRUE(QFileInfo::exists(file)) << "only names of the set-aside form are deleted";
  await(service.deleteSetAsideCopy(copy));
  EXPECT_FALSE(QFileInfo::exists(root + "/" + copy));
  EXPECT_FALSE(QFileInfo::exists(root + "/" + copy + ".wal"));
  EXPECT_EQ(await(service.persistedDatabases()).size(), 1);
}

}  // namespace
}  // namespace Wendrift
