// The plain texts the assistant reads: a result's run summary and a notebook's outline.

#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/run/DocumentStoreHost.h"
#include "query/AssistantRunSummary.h"

namespace Wendrift {

QStringList DocumentRuns::columnDescriptions(const QStringList& columns, const QStringList& types) {
  QStringList out;
  for (qsizetype i = 0; i < columns.size() && i < types.size(); ++i) out.append(columns[i] + QLatin1Char(' ') + types[i]);
  return out;
}

QString DocumentRuns::assistantRunSummary(const std::optional<CellOutput>& output, const QString& cellReference,
                                           const QString& tabID, const std::optional<QString>& chatID,
                                           const std::optional<QString>& label, std::int64_t localRowCount,
                                           const std::optional<QList<ColumnAggregate>>& localProfile,
                                           const std::optional<QList<QStringList>>& localRows) const {
  const QString subject = label ? *label : QStringLiteral("Cell ") + cellReference;
  Q_ASSERT(app());
  AssistantRunSummary::Input input{output, subject};
  input.columnKinds = true;
  if (localProfile) {
    input.totalRows = localRowCount;
    input.aggregates = localProfile;
    input.page = localRows;
  }
  if (output && !output->isError && output->result) {
    input.rowsVisible = app()->toolCapabilities(tabID).runQueries;
    if (!chatID) {
      input.plainSample = 5;
    } else if (input.rowsVisible) {
      const std::int64_t columns = output->result->columns.size();
      app()->addCellsRead(AssistantRunSummary::sampleRowCount(AssistantRunSummary::totalRows(input), columns),
                         *chatID);
    }
  }
  return AssistantRunSummary::text(input);
}

QString DocumentRuns::outlineBlock(qsizetype index, const NotebookCell& cell) const {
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

QString DocumentRuns::notebookOutline(const QString& tabID) const {
  const QList<NotebookCell> list = m_document.cells(tabID);
  if (list.isEmpty()) return QStringLiteral("The notebook is empty.");
  QStringList blocks;
  for (qsizetype i = 0; i < list.size(); ++i) blocks.append(outlineBlock(i, list[i]));
  return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace Wendrift
