// Which cells and statements need a run, and what an options-driven run executes. These reads run
// at every redraw of a notebook or toolbar, so each verdict is kept until its inputs change.

#include <algorithm>

#include "documents/ColumnProfile.h"
#include "documents/DocumentStore.h"
#include "documents/RunNames.h"

namespace Wendrift {

namespace {

// The same string data: cheap, and exact enough for a memo (an equal copy only costs a recount).
bool sameText(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

QSet<std::int64_t> readSelection(const QStringList& selected) {
  QSet<std::int64_t> numbers;
  for (const QString& text : selected) {
    if (const auto n = readDecimalInteger(text)) numbers.insert(*n);
  }
  return numbers;
}

}  // namespace

const QStringList& DocumentStore::memoSplit(QHash<QString, SplitMemo>& memo, const QString& key,
                                            const QString& source) const {
  auto found = memo.find(key);
  if (found == memo.end() || !sameText(found->source, source)) {
    found = memo.insert(key, SplitMemo{source, splitStatements(source)});
  }
  return found->statements;
}

bool DocumentStore::cellNeedsRun(const QString& cellID, const QString& tabID) const {
  const CellOutput* output = cellOutputs.find(cellID);
  if (!output || !output->ranSource || output->running) return false;
  const QList<NotebookCell> list = cells(tabID);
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

bool DocumentStore::lacksSuccessfulOutput(const NotebookCell& cell) const {
  const CellOutput* output = cellOutputs.find(cell.id);
  if (!output || output->isError) return true;
  if (!output->statements.isEmpty()) {
    return std::any_of(output->statements.cbegin(), output->statements.cend(),
                       [](const StatementResult& s) { return s.isError; });
  }
  return !output->result && !output->message;
}

QStringList DocumentStore::unrunCellIDs(const QString& tabID) const {
  QStringList ids;
  for (const NotebookCell& cell : cells(tabID)) {
    if (cell.kind == NotebookCellKind::sql && lacksSuccessfulOutput(cell)) ids.append(cell.id);
  }
  return ids;
}

QStringList DocumentStore::outOfDateCellIDs(const QString& tabID) const {
  QStringList ids;
  for (const NotebookCell& cell : cells(tabID)) {
    if (cell.kind != NotebookCellKind::sql) continue;
    if (lacksSuccessfulOutput(cell) || cellNeedsRun(cell.id, tabID)) ids.append(cell.id);
  }
  return ids;
}

QStringList DocumentStore::plannedRunCellIDs(const QString& tabID) const {
  const auto options = runOptionsByTab->constFind(tabID);
  if (options == runOptionsByTab->cend()) return {};
  if (options->runNeededOnly) return outOfDateCellIDs(tabID);
  if (!options->selected) return {};
  const QSet<QString> selected(options->selected->cbegin(), options->selected->cend());
  QStringList ids;
  for (const NotebookCell& cell : cells(tabID)) {
    if (cell.kind == NotebookCellKind::sql && selected.contains(cell.id)) ids.append(cell.id);
  }
  return ids;
}

QList<std::pair<std::int64_t, QString>> DocumentStore::numberedStatements(const QString& tabID) const {
  const QList<NotebookCell> list = cells(tabID);
  const QStringList& statements = memoSplit(m_statementMemo, tabID, list.isEmpty() ? QString() : list.first().source);
  QList<std::pair<std::int64_t, QString>> numbered;
  numbered.reserve(statements.size());
  for (qsizetype i = 0; i < statements.size(); ++i) numbered.append({std::int64_t(i + 1), statements[i]});
  return numbered;
}

QList<std::int64_t> DocumentStore::unrunStatementNumbers(const QString& tabID) const {
  const QList<NotebookCell> list = cells(tabID);
  const qsizetype count = memoSplit(m_statementMemo, tabID, list.isEmpty() ? QString() : list.first().source).size();
  const CellOutput* output = list.isEmpty() ? nullptr : cellOutputs.find(list.first().id);
  QList<std::int64_t> numbers;
  for (std::int64_t n = 1; n <= count; ++n) {
    if (!output) {
      numbers.append(n);
      continue;
    }
    const auto result = std::find_if(output->statements.cbegin(), output->statements.cend(),
                                     [&](const StatementResult& s) { return s.index == n; });
    if (result == output->statements.cend() || result->isError) numbers.append(n);
  }
  return numbers;
}

QSet<std::int64_t> DocumentStore::changedStatementNumbers(const QString& tabID) const {
  const QList<NotebookCell> list = cells(tabID);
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
  QSet<std::int64_t> changed;
  for (qsizetype i = 0; i < now.size() && i < ran.size(); ++i) {
    ++m_sourceComparisons;
    if (!sqlEquivalent(now[i], ran[i])) changed.insert(std::int64_t(i + 1));
  }
  m_changedMemo.insert(tabID, ChangedMemo{source, output->ranSource, changed});
  return changed;
}

QList<std::int64_t> DocumentStore::outOfDateStatementNumbers(const QString& tabID) const {
  const QList<std::int64_t> unrunList = unrunStatementNumbers(tabID);
  const QSet<std::int64_t> unrun(unrunList.cbegin(), unrunList.cend());
  const QSet<std::int64_t> changed = changedStatementNumbers(tabID);
  QList<std::int64_t> numbers;
  for (const auto& [n, text] : numberedStatements(tabID)) {
    if (unrun.contains(n) || changed.contains(n)) numbers.append(n);
  }
  return numbers;
}

QList<std::int64_t> DocumentStore::plannedStatementNumbers(const QString& tabID) const {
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

std::int64_t DocumentStore::plannedStatementCount(const QString& tabID) {
  std::int64_t total = 0;
  if (const auto cached = queryStatementCountByTab->constFind(tabID); cached != queryStatementCountByTab->cend()) {
    total = *cached;
  } else {
    updateStatementCount(tabID);
    total = std::int64_t(numberedStatements(tabID).size());
  }
  const auto options = runOptionsByTab->constFind(tabID);
  if (options == runOptionsByTab->cend()) return 0;
  if (options->runNeededOnly) return std::int64_t(outOfDateStatementNumbers(tabID).size());
  if (!options->selected) return 0;
  const QSet<std::int64_t> chosen = readSelection(*options->selected);
  return std::count_if(chosen.cbegin(), chosen.cend(), [&](std::int64_t n) { return n >= 1 && n <= total; });
}

}  // namespace Wendrift
