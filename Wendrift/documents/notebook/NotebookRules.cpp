#include "documents/notebook/NotebookRules.h"

#include <QHash>

#include <algorithm>

#include "query/LineCount.h"

namespace Wendrift::NotebookRules {

CellDisplayMode effectiveMode(CellDisplayMode stored, NotebookCellKind kind) {
  if (kind == NotebookCellKind::sql) return stored;
  return stored == CellDisplayMode::hidden ? CellDisplayMode::hidden : CellDisplayMode::visible;
}

bool showsQuery(CellDisplayMode effective) {
  return effective == CellDisplayMode::visible || effective == CellDisplayMode::queryOnly;
}

bool showsResults(CellDisplayMode effective) {
  return effective == CellDisplayMode::visible || effective == CellDisplayMode::resultsOnly;
}

CellDisplayMode nextMode(CellDisplayMode effective, NotebookCellKind kind) {
  if (kind != NotebookCellKind::sql)
    return effective == CellDisplayMode::visible ? CellDisplayMode::hidden : CellDisplayMode::visible;
  switch (effective) {
    case CellDisplayMode::visible: return CellDisplayMode::hidden;
    case CellDisplayMode::hidden: return CellDisplayMode::resultsOnly;
    case CellDisplayMode::resultsOnly: return CellDisplayMode::queryOnly;
    case CellDisplayMode::queryOnly: return CellDisplayMode::visible;
  }
  return CellDisplayMode::visible;
}

QString modeName(CellDisplayMode mode) {
  switch (mode) {
    case CellDisplayMode::visible: return QStringLiteral("Visible");
    case CellDisplayMode::hidden: return QStringLiteral("Hidden");
    case CellDisplayMode::resultsOnly: return QStringLiteral("Results only");
    case CellDisplayMode::queryOnly: return QStringLiteral("Query only");
  }
  return {};
}

QString modeSymbol(CellDisplayMode mode) {
  switch (mode) {
    case CellDisplayMode::visible: return QStringLiteral("eye");
    case CellDisplayMode::hidden: return QStringLiteral("eye.slash");
    case CellDisplayMode::resultsOnly: return QStringLiteral("tablecells");
    case CellDisplayMode::queryOnly: return QStringLiteral("curlybraces");
  }
  return {};
}

QString cellLabel(const NotebookCell& cell) {
  const QString prefix = cell.kind == NotebookCellKind::sql        ? QStringLiteral("CELL [")
                         : cell.kind == NotebookCellKind::markdown ? QStringLiteral("TEXT [")
                                                                   : QStringLiteral("CHART [");
  return prefix + QString::number(cell.ordinal) + u']';
}

quint64 rowVersion(const NotebookCell& cell, std::int64_t editTick, bool editing) {
  // Of the enums' numbers, not their names: each update asks this of every cell.
  size_t seed = qHashMulti(0, static_cast<int>(cell.kind), static_cast<int>(cell.displayMode), editTick);
  if (editing) seed = qHashMulti(seed, 1);
  return static_cast<quint64>(seed);
}

double resultBlockHeight(const QueryResult& result) {
  const std::int64_t n = result.totalRows.value_or(static_cast<std::int64_t>(result.rows.size()));
  const std::int64_t r = std::min<std::int64_t>(n, 10);
  double h = result.columns.isEmpty() ? 33 : 73;
  if (r > 0) h += static_cast<double>(r) * 32 + 28;
  return h;
}

double markdownEditorHeight(std::int64_t lineCount, double lineHeight) {
  return std::max(lineHeight * static_cast<double>(lineCount) + 16, 60.0);
}

namespace {
double messageHeight(const std::optional<QString>& message) {
  const auto lines = message && !message->isEmpty() ? utf16LineCount(*message) : 1;
  return static_cast<double>(lines) * 18 + 20;
}
}  // namespace

double rowSeed(const NotebookCell& cell, const SeedInput& input) {
  const CellDisplayMode mode = effectiveMode(cell.displayMode, cell.kind);
  const CellOutput* output = input.output;
  const bool failed = output && output->isError;
  if (mode == CellDisplayMode::hidden && !failed) return 68;
  if (cell.kind == NotebookCellKind::chart) return 401;
  if (cell.kind == NotebookCellKind::markdown) {
    if (!input.editing && !cell.source.isEmpty() && input.displayHeight &&
        input.displayHeight->first == cell.source.toUtf8().size())
      return input.displayHeight->second + 95;
    return markdownEditorHeight(input.lineCount, input.markdownLineHeight) + 95;
  }
  double h = 70;
  if (showsQuery(mode))
    h = std::max(static_cast<double>(input.lineCount) * input.lineHeight + 16, 60.0) + 1 + 70;
  if (output && !output->running && (showsResults(mode) || failed)) {
    h += 1;
    const auto& statements = output->statements;
    if (statements.isEmpty()) {
      if (output->message) h += messageHeight(output->message);
    } else if (statements.size() <= 10) {
      for (const StatementResult& s : statements) {
        if (s.index >= 2) h += 1;
        if (s.result)
          h += resultBlockHeight(*s.result);
        else if (s.message)
          h += 26 + messageHeight(s.message);
      }
    } else {
      const StatementResult& first = statements.first();
      if (first.result)
        h += resultBlockHeight(*first.result);
      else if (first.message)
        h += messageHeight(first.message) + 40;
    }
  } else if (showsResults(mode) && !output && input.hydrating) {
    h += 170;
  }
  return h;
}

std::optional<std::int64_t> dropDestination(int source, int proposed, int count) {
  if (source < 0 || source >= count) return std::nullopt;
  int destination = std::clamp(proposed, 0, count);
  if (source < destination) --destination;
  if (destination == source) return std::nullopt;
  return destination;
}

QColor headerHoverFill(bool hovering, bool windowActive, bool lightPalette) {
  if (!hovering || !windowActive) return QColor(Qt::transparent);
  return lightPalette ? QColor(0, 0, 0, qRound(255 * 0.15)) : QColor(255, 255, 255, qRound(255 * 0.10));
}

QColor navButtonFill(bool pressed, bool hovering, const QColor& highlight, const QColor& border) {
  if (!pressed && !hovering) return QColor(Qt::transparent);
  QColor fill = pressed ? highlight : border;
  fill.setAlphaF(fill.alphaF() * (pressed ? 0.12f : 0.5f));
  return fill;
}

}  // namespace Wendrift::NotebookRules
