// Cell moves, display modes and formatting; out-of-date cells and statements; the assistant's
// texts and the column profiles behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <WendriftAI/ChatEngine.h>

#include "query/ColumnProfile.h"
#include "documents/run/RunNames.h"
#include "query/LineCount.h"
#include "StoreOverModel.h"

namespace Wendrift {
namespace {

NotebookCell cellOf(const QString& id, NotebookCellKind kind, const QString& source = {}) {
  NotebookCell c;
  c.id = id;
  c.kind = kind;
  c.source = source;
  return c;
}

NotebookCell sql(const QString& id, const QString& source = {}) { return cellOf(id, NotebookCellKind::sql, source); }

QStringList order(const QList<NotebookCell>& cells) {
  QStringList ids;
  for (const NotebookCell& c : cells) ids.append(c.id);
  return ids;
}

CellOutput ranOutput(const QString& ranSource, bool failed = false) {
  CellOutput out;
  out.ranSource = ranSource;
  StatementResult statement;
  statement.index = 1;
  statement.isError = failed;
  out.statements = {statement};
  return out;
}

class Editing : public StoreOverModel {
 protected:
  std::int64_t revision(const QString& tabID) { return documents().versions().contentRevisionByTab->value(tabID, 0); }
};

TEST_F(Editing, MovesClampToTheListAndAreOneUndoStepApartFromTyping) {
  DocumentStore& d = documents();
  layOut("t", TabKind::notebook, {sql("a", "SELECT 1"), sql("b", "SELECT 2"), sql("c")});
  for (std::int64_t target : {std::int64_t(-4), std::int64_t(0)}) {
    d.moveCell("a", target, "t");
    EXPECT_EQ(order(d.cells("t")), (QStringList{"a", "b", "c"}));
  }
  EXPECT_FALSE(d.versions().undoManager("t").canUndo());
  EXPECT_EQ(revision("t"), 0);

  d.contentPendingTabs.set({"t"});
  d.moveCell("a", 7, "t");
  EXPECT_EQ(order(d.cells("t")), (QStringList{"a", "b", "c"}));
  d.contentPendingTabs.set({});

  d.moveCell("a", 7, "t");
  EXPECT_EQ(order(d.cells("t")), (QStringList{"b", "c", "a"}));
  EXPECT_EQ(revision("t"), 1);
  EXPECT_FALSE(d.runs().isRunChainBusy("t"));  // no open results engine: nothing to renumber
  d.moveCell("c", 0, "t");
  EXPECT_EQ(order(d.cells("t")), (QStringList{"c", "b", "a"}));

  d.updateCellSource("b", "SELECT 22", "t", false);
  d.versions().undo("t");  // the typing alone
  EXPECT_EQ(d.cellSource("b", "t"), "SELECT 2");
  EXPECT_EQ(order(d.cells("t")), (QStringList{"c", "b", "a"}));
  d.versions().undo("t");
  EXPECT_EQ(order(d.cells("t")), (QStringList{"b", "c", "a"}));
  d.versions().undo("t");
  EXPECT_EQ(order(d.cells("t")), (QStringList{"a", "b", "c"}));
}

// A keystroke looks first where the tab's last edited cell stood; after a move, an insertion or
// a deletion that place holds another cell, and the edit must still reach the one typed in.
TEST_F(Editing, TypingReachesItsCellAfterTheListChangedUnderIt) {
  DocumentStore& d = documents();
  layOut("t", TabKind::notebook, {sql("a", "A"), sql("b", "B"), sql("c", "C")});
  d.updateCellSource("b", "B1", "t", false);
  d.moveCell("b", 0, "t");  // b, a, c: the remembered place now holds a
  d.updateCellSource("a", "A1", "t", false);
  d.updateCellSource("b", "B2", "t", false);
  const NotebookCell added = d.insertCell(NotebookCellKind::sql, "t", std::nullopt, QStringLiteral("b"));
  d.updateCellSource("b", "B3", "t", false);
  d.deleteCell(added.id, "t");
  d.updateCellSource("c", "C1", "t", false);
  d.updateCellSource("b", "B4", "t", false);
  QStringList sources;
  for (const NotebookCell& cell : d.cells("t")) sources << cell.id + "=" + cell.source;
  EXPECT_EQ(sources, (QStringList{"b=B4", "a=A1", "c=C1"}));
}

// Views let a notice pass when the store says it changed one cell's source only: it says so of
// a keystroke alone, never of a change of the list, nor of a change a handler makes within the
// keystroke's notice.
TEST_F(Editing, OnlyAKeystrokesNoticeIsToldAsASourceEdit) {
  DocumentStore& d = documents();
  layOut("t", TabKind::notebook, {sql("a", "A"), sql("b", "B"), sql("c", "C")});
  layOut("u", TabKind::notebook, {sql("x", "X")});
  QStringList told;
  bool changeWithin = false;
  QObject context;
  d.documentsByTab.subscribe(&context, QStringLiteral("t"), [&] {
    if (!changeWithin || !d.latestSourceEdit("t")) return;
    changeWithin = false;
    d.moveCell("c", 0, "t");
  });
  d.documentsByTab.subscribe(&context, [&] {
    const DocumentStore::CellSourceEdit* edit = d.latestSourceEdit("t");
    told << (edit ? QStringLiteral("%1@%2").arg(edit->cellID).arg(edit->index) : QStringLiteral("-"));
  });
  d.updateCellSource("b", "B1", "t", false);
  EXPECT_EQ(d.latestSourceEdit("u"), nullptr);
  d.updateCellSource("b", "B1", "t", false);  // the same text: no change, nothing told
  d.moveCell("b", 0, "t");
  d.updateCellSource("b", "B2", "t", false);
  (void)d.insertCell(NotebookCellKind::sql, "t", std::nullopt, QStringLiteral("a"));
  d.documentsByTab.modify("t", [](QHash<QString, Document>& documents) { documents["t"].cells[1].source = "raw"; });
  d.updateCellSource("x", "X1", "u", false);
  changeWithin = true;
  d.updateCellSource("a", "A1", "t", false);
  EXPECT_EQ(told, (QStringList{"b@1", "-", "b@0", "-", "-", "-", "-"}));
  EXPECT_EQ(order(d.cells("t")).first(), QStringLiteral("c"));
}

// Each undo step holds the cells it did not change by the same reference as the step before
// it, and undoing and redoing a long run of insertions, deletions, moves and typing puts back
// every list exactly, in order.
TEST_F(Editing, UndoStepsShareUnchangedCellsAndPutBackEveryList) {
  DocumentStore& d = documents();
  QList<NotebookCell> start;
  for (int i = 0; i < 12; ++i) start << sql(QStringLiteral("c%1").arg(i), QStringLiteral("SELECT %1").arg(i));
  layOut("t", TabKind::notebook, start);

  const auto refs = [&] { return d.versions().historySnapshot("t").cellRefs; };
  const auto first = refs();
  EXPECT_EQ(refs(), first);  // nothing changed: every reference is shared
  d.updateCellSource("c5", "SELECT 55", "t", true);
  const auto typed = refs();
  for (qsizetype i = 0; i < typed.size(); ++i) EXPECT_EQ(typed[i] == first[i], i != 5) << i;
  const NotebookCell added = d.insertCell(NotebookCellKind::sql, "t", std::nullopt, QStringLiteral("c3"));
  const auto inserted = refs();
  ASSERT_EQ(inserted.size(), 13);
  EXPECT_EQ(inserted[3]->id, added.id);
  for (qsizetype i = 0; i < 13; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(inserted[i], typed[i < 3 ? i : i - 1]) << i;
  }

  // Each step below makes one undo step (typing never twice in a row, so no two coalesce).
  std::mt19937 random(66);
  QList<QList<NotebookCell>> states{d.cells("t")};
  bool typedLast = false;
  for (int step = 0; step < 80; ++step) {
    const QList<NotebookCell> now = d.cells("t");
    const auto pick = [&] { return now[qsizetype(random() % now.size())].id; };
    const int kind = typedLast ? int(random() % 3) : int(random() % 4);
    typedLast = kind == 3;
    if (kind == 0 || now.size() < 3) {
      (void)d.insertCell(NotebookCellKind::sql, "t", std::nullopt, pick());
    } else if (kind == 1) {
      d.deleteCell(pick(), "t");
    } else if (kind == 2) {
      const QString id = pick();
      const qsizetype at = std::find_if(now.cbegin(), now.cend(), [&](const NotebookCell& c) { return c.id == id; }) - now.cbegin();
      d.moveCell(id, (at + 1 + qsizetype(random() % (now.size() - 1))) % now.size(), "t");
    } else {
      d.updateCellSource(pick(), QStringLiteral("SELECT %1").arg(step * 7), "t", true);
    }
    states << d.cells("t");
  }
  for (qsizetype i = states.size() - 2; i >= 0; --i) {
    d.versions().undo("t");
    ASSERT_EQ(d.cells("t"), states[i]) << "undo to state " << i;
  }
  for (qsizetype i = 1; i < states.size(); ++i) {
    d.versions().redo("t");
    ASSERT_EQ(d.cells("t"), states[i]) << "redo to state " << i;
  }
}

TEST_F(Editing, FormattingIsOneUndoStepAndSavesEachChangedCell) {
  DocumentStore& d = documents();
  const QString tidy = formatSQLText("select 3");
  ASSERT_NE(tidy, "select 3");
  layOut("t", TabKind::notebook,
         {sql("a", "select a,b from t"), cellOf("m", NotebookCellKind::markdown, "select 2"), sql("c", tidy),
          sql("d", "select 4"), sql("open", "select 'unterminated")});

  d.contentPendingTabs.set({"t"});
  d.formatSQLCells("t");
  EXPECT_EQ(d.cellSource("a", "t"), "select a,b from t");
  d.contentPendingTabs.set({});

  const std::int64_t tick = d.versions().notebookExternalEditTick->value("t");
  d.updateCellLineCount("a", d.cellSource("a", "t"));
  ASSERT_EQ(d.cellLineCountByCell->value("a"), 1);
  d.formatSQLCells("t");
  // The cell's height follows its line count, which the new text changed.
  ASSERT_GT(utf16LineCount(formatSQLText("select a,b from t")), 1);
  EXPECT_EQ(d.cellLineCountByCell->value("a"), utf16LineCount(formatSQLText("select a,b from t")));
  EXPECT_EQ(d.cellSource("a", "t"), formatSQLText("select a,b from t"));
  EXPECT_EQ(d.cellSource("d", "t"), formatSQLText("select 4"));
  EXPECT_EQ(d.cellSource("m", "t"), "select 2");
  EXPECT_EQ(d.cellSource("open", "t"), "select 'unterminated");
  EXPECT_EQ(d.versions().notebookExternalEditTick->value("t"), tick + 1);
  EXPECT_EQ(model->persistenceService().pendingNotebookCellSaves,
            (QSet<AppModel::NotebookCellRef>{{"t", "a"}, {"t", "d"}}));

  const std::int64_t after = revision("t");
  d.formatSQLCells("t");  // already formatted: nothing
  d.formatCellSQL("t", "m");
  EXPECT_EQ(revision("t"), after);

  d.versions().undo("t");
  EXPECT_EQ(d.cellSource("a", "t"), "select a,b from t");
  EXPECT_EQ(d.cellSource("d", "t"), "select 4");
  EXPECT_FALSE(d.versions().undoManager("t").canUndo());

  model->persistenceService().pendingNotebookCellSaves.clear();
  d.formatCellSQL("t", "d");
  EXPECT_EQ(d.cellSource("d", "t"), formatSQLText("select 4"));
  EXPECT_EQ(d.cellSource("a", "t"), "select a,b from t");
  EXPECT_EQ(model->persistenceService().pendingNotebookCellSaves,
            (QSet<AppModel::NotebookCellRef>{{"t", "d"}}));
  model->persistenceService().pendingNotebookCellSaves.insert({"other", "x"});
  d.dropPendingCellSaves("t");
  EXPECT_EQ(model->persistenceService().pendingNotebookCellSaves,
            (QSet<AppModel::NotebookCellRef>{{"other", "x"}}));
}

TEST_F(Editing, DisplayModesOfOneCellAndOfAll) {
  DocumentStore& d = documents();
  layOut("t", TabKind::notebook,
         {sql("a"), cellOf("m", NotebookCellKind::markdown), cellOf("ch", NotebookCellKind::chart)});
  auto modes = [&] {
    QList<CellDisplayMode> out;
    for (const NotebookCell& c : d.cells("t")) out.append(c.displayMode);
    return out;
  };
  d.setAllDisplayModes(CellDisplayMode::resultsOnly, "t");
  EXPECT_EQ(modes(), (QList<CellDisplayMode>{CellDisplayMode::resultsOnly, CellDisplayMode::visible,
                                             CellDisplayMode::visible}));
  d.setAllDisplayModes(CellDisplayMode::hidden, "t");
  EXPECT_EQ(modes(), QList<CellDisplayMode>(3, CellDisplayMode::hidden));
  const std::int64_t before = revision("t");
  d.setCellDisplayMode("m", CellDisplayMode::hidden, "t");
  EXPECT_EQ(revision("t"), before);
  d.setCellDisplayMode("m", CellDisplayMode::visible, "t");
  EXPECT_EQ(d.displayMode("m", "t"), CellDisplayMode::visible);
  EXPECT_EQ(revision("t"), before + 1);
  EXPECT_FALSE(d.versions().undoManager("t").canUndo());
  EXPECT_EQ(d.displayMode("missing", "t"), CellDisplayMode::visible);
  EXPECT_EQ(d.cellSource("missing", "t"), QString());

  d.setEditing("a", true);
  d.setEditing("a", true);
  EXPECT_EQ(d.editingCells.get(), QSet<QString>{"a"});
  d.setEditing("a", false);
  EXPECT_TRUE(d.editingCells->isEmpty());
  d.requestRehighlight("t");
  d.requestRehighlight("t");
  EXPECT_EQ(d.rehighlightTicks->value("t"), 2);
}

TEST_F(Editing, LineCountsKeepTheNewestRequestAndForgetOnlyTheCellsNamed) {
  DocumentStore& d = documents();
  d.updateCellLineCount("a", "one");
  d.updateCellLineCount("a", "one\ntwo\n");
  d.updateCellLineCount("e", "");
  ASSERT_TRUE(main.runUntil([&] { return d.cellLineCountByCell->size() == 2; }));
  EXPECT_EQ(d.cellLineCountByCell->value("a"), 3);
  EXPECT_EQ(d.cellLineCountByCell->value("e"), 1);

  int notices = 0;
  QObject watcher;
  d.cellLineCountByCell.subscribe(&watcher, [&] { ++notices; });
  d.forgetLineCounts({"x", "y"});  // never counted: nothing to tell
  EXPECT_EQ(notices, 0);
  d.forgetLineCounts({"a", "x"});
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(d.cellLineCountByCell->keys(), QList<QString>{"e"});
  EXPECT_FALSE(d.cellLineVersion.contains("a"));
  EXPECT_TRUE(d.cellLineVersion.contains("e"));
}

class OutOfDate : public StoreOverModel {};

TEST_F(OutOfDate, CellsByTheirOutputsAndRanSources) {
  DocumentStore& d = documents();
  layOut("t", TabKind::notebook,
         {sql("never", "SELECT 1"), sql("failed", "SELECT 1"), sql("empty", "SELECT 1"), sql("spaced", "SELECT  1\n"),
          sql("literal", "SELECT 2"), sql("restored", "SELECT 9"), sql("running", "SELECT 3"),
          cellOf("m", NotebookCellKind::markdown, "x"), sql("result", "SELECT 1")});
  d.runs().cellOutputs.set("failed", ranOutput("SELECT 1", true));
  CellOutput empty;
  empty.ranSource = "SELECT 1";
  d.runs().cellOutputs.set("empty", empty);
  d.runs().cellOutputs.set("spaced", ranOutput("SELECT 1"));
  d.runs().cellOutputs.set("literal", ranOutput("SELECT 1"));
  CellOutput restored;
  restored.result = QueryResult{};
  d.runs().cellOutputs.set("restored", restored);
  CellOutput running = ranOutput("SELECT 1");
  running.running = true;
  d.runs().cellOutputs.set("running", running);
  CellOutput withResult;
  withResult.result = QueryResult{};
  withResult.ranSource = "SELECT 1";
  d.runs().cellOutputs.set("result", withResult);

  EXPECT_EQ(d.runs().notRunCellIDs("t"), (QStringList{"never", "failed", "empty"}));
  EXPECT_EQ(d.runs().outOfDateCellIDs("t"), (QStringList{"never", "failed", "empty", "literal"}));
  EXPECT_FALSE(d.runs().cellNeedsRun("running", "t"));
  EXPECT_FALSE(d.runs().cellNeedsRun("m", "t"));
  EXPECT_FALSE(d.runs().cellNeedsRun("literal", "other tab"));

  EXPECT_TRUE(d.runs().plannedRunCellIDs("t").isEmpty());
  d.runs().runOptionsByTab.set({{"t", NotebookRunOptions{true, std::nullopt, false}}});
  EXPECT_TRUE(d.runs().plannedRunCellIDs("t").isEmpty());
  d.runs().runOptionsByTab.set({{"t", NotebookRunOptions{true, QStringList{"result", "spaced", "m", "gone"}, false}}});
  EXPECT_EQ(d.runs().plannedRunCellIDs("t"), (QStringList{"spaced", "result"}));
  d.runs().runOptionsByTab.set({{"t", NotebookRunOptions{true, QStringList{"spaced"}, true}}});
  EXPECT_EQ(d.runs().cellsToRun("t"), d.runs().outOfDateCellIDs("t"));
}

TEST_F(OutOfDate, StatementsOfAQueryTab) {
  DocumentStore& d = documents();
  layOut("q", TabKind::query, {sql("s", "SELECT 1; SELECT 22; SELECT 3; SELECT 4")});
  CellOutput out;
  out.ranSource = "SELECT 1; SELECT 2; SELECT 3";
  for (std::int64_t n : {1, 2, 3}) {
    StatementResult statement;
    statement.index = n;
    out.statements.append(statement);
  }
  d.runs().cellOutputs.set("s", out);
  EXPECT_EQ(d.runs().numberedStatements("q").size(), 4);
  EXPECT_EQ(d.runs().notRunStatementNumbers("q"), (QList<std::int64_t>{4}));
  EXPECT_EQ(d.runs().changedStatementNumbers("q"), (QSet<std::int64_t>{2}));
  EXPECT_EQ(d.runs().outOfDateStatementNumbers("q"), (QList<std::int64_t>{2, 4}));

  EXPECT_EQ(d.runs().plannedStatementCount("q"), 0);
  d.runs().runOptionsByTab.set({{"q", NotebookRunOptions{true, QStringList{"2", "x", "+3", "9", "3"}, false}}});
  EXPECT_EQ(d.runs().plannedStatementNumbers("q"), (QList<std::int64_t>{2, 3}));
  d.runs().queryStatementCountByTab.set({{"q", 4}});
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 2);
  d.runs().queryStatementCountByTab.set({{"q", 9}});
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 3);
  d.runs().runOptionsByTab.set({{"q", NotebookRunOptions{true, std::nullopt, true}}});
  EXPECT_EQ(d.runs().plannedStatementNumbers("q"), (QList<std::int64_t>{2, 4}));
  EXPECT_EQ(d.runs().optionStatementCount("q"), 2);

  d.runs().queryStatementCountByTab.set({});  // no cached count: counted now, recounted behind
  d.runs().runOptionsByTab.set({{"q", NotebookRunOptions{true, QStringList{"4", "5"}, false}}});
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 1);
  ASSERT_TRUE(main.runUntil([&] { return d.runs().queryStatementCountByTab->value("q") == 4; }));
}

// With "out of date only", a long query's count never splits or compares its text on the main
// thread: it shows the last recount's verdict until the recount of the newest edit lands, and
// then the same numbers as the reads that split at once.
TEST_F(OutOfDate, ALongQuerysCountIsMadeOnThePool) {
  DocumentStore& d = documents();
  QStringList statements;
  for (int i = 1; i <= 4000; ++i) statements.append(QStringLiteral("SELECT ") + QString::number(i) + " AS n");
  auto text = [&] { return statements.join(QStringLiteral("; ")); };
  ASSERT_GT(text().size(), DocumentRuns::kInlineSplitLimit);
  const QString ran = text();
  statements[2] = "SELECT 'changed' AS n";
  layOut("q", TabKind::query, {sql("s", text())});
  CellOutput out;
  out.ranSource = ran;
  for (std::int64_t n = 1; n <= 3000; ++n) {
    StatementResult statement;
    statement.index = n;
    statement.isError = n == 10;
    out.statements.append(statement);
  }
  d.runs().cellOutputs.set("s", out);
  d.runs().runOptionsByTab.set({{"q", NotebookRunOptions{true, std::nullopt, true}}});
  // A long text is recounted once typing has paused.
  auto settled = [&](std::int64_t expected) {
    return main.runUntil([&] {
      clock.advance(DocumentRuns::kLongRecountQuiet);
      return d.runs().outOfDateStatementsByTab->value("q").size() == expected;
    });
  };

  const std::int64_t comparisons = d.runs().sourceComparisonCount();
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 0);  // nothing known yet: the recount runs behind
  ASSERT_TRUE(settled(1002));                  // 3, 10 and 3001 to 4000
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 1002);
  EXPECT_EQ(d.runs().sourceComparisonCount(), comparisons);

  // A burst of edits starts no recount while it lasts: the count stays the last one until the
  // pause, then the newest text is counted.
  for (int key = 0; key < 26; ++key) {
    statements[4] = QStringLiteral("SELECT 'edited %1' AS n").arg(key);
    d.updateCellSource("s", text(), "q", false);
    main.runUntilIdle();
    clock.advance(DocumentRuns::kLongRecountQuiet / 2);
  }
  main.runUntilIdle();
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 1002);  // the edits' recount has not landed
  ASSERT_TRUE(settled(1003));
  EXPECT_EQ(d.runs().plannedStatementCount("q"), 1003);
  EXPECT_EQ(d.runs().sourceComparisonCount(), comparisons);
  const QList<std::int64_t> background = d.runs().outOfDateStatementsByTab->value("q");
  EXPECT_EQ(d.runs().outOfDateStatementNumbers("q"), background);
  EXPECT_EQ(background.mid(0, 3), (QList<std::int64_t>{3, 5, 10}));
  EXPECT_EQ(d.runs().queryStatementCountByTab->value("q"), 4000);
}

TEST_F(OutOfDate, ARedrawAfterOneEditComparesOnlyThatCell) {
  DocumentStore& d = documents();
  QList<NotebookCell> cells;
  for (int i = 0; i < DocumentStore::kCellLimit; ++i) {
    const QString id = QStringLiteral("c") + QString::number(i);
    cells.append(sql(id, QStringLiteral("SELECT ") + QString::number(i)));
  }
  layOut("t", TabKind::notebook, cells);
  for (const NotebookCell& c : cells) d.runs().cellOutputs.set(c.id, ranOutput(c.source));

  auto redraw = [&] {
    const std::int64_t before = d.runs().sourceComparisonCount();
    std::int64_t marked = 0;
    for (const NotebookCell& c : d.cells("t")) marked += d.runs().cellNeedsRun(c.id, "t") ? 1 : 0;
    EXPECT_EQ(d.runs().outOfDateCellIDs("t").size(), marked);
    return std::pair{d.runs().sourceComparisonCount() - before, marked};
  };
  EXPECT_EQ(redraw(), (std::pair<std::int64_t, std::int64_t>{DocumentStore::kCellLimit, 0}));
  EXPECT_EQ(redraw(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  d.updateCellSource("c500", "SELECT 500 + 1", "t", false);
  EXPECT_EQ(redraw(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  d.runs().cellOutputs.set("c7", ranOutput("SELECT 0"));  // a new output of another cell
  EXPECT_EQ(redraw(), (std::pair<std::int64_t, std::int64_t>{1, 2}));
}

TEST(ColumnProfile, KindsFromTheFirstFortyRows) {
  auto column = [](QStringList values) {
    QList<QStringList> rows;
    for (const QString& v : values) rows.append(QStringList{v});
    return inferColumnKind(0, rows);
  };
  struct Case {
    QStringList values;
    const char* kind;
  };
  for (const Case& c : std::vector<Case>{{{"1", "2.5", "3"}, "float"},
                                         {{"1", "-2", "+3"}, "int"},
                                         {{"NULL", "", "NULL"}, "text"},
                                         {{}, "text"},
                                         {{"yes", "no"}, "text"},
                                         {{"t", "f", "true"}, "bool"},
                                         {{"2024-01-31", "2024-02-01"}, "date"},
                                         {{"2024-01-31 12:00:00"}, "timestamp"},
                                         {{"2024-01-31 12:00:00", "7"}, "timestamp"},
                                         {{"2024/01/31"}, "text"},
                                         {{"1e3", "inf", "nan"}, "float"},
                                         {{" 1"}, "text"},
                                         {{"99999999999999999999"}, "float"}}) {
    SCOPED_TRACE(c.values.join(',').toStdString());
    EXPECT_EQ(column(c.values), c.kind);
  }
  QStringList forty(40, "1");
  forty.append("text");
  EXPECT_EQ(column(forty), "int");
  EXPECT_EQ(inferColumnKinds({"a", "b"}, {{"1"}}), (QStringList{"int", "text"}));  // a short row has no value

  // Digits of any script and hyphens only; the empty text qualifies.
  for (const auto& [text, expected] : std::vector<std::pair<QString, bool>>{{"", true},
                                                                            {"2024-01-31", true},
                                                                            {"\u0661\u0662-\u0663", true},
                                                                            {"--", true},
                                                                            {"12a", false},
                                                                            {"1.5", false},
                                                                            {" 1", false},
                                                                            {"+1", false}}) {
    EXPECT_EQ(allDigitsOrHyphens(text), expected) << text.toStdString();
  }
}

TEST(ColumnProfile, NumbersAndProfileTexts) {
  for (const auto& [text, tidy] : std::vector<std::pair<QString, QString>>{{"3.0", "3"},
                                                                        {"1e3", "1000"},
                                                                        {"0.50", "0.5"},
                                                                        {"12.50", "12.5"},
                                                                        {"-0.0", "0"},
                                                                        {"-7", "-7"},
                                                                        {" 12", " 12"},
                                                                        {"abc", "abc"},
                                                                        {"12abc", "12abc"},
                                                                        {"", ""},
                                                                        {"1e300", "1e+300"},
                                                                        {"nan", "nan"}}) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(tidyNumberText(text), tidy);
  }
  EXPECT_EQ(tidyNumber(0.1), "0.1");

  ColumnAggregate name{"name", "text", 10, 2, std::nullopt, std::nullopt, 7, {"a", "b", "c", "d", "e", "f"}};
  ColumnAggregate wide = name;
  wide.distinct = 9;
  ColumnAggregate x{"x", "float", 4, 0, QString("1.0"), QString("2.50"), std::nullopt, {}};
  ColumnAggregate none{"n", "int", 0, 4, std::nullopt, std::nullopt, std::nullopt, {}};
  ColumnAggregate day{"d", "date", 3, 1, std::nullopt, std::nullopt, 2, {}};
  EXPECT_EQ(columnProfileText(12, {name, wide, x, none, day}),
            QString::fromUtf8("profile of all 12 rows:\n"
                              "  name: 7 distinct (a, b, c, d, e), 2 NULL\n"
                              "  name: 9 distinct, 2 NULL\n"
                              "  x: 1 \u2026 2.5\n"
                              "  n: all NULL\n"
                              "  d: 3 distinct, 1 NULL"));

  QList<QStringList> rows;
  for (int i = 0; i < 40; ++i) rows.append({QString::number(i % 3 + 0.5), "b", "NULL", "2024-01-0" + QString::number(i % 9 + 1)});
  rows.append(QStringList{"n/a", "a"});  // short: nulls for the last two columns
  const QStringList columns{"v", "s", "e", "day"};
  const QStringList kinds = inferColumnKinds(columns, rows);
  EXPECT_EQ(kinds, (QStringList{"float", "text", "text", "date"}));
  EXPECT_EQ(sampleProfileText(columns, rows, kinds),
            QString::fromUtf8("profile of all 41 rows:\n"
                              "  v: 0.5 \u2026 2.5\n"
                              "  s: 2 distinct (a, b)\n"
                              "  e: all NULL\n"
                              "  day: 2024-01-01 \u2026 2024-01-09, 1 NULL"));
}

class Summary : public StoreOverModel {
 protected:
  CellOutput resultOf(qsizetype columns, qsizetype rows, bool truncated = false) {
    QueryResult result;
    for (qsizetype c = 0; c < columns; ++c) result.columns.append(QStringLiteral("c") + QString::number(c));
    for (qsizetype r = 0; r < rows; ++r) result.rows.append(QStringList(columns, QString::number(r)));
    result.truncated = truncated;
    if (truncated) result.totalRows = rows;
    CellOutput out;
    out.result = result;
    return out;
  }
  QStringList lines(const QString& text) { return text.split('\n'); }
  std::int64_t cellsRead(const QString& chatID) {
    return model->chatEngine().checklist.cellsReadByChat->value(chatID, -1);
  }
};

TEST_F(Summary, OutcomesWithoutRows) {
  DocumentStore& d = documents();
  CellOutput failed;
  failed.isError = true;
  CellOutput done;
  EXPECT_EQ(d.runs().assistantRunSummary(std::nullopt, "1", "t", std::nullopt, QString("The query")),
            "The query: nothing to run.");
  EXPECT_EQ(d.runs().assistantRunSummary(failed, "1", "t", std::nullopt, QString("The query")), "The query error: unknown error");
  failed.message = "relation \"x\" does not exist";
  EXPECT_EQ(d.runs().assistantRunSummary(failed, "2", "t", std::nullopt, std::nullopt),
            "Cell 2 error: relation \"x\" does not exist");
  EXPECT_EQ(d.runs().assistantRunSummary(done, "1", "t", std::nullopt, QString("The results query")),
            "The results query: executed.");
  done.message = "UPDATE 3";
  EXPECT_EQ(d.runs().assistantRunSummary(done, "3", "t", std::nullopt, std::nullopt), "Cell 3: UPDATE 3.");
}

TEST_F(Summary, SampleRowsFollowTheWidthAndTheChat) {
  DocumentStore& d = documents();
  struct Case {
    qsizetype columns, rows;
    std::int64_t shown;
  };
  for (const Case& c : std::vector<Case>{{150, 200, 10}, {30, 500, 33}, {5, 8, 8}, {20, 60, 50}, {101, 5, 5}}) {
    SCOPED_TRACE(c.columns);
    model->chatEngine().checklist.reset("chat");  // the count adds up over a reply
    const QString text = d.runs().assistantRunSummary(resultOf(c.columns, c.rows), "1", "t", QString("chat"), std::nullopt);
    EXPECT_EQ(cellsRead("chat"), c.shown);
    const QStringList all = lines(text);
    EXPECT_TRUE(all[0].startsWith(QString::fromUtf8("Cell 1: %1 row(s) \u00d7 %2 column(s). Columns: c0 int, c1 int")
                                      .arg(c.rows)
                                      .arg(c.columns)));
    const bool showing = c.shown < c.rows;
    EXPECT_EQ(all.size() > c.shown + 1 && all[c.shown + 1].startsWith("[showing "), showing);
    if (showing) {
      EXPECT_TRUE(all[c.shown + 1].startsWith(
          QString::fromUtf8("[showing %1 of %2 rows \u2014 profile of all %2 rows:").arg(c.shown).arg(c.rows)));
    } else {
      EXPECT_EQ(all.size(), c.shown + 1);
    }
  }

  // Without a chat: five rows at most, no notes, the checklist untouched.
  const QString plain = d.runs().assistantRunSummary(resultOf(2, 200, true), "1", "t", std::nullopt, QString("The query"));
  EXPECT_EQ(lines(plain).size(), 6);
  EXPECT_EQ(lines(plain)[1], "0 | 0");
  EXPECT_EQ(model->chatEngine().checklist.cellsReadByChat->size(), 1);

  // A capped result: noted unless a local profile covers the whole copy.
  const QString capped = d.runs().assistantRunSummary(resultOf(2, 60, true), "1", "t", QString("c2"), std::nullopt);
  EXPECT_TRUE(lines(capped).last().startsWith("[note: result capped server-side at 60 rows"));
  const QList<ColumnAggregate> profile{{"c0", "int", 900, 0, QString("0"), QString("899"), std::nullopt, {}}};
  const QList<QStringList> local{{"local", "row"}};
  const QString whole =
      d.runs().assistantRunSummary(resultOf(2, 60, true), "1", "t", QString("c2"), std::nullopt, 900, profile, local);
  EXPECT_TRUE(lines(whole)[0].startsWith(QString::fromUtf8("Cell 1: 900 row(s) \u00d7 2")));
  EXPECT_EQ(lines(whole)[1], "local | row");
  // Fifty rows are due; the local copy read back holds only one of them.
  EXPECT_EQ(lines(whole)[2], QString::fromUtf8("[showing 50 of 900 rows \u2014 profile of all 900 rows:"));
  EXPECT_EQ(lines(whole)[3], QString::fromUtf8("  c0: 0 \u2026 899]"));
  EXPECT_FALSE(whole.contains("[note:"));

  // Running queries denied: the header and the note only.
  layOut("locked", TabKind::query, {sql("s")}, "conn");
  ConnectionPermissions denied = ConnectionPermissions::defaultPermissions();
  denied.tools.insert("runQueries", ToolPermission::deny);
  model->permissionsByConnection.set({{"conn", denied}});
  EXPECT_FALSE(model->assistantToolsService().toolCapabilities("locked").runQueries);
  EXPECT_TRUE(model->assistantToolsService().toolCapabilities("locked").readEditor);
  EXPECT_TRUE(model->assistantToolsService().toolCapabilities("unknown tab").runQueries);
  const QString hidden = d.runs().assistantRunSummary(resultOf(2, 60), "1", "locked", QString("c3"), std::nullopt);
  EXPECT_EQ(lines(hidden).size(), 2);
  EXPECT_EQ(lines(hidden)[1], QString::fromUtf8("[Row values hidden \u2014 \u201cRun queries\u201d is off.]"));
  EXPECT_EQ(cellsRead("c3"), -1);
}

TEST_F(Summary, NotebookOutline) {
  DocumentStore& d = documents();
  layOut("empty", TabKind::notebook, {});
  EXPECT_EQ(d.runs().notebookOutline("empty"), "The notebook is empty.");
  layOut("t", TabKind::notebook, {cellOf("m", NotebookCellKind::markdown), sql("a", "SELECT 1;\n  SELECT 2 ")});
  CellOutput out;
  out.tableName = "ignored";
  StatementResult first, second, third;
  first.tableName = "cell_2_query_1_results";
  third.tableName = "cell_2_query_3_results";
  out.statements = {first, second, third};
  d.runs().cellOutputs.set("a", out);
  EXPECT_EQ(d.runs().notebookOutline("t"),
            "[1] markdown (id=m)\n(empty)\n\n"
            "[2] sql (id=a, results: cell_2_query_1_results, cell_2_query_3_results)\nSELECT 1;\n  SELECT 2 ");
  EXPECT_EQ(DocumentRuns::columnDescriptions({"a", "b", "c"}, {"int", "text"}), (QStringList{"a int", "b text"}));
}

}  // namespace
}  // namespace Wendrift
