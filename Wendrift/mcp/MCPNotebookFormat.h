#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "documents/DocumentValidator.h"
#include "records/NotebookCell.h"

namespace Wendrift {

// The notebook JSON that read_notebook gives and set_notebook takes. Pure functions: they read
// only their inputs, never fail, any thread.
namespace MCPNotebookFormat {

// read_notebook's reply: {"cells", "parameters", "title"} pretty-printed with sorted keys.
// `resultTables` gives a cell's result table names in statement order; `parameterSpecs` one
// JSON object text per parameter.
QString notebookJSON(const QString& title, const QList<NotebookCell>& cells,
                     const std::function<QStringList(const NotebookCell&)>& resultTables,
                     const QList<QString>& parameterSpecs);

// A chart cell's source after its binding by cell number: unchanged, rewritten, or refused.
struct ChartBinding {
  enum class Outcome { keep, replace, refuse };
  Outcome outcome = Outcome::keep;
  // The new source, or the refusal's message.
  QString text;
};
ChartBinding bindChartSpec(const QString& source, int cellCount);

// set_notebook's cells read from its arguments (a JSON object), with new ids and ordinals
// 1…N; or the refusal text of the first problem.
struct ReadCells {
  QList<NotebookCell> cells;
  std::optional<QString> refusal;
};
ReadCells readCells(const nlohmann::json& arguments);

// One line per issue of the severity: "ERROR — cell 3: …".
QStringList reportLines(const QList<DocumentValidator::Issue>& issues, DocumentValidator::Severity severity);

}  // namespace MCPNotebookFormat

}  // namespace Wendrift
