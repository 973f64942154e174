// The plain texts the assistant reads: a result's run summary and a notebook's outline.

#include <WendriftAI/ChatEngine.h>

#include "documents/ColumnProfile.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"

namespace Wendrift {

namespace {

// How many rows a chat is shown: fewer the wider the result, so a sample stays about a thousand
// values.
std::int64_t sampleRowsForChat(std::int64_t columns, std::int64_t rows) {
  if (columns >= 101) return std::min<std::int64_t>(rows, 10);
  if (rows <= 10) return rows;
  if (columns <= 20) return std::min<std::int64_t>(rows, 50);
  return std::min<std::int64_t>(rows, 1000 / columns);
}

QString sampleLines(const QList<QStringList>& rows, std::int64_t count) {
  QStringList lines;
  for (qsizetype i = 0; i < rows.size() && i < count; ++i) lines.append(rows[i].join(QStringLiteral(" | ")));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QStringList DocumentStore::columnDescriptions(const QStringList& columns, const QStringList& types) {
  QStringList out;
  for (qsizetype i = 0; i < columns.size() && i < types.size(); ++i) out.append(columns[i] + QLatin1Char(' ') + types[i]);
  return out;
}

QString DocumentStore::assistantRunSummary(const std::optional<CellOutput>& output, const QString& cellReference,
                                           const QString& tabID, const std::optional<QString>& chatID,
                                           const std::optional<QString>& label, std::int64_t localRowCount,
                                           const std::optional<QList<ColumnAggregate>>& localProfile,
                                           const std::optional<QList<QStringList>>& localRows) const {
  const QString subject = label ? *label : QStringLiteral("Cell ") + cellReference;
  if (!output) return subject + QStringLiteral(": nothing to run.");
  if (output->isError) return subject + QStringLiteral(" error: ") + output->message.value_or(QStringLiteral("unknown error"));
  if (!output->result) return subject + QStringLiteral(": ") + output->message.value_or(QStringLiteral("executed")) + QLatin1Char('.');

  const QueryResult& result = *output->result;
  const std::int64_t fetched = result.rows.size();
  const std::int64_t rows = localProfile ? localRowCount : result.totalRows.value_or(fetched);
  const std::int64_t columns = result.columns.size();
  const QStringList types = inferColumnKinds(result.columns, result.rows);
  const QString header = subject + QStringLiteral(": ") + QString::number(rows) + QStringLiteral(" row(s) \u00d7 ") +
                         QString::number(columns) + QStringLiteral(" column(s). Columns: ") +
                         columnDescriptions(result.columns, types).join(QStringLiteral(", "));
  Q_ASSERT(host);
  if (!host->toolCapabilities(tabID).runQueries) {
    return header + QStringLiteral("\n[Row values hidden \u2014 \u201cRun queries\u201d is off.]");
  }
  if (!chatID) {
    const QString sample = sampleLines(result.rows, 5);
    return sample.isEmpty() ? header : header + QLatin1Char('\n') + sample;
  }

  const std::int64_t shown = sampleRowsForChat(columns, rows);
  host->chatEngine().checklist.setCellsRead(shown, *chatID);
  const QString sample = sampleLines(localRows ? *localRows : result.rows, shown);
  QString text = sample.isEmpty() ? header : header + QLatin1Char('\n') + sample;
  if (shown < rows) {
    const QString profile = localProfile ? columnProfileText(localRowCount, *localProfile)
                                         : sampleProfileText(result.columns, result.rows, types);
    text += QStringLiteral("\n[showing ") + QString::number(shown) + QStringLiteral(" of ") + QString::number(rows) +
            QStringLiteral(" rows \u2014 ") + profile + QLatin1Char(']');
  }
  if (!localProfile && result.truncated) {
    text += QStringLiteral("\n[note: result capped server-side at ") + QString::number(rows) +
            QStringLiteral(" rows \u2014 counts/ranges cover what was fetched.]");
  }
  return text;
}

QString DocumentStore::outlineBlock(qsizetype index, const NotebookCell& cell) const {
  QString results;
  if (const CellOutput* output = cellOutputs.find(cell.id)) {
    QStringList tables;
    for (const StatementResult& statement : output->statements) {
      if (statement.tableName) tables.append(*statement.tableName);
    }
    if (!tables.isEmpty()) results = QStringLiteral(", results: ") + tables.join(QStringLiteral(", "));
  }
  return QLatin1Char('[') + QString::number(index + 1) + QStringLiteral("] ") + rawValue(cell.kind) +
         QStringLiteral(" (id=") + cell.id + results + QStringLiteral(")\n") +
         (cell.source.isEmpty() ? QStringLiteral("(empty)") : cell.source);
}

QString DocumentStore::notebookOutline(const QString& tabID) const {
  const QList<NotebookCell> list = cells(tabID);
  if (list.isEmpty()) return QStringLiteral("The notebook is empty.");
  QStringList blocks;
  for (qsizetype i = 0; i < list.size(); ++i) blocks.append(outlineBlock(i, list[i]));
  return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace Wendrift
