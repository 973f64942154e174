#include "assistant/QueryPlanCheck.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

bool isPlanName(PlanTokenKind kind) { return kind == PlanTokenKind::identifier || kind == PlanTokenKind::quotedIdentifier; }

// The calls in one deparsed expression of the plan: a name right before "(", with the schema
// when the deparser wrote one. Type modifiers (varchar(10)) and SQL keywords (EXTRACT(…)) read
// as calls too; they resolve to no function, or to harmless ones, in the catalog. The walk over
// the expression makes no token texts: only a call's name and schema are spelled out.
void collectCalls(std::u16string_view text, QList<QueryPlanCheck::Function>& out) {
  if (text.find(u'(') == std::u16string_view::npos) return;
  using WendriftSQL::SQLStatementScanner::TokenSpan;
  // The last three tokens but comments, the latest last.
  std::array<TokenSpan, 3> behind{};
  int seen = 0;
  const auto called = [&] {
    const TokenSpan& name = behind[2];
    const SQLToken spelled = WendriftSQL::SQLStatementScanner::tokenOf(text, name);
    QueryPlanCheck::Function call;
    // Unquoted, a name reads as the server folds it; the deparser writes keywords such as
    // COALESCE in capitals.
    call.name = QString::fromStdU16String(name.kind == PlanTokenKind::identifier ? spelled.lowered : spelled.text);
    if (seen >= 3 && behind[1].kind == PlanTokenKind::dot && isPlanName(behind[0].kind))
      call.schema = QString::fromStdU16String(WendriftSQL::SQLStatementScanner::tokenOf(text, behind[0]).text);
    if (!out.contains(call)) out.append(call);
  };
  WendriftSQL::SQLStatementScanner::walkTokens(text, 0, 0, [&](const WendriftSQL::SQLStatementScanner::TokenStep& step) {
    for (int k = 0; k < step.count; ++k) {
      const TokenSpan& token = step.tokens[std::size_t(k)];
      if (token.kind == PlanTokenKind::comment) continue;
      if (token.kind == PlanTokenKind::lparen && seen >= 1 && isPlanName(behind[2].kind)) called();
      behind[0] = behind[1];
      behind[1] = behind[2];
      behind[2] = token;
      ++seen;
    }
    return true;
  });
}

// The keys whose values are names or words of EXPLAIN's own, never deparsed expressions.
bool isPlanNameKey(std::string_view key) {
  static constexpr std::string_view kNameKeys[] = {"Relation Name", "Function Name", "Schema", "Alias", "Node Type",
                                                   "Index Name", "Parent Relationship", "Strategy", "Partial Mode",
                                                   "Join Type", "Scan Direction"};
  return std::find(std::begin(kNameKeys), std::end(kNameKeys), key) != std::end(kNameKeys);
}

// Reads EXPLAIN (FORMAT JSON) straight from its bytes, without building a document: the plan of a
// long statement is tens of kilobytes, and only its names and expressions are wanted. Each object
// under "Plan" and "Plans" is a node: its relation and function come before its children's, and
// the calls in the strings of every other key (arrays of strings too) are read. Text that is not
// JSON reads as nothing.
class PlanJSONReader {
 public:
  explicit PlanJSONReader(const QByteArray& json) : m_at(json.constData()), m_end(json.constData() + json.size()) {}

  bool read(QueryPlanCheck::PlanReading& out) {
    if (!take('[')) return false;
    if (!closes(']')) {
      do {
        if (!object([&](std::string_view key) { return key == "Plan" ? node() : value(false); })) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    space();
    if (m_at != m_end) return false;
    for (const auto& relation : m_relations)
      if (relation && !out.relations.contains(*relation)) out.relations.append(*relation);
    for (const auto& function : m_functions)
      if (function && !out.functions.contains(*function)) out.functions.append(*function);
    return true;
  }

 private:
  void space() {
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
  }
  bool take(char c) {
    space();
    if (m_at == m_end || *m_at != c) return false;
    ++m_at;
    return true;
  }
  // Takes the closing character of an empty object or array.
  bool closes(char c) { return take(c); }

  // A string's bytes between its quotes; `escaped` when they hold a backslash.
  bool rawString(std::string_view& raw, bool& escaped) {
    if (!take('"')) return false;
    const char* start = m_at;
    escaped = false;
    while (m_at != m_end && *m_at != '"') {
      if (static_cast<unsigned char>(*m_at) < 0x20) return false;
      if (*m_at == '\\') {
        escaped = true;
        if (++m_at == m_end) return false;
      }
      ++m_at;
    }
    if (m_at == m_end) return false;
    raw = std::string_view(start, std::size_t(m_at - start));
    ++m_at;
    return true;
  }
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static std::optional<QString> decoded(std::string_view raw, bool escaped) {
    if (!escaped) return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    QString out;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') continue;
      out += QString::fromUtf8(raw.data() + plain, qsizetype(i - plain));
      const char c = raw[++i];
      switch (c) {
        case '"':
        case '\\':
        case '/': out += QLatin1Char(c); break;
        case 'b': out += QChar(u'\b'); break;
        case 'f': out += QChar(u'\f'); break;
        case 'n': out += QChar(u'\n'); break;
        case 'r': out += QChar(u'\r'); break;
        case 't': out += QChar(u'\t'); break;
        case 'u': {
          if (i + 4 >= raw.size()) return std::nullopt;
          int unit = 0;
          for (std::size_t k = 1; k <= 4; ++k) {
            const int digit = hexDigit(raw[i + k]);
            if (digit < 0) return std::nullopt;
            unit = unit * 16 + digit;
          }
          out += QChar(char16_t(unit));
          i += 4;
          break;
        }
        default: return std::nullopt;
      }
      plain = i + 1;
    }
    out += QString::fromUtf8(raw.data() + plain, qsizetype(raw.size() - plain));
    return out;
  }
  bool stringValue(std::optional<QString>& value) {
    std::string_view raw;
    bool escaped = false;
    if (!rawString(raw, escaped)) return false;
    value = decoded(raw, escaped);
    return value.has_value();
  }

  // A number, true, false or null.
  bool scalar() {
    const char* start = m_at;
    while (m_at != m_end && (std::isalnum(static_cast<unsigned char>(*m_at)) || *m_at == '-' || *m_at == '+' || *m_at == '.'))
      ++m_at;
    return m_at != start;
  }

  // A value that is no node, the calls in its strings read when `expressions`.
  bool value(bool expressions) {
    space();
    if (m_at == m_end) return false;
    if (*m_at == '"') {
      std::string_view raw;
      bool escaped = false;
      if (!rawString(raw, escaped)) return false;
      if (!expressions || (!escaped && raw.find('(') == std::string_view::npos)) return true;
      // The plan of a long statement repeats its expressions (each branch of a UNION filters
      // alike), and an expression's calls are the same each time.
      if (!m_readExpressions.insert(raw).second) return true;
      QList<QueryPlanCheck::Function> calls;
      if (!escaped && std::all_of(raw.cbegin(), raw.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Most expressions are ASCII: their units are their bytes, widened into one buffer.
        m_expression.assign(raw.cbegin(), raw.cend());
        collectCalls(m_expression, calls);
      } else {
        const std::optional<QString> text = decoded(raw, escaped);
        if (!text) return false;
        collectCalls(WendriftKit::sqlView(*text), calls);
      }
      for (const QueryPlanCheck::Function& call : std::as_const(calls)) m_functions.emplace_back(call);
      return true;
    }
    if (*m_at == '[') {
      ++m_at;
      if (closes(']')) return true;
      do {
        if (!value(expressions)) return false;
      } while (take(','));
      return take(']');
    }
    // An object under a key other than "Plans" is none of the plan's nodes.
    if (*m_at == '{') return object([&](std::string_view) { return value(false); });
    return scalar();
  }

  template <class F>
  bool object(F&& member) {
    if (!take('{')) return false;
    if (closes('}')) return true;
    do {
      std::string_view key;
      bool escaped = false;
      if (!rawString(key, escaped) || escaped || !take(':')) return false;
      if (!member(key)) return false;
    } while (take(','));
    return take('}');
  }

  bool node() {
    const std::size_t relation = m_relations.size();
    m_relations.emplace_back();
    const std::size_t function = m_functions.size();
    m_functions.emplace_back();
    std::optional<QString> relationName, functionName, schema;
    const bool read = object([&](std::string_view key) {
      if (key == "Plans") {
        if (!take('[')) return false;
        if (closes(']')) return true;
        do {
          if (!node()) return false;
        } while (take(','));
        return take(']');
      }
      if (key == "Relation Name") return stringValue(relationName);
      if (key == "Function Name") return stringValue(functionName);
      if (key == "Schema") return stringValue(schema);
      return value(!isPlanNameKey(key));
    });
    if (!read) return false;
    if (relationName) m_relations[relation] = QueryPlanCheck::Relation{schema.value_or(QString()), *relationName};
    if (functionName) m_functions[function] = QueryPlanCheck::Function{schema.value_or(QString()), *functionName};
    return true;
  }

  const char* m_at;
  const char* m_end;
  // In plan order, a node's own names first; repeats are dropped at the end.
  std::vector<std::optional<QueryPlanCheck::Relation>> m_relations;
  std::vector<std::optional<QueryPlanCheck::Function>> m_functions;
  std::unordered_set<std::string_view> m_readExpressions;
  std::u16string m_expression;
};

bool isStatistics(const QueryPlanCheck::Relation& relation) {
  return relation.schema == u"pg_catalog" &&
         (relation.name == u"pg_statistic" || relation.name == u"pg_statistic_ext_data");
}

ReadOnlyQueryVerdict denied(const QString& message) { return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{message}}; }

}  // namespace

bool QueryPlanCheck::anyTableDenied(const Rules& rules) {
  return ReadOnlyQueryGuard::anyTableDenied(rules.tableDefault, rules.tableRules);
}

QString QueryPlanCheck::userName(const Relation& relation) {
  if (relation.schema == u"public" || relation.schema == u"pg_catalog" || relation.schema.isEmpty())
    return relation.name;
  return relation.schema + u'.' + relation.name;
}

QueryPlanCheck::PlanReading QueryPlanCheck::readPlan(const QByteArray& explainJSON) {
  PlanReading out;
  if (!PlanJSONReader(explainJSON).read(out)) return {};
  out.read = true;
  return out;
}

QString QueryPlanCheck::arrayLiteral(const QStringList& items) {
  // Written into one string: the road binds arrays of every name a long statement spells.
  qsizetype size = 2;
  for (const QString& item : items) size += item.size() + 3;
  QString out;
  out.reserve(size);
  out += u'{';
  for (const QString& item : items) {
    if (out.size() > 1) out += u',';
    out += u'"';
    for (const QChar c : item) {
      if (c == u'\\' || c == u'"') out += u'\\';
      out += c;
    }
    out += u'"';
  }
  out += u'}';
  return out;
}

QString QueryPlanCheck::explainStatement(const QString& planned) {
  return QStringLiteral("EXPLAIN (VERBOSE, FORMAT JSON) ") + planned;
}

namespace {

constexpr char kOversizedPlan[] = "wendrift-oversized-plan:";

}  // namespace

QString QueryPlanCheck::boundedPlanBlock(const QString& prepared) {
  // Every name and operator is the catalog's own, whatever the search path holds. The plan stays
  // on the server when it is too long; only its length comes back then.
  return QStringLiteral(
             "DO $wendrift_road$\n"
             "DECLARE plan pg_catalog.text;\n"
             "BEGIN\n"
             "  EXECUTE 'EXPLAIN (VERBOSE, FORMAT JSON) EXECUTE %1' INTO plan;\n"
             "  EXECUTE 'DEALLOCATE %1';\n"
             "  IF pg_catalog.octet_length(plan) OPERATOR(pg_catalog.>) %2 THEN\n"
             "    plan := pg_catalog.textcat('%3', pg_catalog.octet_length(plan)::pg_catalog.text);\n"
             "  END IF;\n"
             "  PERFORM pg_catalog.set_config('wendrift.road_plan', plan, true);\n"
             "END\n"
             "$wendrift_road$")
      .arg(prepared)
      .arg(kPlanBytes)
      .arg(QString::fromLatin1(kOversizedPlan));
}

QString QueryPlanCheck::withoutRoadNames(QString message) {
  static const QRegularExpression named(QStringLiteral("(prepared statement )?\"wendrift_road_[A-Za-z0-9_]*\""));
  static const QRegularExpression bare(QStringLiteral("wendrift_road_[A-Za-z0-9_]*"));
  return message.replace(named, QStringLiteral("the query")).replace(bare, QStringLiteral("the query"));
}

std::optional<std::int64_t> QueryPlanCheck::oversizedPlanBytes(const QByteArray& reply) {
  if (!reply.startsWith(kOversizedPlan)) return std::nullopt;
  return reply.mid(int(sizeof kOversizedPlan) - 1).toLongLong();
}

QString QueryPlanCheck::oversizedPlanMessage(std::int64_t bytes) {
  return QStringLiteral("run_query can't check this query — its plan takes %1 bytes (values the server works out "
                        "while planning, such as repeat(…), count in full), more than the %2 MB the check reads. "
                        "Send a shorter query or smaller values (for example left(column, 1000)).")
      .arg(QLocale(QLocale::English).toString(qlonglong(bytes)))
      .arg(kPlanBytes >> 20);
}

namespace {

using PlanCatalog = QueryPlanCheck::Catalog;
// A step's refusal: what the assistant is told, or nothing when the step lets the plan on.
using Refusal = std::optional<QString>;

// The functions a call may reach: each of its name in the schema it names, or on the search path.
QList<const PlanCatalog::Entry*> candidatesOf(const QueryPlanCheck::Function& call, const PlanCatalog& catalog) {
  QList<const PlanCatalog::Entry*> candidates;
  for (const PlanCatalog::Entry& entry : catalog.functions) {
    if (entry.name != call.name) continue;
    if (call.schema.isEmpty() ? catalog.searchPath.contains(entry.schema) : entry.schema == call.schema)
      candidates.append(&entry);
  }
  return candidates;
}

QString signatureOf(const PlanCatalog::Entry& entry) {
  return entry.schema + u'.' + entry.name + u'(' + entry.arguments + u')';
}

// A volatile function of the server's own catalog that is not known to be free of effects.
bool unlistedVolatile(const QString& name, const QList<const PlanCatalog::Entry*>& candidates) {
  return std::any_of(candidates.cbegin(), candidates.cend(), [&](const PlanCatalog::Entry* entry) {
    return entry->builtIn && entry->isVolatile && !QueryFunctionRules::isEffectFreeVolatile(name);
  });
}

// The candidates outside the built-in catalog, under the rules that restrict: refused while a
// table is denied, else at the level of the first one's signature. What the catalog's check of
// the code decided is not asked again: a candidate it reached is decided, and one it did not
// reach beside a built-in candidate is not what the server calls. A name of outsiders alone that
// it did not reach comes from code it decided (an inlined function's body), and is asked again.
Refusal outsidersRefusal(const QList<const PlanCatalog::Entry*>& candidates, const PlanCatalog& catalog,
                         const QueryPlanCheck::Rules& rules, QSet<QString>& ask) {
  QList<const PlanCatalog::Entry*> outsiders;
  for (const PlanCatalog::Entry* entry : candidates)
    if (!entry->builtIn) outsiders.append(entry);
  if (outsiders.isEmpty()) return std::nullopt;
  if (catalog.judgedCode) {
    const bool decided = std::any_of(outsiders.cbegin(), outsiders.cend(), [&](const PlanCatalog::Entry* entry) {
      return catalog.judgedCode->contains(signatureOf(*entry));
    });
    if (decided || outsiders.size() < candidates.size()) return std::nullopt;
  }
  const QString key = signatureOf(*outsiders.first());
  if (QueryPlanCheck::anyTableDenied(rules))
    return QStringLiteral("run_query can't call ") + key +
           QStringLiteral(" on this connection — a function outside PostgreSQL's built-in catalog may read "
                          "any table, and access to some tables is turned off.");
  const ToolPermission level = ReadOnlyQueryGuard::levelOf(key, ToolPermission::ask, rules.tableRules);
  if (level == ToolPermission::deny) return ReadOnlyQueryGuard::deniedTableText(key, false);
  if (level == ToolPermission::ask) ask.insert(key);
  return std::nullopt;
}

// One call of the plan: refused by name, an unlisted volatile built-in, or code of unknown effect.
// A name that resolves to no function is deparsed syntax (a type modifier, EXTRACT(…)).
Refusal callRefusal(const QueryPlanCheck::Function& call, const PlanCatalog& catalog,
                    const QueryPlanCheck::Rules& rules, bool restricting, QSet<QString>& ask) {
  if (Refusal refusal = ReadOnlyQueryGuard::refusedCall(call.name, QueryPlanCheck::anyTableDenied(rules))) return refusal;
  const QList<const PlanCatalog::Entry*> candidates = candidatesOf(call, catalog);
  if (candidates.isEmpty()) return std::nullopt;
  if (unlistedVolatile(call.name, candidates))
    return QueryFunctionRules::refusalText(call.name, QString::fromUtf8(QueryFunctionRules::kUnlistedVolatileReason));
  if (!restricting) return std::nullopt;
  return outsidersRefusal(candidates, catalog, rules, ask);
}

// What the relations of one plan are judged by: the rules, which of the plan's names (and their
// partitions' roots) are known tables, and whether a system view the statement names is asked by
// its own name (the catalog relations its plan reads are that view's reading, not further tables
// to ask for).
struct RelationLevels {
  const QueryPlanCheck::Rules& rules;
  const PlanCatalog& catalog;
  QSet<QString> known;
  bool systemViewAsked = false;

  // The partitioned root of a partition among the plan's relations.
  const QueryPlanCheck::Relation* rootOf(const QueryPlanCheck::Relation& relation) const {
    const auto root = catalog.partitionRoots.constFind(relationKey(relation.schema, relation.name));
    return root == catalog.partitionRoots.cend() ? nullptr : &*root;
  }

  // `name` at its level: a known table's default, or the level of relations outside the schema.
  Refusal weigh(const QString& name, bool isKnown, bool system, QSet<QString>& ask) const {
    const ToolPermission outside = rules.tableDefault == ToolPermission::deny ? ToolPermission::deny : ToolPermission::ask;
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(name, isKnown ? rules.tableDefault : outside, rules.tableRules);
    if (level == ToolPermission::ask && !(system && systemViewAsked && !rules.tableRules.contains(name))) ask.insert(name);
    if (level == ToolPermission::deny)
      return ReadOnlyQueryGuard::deniedTableText(name, !isKnown && rules.tableDefault == ToolPermission::deny);
    return std::nullopt;
  }
};

// The plan's few names are gathered, so that a long list of known tables is only looked up.
RelationLevels relationLevels(const QueryPlanCheck::PlanReading& plan, const PlanCatalog& catalog,
                              const QueryPlanCheck::Rules& rules, const QSet<QString>& textAsks) {
  RelationLevels levels{rules, catalog, {}, false};
  QSet<QString> planNames;
  for (const QueryPlanCheck::Relation& relation : plan.relations) {
    planNames.insert(QueryPlanCheck::userName(relation));
    if (const QueryPlanCheck::Relation* root = levels.rootOf(relation)) planNames.insert(QueryPlanCheck::userName(*root));
  }
  levels.known = ReadOnlyQueryGuard::knownAmong(planNames, rules.knownTables);
  levels.systemViewAsked = std::any_of(textAsks.cbegin(), textAsks.cend(), [&](const QString& name) {
    return name.startsWith(QStringLiteral("pg_")) && ReadOnlyQueryGuard::knownAmong({name}, rules.knownTables).isEmpty();
  });
  return levels;
}

// pg_statistic holds sampled values of every column of every table: it reads as every known table.
Refusal statisticsRefusal(const QueryPlanCheck::Relation& relation, const QueryPlanCheck::Rules& rules,
                          QSet<QString>& ask) {
  QStringList sorted = rules.knownTables;
  std::sort(sorted.begin(), sorted.end());
  for (const QString& table : std::as_const(sorted)) {
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(table, rules.tableDefault, rules.tableRules);
    if (level == ToolPermission::deny)
      return QStringLiteral("run_query can't read ") + relation.name +
             QStringLiteral(" on this connection — it holds sampled values of every table, and access to table \"") +
             table + QStringLiteral("\" is turned off.");
    if (level == ToolPermission::ask) ask.insert(table);
  }
  return std::nullopt;
}

// One relation of the plan. A partition answers to its root; a rule of its own counts as well.
Refusal relationRefusal(const QueryPlanCheck::Relation& relation, const RelationLevels& levels, QSet<QString>& ask) {
  if (isStatistics(relation))
    if (Refusal refusal = statisticsRefusal(relation, levels.rules, ask)) return refusal;
  const QString own = QueryPlanCheck::userName(relation);
  if (const QueryPlanCheck::Relation* root = levels.rootOf(relation)) {
    const QString rootName = QueryPlanCheck::userName(*root);
    if (Refusal refusal = levels.weigh(rootName, levels.known.contains(rootName), false, ask)) return refusal;
    return levels.rules.tableRules.contains(own) ? levels.weigh(own, true, false, ask) : std::nullopt;
  }
  return levels.weigh(own, levels.known.contains(own), relation.schema == u"pg_catalog" && !isStatistics(relation), ask);
}

}  // namespace

ReadOnlyQueryVerdict QueryPlanCheck::decide(const PlanReading& plan, const Catalog& catalog, const Rules& rules,
                                            const QSet<QString>& textAsks) {
  const bool restricting = ReadOnlyQueryGuard::restricts(rules.tableDefault, rules.tableRules);
  QSet<QString> ask = textAsks;
  for (const Function& call : plan.functions)
    if (Refusal refusal = callRefusal(call, catalog, rules, restricting, ask)) return denied(*refusal);
  if (!restricting) return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};
  const RelationLevels levels = relationLevels(plan, catalog, rules, textAsks);
  for (const Relation& relation : plan.relations)
    if (Refusal refusal = relationRefusal(relation, levels, ask)) return denied(*refusal);
  return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};
}

namespace {

// One row per schema of the search path, per function of a called name ($1), per partition among
// the relations; plain rows over the catalog's indexes, so the round trip stays short.
const char* const kPathAndFunctions = R"SQL(SELECT 'path', s::text, '', '', '', ''::pg_catalog.text
  FROM pg_catalog.unnest(pg_catalog.current_schemas(true)) s
UNION ALL
SELECT 'function', n.nspname::text, p.proname::text, (p.oid < 16384)::text, (p.provolatile = 'v')::text,
       pg_catalog.oidvectortypes(p.proargtypes)
  FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
  WHERE p.proname = ANY ($1::pg_catalog.name[])
UNION ALL
SELECT 'root', n.nspname::text, c.relname::text, rn.nspname::text, rc.relname::text, ''::pg_catalog.text
)SQL";
// The partitions among the plan's relations: schemas in $2, names in $3.
const char* const kRootsOfRelations = R"SQL(  FROM ROWS FROM (pg_catalog.unnest($2::pg_catalog.name[]), pg_catalog.unnest($3::pg_catalog.name[])) r(nsp, rel)
  JOIN pg_catalog.pg_namespace n ON n.nspname = r.nsp
  JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relname = r.rel AND c.relispartition
  JOIN pg_catalog.pg_class rc ON rc.oid = pg_catalog.pg_partition_root(c.oid)
  JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace)SQL";
// Every partition of a name in $1, in any schema.
const char* const kRootsOfNames = R"SQL(  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  JOIN pg_catalog.pg_class rc ON rc.oid = pg_catalog.pg_partition_root(c.oid)
  JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace
  WHERE c.relname = ANY ($1::pg_catalog.name[]) AND c.relispartition)SQL";

}  // namespace

DatabaseSession::OwnStatement QueryPlanCheck::enterOwnPath() {
  // Every name here is the catalog's own, so the statement is safe on the session's path.
  return {QStringLiteral(
              "SELECT pg_catalog.set_config('wendrift.road_path', pg_catalog.current_setting('search_path'), true), "
              "pg_catalog.set_config('wendrift.road_schemas', "
              "pg_catalog.current_schemas(true)::pg_catalog.text, true), "
              "pg_catalog.set_config('search_path', 'pg_catalog, pg_temp', true)"),
          {}};
}

DatabaseSession::OwnStatement QueryPlanCheck::leaveOwnPath() {
  return {QStringLiteral("SELECT pg_catalog.set_config('search_path', "
                         "pg_catalog.current_setting('wendrift.road_path'), true)"),
          {}};
}

QList<DatabaseSession::OwnStatement> QueryPlanCheck::onOwnPath(QList<DatabaseSession::OwnStatement> statements) {
  statements.prepend(enterOwnPath());
  statements.append(leaveOwnPath());
  return statements;
}

QString QueryPlanCheck::onSessionSchemas(QString query) {
  return query.replace(QStringLiteral("pg_catalog.current_schemas(true)"), QString::fromUtf8(kSessionSchemas));
}

QString QueryPlanCheck::namedFactsQuery() {
  static const QString query = onSessionSchemas(QString::fromUtf8(kPathAndFunctions) + QString::fromUtf8(kRootsOfNames));
  return query;
}

QueryPlanCheck::Catalog QueryPlanCheck::parseCatalog(const QList<QStringList>& rows) {
  QueryPlanCheck::Catalog catalog;
  for (const QStringList& row : rows) {
    if (row.size() < 5) continue;
    if (row[0] == u"path") catalog.searchPath.append(row[1]);
    if (row[0] == u"function")
      catalog.functions.append({row[1], row[2], row[3] == u"true", row[4] == u"true", row.value(5)});
    if (row[0] == u"root") catalog.partitionRoots.insert(relationKey(row[1], row[2]), {row[3], row[4]});
  }
  return catalog;
}


QList<DatabaseSession::OwnStatement> QueryPlanCheck::boundedPlanStatements(const QString& planned) {
  const QString name = QStringLiteral("wendrift_road_") + QUuid::createUuid().toString(QUuid::Id128);
  QList<DatabaseSession::OwnStatement> statements;
  // Prepared on its own, the statement is still one statement, never a script.
  DatabaseSession::OwnStatement prepare{planned, {}};
  prepare.preparedAs = name;
  statements.append(std::move(prepare));
  statements.append({boundedPlanBlock(name), {}});
  statements.append({QStringLiteral("SELECT pg_catalog.current_setting('wendrift.road_plan', true)"), {}});
  return statements;
}

QByteArray QueryPlanCheck::boundedPlanOf(const QList<QueryResult>& answers) {
  if (answers.size() < 3 || answers[2].rows.isEmpty()) return {};
  return answers[2].rows.first().value(0).toUtf8();
}

WendriftKit::Task<ReadOnlyQueryVerdict> QueryPlanCheck::check(DatabaseSession& session,
                                                              ReadOnlyQueryGuard::TextCheck text, Rules rules,
                                                              PlanReply reply, Catalog known) {
  if (!text.verdict.isAllowed() || text.planned.isEmpty()) co_return text.verdict;
  if (reply == PlanReply::whole) co_return denied(QString::fromUtf8(kUnboundedPlanRefusal));
  QByteArray planText = boundedPlanOf(co_await session.runTogether(boundedPlanStatements(text.planned)));
  co_return co_await judgePlan(session, std::move(text), std::move(rules), std::move(planText), std::move(known));
}

WendriftKit::Task<ReadOnlyQueryVerdict> QueryPlanCheck::judgePlan(DatabaseSession& session,
                                                                  ReadOnlyQueryGuard::TextCheck text, Rules rules,
                                                                  QByteArray planText, Catalog known) {
  if (const auto bytes = oversizedPlanBytes(planText)) co_return denied(oversizedPlanMessage(*bytes));
  const PlanReading plan = readPlan(planText);
  if (!plan.read) co_return denied(QString::fromUtf8(kNoPlanRefusal));
  // The session's prepared statements, as the statement would list them, are the user's alone:
  // the road's own kept ones are let go first (and prepared again by a later run).
  if (std::any_of(plan.functions.cbegin(), plan.functions.cend(), [](const Function& call) {
        return call.name == u"pg_prepared_statement" && (call.schema.isEmpty() || call.schema == u"pg_catalog");
      }))
    co_await session.forgetKeptStatements();
  // Only what the catalog has not said yet is asked.
  QStringList names;
  for (const Function& call : plan.functions)
    if (!names.contains(call.name) && !known.coveredNames.contains(call.name)) names.append(call.name);
  QStringList schemas;
  QStringList relations;
  for (const Relation& relation : plan.relations) {
    if (known.coveredNames.contains(relation.name)) continue;
    schemas.append(relation.schema);
    relations.append(relation.name);
  }
  const bool restricting = ReadOnlyQueryGuard::restricts(rules.tableDefault, rules.tableRules);
  if (names.isEmpty() && (relations.isEmpty() || !restricting) && (!known.searchPath.isEmpty() || plan.functions.isEmpty()))
    co_return decide(plan, known, rules, text.verdict.askTables());
  std::vector<SQLValue> binds;
  binds.push_back(SQLValue::text(arrayLiteral(names)));
  binds.push_back(SQLValue::text(arrayLiteral(schemas)));
  binds.push_back(SQLValue::text(arrayLiteral(relations)));
  static const QString query = onSessionSchemas(QString::fromUtf8(kPathAndFunctions) + QString::fromUtf8(kRootsOfRelations));
  QList<DatabaseSession::OwnStatement> lookUp;
  lookUp.append({query, std::move(binds)});
  const QList<QueryResult> found = co_await session.runTogether(onOwnPath(std::move(lookUp)));
  Catalog catalog = parseCatalog(found.size() < 2 ? QList<QStringList>() : found[1].rows);
  if (!known.searchPath.isEmpty()) catalog.searchPath = known.searchPath;
  catalog.functions += known.functions;
  catalog.partitionRoots.insert(known.partitionRoots);
  catalog.judgedCode = known.judgedCode;
  co_return decide(plan, catalog, rules, text.verdict.askTables());
}

}  // namespace Wendrift
