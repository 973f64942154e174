#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>

#include <SQLiteCpp/Database.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "documents/DocumentStore.h"
#include "documents/run/DocumentEngine.h"
#include "records/DocumentStructure.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "store/DocumentVersionRow.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/tests/ModelOverStore.h"
#include "store/tests/StoreTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using namespace StoreTest;

NotebookCell cell(const QString& id, std::int64_t ordinal, const QString& source,
                  NotebookCellKind kind = NotebookCellKind::sql) {
  return NotebookCell{id, kind, source, ordinal, CellDisplayMode::visible};
}

DocumentParameter parameter(const QString& id, const QString& name, QList<QString> defaults = {}) {
  return DocumentParameter{id, name, ParamType::text, std::move(defaults), {}};
}

// A model without a store file, over the manual executor and clock: the in-memory behaviour.
class Versions : public ModelOverStore {
 protected:
  void SetUp() override {
    makeModel(nullptr);
    store().documentsByTab.set({{"t", Document{Document::Role::notebook, {cell("a", 1, "select 1")}}}});
  }

  DocumentStore& store() { return model->documentStore(); }
  DocumentVersions& versions() { return store().versions(); }

  // Sets a cell's source the way the editing operations do.
  void edit(const QString& cellID, const QString& source, bool record = true) {
    if (record) versions().recordHistory("t", "edit:" + cellID);
    store().documentsByTab.modify([&](QHash<QString, Document>& documents) {
      for (NotebookCell& c : documents["t"].cells) {
        if (c.id == cellID) c.source = source;
      }
    });
    versions().noteContentEdited("t");
  }

  void setParameters(const QList<DocumentParameter>& parameters) {
    versions().recordHistory("t", std::nullopt);
    store().parametersByTab.modify([&](auto& all) { all.insert("t", parameters); });
    versions().noteContentEdited("t");
  }

  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    main.runUntilIdle();
  }

  bool dirty() { return versions().dirtyByTab->value("t"); }

  template <class T>
  T await(const WendriftKit::Task<T>& task) {
    EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
    return task.result();
  }
};

TEST_F(Versions, EditsRaiseTheFlagAtOnceAndTheRecheckSettlesItAfterTheLastEdit) {
  edit("a", "select 0");
  EXPECT_FALSE(dirty());  // no version: never dirty
  EXPECT_EQ(versions().contentRevisionByTab->value("t"), 1);
  ASSERT_TRUE(versions().commitVersion("", "t"));

  edit("a", "select 10");
  EXPECT_TRUE(dirty());
  advance(300ms);
  edit("a", "select 0");  // back to the base
  advance(400ms);         // 0.7 s after the first edit, 0.4 s after the last
  EXPECT_TRUE(dirty());
  advance(100ms);
  EXPECT_FALSE(dirty());

  // A moved parameter is the same state; a hidden cell is not, though no line changed.
  setParameters({parameter("p1", "a"), parameter("p2", "b")});
  ASSERT_TRUE(versions().commitVersion("params", "t"));
  setParameters({parameter("p2", "b"), parameter("p1", "a")});
  EXPECT_TRUE(dirty());
  advance(500ms);
  EXPECT_FALSE(dirty());
  store().documentsByTab.modify([](auto& documents) { documents["t"].cells[0].displayMode = CellDisplayMode::hidden; });
  versions().noteContentEdited("t");
  advance(500ms);
  EXPECT_TRUE(dirty());
  EXPECT_EQ(versions().uncommittedCounts("t"), std::make_pair(std::int64_t(0), std::int64_t(0)));
  EXPECT_EQ(versions().changeSummaryPhrases("t"), QStringList{"1 cell's visibility changed"});

  // While the content is pending the flag keeps its value.
  store().contentPendingTabs.set({"t"});
  versions().recheckDirty("t");
  EXPECT_TRUE(dirty());
  EXPECT_FALSE(versions().uncommittedCounts("t"));
  EXPECT_FALSE(versions().commitVersion("pending", "t"));
  const QList<NotebookCell> cells = store().cells("t");
  versions().restoreVersion(versions().versions("t").last().id, "t");
  EXPECT_EQ(store().cells("t"), cells);
}

TEST_F(Versions, StaleRefreshesAndDiffsAreDropped) {
  ASSERT_TRUE(versions().commitVersion("", "t"));
  QObject context;
  QList<UncommittedDiffState> published;
  versions().uncommittedCountsByTab.subscribe(&context, [&](const auto& states) { published.append(states.value("t")); });
  edit("a", "select 1\nselect 2");
  const auto first = versions().refreshUncommittedCounts("t");
  edit("a", "other");
  const auto second = versions().refreshUncommittedCounts("t");
  await(first);
  await(second);
  // Whichever ends first, only the newer refresh publishes.
  EXPECT_EQ(published, QList<UncommittedDiffState>{UncommittedDiffState::counts(1, 1)});

  edit("a", "select 3");
  const auto dropped = versions().refreshUncommittedCounts("t");
  ASSERT_TRUE(versions().commitVersion("meanwhile", "t"));
  await(dropped);
  EXPECT_EQ(versions().uncommittedCountsByTab->value("t"), UncommittedDiffState::clean());

  // A diff that finishes after an edit describes the earlier cells and is not cached.
  edit("a", "select 4");
  const auto diff = versions().documentDiff("t");
  edit("a", "select 5");
  const auto result = await(diff);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->cells.value(1), DocumentDiff::CellState(DocumentDiff::Modified{lineDiffRows("select 3", "select 4")}));
  EXPECT_FALSE(versions().diffCache.contains("t"));
  await(versions().documentDiff("t"));
  EXPECT_TRUE(versions().diffCache.contains("t"));
  setParameters({parameter("p", "x")});  // parameters play no part in the diff
  const auto cached = versions().documentDiff("t");
  EXPECT_TRUE(cached.isDone());
}

TEST_F(Versions, HistoryStepsCoalesceWithinOneSecondOfTheEditBefore) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, QString>> edits;  // delay before, cell
    int steps;
  };
  store().documentsByTab.modify([](auto& documents) { documents["t"].cells.append(cell("b", 2, "")); });
  for (const Case& c : std::vector<Case>{
           {"a run and a pause", {{0ms, "a"}, {800ms, "a"}, {800ms, "a"}, {1100ms, "a"}}, 2},
           {"exactly one second", {{0ms, "a"}, {1000ms, "a"}}, 2},
           {"two cells alternating", {{0ms, "a"}, {100ms, "b"}, {100ms, "a"}, {100ms, "b"}}, 4},
           {"a keyless edit between", {{0ms, "a"}, {100ms, ""}, {100ms, "a"}}, 3},
       }) {
    SCOPED_TRACE(c.name);
    versions().clearHistory("t");
    advance(5000ms);
    int n = 0;
    for (const auto& [delay, cellID] : c.edits) {
      advance(delay);
      if (cellID.isEmpty()) {
        setParameters({parameter("p", QString::number(++n))});
      } else {
        edit(cellID, QString::number(++n));
      }
    }
    int steps = 0;
    while (versions().undoManager("t").canUndo()) {
      versions().undo("t");
      ++steps;
    }
    EXPECT_EQ(steps, c.steps);
  }

  // The 101st step drops the first: 100 undos reach the state after the first edit.
  versions().clearHistory("t");
  for (int i = 1; i <= 101; ++i) setParameters({parameter("p", QString::number(i))});
  for (int i = 0; i < 100; ++i) versions().undo("t");
  EXPECT_FALSE(versions().undoManager("t").canUndo());
  EXPECT_EQ(store().parametersByTab->value("t"), QList<DocumentParameter>{parameter("p", "1")});
  const auto before = versions().undoStateVersion->value("t");
  versions().undo("t");  // nothing left: nothing changes
  EXPECT_EQ(versions().undoStateVersion->value("t"), before);
  versions().redo("t");
  EXPECT_EQ(store().parametersByTab->value("t"), QList<DocumentParameter>{parameter("p", "2")});
  versions().clearHistory("t");
  EXPECT_FALSE(versions().undoStateVersion->contains("t"));
}

TEST_F(Versions, RestoreKeepsMatchingCellsAndUndoGivesEverythingBack) {
  store().documentsByTab.set({{"t", Document{Document::Role::notebook,
                                             {cell("a", 1, "select 1"), cell("b", 2, "# notes", NotebookCellKind::markdown)}}}});
  setParameters({parameter("pa", "a", {"1"}), parameter("pb", "b")});
  const auto v1 = versions().commitVersion("  first  \n", "t");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->message, "first");
  EXPECT_EQ(std::make_pair(v1->additions, v1->deletions), std::make_pair(std::int64_t(2), std::int64_t(0)));

  edit("b", "# changed");
  store().documentsByTab.modify([](auto& documents) { documents["t"].cells.append(cell("c", 3, "{}", NotebookCellKind::chart)); });
  setParameters({parameter("pb2", "b", {"x"}), parameter("pc", "c")});
  store().liveParameterValuesByTab.set({{"t", {{"b", {"live"}}}}});
  const auto v2 = versions().commitVersion("   ", "t");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->message, "v2");
  EXPECT_EQ(versions().changeSummary("t"), (std::array<std::int64_t, 3>{0, 0, 0}));

  const HistorySnapshot beforeRestore = versions().historySnapshot("t");
  versions().restoreVersion(v1->id, "t");
  const QList<NotebookCell> restored = store().cells("t");
  ASSERT_EQ(restored.size(), 2);
  EXPECT_EQ(restored[0].id, "a");  // same ordinal, kind and text: kept
  EXPECT_NE(restored[1].id, "b");
  EXPECT_EQ(restored[1].source, "# notes");
  EXPECT_EQ(restored[1].kind, NotebookCellKind::markdown);
  const QList<DocumentParameter> parameters = store().parametersByTab->value("t");
  ASSERT_EQ(parameters.size(), 2);
  EXPECT_EQ(parameters[0].id.size(), 36);  // "a" is gone from the document: a new id
  EXPECT_EQ(parameters[1], parameter("pb2", "b"));  // re-ided by name
  EXPECT_FALSE(store().liveParameterValuesByTab->contains("t"));
  EXPECT_EQ(versions().baseVersionIDByTab->value("t"), v1->id);
  EXPECT_FALSE(dirty());

  versions().undo("t");
  EXPECT_EQ(versions().historySnapshot("t"), beforeRestore);
  advance(500ms);
  EXPECT_FALSE(dirty());  // back on v2's state, v2 the base again
  versions().redo("t");
  EXPECT_EQ(store().cells("t"), restored);

  // The app's undo command names the version it went back to.
  EXPECT_TRUE(model->undoDocument("t"));
  EXPECT_EQ(model->tabViewStateService().documentToastByTab.value("t").text, "Restored to Version v2");
  EXPECT_TRUE(model->redoDocument("t"));
  EXPECT_EQ(model->tabViewStateService().documentToastByTab.value("t").text, "Restored to Version v1");

  // Unknown kinds restore as SQL cells.
  DocumentVersion odd = *v1;
  odd.id = "odd";
  odd.number = 9;
  odd.cells = {VersionCell{"python", "print()", 1, CellDisplayMode::visible}};
  versions().versionsByTab.modify([&](auto& all) { all["t"].append(odd); });
  versions().restoreVersion("odd", "t");
  EXPECT_EQ(store().cells("t")[0].kind, NotebookCellKind::sql);
}

// Each base change is followed by a count that a base left over from the step before would get
// wrong, both in the synchronous counts and in the published state.
TEST_F(Versions, CountsFollowEveryChangeOfTheBase) {
  using Counts = std::optional<DocumentVersions::LineCounts>;
  const auto counts = [](std::int64_t additions, std::int64_t deletions) { return Counts{{additions, deletions}}; };
  const auto v1 = versions().commitVersion("", "t");  // "select 1"
  ASSERT_TRUE(v1);
  std::optional<DocumentVersion> v2;
  struct Step {
    const char* name;
    std::function<void()> act;
    Counts expected;
  };
  const std::vector<Step> steps{
      {"an edit", [&] { edit("a", "select 1\nselect 2"); }, counts(1, 0)},
      {"a commit then an edit",
       [&] {
         v2 = versions().commitVersion("", "t");
         ASSERT_TRUE(v2);
         EXPECT_EQ(std::make_pair(v2->additions, v2->deletions), std::make_pair(std::int64_t(1), std::int64_t(0)));
         edit("a", "select 1\nselect 2\nselect 3");
       },
       counts(1, 0)},
      {"a restore of the older version then an edit",
       [&] {
         versions().restoreVersion(v1->id, "t");
         EXPECT_EQ(versions().uncommittedCounts("t"), std::nullopt);
         edit(store().cells("t")[0].id, "select 9");  // the restore made the cell anew
       },
       counts(1, 1)},
      {"undoing the edit and the restore", [&] { versions().undo("t"), versions().undo("t"); }, counts(1, 0)},
      {"deleting the base, the older version taking over", [&] { versions().deleteVersion(v2->id, "t"); }, counts(2, 0)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    advance(2s);  // no edit joins the step before
    step.act();
    EXPECT_EQ(versions().uncommittedCounts("t"), step.expected);
    await(versions().refreshUncommittedCounts("t"));
    EXPECT_EQ(versions().uncommittedCountsByTab->value("t"),
              UncommittedDiffState::counts(step.expected->first, step.expected->second));
  }
}

// The counts' texts are built in buffers reused from call to call and the cached identity takes
// turns with them: going back and forth between documents, across two tabs, each count is its
// own, never the one before.
TEST_F(Versions, CountsOfAlternatingDocumentsNeverTakeTheOnesBefore) {
  store().documentsByTab.modify([](QHash<QString, Document>& documents) {
    documents.insert("u", Document{Document::Role::notebook, {cell("b", 1, "select 1")}});
  });
  ASSERT_TRUE(versions().commitVersion("", "t"));
  ASSERT_TRUE(versions().commitVersion("", "u"));
  using Counts = std::optional<DocumentVersions::LineCounts>;
  const auto put = [&](const QString& tab, const QString& source) {
    store().documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tab].cells[0].source = source; });
    versions().noteContentEdited(tab);
  };
  struct Step {
    const char* tab;
    const char* source;
    Counts expected;
  };
  for (const Step& step : std::vector<Step>{
           {"t", "select 1\nselect 2", Counts{{1, 0}}},
           {"t", "select 2\nselect 3\nselect 4", Counts{{3, 1}}},
           {"t", "select 1\nselect 2", Counts{{1, 0}}},
           {"u", "select 1\nselect 2\nselect 3", Counts{{2, 0}}},
           {"t", "select 1\nselect 2", Counts{{1, 0}}},
           {"t", "select 1", std::nullopt},
           {"u", "select 1\nselect 2\nselect 3", Counts{{2, 0}}},
           {"u", "x", Counts{{1, 1}}},
       }) {
    SCOPED_TRACE(std::string(step.tab) + ": " + step.source);
    put(step.tab, QString::fromUtf8(step.source));
    EXPECT_EQ(versions().uncommittedCounts(step.tab), step.expected);
    EXPECT_EQ(versions().uncommittedCounts(step.tab), step.expected);  // from the cache
  }
}

// A closed tab leaves nothing of its comparison behind: the caches hold copies of whole documents.
TEST_F(Versions, ClosingATabDropsItsComparisonState) {
  ASSERT_TRUE(versions().commitVersion("", "t"));
  advance(2s);
  edit("a", "select 1\nselect 2");
  ASSERT_TRUE(versions().uncommittedCounts("t"));
  await(versions().refreshUncommittedCounts("t"));
  ASSERT_TRUE(await(versions().documentDiff("t")));
  ASSERT_TRUE(versions().baseCache.contains("t") && versions().uncommittedCountsCache.contains("t") &&
              versions().diffCache.contains("t") && versions().uncommittedCountsByTab->contains("t"));

  store().closeTab("t");
  EXPECT_FALSE(versions().baseCache.contains("t"));
  EXPECT_FALSE(versions().uncommittedCountsCache.contains("t"));
  EXPECT_FALSE(versions().diffCache.contains("t"));
  EXPECT_FALSE(versions().uncommittedCountsByTab->contains("t"));
  EXPECT_FALSE(versions().dirtyByTab->contains("t"));
  EXPECT_FALSE(versions().versions("t").isEmpty());  // its versions stay for a reopen
}

// Only the lines between the first and last difference are normalised before the comparison: a
// canonically equal spelling anywhere in a longer document is clean, a mark moved across a line
// break is not.
TEST_F(Versions, CanonicallyEqualDocumentsAreCleanWhereverTheyDiffer) {
  const QString e = QString::fromUtf8("e\u0301");
  const QString composed = QString::fromUtf8("\u00e9");
  struct Case {
    const char* name;
    QStringList base;  // one cell per text, in NFC
    QStringList current;
    bool dirty;
  };
  for (const Case& c : std::vector<Case>{
           {"the middle line of three", {"a\n" + composed + "\nc", "d"}, {"a\n" + e + "\nc", "d"}, false},
           {"the first character", {composed + " 1\nb"}, {e + " 1\nb"}, false},
           {"the last character", {"a", "b\n" + composed}, {"a", "b\n" + e}, false},
           {"two cells apart", {composed + "\nx", "y\n" + composed}, {e + "\nx", "y\n" + e}, false},
           {"and another line changed", {"a\n" + composed + "\nc"}, {"a\n" + e + "\nC"}, true},
           {"a mark moved across a line break", {"e\n\u0301x"}, {composed + "\nx"}, true},
       }) {
    SCOPED_TRACE(c.name);
    DocumentVersion base;
    base.id = QString::fromUtf8(c.name);
    base.number = 1;
    QList<NotebookCell> cells;
    for (qsizetype i = 0; i < c.base.size(); ++i) {
      base.cells.append(VersionCell{"sql", c.base[i], i + 1, CellDisplayMode::visible});
      cells.append(cell(QString::number(i), i + 1, c.current[i]));
    }
    versions().versionsByTab.set({{"t", {base}}});
    store().documentsByTab.set({{"t", Document{Document::Role::notebook, cells}}});
    versions().recheckDirty("t");
    EXPECT_EQ(dirty(), c.dirty);
    EXPECT_EQ(versions().uncommittedCounts("t").has_value(), c.dirty);
  }
}

TEST_F(Versions, ChangePhrases) {
  store().documentsByTab.set({{"t", Document{Document::Role::notebook,
                                             {cell("s1", 1, "a"), cell("s2", 2, "b"), cell("s3", 3, "c"),
                                              cell("c1", 4, "{\"table\":\"x\"}", NotebookCellKind::chart),
                                              cell("c2", 5, "{}", NotebookCellKind::chart)}}}});
  EXPECT_TRUE(versions().changeSummaryPhrases("t").isEmpty());  // no base
  setParameters({parameter("p", "p"), parameter("q", "q")});
  ASSERT_TRUE(versions().commitVersion("", "t"));
  store().documentsByTab.modify([](auto& documents) {
    auto& cells = documents["t"].cells;
    cells[0].displayMode = CellDisplayMode::hidden;
    cells[1].displayMode = CellDisplayMode::hidden;
    cells[2].displayMode = CellDisplayMode::hidden;
    cells[2].source = "c changed";  // shows in the lines instead
    cells[3].source = "{\"table\":\"y\"}";
    cells.removeAt(4);
    cells.append(cell("c3", 6, "{}", NotebookCellKind::chart));
  });
  EXPECT_EQ(versions().changeSummaryPhrases("t"), (QStringList{"3 charts changed", "2 cells' visibility changed"}));
  store().parametersByTab.modify([](auto& all) { all["t"] = {parameter("q", "q"), parameter("p", "p")}; });
  EXPECT_EQ(versions().changeSummary("t")[1], 0);  // moved only
  store().parametersByTab.modify([](auto& all) { all["t"] = {parameter("p", "p", {"1"}), parameter("q", "r")}; });
  EXPECT_EQ(versions().changeSummaryPhrases("t")[1], "3 parameters changed");
  store().parametersByTab.modify([](auto& all) { all["t"] = {parameter("p", "p", {"1"}), parameter("q", "q")}; });
  EXPECT_EQ(versions().changeSummaryPhrases("t")[1], "1 parameter changed");
}

// The same operations over a real store file, read back by a new model.
class StoredVersions : public ModelOverStore {
 protected:
  void SetUp() override {
    {
      Store migrated(path);
    }
    auto db = openDirect(path);
    writeProfileWithNotebook(db);
    const QList<NotebookCell> cells{cell("a", 1, ""), cell("b", 2, "")};
    Store::writeDocumentAndCells(db, "t", DocumentStructure::make(cells, {parameter("p1", "limit", {"10"})}, 3).jsonString(),
                                 {{"a", "select 1"}, {"b", "select 2"}});
  }

  void open() {
    model.reset();
    makeModel(std::make_unique<Store>(path));
    ASSERT_TRUE(main.runUntil([&] { return !store().isPending("t") && store().documentsByTab->contains("t"); }));
  }
  void drain() { ASSERT_TRUE(main.runUntil([&] { return !model->store()->hasPending(); })); }
  DocumentStore& store() { return model->documentStore(); }
  DocumentVersions& versions() { return store().versions(); }
  void setSource(const QString& cellID, const QString& source) {
    versions().recordHistory("t", "edit:" + cellID);
    store().documentsByTab.modify([&](QHash<QString, Document>& documents) {
      for (NotebookCell& c : documents["t"].cells) {
        if (c.id == cellID) c.source = source;
      }
    });
    versions().noteContentEdited("t");
    model->persistChange(AppModel::PersistChange(Persist::NotebookCells{"t"}));
  }
  std::string meta(const std::string& key) {
    auto db = openDirect(path);
    SQLite::Statement query(db, "SELECT value FROM meta WHERE key = ?");
    query.bind(1, key);
    return query.executeStep() ? query.getColumn(0).getString() : "<none>";
  }

  const QString path = freshPath("versions");
};

TEST_F(StoredVersions, CommitRestoreAndDeleteSurviveAReopen) {
  open();
  const auto v1 = versions().commitVersion("", "t");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->message, "v1");
  setSource("b", "select 22");
  const auto v2 = versions().commitVersion("second", "t");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->number, 2);
  EXPECT_EQ(std::make_pair(v2->additions, v2->deletions), std::make_pair(std::int64_t(1), std::int64_t(1)));
  versions().restoreVersion(v1->id, "t");
  drain();
  EXPECT_EQ(meta("baseVersion:t"), v1->id.toStdString());

  open();
  ASSERT_EQ(versions().versions("t").size(), 2);
  EXPECT_EQ(versions().versions("t")[0], *v2);
  EXPECT_EQ(versions().versions("t")[1], *v1);
  EXPECT_EQ(versions().baseVersionIDByTab->value("t"), v1->id);
  EXPECT_EQ(store().cells("t")[1].source, "select 2");
  EXPECT_EQ(store().parametersByTab->value("t")[0].id, "p1");
  EXPECT_FALSE(versions().dirtyByTab->value("t"));

  // Deleting the newest frees its number; deleting the base falls back to the newest left.
  versions().deleteVersion(v2->id, "t");
  setSource("a", "select 100");
  const auto again = versions().commitVersion("", "t");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->number, 2);
  EXPECT_EQ(again->message, "v2");
  versions().deleteVersion(again->id, "t");
  EXPECT_EQ(versions().baseVersion("t")->id, v1->id);
  EXPECT_TRUE(versions().dirtyByTab->value("t"));
  drain();
  EXPECT_EQ(meta("baseVersion:t"), "<none>");
  versions().deleteVersion("unknown", "t");
  EXPECT_FALSE(model->store()->hasPending());

  open();
  EXPECT_EQ(versions().versions("t"), QList<DocumentVersion>{*v1});
  EXPECT_TRUE(versions().dirtyByTab->value("t"));
}

// A cell's stored result in the tab's engine, as a finished run leaves it.
WendriftKit::Task<void> storeResult(const std::shared_ptr<AnalysisEngine>& engine, const QString& cellID, int index) {
  const QString table = QStringLiteral("cell_%1_query_1_results").arg(index);
  DocumentEngine::Work work = [=](AnalysisEngine& e) {
    e.ensureResultsRegistry();
    e.execute("CREATE TABLE " + table + "__s1 AS SELECT " + QString::number(index) + " AS v");
    e.commitResults(table + "__s1", table, cellID, index, 1, "select", 0.1, 1);
  };
  return DocumentEngine::call(engine, work);
}

TEST_F(StoredVersions, RestoreDropsTheOutputsAndStoredResultsOfTheCellsItRemoves) {
  open();
  const auto v1 = versions().commitVersion("", "t");
  ASSERT_TRUE(v1);
  setSource("b", "select 22");
  auto opening = model->analysisStore().engineForTab("t");
  ASSERT_TRUE(main.runUntil([&] { return opening.isDone(); }));
  const std::shared_ptr<AnalysisEngine> engine = opening.result();
  ASSERT_TRUE(engine);
  const auto cellsWithResults = [&](const std::shared_ptr<AnalysisEngine>& e) {
    auto ids = std::make_shared<QStringList>();
    DocumentEngine::Work work = [ids](AnalysisEngine& en) {
      for (const AnalysisEngine::ResultMeta& meta : en.resultMetas()) ids->append(meta.cellID);
    };
    auto reading = DocumentEngine::call(e, work);
    EXPECT_TRUE(main.runUntil([&] { return reading.isDone(); }));
    ids->sort();
    return *ids;
  };
  const auto stored = [&](WendriftKit::Task<void> task) { ASSERT_TRUE(main.runUntil([&] { return task.isDone(); })); };
  stored(storeResult(engine, "a", 1));
  stored(storeResult(engine, "b", 2));
  for (const QString& id : {QStringLiteral("a"), QStringLiteral("b")}) {
    CellOutput output;
    output.message = "ran " + id;
    store().runs().cellOutputs.set(id, output);
  }
  // "c" ran v1's text and was edited since without a run.
  store().documentsByTab.modify([](QHash<QString, Document>& documents) {
    documents["t"].cells.append(NotebookCell{"c", NotebookCellKind::sql, "select 3", 3, CellDisplayMode::visible});
  });
  const auto v1c = versions().commitVersion("with c", "t");
  ASSERT_TRUE(v1c);
  stored(storeResult(engine, "c", 3));
  CellOutput ranC;
  ranC.message = "ran c";
  ranC.ranSource = "select 3";
  store().runs().cellOutputs.set("c", ranC);
  setSource("c", "select 3 limit 1");
  versions().restoreVersion(v1c->id, "t");
  EXPECT_EQ(store().cells("t")[2].id, "c");
  EXPECT_EQ(store().cells("t")[2].source, "select 3");
  EXPECT_EQ(store().runs().cellOutput("c"), ranC) << "restoring the text the result came from dropped the result";
  ASSERT_TRUE(main.runUntil([&] { return !store().runs().isRunChainBusy("t"); }));
  EXPECT_EQ(cellsWithResults(engine), (QStringList{"a", "b", "c"}));
  // Once it ran other text, a restore replaces it.
  ranC.ranSource = "select 3 limit 1";
  store().runs().cellOutputs.set("c", ranC);
  setSource("c", "select 3 limit 1");
  versions().restoreVersion(v1c->id, "t");
  EXPECT_FALSE(store().runs().cellOutput(store().cells("t")[2].id));
  EXPECT_FALSE(store().runs().cellOutput("c"));
  ASSERT_TRUE(main.runUntil([&] { return !store().runs().isRunChainBusy("t"); }));
  EXPECT_EQ(cellsWithResults(engine), (QStringList{"a", "b"}));

  // "b" differs from v1: it is replaced by a new cell, its output and stored result go; "a" keeps both.
  versions().restoreVersion(v1->id, "t");
  EXPECT_TRUE(store().runs().cellOutput("a"));
  EXPECT_FALSE(store().runs().cellOutput("b"));
  ASSERT_TRUE(main.runUntil([&] { return !store().runs().isRunChainBusy("t"); }));
  EXPECT_EQ(cellsWithResults(engine), QStringList{"a"});

  // Undo brings the cell back under its id, without what was dropped.
  versions().undo("t");
  EXPECT_EQ(store().cells("t")[1].id, "b");
  EXPECT_FALSE(store().runs().cellOutput("b"));

  // The engine is looked up when the deletion's turn comes: behind a job still running, a tab
  // whose engine closed meanwhile has nothing deleted, not in the engine open at the restore.
  stored(storeResult(engine, "b", 2));
  WendriftKit::ManualClock* held = &clock;
  (void)store().runs().enqueueRun("t", false, [held]() -> WendriftKit::Task<void> {
    return [](WendriftKit::ManualClock* c) -> WendriftKit::Task<void> { co_await WendriftKit::sleep(*c, 1s); }(held);
  });
  versions().restoreVersion(v1->id, "t");
  model->analysisStore().forgetTab("t");
  clock.advance(1s);
  ASSERT_TRUE(main.runUntil([&] { return !store().runs().isRunChainBusy("t"); }));
  EXPECT_EQ(cellsWithResults(engine), (QStringList{"a", "b"}));
}

TEST_F(StoredVersions, AnUnreadableVersionIsListedButNeverRestored) {
  {
    auto db = openDirect(path);
    DocumentVersion broken;
    broken.id = "broken";
    broken.number = 1;
    broken.message = "stored by a newer build";
    broken.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    Store::writeVersion(db, broken, "t");
    db.exec("UPDATE documentVersion SET cellsJSON = '[{\"kind\":\"sql\",\"source\":\"x\",\"ordinal\":1,"
            "\"displayMode\":\"collapsed\"}]' WHERE id = 'broken'");
  }
  const std::string before = openDirect(path).execAndGet("SELECT cellsJSON FROM documentVersion").getString();
  open();
  ASSERT_EQ(versions().versions("t").size(), 1);
  EXPECT_TRUE(versions().versions("t")[0].unreadable);
  versions().restoreVersion("broken", "t");
  EXPECT_EQ(store().cells("t").size(), 2);
  EXPECT_FALSE(versions().undoManager("t").canUndo());
  // Committing on top of it works; its row stays as stored.
  setSource("a", "select 9");
  ASSERT_TRUE(versions().commitVersion("", "t"));
  drain();
  model.reset();
  EXPECT_EQ(openDirect(path).execAndGet("SELECT cellsJSON FROM documentVersion WHERE id = 'broken'").getString(), before);
}

TEST_F(StoredVersions, ADocumentWhoseStructureDoesNotReadIsNeverSavedOver) {
  const std::string damaged = R"({"cells":[{"id":"a","kind":"sql","ordinal":1}],"parameters":[]})";  // no displayMode
  openDirect(path).exec("UPDATE document SET structureJSON = '" + damaged + "' WHERE id = 't'");
  model.reset();
  makeModel(std::make_unique<Store>(path));
  ASSERT_TRUE(main.runUntil([&] {
    return store().structurePendingTabs->isEmpty() && store().contentPendingTabs->isEmpty() &&
           store().documentsByTab->contains("t");
  }));
  EXPECT_TRUE(store().damagedTabs->contains("t"));
  EXPECT_TRUE(store().isPending("t"));
  EXPECT_TRUE(model->persistenceService().skippedRowsNotice->has_value());

  // What editing and saving would do does nothing to the row.
  store().documentsByTab.modify([](auto& documents) { documents["t"].cells = {cell("new", 1, "typed")}; });
  model->persistChange(AppModel::PersistChange(Persist::NotebookCells{"t"}));
  model->persistChange(AppModel::PersistChange(Persist::Parameters{"t"}));
  EXPECT_FALSE(versions().commitVersion("", "t"));
  model->persistenceService().flushPendingSaves(true);
  drain();
  const auto shutdown = model->persistenceService().shutdownForTermination();
  ASSERT_TRUE(main.runUntil([&] { return shutdown.isDone(); }));
  model.reset();
  EXPECT_EQ(openDirect(path).execAndGet("SELECT structureJSON FROM document WHERE id = 't'").getString(), damaged);
  EXPECT_EQ(openDirect(path).execAndGet("SELECT COUNT(*) FROM cellContent WHERE id = 'new'").getInt(), 0);
}

}  // namespace
}  // namespace Wendrift
