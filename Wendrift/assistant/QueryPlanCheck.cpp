#include "assistant/QueryPlanCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <string_view>
#include <vector>

#include <WendriftKit/SQLText.h>
#include <WendriftSQL/SQLStatementScanner.h>

#include "assistant/QueryFunctionRules.h"
#include "database/DatabaseSession.h"

namespace Wendrift {

namespace {

using WendriftSQL::SQLToken;
using PlanTokenKind = SQLToken::Kind;

QString relationKey(const QString& schema, const QString& name) { return schema + u'\x1f' + name; }

bool isPlanName(const SQLToken& token) {
  return token.kind == PlanTokenKind::identifier || token.kind == PlanTokenKind::quotedIdentifier;
}

// The calls in one deparsed expression of the plan: a name right before "(", with the schema
// when the deparser wrote one. Type modifiers (varchar(10)) and SQL keywords (EXTRACT(…)) read
// as calls too; they resolve to no function, or to harmless ones, in the catalog.
void collectCalls(const QString& expression, QList<QueryPlanCheck::Function>& out) {
  if (!expression.contains(u'(')) return;
  std::vector<SQLToken> tokens = WendriftSQL::SQLStatementScanner::tokenize(WendriftKit::sqlView(expression));
  std::erase_if(tokens, [](const SQLToken& token) { return token.kind == PlanTokenKind::comment; });
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!isPlanName(tokens[i]) || tokens[i + 1].kind != PlanTokenKind::lparen) continue;
    QueryPlanCheck::Function call;
    call.name = QString::fromStdU16String(tokens[i].text);
    if (i >= 2 && tokens[i - 1].kind == PlanTokenKind::dot && isPlanName(tokens[i - 2]))
      call.schema = QString::fromStdU16String(tokens[i - 2].text);
    if (!out.contains(call)) out.append(call);
  }
}

void collectStrings(const QJsonValue& value, QList<QueryPlanCheck::Function>& calls) {
  if (value.isString()) collectCalls(value.toString(), calls);
  if (value.isArray())
    for (const QJsonValue& item : value.toArray()) collectStrings(item, calls);
}

void walk(const QJsonObject& node, QueryPlanCheck::PlanReading& out) {
  if (node.contains(QStringLiteral("Relation Name"))) {
    const QueryPlanCheck::Relation relation{node.value(QStringLiteral("Schema")).toString(),
                                            node.value(QStringLiteral("Relation Name")).toString()};
    if (!out.relations.contains(relation)) out.relations.append(relation);
  }
  if (node.contains(QStringLiteral("Function Name"))) {
    const QueryPlanCheck::Function function{node.value(QStringLiteral("Schema")).toString(),
                                            node.value(QStringLiteral("Function Name")).toString()};
    if (!out.functions.contains(function)) out.functions.append(function);
  }
  for (auto it = node.constBegin(); it != node.constEnd(); ++it) {
    if (it.key() == u"Plans") {
      for (const QJsonValue& child : it.value().toArray()) walk(child.toObject(), out);
    } else if (it.key() != u"Relation Name" && it.key() != u"Function Name") {
      collectStrings(it.value(), out.functions);
    }
  }
}

bool isStatistics(const QueryPlanCheck::Relation& relation) {
  return relation.schema == u"pg_catalog" &&
         (relation.name == u"pg_statistic" || relation.name == u"pg_statistic_ext_data");
}

bool anyTableDenied(const QueryPlanCheck::Rules& rules) {
  if (rules.tableDefault == ToolPermission::deny) return true;
  for (auto it = rules.tableRules.cbegin(); it != rules.tableRules.cend(); ++it)
    if (it->level == ToolPermission::deny && !it.key().endsWith(QStringLiteral("()"))) return true;
  return false;
}

ReadOnlyQueryVerdict denied(const QString& message) { return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{message}}; }

}  // namespace

QString QueryPlanCheck::userName(const Relation& relation) {
  if (relation.schema == u"public" || relation.schema == u"pg_catalog" || relation.schema.isEmpty())
    return relation.name;
  return relation.schema + u'.' + relation.name;
}

QueryPlanCheck::PlanReading QueryPlanCheck::readPlan(const QByteArray& explainJSON) {
  PlanReading out;
  const QJsonDocument document = QJsonDocument::fromJson(explainJSON);
  for (const QJsonValue& entry : document.array()) walk(entry.toObject().value(QStringLiteral("Plan")).toObject(), out);
  return out;
}

QString QueryPlanCheck::explainStatement(const QString& planned) {
  return QStringLiteral("EXPLAIN (VERBOSE, FORMAT JSON) ") + planned;
}

ReadOnlyQueryVerdict QueryPlanCheck::decide(const PlanReading& plan, const Catalog& catalog, const Rules& rules,
                                            const QSet<QString>& textAsks) {
  const bool restricting = ReadOnlyQueryGuard::restricts(rules.tableDefault, rules.tableRules);
  QSet<QString> ask = textAsks;

  for (const Function& call : plan.functions) {
    QList<const Catalog::Entry*> candidates;
    for (const Catalog::Entry& entry : catalog.functions) {
      if (entry.name != call.name) continue;
      if (call.schema.isEmpty() ? catalog.searchPath.contains(entry.schema) : entry.schema == call.schema)
        candidates.append(&entry);
    }
    if (const auto reason = QueryFunctionRules::refusalReason(call.name))
      return denied(QueryFunctionRules::refusalText(call.name, *reason));
    // A name that resolves to no function is deparsed syntax (a type modifier, EXTRACT(…)).
    if (candidates.isEmpty()) continue;
    const bool unlistedVolatile = std::any_of(candidates.cbegin(), candidates.cend(), [&](const Catalog::Entry* entry) {
      return entry->builtIn && entry->isVolatile && !QueryFunctionRules::isEffectFreeVolatile(call.name);
    });
    if (unlistedVolatile)
      return denied(QueryFunctionRules::refusalText(call.name, QString::fromUtf8(QueryFunctionRules::kUnlistedVolatileReason)));
    const auto outsider = std::find_if(candidates.cbegin(), candidates.cend(),
                                       [](const Catalog::Entry* entry) { return !entry->builtIn; });
    if (!restricting || outsider == candidates.cend()) continue;
    const QString key = (*outsider)->schema + u'.' + call.name + QStringLiteral("()");
    if (anyTableDenied(rules))
      return denied(QStringLiteral("run_query can't call ") + key +
                    QStringLiteral(" on this connection — a function outside PostgreSQL's built-in catalog may read "
                                   "any table, and access to some tables is turned off."));
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(key, ToolPermission::ask, rules.tableRules);
    if (level == ToolPermission::deny) return denied(ReadOnlyQueryGuard::deniedTableText(key, false));
    if (level == ToolPermission::ask) ask.insert(key);
  }
  if (!restricting) return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};

  const QSet<QString> known(rules.knownTables.cbegin(), rules.knownTables.cend());
  const ToolPermission outside =
      rules.tableDefault == ToolPermission::deny ? ToolPermission::deny : ToolPermission::ask;
  const auto apply = [&](const QString& name, bool isKnown) -> std::optional<ReadOnlyQueryVerdict> {
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(name, isKnown ? rules.tableDefault : outside, rules.tableRules);
    if (level == ToolPermission::ask) ask.insert(name);
    if (level == ToolPermission::deny)
      return denied(ReadOnlyQueryGuard::deniedTableText(name, !isKnown && rules.tableDefault == ToolPermission::deny));
    return std::nullopt;
  };
  for (const Relation& relation : plan.relations) {
    if (isStatistics(relation)) {
      // Sampled values of every column of every table.
      QStringList sorted = rules.knownTables;
      std::sort(sorted.begin(), sorted.end());
      for (const QString& table : std::as_const(sorted)) {
        const ToolPermission level = ReadOnlyQueryGuard::levelOf(table, rules.tableDefault, rules.tableRules);
        if (level == ToolPermission::deny)
          return denied(QStringLiteral("run_query can't read ") + relation.name +
                        QStringLiteral(" on this connection — it holds sampled values of every table, and access to "
                                       "table \"") +
                        table + QStringLiteral("\" is turned off."));
        if (level == ToolPermission::ask) ask.insert(table);
      }
    }
    const QString own = userName(relation);
    const auto root = catalog.partitionRoots.constFind(relationKey(relation.schema, relation.name));
    if (root != catalog.partitionRoots.cend()) {
      // A partition answers to its root; a rule of its own counts as well.
      const QString rootName = userName(*root);
      if (auto refusal = apply(rootName, known.contains(rootName))) return *refusal;
      if (rules.tableRules.contains(own))
        if (auto refusal = apply(own, true)) return *refusal;
      continue;
    }
    if (auto refusal = apply(own, known.contains(own))) return *refusal;
  }
  return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};
}

namespace {

const char* const kCatalogQuery = R"SQL(SELECT pg_catalog.json_build_object(
  'path', pg_catalog.current_schemas(true),
  'functions', (SELECT pg_catalog.json_agg(pg_catalog.json_build_array(n.nspname, p.proname, p.oid < 16384,
                                                                       p.provolatile = 'v'))
                FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
                WHERE p.proname IN (SELECT pg_catalog.json_array_elements_text($1::json))),
  'roots', (SELECT pg_catalog.json_agg(pg_catalog.json_build_array(n.nspname, c.relname, rn.nspname, rc.relname))
            FROM pg_catalog.json_array_elements($2::json) r
            JOIN pg_catalog.pg_namespace n ON n.nspname = r.value->>0
            JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relname = r.value->>1 AND c.relispartition
            JOIN pg_catalog.pg_class rc ON rc.oid = pg_catalog.pg_partition_root(c.oid)
            JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace))::text)SQL";

QString jsonText(const QJsonArray& array) {
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QueryPlanCheck::Catalog parseCatalog(const QString& text) {
  QueryPlanCheck::Catalog catalog;
  const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
  for (const QJsonValue& schema : object.value(QStringLiteral("path")).toArray())
    catalog.searchPath.append(schema.toString());
  for (const QJsonValue& row : object.value(QStringLiteral("functions")).toArray()) {
    const QJsonArray fields = row.toArray();
    catalog.functions.append({fields.at(0).toString(), fields.at(1).toString(), fields.at(2).toBool(),
                              fields.at(3).toBool()});
  }
  for (const QJsonValue& row : object.value(QStringLiteral("roots")).toArray()) {
    const QJsonArray fields = row.toArray();
    catalog.partitionRoots.insert(relationKey(fields.at(0).toString(), fields.at(1).toString()),
                                  {fields.at(2).toString(), fields.at(3).toString()});
  }
  return catalog;
}

}  // namespace

WendriftKit::Task<ReadOnlyQueryVerdict> QueryPlanCheck::check(DatabaseSession& session,
                                                              ReadOnlyQueryGuard::TextCheck text, Rules rules) {
  if (!text.verdict.isAllowed() || text.planned.isEmpty()) co_return text.verdict;
  const QueryResult explained = co_await session.query(explainStatement(text.planned), 1, false);
  const PlanReading plan =
      readPlan(explained.rows.isEmpty() ? QByteArray() : explained.rows.first().value(0).toUtf8());
  QJsonArray names;
  for (const Function& call : plan.functions)
    if (!names.contains(call.name)) names.append(call.name);
  QJsonArray relations;
  for (const Relation& relation : plan.relations) relations.append(QJsonArray{relation.schema, relation.name});
  if (names.isEmpty() && (relations.isEmpty() || !ReadOnlyQueryGuard::restricts(rules.tableDefault, rules.tableRules)))
    co_return decide(plan, Catalog{}, rules, text.verdict.askTables());
  std::vector<SQLValue> binds;
  binds.push_back(SQLValue::text(jsonText(names)));
  binds.push_back(SQLValue::text(jsonText(relations)));
  const QueryResult found = co_await session.run(QString::fromUtf8(kCatalogQuery), std::move(binds), nullptr);
  const Catalog catalog = parseCatalog(found.rows.isEmpty() ? QString() : found.rows.first().value(0));
  co_return decide(plan, catalog, rules, text.verdict.askTables());
}

}  // namespace Wendrift
