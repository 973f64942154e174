#include "documents/DocumentValidator.h"

#include <QStringList>

#include <WendriftKit/TextUtilities.h>
#include <WendriftSQL/SQLParameters.h>

#include <nlohmann/json.hpp>

#include "records/ChartSpec.h"
#include "documents/DocumentStore.h"

namespace Wendrift::DocumentValidator {

namespace {

// An optional single sign, then ASCII digits only, within 64 bits.
std::optional<qint64> strictInteger(const QString& piece) {
  qsizetype start = 0;
  if (piece.startsWith(u'+') || piece.startsWith(u'-')) start = 1;
  if (piece.size() == start) return std::nullopt;
  for (qsizetype i = start; i < piece.size(); ++i) {
    if (piece[i] < u'0' || piece[i] > u'9') return std::nullopt;
  }
  bool ok = false;
  const qint64 value = piece.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

Issue issue(Severity severity, std::optional<int> cell, QString message) {
  return Issue{severity, cell, std::move(message)};
}

}  // namespace

QString rawValue(Severity severity) {
  return severity == Severity::error ? QStringLiteral("error") : QStringLiteral("warning");
}

std::optional<Severity> severityFromRawValue(const QString& text) {
  if (text == u"error") return Severity::error;
  if (text == u"warning") return Severity::warning;
  return std::nullopt;
}

QString Issue::description() const {
  QString text = severity == Severity::error ? QStringLiteral("ERROR") : QStringLiteral("warning");
  text += QStringLiteral(" \u2014 ");
  if (cellIndex) text += QStringLiteral("cell ") + QString::number(*cellIndex) + QStringLiteral(": ");
  return text + message;
}

bool isOwnCellResultTable(const QString& table, const QSet<qint64>& sqlOrdinals) {
  const QStringList pieces = table.split(u'_', Qt::SkipEmptyParts);
  if (pieces.size() != 5) return false;
  if (pieces[0] != u"cell" || pieces[2] != u"query" || pieces[4] != u"results") return false;
  const auto cell = strictInteger(pieces[1]);
  if (!cell || !strictInteger(pieces[3])) return false;
  return sqlOrdinals.contains(*cell);
}

namespace {

// A query tab holds exactly one SQL cell; a notebook no more cells than the store allows.
void checkShape(const Document& document, QList<Issue>& issues) {
  const auto& cells = document.cells;
  const auto count = QString::number(cells.size());
  if (document.role == Document::Role::query &&
      (cells.size() != 1 || cells.front().kind != NotebookCellKind::sql)) {
    issues << issue(Severity::error, std::nullopt,
                    QStringLiteral("a query editor is a single SQL cell; this document has ") + count +
                        QStringLiteral(" cell(s)"));
  }
  if (cells.size() > DocumentStore::kCellLimit) {
    issues << issue(Severity::error, std::nullopt,
                    QStringLiteral("a notebook can have at most ") + QString::number(DocumentStore::kCellLimit) +
                        QStringLiteral(" cells; this document has ") + count);
  }
}

// Whether a chart's bound table exists: never an assistant's table, else one the caller knows or
// one of this document's own SQL cells writes.
void checkChartSource(const ChartSpec& spec, int n, const QSet<QString>& knownTables, const QSet<qint64>& sqlOrdinals,
                      QList<Issue>& issues) {
  if (spec.table.startsWith(u"ai_result_")) {
    issues << issue(Severity::error, n,
                    QStringLiteral("chart is bound to ") + spec.table +
                        QStringLiteral(" \u2014 an internal assistant table in a separate engine that gets pruned; "
                                       "add the query as a SQL cell and bind the chart to that cell instead"));
  } else if (!knownTables.contains(spec.table) && !isOwnCellResultTable(spec.table, sqlOrdinals)) {
    issues << issue(Severity::warning, n, QStringLiteral("no cell in this document produces table ") + spec.table);
  }
}

// The channels a chart needs to draw anything: a pie needs y and color, every other mark x and y.
void checkChartChannels(const ChartSpec& spec, int n, QList<Issue>& issues) {
  if (spec.mark == ChartSpec::Mark::arc) {
    if (!spec.y || !spec.color) {
      issues << issue(Severity::error, n,
                      QStringLiteral("a pie (arc) chart needs y (the value) and color (the category) \u2014 it "
                                     "would render blank"));
    }
  } else if (!spec.x || !spec.y) {
    issues << issue(Severity::error, n,
                    QStringLiteral("a ") + rawValue(spec.mark) +
                        QStringLiteral(" chart needs both x and y \u2014 it would render blank"));
  }
}

// One chart cell, numbered `n` from 1: a readable spec, a source, and the channels it draws with.
void checkChart(const NotebookCell& cell, int n, const QSet<QString>& knownTables, const QSet<qint64>& sqlOrdinals,
                bool strictCharts, QList<Issue>& issues) {
  const QString trimmed = WendriftKit::trimmedWhiteSpaceAndNewlines(cell.source);
  if (!trimmed.isEmpty()) {
    const auto parsed = nlohmann::json::parse(trimmed.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      issues << issue(Severity::error, n, QStringLiteral("unreadable chart spec (not a JSON object)"));
      return;
    }
  }
  const ChartSpec spec = trimmed.isEmpty() ? ChartSpec{} : ChartSpec::fromJSON(trimmed).value_or(ChartSpec{});
  if (spec.table.isEmpty()) {
    if (strictCharts) {
      issues << issue(Severity::error, n,
                      QStringLiteral("chart has no source \u2014 bind it to a SQL cell with {\"cell\": <cell number>}"));
    } else {
      issues << issue(Severity::warning, n,
                      QStringLiteral("chart has no source table bound \u2014 the user must pick one"));
    }
    return;
  }
  checkChartSource(spec, n, knownTables, sqlOrdinals, issues);
  checkChartChannels(spec, n, issues);
}

void checkCharts(const QList<NotebookCell>& cells, const QSet<QString>& knownTables, bool strictCharts,
                 QList<Issue>& issues) {
  QSet<qint64> sqlOrdinals;
  for (const auto& cell : cells) {
    if (cell.kind == NotebookCellKind::sql) sqlOrdinals.insert(cell.ordinal);
  }
  for (int i = 0; i < cells.size(); ++i) {
    if (cells[i].kind == NotebookCellKind::chart) checkChart(cells[i], i + 1, knownTables, sqlOrdinals, strictCharts, issues);
  }
}

// Markers in SQL cells that no parameter defines (once per cell and name), then parameters that
// no marker uses.
void checkMarkers(const QList<NotebookCell>& cells, const QList<DocumentParameter>& parameters, QList<Issue>& issues) {
  QSet<QString> defined;
  for (const auto& parameter : parameters) {
    for (const auto& name : parameter.markers()) defined.insert(name);
  }
  QSet<QString> referenced;
  for (int i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    if (cell.kind != NotebookCellKind::sql) continue;
    QSet<QString> reported;
    for (const auto& marker : WendriftSQL::SQLParameters::markers(cell.source.toStdU16String())) {
      const QString name = QString::fromStdU16String(marker.name);
      referenced.insert(name);
      if (defined.contains(name) || reported.contains(name)) continue;
      reported.insert(name);
      issues << issue(Severity::warning, i + 1,
                      QStringLiteral(":") + name +
                          QStringLiteral(" has no matching parameter \u2014 it will reach the server as literal text"));
    }
  }
  for (const auto& parameter : parameters) {
    bool used = false;
    for (const auto& name : parameter.markers()) used = used || referenced.contains(name);
    if (!used) {
      issues << issue(Severity::warning, std::nullopt,
                      QStringLiteral("parameter :") + parameter.name + QStringLiteral(" is defined but never referenced"));
    }
  }
}

// A select parameter whose options come from a query needs that query.
void checkOptionQueries(const QList<DocumentParameter>& parameters, QList<Issue>& issues) {
  for (const auto& parameter : parameters) {
    const bool select = parameter.type == ParamType::singleSelect || parameter.type == ParamType::multiSelect;
    if (select && parameter.config.optionSource == ParamConfig::OptionSource::query &&
        WendriftKit::trimmedWhiteSpaceAndNewlines(parameter.config.querySQL).isEmpty()) {
      issues << issue(Severity::warning, std::nullopt,
                      QStringLiteral("parameter :") + parameter.name +
                          QStringLiteral(" sources its options from a query, but has no option query"));
    }
  }
}

}  // namespace

QList<Issue> validate(const Document& document, const QList<DocumentParameter>& parameters,
                      const QSet<QString>& knownTables, bool strictCharts) {
  QList<Issue> issues;
  checkShape(document, issues);
  checkCharts(document.cells, knownTables, strictCharts, issues);
  checkMarkers(document.cells, parameters, issues);
  checkOptionQueries(parameters, issues);
  return issues;
}

}  // namespace Wendrift::DocumentValidator
