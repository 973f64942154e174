#include "mcp/MCPNotebookFormat.h"

#include <nlohmann/json.hpp>

#include <WendriftAI/RecordIdentifier.h>

#include "records/ChartSpec.h"
#include "documents/run/RunNames.h"

namespace Wendrift::MCPNotebookFormat {

namespace {

std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(value.get<std::string>());
  const qsizetype start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
  if (text.size() == start) return std::nullopt;
  for (qsizetype i = start; i < text.size(); ++i)
    if (!text[i].isDigit() || text[i].unicode() > 0x7F) return std::nullopt;
  bool ok = false;
  const qint64 number = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return number;
}

const char* cellKindWord(NotebookCellKind kind) {
  switch (kind) {
    case NotebookCellKind::sql: return "sql";
    case NotebookCellKind::markdown: return "markdown";
    case NotebookCellKind::chart: return "chart";
  }
  return "sql";
}

}  // namespace

QString notebookJSON(const QString& title, const QList<NotebookCell>& cells,
                     const std::function<QStringList(const NotebookCell&)>& resultTables,
                     const QList<QString>& parameterSpecs) {
  nlohmann::json reply = nlohmann::json::object();
  reply["title"] = title.toStdString();
  reply["cells"] = nlohmann::json::array();
  for (qsizetype i = 0; i < cells.size(); ++i) {
    nlohmann::json cell = {{"index", i + 1},
                           {"kind", cellKindWord(cells[i].kind)},
                           {"source", cells[i].source.toStdString()}};
    const QStringList tables = resultTables ? resultTables(cells[i]) : QStringList();
    if (!tables.isEmpty()) {
      cell["results"] = nlohmann::json::array();
      for (const QString& table : tables) cell["results"].push_back(table.toStdString());
    }
    reply["cells"].push_back(std::move(cell));
  }
  reply["parameters"] = nlohmann::json::array();
  for (const QString& spec : parameterSpecs) {
    nlohmann::json parsed = nlohmann::json::parse(spec.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) reply["parameters"].push_back(std::move(parsed));
  }
  try {
    return QString::fromStdString(reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const nlohmann::json::exception&) {
    return QStringLiteral("{}");
  }
}

ChartBinding bindChartSpec(const QString& source, int cellCount) {
  nlohmann::json spec = nlohmann::json::parse(source.toStdString(), nullptr, false);
  if (spec.is_discarded() || !spec.is_object()) return {};
  const auto cell = spec.find("cell");
  if (cell == spec.end()) return {};
  const std::optional<std::int64_t> number = integerOf(*cell);
  if (!number) return {};
  if (*number < 1 || *number > cellCount)
    return {ChartBinding::Outcome::refuse, QStringLiteral("chart binds cell %1, but this notebook has %2 cell(s)")
                                               .arg(*number)
                                               .arg(cellCount)};
  std::int64_t statement = 1;
  if (const auto found = spec.find("statement"); found != spec.end() && found->is_number_integer())
    statement = found->get<std::int64_t>();
  spec["table"] = resultTableName(*number, statement, true).toStdString();
  spec.erase("cell");
  spec.erase("statement");
  const ChartSpec decoded = ChartSpec::decode(QString::fromStdString(spec.dump()));
  return {ChartBinding::Outcome::replace, decoded.encodedJSON()};
}

ReadCells readCells(const nlohmann::json& arguments) {
  static const QString kMissingCells =
      QStringLiteral("Missing “cells”: an array of {kind: sql|markdown|chart, source: string}.");
  ReadCells read;
  const auto cells = arguments.is_object() ? arguments.find("cells") : arguments.end();
  if (cells == arguments.end() || !cells->is_array() || cells->empty() ||
      !std::all_of(cells->begin(), cells->end(), [](const nlohmann::json& cell) { return cell.is_object(); })) {
    read.refusal = kMissingCells;
    return read;
  }
  const int count = int(cells->size());
  QStringList ids = WendriftAI::uuidV7Strings(count);
  read.cells.reserve(count);
  static const std::string kNoWord;
  for (int i = 0; i < count; ++i) {
    const nlohmann::json& received = (*cells)[std::size_t(i)];
    NotebookCell cell;
    const auto kind = received.find("kind");
    const std::string& word = kind != received.end() && kind->is_string() ? kind->get_ref<const std::string&>() : kNoWord;
    if (word == "sql")
      cell.kind = NotebookCellKind::sql;
    else if (word == "markdown")
      cell.kind = NotebookCellKind::markdown;
    else if (word == "chart")
      cell.kind = NotebookCellKind::chart;
    else {
      read.refusal = QStringLiteral("cells[%1].kind must be one of: sql, markdown, chart.").arg(i);
      return read;
    }
    if (const auto source = received.find("source"); source != received.end() && source->is_string())
      cell.source = QString::fromStdString(source->get_ref<const std::string&>());
    if (cell.kind == NotebookCellKind::chart) {
      const ChartBinding binding = bindChartSpec(cell.source, count);
      if (binding.outcome == ChartBinding::Outcome::refuse) {
        read.refusal = QStringLiteral("cells[%1]: ").arg(i) + binding.text;
        return read;
      }
      if (binding.outcome == ChartBinding::Outcome::replace) cell.source = binding.text;
    }
    cell.id = std::move(ids[i]);
    cell.ordinal = i + 1;
    cell.displayMode = CellDisplayMode::visible;
    read.cells.append(std::move(cell));
  }
  return read;
}

QStringList reportLines(const QList<DocumentValidator::Issue>& issues, DocumentValidator::Severity severity) {
  QStringList lines;
  for (const DocumentValidator::Issue& issue : issues)
    if (issue.severity == severity) lines.append(issue.description());
  return lines;
}

}  // namespace Wendrift::MCPNotebookFormat
