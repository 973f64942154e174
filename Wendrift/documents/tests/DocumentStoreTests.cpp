#include <gtest/gtest.h>

#include <QTimeZone>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <WendriftKit/FormatDuration.h>
#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "documents/run/RunNames.h"
#include "results/AnalysisEngine.h"
#include "model/AppModel.h"
#include "store/Store.h"
#include "StoreOverModel.h"

namespace Wendrift {
namespace {

NotebookCell cell(const QString& id, std::int64_t ordinal, const QString& source = {}) {
  NotebookCell c;
  c.id = id;
  c.ordinal = ordinal;
  c.source = source;
  return c;
}

TEST(DocumentStore, NextOrdinalIsNeverAtOrBelowOneInUse) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> stored;
    QList<NotebookCell> cells;
    std::int64_t expected;
  };
  const QList<NotebookCell> used{cell("a", 1), cell("b", 2), cell("c", 9)};
  for (const auto& c : std::vector<Case>{{"nothing", std::nullopt, {}, 1},
                                         {"stored below the cells", 5, used, 10},
                                         {"stored above the cells", 12, used, 12}}) {
    SCOPED_TRACE(c.name);
    DocumentStore store;
    store.seedNextOrdinal(c.stored, c.cells, "t");
    EXPECT_EQ(store.nextCellOrdinal("t"), c.expected);
  }
  EXPECT_FALSE(DocumentStore().nextCellOrdinal("t"));
}

TEST(DocumentStore, LoadedContentFillsOnlyTheCellsItNamesAndEndsThePendingState) {
  DocumentStore store;
  store.documentsByTab.set({{"t", Document{Document::Role::notebook, {cell("a", 1), cell("b", 2, "kept")}}}});
  store.contentPendingTabs.set({"t", "other", "empty"});
  store.applyLoadedContent({{"a", "SELECT 1"}, {"unknown", "ignored"}}, "t");
  EXPECT_EQ(store.cells("t")[0].source, "SELECT 1");
  EXPECT_EQ(store.cells("t")[1].source, "kept");
  EXPECT_EQ(store.cells("t").size(), 2);
  store.applyLoadedContent({}, "empty");  // no document: only the mark goes
  EXPECT_EQ(store.contentPendingTabs.get(), QSet<QString>{"other"});
  EXPECT_FALSE(store.documentsByTab->contains("empty"));
  EXPECT_TRUE(store.isPending("other"));
  store.structurePendingTabs.set({"s"});
  EXPECT_TRUE(store.isPending("s"));
  EXPECT_TRUE(store.cells("s").isEmpty());
}

TEST(DocumentStore, DirtyAgainstTheBaseVersionAndNeverWhilePending) {
  DocumentStore store;
  DocumentVersion older;
  older.id = "v1";
  older.number = 1;
  older.cells = {VersionCell{"sql", "SELECT 0", 1, CellDisplayMode::visible}};
  DocumentVersion newer = older;
  newer.id = "v2";
  newer.number = 2;
  // "é" composed in the version, decomposed in the document: the same text.
  newer.cells = {VersionCell{"sql", QString::fromUtf8("SELECT 'caf\u00e9'"), 1, CellDisplayMode::visible}};
  store.versions().versionsByTab.set({{"t", {older, newer}}});
  store.documentsByTab.set(
      {{"t", Document{Document::Role::notebook, {cell("a", 1, QString::fromUtf8("SELECT 'cafe\u0301'"))}}}});

  store.contentPendingTabs.set({"t"});
  store.versions().recheckDirty("t");
  EXPECT_FALSE(store.versions().dirtyByTab->contains("t"));
  store.contentPendingTabs.set({});

  store.versions().recheckDirty("t");  // the newest version is the base when none is named
  EXPECT_FALSE(store.versions().dirtyByTab->contains("t"));
  store.versions().baseVersionIDByTab.set({{"t", "v1"}});
  store.versions().recheckDirty("t");
  EXPECT_TRUE(store.versions().dirtyByTab->value("t"));
  store.versions().baseVersionIDByTab.set({{"t", "deleted"}});
  store.versions().recheckDirty("t");
  EXPECT_FALSE(store.versions().dirtyByTab->value("t", true));
}

TEST(NotebookRunOptions, StoredFormRoundTripsAndRequiresBothFlags) {
  const NotebookRunOptions chosen{true, QStringList{"a", "b"}, false};
  EXPECT_EQ(NotebookRunOptions::fromJSON(chosen.jsonString()), chosen);
  EXPECT_EQ(NotebookRunOptions{}.jsonString(), R"({"stopOnError":false,"runNeededOnly":false})");
  EXPECT_EQ(NotebookRunOptions::fromJSON(R"({"stopOnError":true,"runNeededOnly":true,"selected":null})"),
            (NotebookRunOptions{true, std::nullopt, true}));
  for (const char* text : {R"({"runNeededOnly":true})", R"({"stopOnError":1,"runNeededOnly":true})",
                           R"({"stopOnError":true,"runNeededOnly":true,"selected":[1]})", "not json"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(NotebookRunOptions::fromJSON(text));
  }
}

TEST(RunRules, NamesKeywordsAndDurations) {
  EXPECT_EQ(resultTableName(4, 1, true), "cell_4_query_1_results");
  EXPECT_EQ(resultTableName(4, 2, false), "query_2_results");
  for (const auto& [sql, kind] : std::vector<std::pair<QString, QString>>{{"  insert into t values (1)", "INSERT"},
                                                                          {"\r\n\tselect 1", "SELECT"},
                                                                          {"(select 1)", "SQL"},
                                                                          {"-- note\nselect 1", "SQL"},
                                                                          {"with x as (select 1) select", "WITH"},
                                                                          {"", "SQL"}}) {
    SCOPED_TRACE(sql.toStdString());
    EXPECT_EQ(statementKeyword(sql), kind);
  }
  for (const auto& [seconds, text] : std::vector<std::pair<double, QString>>{
           {0.0004, "0 ms"}, {0.25, "250 ms"}, {0.9994, "999 ms"}, {0.9996, "1.0 s"}, {12.34, "12.3 s"}}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(WendriftKit::formatDuration(seconds), text);
  }
  WendriftAI::RunGenerations generations;
  EXPECT_FALSE(generations.isCurrent("c", 0));
  EXPECT_EQ(generations.advance("c"), 1);
  EXPECT_EQ(generations.advance("c"), 2);
  EXPECT_FALSE(generations.isCurrent("c", 1));
  EXPECT_TRUE(generations.isCurrent("c", 2));
}

TEST(RunRules, ResultOrderingGroupingAndStatementFilter) {
  auto meta = [](const char* table, const char* cell, std::int64_t statement) {
    AnalysisEngine::ResultMeta m;
    m.tableName = table;
    m.cellID = cell;
    m.statementIndex = statement;
    return m;
  };
  auto tables = [](const QList<AnalysisEngine::ResultMeta>& metas) {
    QStringList names;
    for (const auto& m : metas) names.append(m.tableName);
    return names;
  };
  // Equal indexes keep the order they came in (stable), whatever their cell.
  const QList<AnalysisEngine::ResultMeta> metas{meta("a3", "a", 3), meta("b1", "b", 1), meta("a1", "a", 1),
                                                meta("a1bis", "a", 1), meta("b2", "b", 2)};
  EXPECT_EQ(tables(resultMetasInStatementOrder(metas)), (QStringList{"b1", "a1", "a1bis", "b2", "a3"}));
  EXPECT_TRUE(resultMetasInStatementOrder({}).isEmpty());
  const auto byCell = resultMetasByCell(metas);
  EXPECT_EQ(byCell.size(), 2);
  EXPECT_EQ(tables(byCell.value("a")), (QStringList{"a3", "a1", "a1bis"}));
  EXPECT_EQ(tables(byCell.value("b")), (QStringList{"b1", "b2"}));

  auto result = [](std::int64_t index, const char* message) {
    StatementResult r;
    r.index = index;
    r.message = QString(message);
    return r;
  };
  QStringList order;
  for (const StatementResult& r :
       statementResultsInOrder({result(2, "new 2"), result(1, "1"), result(2, "old 2"), result(0, "0")})) {
    order.append(*r.message);
  }
  EXPECT_EQ(order, (QStringList{"0", "1", "new 2", "old 2"}));

  struct Filter {
    QSet<std::int64_t> numbers;
    std::int64_t count;
    QSet<std::int64_t> kept;
  };
  for (const Filter& f : std::vector<Filter>{{{1, 2, 3}, 3, {1, 2, 3}}, {{0, 1, 4, -2}, 3, {1}}, {{1, 2}, 0, {}},
                                             {{}, 5, {}}}) {
    EXPECT_EQ(statementNumbersWithin(f.numbers, f.count), f.kept);
  }
}

TEST(DocumentStore, CellsResolveByIdThenByPosition) {
  DocumentStore store;
  store.documentsByTab.set({{"t", Document{Document::Role::notebook, {cell("x", 1), cell("1", 2), cell("z", 3)}}}});
  for (const auto& [reference, expected] : std::vector<std::pair<QString, QString>>{
           {"2", "1"}, {"+2", "1"}, {"1", "1"}, {"3", "z"}, {"z", "z"}, {"0", ""}, {"4", ""}, {"-1", ""},
           {"+2 ", ""}, {"two", ""}, {"", ""}, {"99999999999999999999", ""}}) {
    SCOPED_TRACE(reference.toStdString());
    const auto found = store.runs().resolveCell(reference, "t");
    EXPECT_EQ(found ? found->id : QString(), expected);
  }
}

TEST_F(StoreOverModel, RunOptionsAndSetupSetWhilePendingApplyOnceLoaded) {
  documents().documentsByTab.set({{"t", Document{Document::Role::notebook, {cell("a", 1)}}}});
  documents().contentPendingTabs.set({"t"});
  documents().runs().setRunOptions(true, QStringList{"a"}, false, "t");
  documents().runs().setNotebookSetupSQL(QString("SET search_path = app"), "t");
  EXPECT_FALSE(documents().runs().runOptionsByTab->contains("t"));
  EXPECT_FALSE(documents().runs().notebookSetupSQLByTab->contains("t"));
  EXPECT_FALSE(model->persistenceService().pendingNotebookSetupSaves.contains("t"));
  documents().runs().setRunOptions(false, std::nullopt, true, "t");  // the latest wins
  documents().applyLoadedContent({}, "t");
  ASSERT_FALSE(documents().isPending("t")) << documents().structurePendingTabs->size();
  EXPECT_EQ(documents().runs().runOptionsByTab->value("t"), (NotebookRunOptions{false, std::nullopt, true}));
  EXPECT_EQ(documents().runs().notebookSetupSQLByTab->value("t"), "SET search_path = app");
  EXPECT_TRUE(model->persistenceService().pendingNotebookSetupSaves.contains("t"));
}

TEST_F(StoreOverModel, ConsoleSeparatesRunsAndTracksUnseenErrors) {
  documents().runs().appendRunSeparator("t");
  EXPECT_TRUE(documents().runs().notebookConsole->value("t").isEmpty());
  ConsoleEntry failed;
  failed.id = "e";
  failed.isError = true;
  documents().runs().appendConsoleEntry(failed, "t");
  EXPECT_TRUE(documents().runs().unseenConsoleErrors->contains("t"));
  documents().runs().appendRunSeparator("t");
  documents().runs().appendRunSeparator("t");
  // A run's separator waits for that run's first line: a run that writes none leaves no divider.
  EXPECT_EQ(documents().runs().notebookConsole->value("t").size(), 1);
  ConsoleEntry next;
  next.id = "n";
  documents().runs().appendConsoleEntry(next, "t");
  ASSERT_EQ(documents().runs().notebookConsole->value("t").size(), 3);
  EXPECT_TRUE(documents().runs().notebookConsole->value("t")[1].isSeparator);
  EXPECT_EQ(documents().runs().notebookConsole->value("t")[2].id, "n");
  documents().runs().requestErrorJump("t");
  EXPECT_FALSE(documents().runs().unseenConsoleErrors->contains("t"));
  EXPECT_EQ(documents().runs().errorJumpRequest->value("t"), 1);
  EXPECT_EQ(documents().runs().elapsedText("t"), QString::fromUtf8("\u2014"));
  documents().runs().notebookRunElapsedByTab.insert("t", 0.25);
  EXPECT_EQ(documents().runs().elapsedText("t"), "250 ms");
}

TEST_F(StoreOverModel, InsertedCellsTakeFreshOrdinalsAndStopAtTheLimit) {
  DocumentStore& d = documents();
  d.documentsByTab.set({{"t", Document{Document::Role::notebook, {cell("a", 3), cell("b", 7)}}}});
  d.nextCellOrdinalByTab.insert("t", 8);
  d.deleteCell("b", "t");
  const NotebookCell first = d.insertCell(NotebookCellKind::sql, "t", QString("a"), QString("missing"));
  EXPECT_EQ(first.ordinal, 8);
  EXPECT_EQ(d.nextCellOrdinal("t"), 9);
  const NotebookCell before = d.insertCell(NotebookCellKind::markdown, "t", QString("a"), QString("a"));
  QStringList order;
  for (const NotebookCell& c : d.cells("t")) order.append(c.id);
  EXPECT_EQ(order, (QStringList{before.id, "a", first.id}));

  QList<NotebookCell> full;
  for (int i = 0; i < DocumentStore::kCellLimit; ++i) full.append(cell(QString::number(i), i + 1));
  d.documentsByTab.set({{"full", Document{Document::Role::notebook, full}}});
  const NotebookCell refused = d.insertCell(NotebookCellKind::sql, "full");
  EXPECT_EQ(refused.ordinal, 0);
  EXPECT_EQ(d.cells("full").size(), DocumentStore::kCellLimit);
  EXPECT_TRUE(d.cellLimitAlert.get());
  EXPECT_FALSE(d.nextCellOrdinal("full"));
}

TEST_F(StoreOverModel, StatementCountsKeepTheNewestRequest) {
  DocumentStore& d = documents();
  d.documentsByTab.set({{"q", Document{Document::Role::query, {cell("s", 1, "SELECT 1; SELECT 2")}}}});
  d.runs().updateStatementCount("q");
  d.updateCellSource("s", "SELECT 1; SELECT 2; SELECT 3", "q", false);
  ASSERT_TRUE(main.runUntil([&] { return d.runs().queryStatementCountByTab->value("q") == 3; }));
  EXPECT_TRUE(
      model->persistenceService().pendingNotebookCellSaves.contains(AppModel::NotebookCellRef{"q", "s"}));
  d.deleteCell("s", "q");  // the only cell of a query document stays
  EXPECT_EQ(d.cells("q").size(), 1);
}

// A closed tab leaves nothing of its runs behind, and takes nothing of another tab's with it.
TEST_F(StoreOverModel, ClosingATabForgetsWhatItsRunsHeld) {
  layOut("t", TabKind::notebook, {cell("a", 1, "select 1"), cell("b", 2, "select 2")});
  layOut("u", TabKind::notebook, {cell("c", 1, "select 3")});
  DocumentRuns& runs = documents().runs();
  CellOutput failed;
  failed.isError = true;
  runs.cellOutputs.set("a", failed);
  runs.cellOutputs.set("c", failed);
  ConsoleEntry line;
  line.id = "e";
  runs.appendConsoleEntry(line, "t");
  runs.setConsoleOpen(true, "t");
  runs.setRunOptions(true, QStringList{"a"}, false, "t");
  runs.setNotebookSetupSQL(QString("SET search_path = app"), "t");
  (void)runs.nextExecutionCount("t");
  ASSERT_EQ(runs.errorCellIDs("t"), QStringList{"a"});
  ASSERT_TRUE(runs.runOptionsByTab->contains("t") && runs.notebookSetupSQLByTab->contains("t"));
  ASSERT_TRUE(model->persistenceService().pendingNotebookSetupSaves.contains("t"));

  documents().closeTab("t");
  EXPECT_FALSE(runs.cellOutputs.contains("a"));
  EXPECT_FALSE(runs.notebookConsole->contains("t"));
  EXPECT_FALSE(runs.notebookConsoleOpenByTab->contains("t"));
  EXPECT_FALSE(runs.runOptionsByTab->contains("t"));
  EXPECT_FALSE(runs.notebookSetupSQLByTab->contains("t"));
  EXPECT_FALSE(runs.notebookExecCount.contains("t"));
  EXPECT_FALSE(model->persistenceService().pendingNotebookSetupSaves.contains("t"));
  EXPECT_FALSE(documents().documentsByTab->contains("t"));
  EXPECT_EQ(runs.errorCellIDs("u"), QStringList{"c"});
}

}  // namespace
}  // namespace Wendrift
