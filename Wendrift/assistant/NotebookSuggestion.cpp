#include "assistant/NotebookSuggestion.h"

#include <algorithm>
#include <limits>

#include "assistant/ToolArgs.h"
#include "records/ChartSpec.h"
#include "documents/DocumentStore.h"
#include "documents/run/RunNames.h"

namespace Wendrift {

namespace {

qsizetype countDecided(const QList<CellChange>& changes, HunkDecision decision) {
  return std::count_if(changes.cbegin(), changes.cend(), [&](const CellChange& c) { return c.decision == decision; });
}

std::optional<QString> looseMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return ToolArgs::looseString(*found);
}

std::optional<QString> stringMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return jsonInteger(*found);
}

// A chart operation read as its cell source, or why it cannot be used.
std::variant<QString, QString> chartSource(const nlohmann::json& operation, const DocumentStore& store,
                                           const QString& tabID) {
  const auto nested = operation.find("chart");
  const nlohmann::json& chart = nested != operation.end() && nested->is_object() ? *nested : operation;
  ChartSpec spec;
  spec.table = stringMember(chart, "table").value_or(QString());
  spec.mark = chartMarkFromRawValue(looseMember(chart, "mark").value_or(QString())).value_or(ChartSpec::Mark::bar);
  spec.x = stringMember(chart, "x");
  spec.y = stringMember(chart, "y");
  spec.color = stringMember(chart, "color");
  spec.title = stringMember(chart, "title");
  std::optional<QString> reference = looseMember(chart, "cell");
  const std::int64_t statement = integerMember(chart, "statement").value_or(1);
  if (reference) {
    const std::optional<NotebookCell> bound = store.runs().resolveCell(*reference, tabID);
    if (bound && bound->kind == NotebookCellKind::sql) {
      spec.table = chartBindingTable(store, *bound, statement);
      reference.reset();
    }
  }
  const auto skip = [](const QString& text) { return std::variant<QString, QString>(std::in_place_index<1>, text); };
  if (!reference && spec.table.isEmpty())
    return skip(QStringLiteral("add chart: no source — bind it to a SQL cell with \"cell\": <id, index, or final "
                               "position>"));
  if (spec.table.startsWith(QLatin1String("ai_result_")))
    return skip(QStringLiteral("add chart: ") + spec.table +
                QStringLiteral(" is an internal assistant table (separate engine, pruned) — add the query as a sql "
                               "cell in this notebook and bind the chart to it with \"cell\""));
  if (spec.mark == ChartSpec::Mark::arc) {
    if (!spec.y || !spec.color) return skip(QStringLiteral("add chart: pie needs y & color"));
  } else if (!spec.x || !spec.y) {
    return skip(QStringLiteral("add chart: ") + rawValue(spec.mark) + QStringLiteral(" needs x & y"));
  }
  const QString plain = spec.encodedJSON();
  if (!reference) return std::variant<QString, QString>(std::in_place_index<0>, plain);
  // An open binding (a cell this batch adds, say) keeps its reference for after the batch applies.
  try {
    nlohmann::json object = nlohmann::json::parse(plain.toStdString());
    object["cell"] = reference->toStdString();
    if (statement != 1) object["statement"] = statement;
    return std::variant<QString, QString>(std::in_place_index<0>, QString::fromStdString(object.dump(2)));
  } catch (const nlohmann::json::exception&) {
    return std::variant<QString, QString>(std::in_place_index<0>, plain);
  }
}

}  // namespace

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(number);
  }
  return value.get<std::int64_t>();
}

QList<SnapshotCell> snapshotCells(const QList<NotebookCell>& cells) {
  QList<SnapshotCell> out;
  out.reserve(cells.size());
  for (const NotebookCell& cell : cells) out.append({cell.id, cell.kind, cell.source});
  return out;
}

std::optional<QString> CellChange::targetCellID() const {
  if (const auto* update = std::get_if<Update>(&kind)) return update->cellID;
  if (const auto* removal = std::get_if<Delete>(&kind)) return removal->cellID;
  return std::nullopt;
}

void NotebookSuggestion::setDecision(HunkDecision decision, const QString& changeID) {
  for (CellChange& change : changes) {
    if (change.id == changeID) {
      change.decision = decision;
      return;
    }
  }
}

void NotebookSuggestion::setAllDecisions(HunkDecision decision) {
  for (CellChange& change : changes) change.decision = decision;
}

bool NotebookSuggestion::anyDecided(HunkDecision decision) const { return countDecided(changes, decision) > 0; }

QString NotebookSuggestion::outcomeMessage() const {
  const qsizetype n = changes.size();
  const qsizetype accepted = countDecided(changes, HunkDecision::accept);
  const qsizetype rejected = countDecided(changes, HunkDecision::reject);
  const QString s = n == 1 ? QString() : QStringLiteral("s");
  const QString decisionNote = QStringLiteral(
      " Accept this decision — do not re-attempt the rejected changes on your own. Briefly acknowledge it and ask the "
      "user what, if anything, they'd like to change.");
  if (accepted == n)
    return QStringLiteral("The user accepted all %1 suggested cell change%2. They were applied to the notebook and saved.")
        .arg(n)
        .arg(s);
  if (accepted > 0)
    return QStringLiteral("The user accepted %1 of %2 suggested cell changes and rejected %3. The accepted changes were "
                          "applied to the notebook and saved.")
               .arg(accepted)
               .arg(n)
               .arg(rejected) +
           decisionNote;
  return QStringLiteral("The user rejected all %1 suggested cell change%2. The notebook was left unchanged.").arg(n).arg(s) +
         decisionNote;
}

std::optional<QString> NotebookSuggestion::followUpDirective() const {
  if (countDecided(changes, HunkDecision::reject) == 0) return std::nullopt;
  if (countDecided(changes, HunkDecision::accept) > 0)
    return QStringLiteral("I applied the changes you accepted and left the rest. What else would you like to change?");
  return QStringLiteral(
      "You rejected the suggested changes, so the notebook is unchanged. What would you like me to change instead?");
}

QString chartBindingTable(const DocumentStore& store, const NotebookCell& cell, std::int64_t statement) {
  if (const std::optional<CellOutput> output = store.runs().cellOutput(cell.id)) {
    for (const StatementResult& result : output->statements)
      if (result.index == statement && result.tableName) return *result.tableName;
  }
  return resultTableName(cell.ordinal, statement, /*isNotebook=*/true);
}

NotebookChangeValidation validateNotebookChanges(const QList<nlohmann::json>& operations, const DocumentStore& store,
                                                 const QString& tabID) {
  NotebookChangeValidation out;
  const auto alreadyChanged = [&](const QString& cellID) {
    return std::any_of(out.changes.cbegin(), out.changes.cend(),
                       [&](const CellChange& change) { return change.targetCellID() == cellID; });
  };
  for (qsizetype i = 0; i < operations.size(); ++i) {
    const nlohmann::json& operation = operations[i];
    const QString id = QStringLiteral("op") + QString::number(i);
    const QString op = looseMember(operation, "op").value_or(QString());
    if (op == QLatin1String("update") || op == QLatin1String("delete")) {
      const std::optional<QString> reference = looseMember(operation, "cell");
      const QString shown = reference.value_or(QStringLiteral("?"));
      const std::optional<NotebookCell> cell = reference ? store.runs().resolveCell(*reference, tabID) : std::nullopt;
      if (!cell) {
        out.skipped.append(op + QStringLiteral(": cell ") + shown + QStringLiteral(" not found"));
        continue;
      }
      const QString oneChange = op + u' ' + shown +
                                QStringLiteral(": the cell already has a change in this batch — one change per cell");
      if (op == QLatin1String("update")) {
        const std::optional<QString> source = stringMember(operation, "source");
        if (!source) {
          out.skipped.append(QStringLiteral("update ") + shown + QStringLiteral(": a 'source' string is required"));
          continue;
        }
        if (*source == cell->source) continue;
        if (alreadyChanged(cell->id)) {
          out.skipped.append(oneChange);
          continue;
        }
        out.changes.append({id, CellChange::Update{cell->id, cell->kind, cell->source, *source}});
      } else {
        if (alreadyChanged(cell->id)) {
          out.skipped.append(oneChange);
          continue;
        }
        out.changes.append({id, CellChange::Delete{cell->id, cell->kind, cell->source}});
      }
      continue;
    }
    if (op != QLatin1String("add")) {
      out.skipped.append(QStringLiteral("unknown op '") + op + u'\'');
      continue;
    }
    std::optional<QString> after;
    if (const std::optional<QString> reference = looseMember(operation, "after"))
      if (const std::optional<NotebookCell> cell = store.runs().resolveCell(*reference, tabID)) after = cell->id;
    const QString kind = looseMember(operation, "kind").value_or(QString());
    if (kind == QLatin1String("chart")) {
      const std::variant<QString, QString> source = chartSource(operation, store, tabID);
      if (source.index() == 1) {
        out.skipped.append(std::get<1>(source));
        continue;
      }
      out.changes.append({id, CellChange::Add{NotebookCellKind::chart, std::get<0>(source), after}});
      continue;
    }
    const NotebookCellKind cellKind = kind == QLatin1String("text") ? NotebookCellKind::markdown : NotebookCellKind::sql;
    out.changes.append({id, CellChange::Add{cellKind, stringMember(operation, "source").value_or(QString()), after}});
  }
  return out;
}

}  // namespace Wendrift
