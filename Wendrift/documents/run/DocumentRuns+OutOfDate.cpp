// Which cells and statements need a run, and what an options-driven run executes. These reads run
// at every redraw of a notebook or toolbar, so each verdict is kept until its inputs change.

#include <QPointer>

#include <algorithm>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "query/ColumnProfile.h"
#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/run/RunNames.h"

namespace Wendrift {

namespace {

// The same string data: cheap, and exact enough for a memo (an equal copy only costs a recount).
bool sameText(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// The statements of `now` that differ from the one at their place in `ran`. Any thread. An edit
// leaves all but a few statements as they ran, letter for letter: those are equal without the
// tokenizing comparison, so a recount after typing costs the edited statements, not the text.
QSet<std::int64_t> changedStatements(const QStringList& now, const QStringList& ran, std::int64_t& comparisons) {
  QSet<std::int64_t> changed;
  for (qsizetype i = 0; i < now.size() && i < ran.size(); ++i) {
    if (now[i] == ran[i]) continue;
    ++comparisons;
    if (!sqlEquivalent(now[i], ran[i])) changed.insert(std::int64_t(i + 1));
  }
  return changed;
}

// A recount's statement lists, made on the pool.
struct StatementLists {
  QStringList statements;
  QStringList ran;
  QSet<std::int64_t> changed;
};

QSet<std::int64_t> readSelection(const QStringList& selected) {
  QSet<std::int64_t> numbers;
  for (const QString& text : selected) {
    if (const auto n = readDecimalInteger(text)) numbers.insert(*n);
  }
  return numbers;
}

}  // namespace

const QStringList& DocumentRuns::memoSplit(QHash<QString, SplitMemo>& memo, const QString& key,
                                            const QString& source) const {
  auto found = memo.find(key);
  if (found == memo.end() || !sameText(found->source, source)) {
    found = memo.insert(key, SplitMemo{source, splitStatements(source)});
  }
  return found->statements;
}

bool DocumentRuns::cellNeedsRun(const QString& cellID, const QString& tabID) const {
  const CellOutput* output = cellOutputs.find(cellID);
  if (!output || !output->ranSource || output->running) return false;
  const QList<NotebookCell> list = m_document.cells(tabID);
  const auto cell = std::find_if(list.cbegin(), list.cend(), [&](const NotebookCell& c) { return c.id == cellID; });
  if (cell == list.cend()) return false;
  const auto memo = m_needsRunMemo.constFind(cellID);
  if (memo != m_needsRunMemo.cend() && sameText(memo->source, cell->source) &&
      sameText(memo->ranSource, output->ranSource)) {
    return memo->needsRun;
  }
  ++m_sourceComparisons;
  const bool needsRun = !sqlEquivalent(cell->source, *output->ranSource);
  m_needsRunMemo.insert(cellID, NeedsRunMemo{cell->source, output->ranSource, needsRun});
  return needsRun;
}

bool DocumentRuns::lacksSuccessfulOutput(const NotebookCell& cell) const {
  const CellOutput* output = cellOutputs.find(cell.id);
  if (!output || output->isError) return true;
  if (!output->statements.isEmpty()) {
    return std::any_of(output->statements.cbegin(), output->statements.cend(),
                       [](const StatementResult& s) { return s.isError; });
  }
  return !output->result && !output->message;
}

QStringList DocumentRuns::notRunCellIDs(const QString& tabID) const {
  QStringList ids;
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    if (cell.kind == NotebookCellKind::sql && lacksSuccessfulOutput(cell)) ids.append(cell.id);
  }
  return ids;
}

QStringList DocumentRuns::outOfDateCellIDs(const QString& tabID) const {
  QStringList ids;
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    if (cell.kind != NotebookCellKind::sql) continue;
    if (lacksSuccessfulOutput(cell) || cellNeedsRun(cell.id, tabID)) ids.append(cell.id);
  }
  return ids;
}

QStringList DocumentRuns::plannedRunCellIDs(const QString& tabID) const {
  const auto options = runOptionsByTab->constFind(tabID);
  if (options == runOptionsByTab->cend()) return {};
  if (options->runNeededOnly) return outOfDateCellIDs(tabID);
  if (!options->selected) return {};
  const QSet<QString> selected(options->selected->cbegin(), options->selected->cend());
  QStringList ids;
  for (const NotebookCell& cell : m_document.cells(tabID)) {
    if (cell.kind == NotebookCellKind::sql && selected.contains(cell.id)) ids.append(cell.id);
  }
  return ids;
}

QList<std::pair<std::int64_t, QString>> DocumentRuns::numberedStatements(const QString& tabID) const {
  const QList<NotebookCell> list = m_document.cells(tabID);
  const QStringList& statements = memoSplit(m_statementMemo, tabID, list.isEmpty() ? QString() : list.first().source);
  QList<std::pair<std::int64_t, QString>> numbered;
  numbered.reserve(statements.size());
  for (qsizetype i = 0; i < statements.size(); ++i) numbered.append({std::int64_t(i + 1), statements[i]});
  return numbered;
}

QList<std::int64_t> DocumentRuns::notRunStatementNumbers(const QString& tabID) const {
  const QList<NotebookCell> list = m_document.cells(tabID);
  const qsizetype count = memoSplit(m_statementMemo, tabID, list.isEmpty() ? QString() : list.first().source).size();
  const CellOutput* output = list.isEmpty() ? nullptr : cellOutputs.find(list.first().id);
  // The first result of each number decides, as a search from the front would.
  QHash<std::int64_t, bool> failedByNumber;
  if (output) {
    for (const StatementResult& s : output->statements) {
      if (!failedByNumber.contains(s.index)) failedByNumber.insert(s.index, s.isError);
    }
  }
  QList<std::int64_t> numbers;
  for (std::int64_t n = 1; n <= count; ++n) {
    const auto result = failedByNumber.constFind(n);
    if (result == failedByNumber.cend() || *result) numbers.append(n);
  }
  return numbers;
}

QSet<std::int64_t> DocumentRuns::changedStatementNumbers(const QString& tabID) const {
  const QList<NotebookCell> list = m_document.cells(tabID);
  if (list.isEmpty()) return {};
  const CellOutput* output = cellOutputs.find(list.first().id);
  if (!output || !output->ranSource || output->running) return {};
  const QString& source = list.first().source;
  const auto memo = m_changedMemo.constFind(tabID);
  if (memo != m_changedMemo.cend() && sameText(memo->source, source) && sameText(memo->ranSource, output->ranSource)) {
    return memo->changed;
  }
  const QStringList ran = memoSplit(m_ranStatementMemo, tabID, *output->ranSource);
  const QStringList now = memoSplit(m_statementMemo, tabID, source);
  const QSet<std::int64_t> changed = changedStatements(now, ran, m_sourceComparisons);
  m_changedMemo.insert(tabID, ChangedMemo{source, output->ranSource, changed});
  return changed;
}

QList<std::int64_t> DocumentRuns::outOfDateStatementNumbers(const QString& tabID) const {
  const QList<std::int64_t> unrunList = notRunStatementNumbers(tabID);
  const QSet<std::int64_t> unrun(unrunList.cbegin(), unrunList.cend());
  const QSet<std::int64_t> changed = changedStatementNumbers(tabID);
  const QList<NotebookCell> list = m_document.cells(tabID);
  const qsizetype count = memoSplit(m_statementMemo, tabID, list.isEmpty() ? QString() : list.first().source).size();
  QList<std::int64_t> numbers;
  for (std::int64_t n = 1; n <= count; ++n) {
    if (unrun.contains(n) || changed.contains(n)) numbers.append(n);
  }
  return numbers;
}

bool DocumentRuns::statementListsCurrent(const QString& tabID) const {
  const QList<NotebookCell> list = m_document.cells(tabID);
  const QString source = list.isEmpty() ? QString() : list.first().source;
  const auto split = m_statementMemo.constFind(tabID);
  if (split == m_statementMemo.cend() || !sameText(split->source, source)) return false;
  const CellOutput* output = list.isEmpty() ? nullptr : cellOutputs.find(list.first().id);
  if (!output || !output->ranSource || output->running) return true;
  const auto changed = m_changedMemo.constFind(tabID);
  return changed != m_changedMemo.cend() && sameText(changed->source, source) &&
         sameText(changed->ranSource, output->ranSource);
}

WendriftKit::Task<void> DocumentRuns::countStatements(QString tabID, QString source, std::int64_t version) {
  QPointer<DocumentRuns> self(this);
  // The lists the out-of-date reads need come with the count, so that none of them is made on
  // the main thread; the last run's split is reused while its text is the same.
  const QList<NotebookCell> list = m_document.cells(tabID);
  const CellOutput* output = list.isEmpty() ? nullptr : cellOutputs.find(list.first().id);
  std::optional<QString> ranSource;
  std::optional<QStringList> ranSplit;
  if (output && output->ranSource && !output->running) {
    ranSource = output->ranSource;
    const auto memo = m_ranStatementMemo.constFind(tabID);
    if (memo != m_ranStatementMemo.cend() && sameText(memo->source, *ranSource)) ranSplit = memo->statements;
  }
  auto work = [source, ranSource, ranSplit] {
    StatementLists lists;
    lists.statements = splitStatements(source);
    if (ranSource) {
      lists.ran = ranSplit ? *ranSplit : splitStatements(*ranSource);
      std::int64_t comparisons = 0;
      lists.changed = changedStatements(lists.statements, lists.ran, comparisons);
    }
    return lists;
  };
  const StatementLists lists = co_await WendriftKit::ThreadPoolExecutor::shared().run(work);
  if (!self || queryStatsVersion.value(tabID) != version) co_return;
  m_recountPending.remove(tabID);
  m_statementMemo.insert(tabID, SplitMemo{source, lists.statements});
  if (ranSource) {
    m_ranStatementMemo.insert(tabID, SplitMemo{*ranSource, lists.ran});
    m_changedMemo.insert(tabID, ChangedMemo{source, ranSource, lists.changed});
  }
  const auto statements = std::int64_t(lists.statements.size());
  const auto current = queryStatementCountByTab->constFind(tabID);
  if (current == queryStatementCountByTab->cend() || *current != statements) {
    queryStatementCountByTab.modify(tabID, [&](QHash<QString, std::int64_t>& counts) { counts.insert(tabID, statements); });
  }
  if (!statementListsCurrent(tabID)) co_return;
  const QList<std::int64_t> outOfDate = outOfDateStatementNumbers(tabID);
  const auto published = outOfDateStatementsByTab->constFind(tabID);
  if (published == outOfDateStatementsByTab->cend() || *published != outOfDate) {
    outOfDateStatementsByTab.modify(
        tabID, [&](QHash<QString, QList<std::int64_t>>& numbers) { numbers.insert(tabID, outOfDate); });
  }
}

QList<std::int64_t> DocumentRuns::plannedStatementNumbers(const QString& tabID) const {
  const auto options = runOptionsByTab->constFind(tabID);
  if (options == runOptionsByTab->cend()) return {};
  if (options->runNeededOnly) return outOfDateStatementNumbers(tabID);
  if (!options->selected) return {};
  const QSet<std::int64_t> chosen = readSelection(*options->selected);
  QList<std::int64_t> numbers;
  for (const auto& [n, text] : numberedStatements(tabID)) {
    if (chosen.contains(n)) numbers.append(n);
  }
  return numbers;
}

std::int64_t DocumentRuns::plannedStatementCount(const QString& tabID) {
  const QList<NotebookCell> list = m_document.cells(tabID);
  // A long text is split only on the pool: until the recount of its latest edit lands, the
  // count is the previous recount's.
  const bool splitsHere = (list.isEmpty() ? 0 : list.first().source.size()) <= kInlineSplitLimit ||
                          statementListsCurrent(tabID);
  std::int64_t total = 0;
  if (const auto cached = queryStatementCountByTab->constFind(tabID); cached != queryStatementCountByTab->cend()) {
    total = *cached;
  } else {
    updateStatementCount(tabID);
    if (splitsHere) total = std::int64_t(numberedStatements(tabID).size());
  }
  const auto options = runOptionsByTab->constFind(tabID);
  if (options == runOptionsByTab->cend()) return 0;
  if (options->runNeededOnly) {
    if (splitsHere) return std::int64_t(outOfDateStatementNumbers(tabID).size());
    if (!m_recountPending.contains(tabID)) updateStatementCount(tabID);
    return std::int64_t(outOfDateStatementsByTab->value(tabID).size());
  }
  if (!options->selected) return 0;
  const QSet<std::int64_t> chosen = readSelection(*options->selected);
  return std::count_if(chosen.cbegin(), chosen.cend(), [&](std::int64_t n) { return n >= 1 && n <= total; });
}

void DocumentRuns::updateStatementCount(const QString& tabID) {
  const QList<NotebookCell> existing = m_document.cells(tabID);
  const QString source = existing.isEmpty() ? QString() : existing.first().source;
  const std::int64_t version = queryStatsVersion.value(tabID, 0) + 1;
  queryStatsVersion.insert(tabID, version);
  m_recountPending.insert(tabID);
  if (source.size() <= kInlineSplitLimit) {
    (void)countStatements(tabID, source, version);
    return;
  }
  // The running recount sees the new version and counts again once it is quiet.
  auto& recount = m_longRecounts[tabID];
  if (!recount.isRunning()) recount.replace(recountLongText(tabID));
}

WendriftKit::Task<void> DocumentRuns::recountLongText(QString tabID) {
  QPointer<DocumentRuns> self(this);
  for (;;) {
    std::int64_t version = -1;
    while (version != queryStatsVersion.value(tabID, 0)) {
      version = queryStatsVersion.value(tabID, 0);
      try {
        co_await WendriftKit::sleep(m_document.clock(), kLongRecountQuiet);
      } catch (const WendriftKit::CancellationError&) {
        co_return;
      }
      if (!self) co_return;
    }
    if (!queryStatsVersion.contains(tabID)) break;  // the tab was closed
    const QList<NotebookCell> list = m_document.cells(tabID);
    QString source;
    if (!list.isEmpty()) source = list.first().source;
    co_await countStatements(tabID, source, version);
    if (!self) co_return;
    if (queryStatsVersion.value(tabID, 0) == version) break;
  }
}

}  // namespace Wendrift
