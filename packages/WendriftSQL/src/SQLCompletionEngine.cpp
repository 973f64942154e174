#include "WendriftSQL/SQLCompletionEngine.h"

#include <WendriftSQL/SQLCharacters.h>

#include <WendriftSQL/SQLSyntax.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "SQLNames.h"

namespace WendriftSQL {

namespace {

using Context = SQLCompletionContext;

// One candidate source's matches: prefix matches and contained matches, each at most kLimit,
// contributed prefix matches first. Items are made only when they are added.
class Collector {
 public:
  explicit Collector(std::u16string_view word) : m_word(word) {}

  // Offers one candidate; false once the source is to be left.
  template <typename Make>
  bool offer(std::u16string_view name, Make&& make) {
    constexpr std::size_t limit = SQLCompletionEngine::kLimit;
    if (m_word.empty()) {
      m_prefix.push_back(make());
      return m_prefix.size() < limit;
    }
    const detail::WordMatch match = detail::matchWord(name, m_word);
    if (match == detail::WordMatch::prefix && m_prefix.size() < limit) {
      m_prefix.push_back(make());
    } else if (match == detail::WordMatch::contains && m_contained.size() < limit) {
      m_contained.push_back(make());
    }
    return m_prefix.size() < limit || m_contained.size() < limit;
  }

  void appendTo(std::vector<SQLCompletionItem>& into) {
    for (auto& item : m_prefix) into.push_back(std::move(item));
    for (auto& item : m_contained) into.push_back(std::move(item));
  }

 private:
  std::u16string_view m_word;
  std::vector<SQLCompletionItem> m_prefix;
  std::vector<SQLCompletionItem> m_contained;
};

template <typename Candidates, typename Name, typename Make>
void collect(std::vector<SQLCompletionItem>& into, const Candidates& candidates, std::u16string_view word,
             Name&& name, Make&& make) {
  Collector collector(word);
  for (const auto& candidate : candidates) {
    if (!collector.offer(name(candidate), [&] { return make(candidate); })) break;
  }
  collector.appendTo(into);
}

template <std::size_t N>
std::vector<SQLCompletionItem> makeKeywordItems(const std::array<std::u16string_view, N>& keywords) {
  std::vector<SQLCompletionItem> items;
  items.reserve(N);
  for (std::u16string_view keyword : keywords) {
    items.push_back({std::u16string(keyword), std::u16string(keyword) + u" ", u"keyword", SQLCompletionKind::keyword});
  }
  return items;
}

const std::vector<SQLCompletionItem>& statementKeywordItems() {
  static const std::vector<SQLCompletionItem> items = makeKeywordItems(SQLCompletionEngine::statementKeywords);
  return items;
}

const std::vector<SQLCompletionItem>& expressionKeywordItems() {
  static const std::vector<SQLCompletionItem> items = makeKeywordItems(SQLCompletionEngine::expressionKeywords);
  return items;
}

const std::vector<SQLCompletionItem>& builtinFunctionItems() {
  static const std::vector<SQLCompletionItem> items = [] {
    std::vector<SQLCompletionItem> made;
    for (std::u16string_view name : SQLCompletionEngine::builtinFunctions) {
      made.push_back({std::u16string(name), std::u16string(name) + u"(", u"function", SQLCompletionKind::function});
    }
    return made;
  }();
  return items;
}

int priority(SQLCompletionKind kind, bool typed) {
  switch (kind) {
    case SQLCompletionKind::joinCondition:
    case SQLCompletionKind::parameter: return 0;
    case SQLCompletionKind::table:
    case SQLCompletionKind::column: return 1;
    case SQLCompletionKind::alias: return 2;
    case SQLCompletionKind::function: return typed ? 3 : 4;
    case SQLCompletionKind::keyword: return typed ? 4 : 3;
  }
  return 4;
}

bool isPlainIdentifier(std::u16string_view name) {
  if (name.empty() || !((name[0] >= u'a' && name[0] <= u'z') || name[0] == u'_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'$';
  });
}

// The qualifier a relation is written with in a condition: its alias, else its quoted table.
std::u16string conditionQualifier(const SQLRelation& relation, const SQLSchemaTable& table) {
  return relation.alias ? *relation.alias : SQLCompletionEngine::quoteTableName(table.name);
}

}  // namespace

SQLCompletionResult SQLCompletionEngine::complete(std::u16string_view text, std::ptrdiff_t cursor,
                                                  const SQLSchema& schema) {
  SQLStatementAnalysis analysis = m_analyzer.analyze(text, cursor);
  const std::u16string word = SQLCharacters::lowered(analysis.word);
  std::vector<SQLCompletionItem> candidates;
  std::vector<SQLCompletionItem> fixed;
  const auto& tables = schema.tables;

  auto collectColumns = [&](const SQLSchemaTable& table) {
    collect(
        candidates, table.columns, word, [](const SQLSchemaColumn& column) -> std::u16string_view { return column.name; },
        [&](const SQLSchemaColumn& column) {
          return columnItem(column.name, column.type, table.name, std::nullopt, false);
        });
  };

  if (analysis.context.is<Context::None>()) return {{}, analysis.wordRange};
  if (analysis.context.is<Context::StatementStart>()) {
    fixed = statementKeywordItems();
  } else if (analysis.context.is<Context::TableRef>()) {
    collect(
        candidates, tables, word, [](const SQLSchemaTable& table) -> std::u16string_view { return table.name; },
        [](const SQLSchemaTable& table) {
          return SQLCompletionItem{table.name, quoteTableName(table.name), u"table", SQLCompletionKind::table};
        });
  } else if (const auto* insert = analysis.context.as<Context::InsertColumns>()) {
    if (const SQLSchemaTable* table = findTable(insert->table, tables)) collectColumns(*table);
  } else if (const auto* expression = analysis.context.as<Context::Expression>()) {
    if (analysis.qualifier) {
      if (const SQLSchemaTable* table = resolveQualifier(*analysis.qualifier, analysis.relations, tables)) {
        collectColumns(*table);
      }
    } else {
      if (expression->joinOn) fixed = joinConditionItems(analysis, tables);
      const std::vector<ScopePair> scope = scopeTables(analysis.relations, tables);
      if (!analysis.relations.empty() || !word.empty()) {
        const bool qualified = scope.size() >= 2;
        Collector collector(word);
        for (const ScopePair& pair : scope) {
          bool more = true;
          for (const SQLSchemaColumn& column : pair.table->columns) {
            more = collector.offer(column.name, [&] {
              return columnItem(column.name, column.type, pair.table->name, pair.alias(), qualified);
            });
            if (!more) break;
          }
          if (!more) break;
        }
        collector.appendTo(candidates);
      }
      collect(
          candidates, scope, word,
          [](const ScopePair& pair) -> std::u16string_view {
            return pair.alias() ? std::u16string_view(*pair.alias()) : std::u16string_view(pair.table->name);
          },
          [](const ScopePair& pair) {
            if (const auto& alias = pair.alias()) {
              return SQLCompletionItem{*alias, *alias, pair.table->name, SQLCompletionKind::alias};
            }
            return SQLCompletionItem{pair.table->name, quoteTableName(pair.table->name), u"table",
                                     SQLCompletionKind::alias};
          });
      collect(
          candidates, functionItems(schema.functions), word,
          [](const SQLCompletionItem& item) -> std::u16string_view { return item.label; },
          [](const SQLCompletionItem& item) { return item; });
      const auto& keywords = expressionKeywordItems();
      fixed.insert(fixed.end(), keywords.begin(), keywords.end());
    }
  }

  std::vector<SQLCompletionItem> ranked = rank(std::move(candidates), word);
  if (ranked.size() > kLimit) ranked.resize(kLimit);
  ranked.insert(ranked.end(), std::make_move_iterator(fixed.begin()), std::make_move_iterator(fixed.end()));
  return {rank(std::move(ranked), word), analysis.wordRange};
}

const std::optional<std::u16string>& SQLCompletionEngine::ScopePair::alias() const {
  static const std::optional<std::u16string> kNoAlias;
  return relation ? relation->alias : kNoAlias;
}

std::u16string SQLCompletionEngine::quoteIdentifier(std::u16string_view name) {
  if (isPlainIdentifier(name) && !SQLSyntax::reservedWords().contains(name)) return std::u16string(name);
  std::u16string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back(u'"');
  for (char16_t unit : name) {
    quoted.push_back(unit);
    if (unit == u'"') quoted.push_back(u'"');
  }
  quoted.push_back(u'"');
  return quoted;
}

std::u16string SQLCompletionEngine::quoteTableName(std::u16string_view name) {
  if (name.find(u'.') == std::u16string_view::npos) return quoteIdentifier(name);
  std::u16string quoted;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find(u'.', start);
    const std::u16string_view part = name.substr(start, dot == std::u16string_view::npos ? dot : dot - start);
    if (part.empty()) return quoteIdentifier(name);
    quoted += quoteIdentifier(part);
    if (dot == std::u16string_view::npos) return quoted;
    quoted.push_back(u'.');
    start = dot + 1;
  }
}

SQLCompletionItem SQLCompletionEngine::columnItem(std::u16string_view column, std::u16string_view type,
                                                  std::u16string_view table,
                                                  const std::optional<std::u16string>& qualifier, bool qualified) {
  std::u16string detail(table);
  if (!type.empty()) detail.append(u" \u00B7 ").append(type);
  std::u16string insertText;
  if (qualified) insertText = (qualifier ? *qualifier : quoteTableName(table)) + u".";
  insertText += quoteIdentifier(column);
  return {std::u16string(column), std::move(insertText), std::move(detail), SQLCompletionKind::column};
}

const std::vector<SQLCompletionItem>& SQLCompletionEngine::functionItems(
    const std::vector<SQLSchemaFunction>& functions) {
  if (functions.empty()) return builtinFunctionItems();
  if (m_functionItemsCache && m_functionItemsCache->functions == functions) return m_functionItemsCache->items;
  struct Group {
    const SQLSchemaFunction* first;
    std::size_t members;
  };
  std::vector<Group> groups;
  std::unordered_map<std::u16string, std::size_t> groupOf;
  for (const SQLSchemaFunction& function : functions) {
    auto [it, added] = groupOf.try_emplace(SQLCharacters::lowered(function.name), groups.size());
    if (added) {
      groups.push_back({&function, 1});
    } else {
      ++groups[it->second].members;
    }
  }
  std::vector<SQLCompletionItem> items;
  items.reserve(groups.size());
  for (const Group& group : groups) items.push_back(functionItem(*group.first, group.members));
  m_functionItemsCache = FunctionItemsCache{functions, std::move(items)};
  return m_functionItemsCache->items;
}

SQLCompletionItem SQLCompletionEngine::functionItem(const SQLSchemaFunction& first, std::size_t members) {
  std::u16string detail;
  if (members >= 2) {
    for (char c : std::to_string(members)) detail.push_back(static_cast<char16_t>(c));
    detail += u" overloads";
  } else if (!first.returns.empty()) {
    detail = u"(" + first.args + u") \u2192 " + first.returns;
  } else {
    detail = u"function";
  }
  return {first.name, first.name + u"(", std::move(detail), SQLCompletionKind::function};
}

std::vector<SQLCompletionItem> SQLCompletionEngine::joinConditionItems(const SQLStatementAnalysis& analysis,
                                                                       const std::vector<SQLSchemaTable>& tables) {
  std::vector<SQLCompletionItem> items;
  if (!analysis.joinTarget) return items;
  const SQLRelation& target = *analysis.joinTarget;
  const SQLSchemaTable* targetTable = findTable(target.table, tables);
  if (!targetTable) return items;
  const std::u16string targetQualifier = conditionQualifier(target, *targetTable);
  const detail::LoweredName targetName(targetTable->name);
  auto add = [&](std::u16string condition) {
    items.push_back({condition, condition, u"foreign key", SQLCompletionKind::joinCondition});
  };
  for (const SQLRelation& other : analysis.relations) {
    if (other == target) continue;
    const SQLSchemaTable* otherTable = findTable(other.table, tables);
    if (!otherTable) continue;
    const std::u16string otherQualifier = conditionQualifier(other, *otherTable);
    const detail::LoweredName otherName(otherTable->name);
    for (const SQLSchemaForeignKey& key : targetTable->foreignKeys) {
      if (otherName.matches(key.refTable)) {
        add(targetQualifier + u"." + quoteIdentifier(key.column) + u" = " + otherQualifier + u"." +
            quoteIdentifier(key.refColumn));
      }
    }
    for (const SQLSchemaForeignKey& key : otherTable->foreignKeys) {
      if (targetName.matches(key.refTable)) {
        add(targetQualifier + u"." + quoteIdentifier(key.refColumn) + u" = " + otherQualifier + u"." +
            quoteIdentifier(key.column));
      }
    }
  }
  return items;
}

const SQLSchemaTable* SQLCompletionEngine::findTable(std::u16string_view name,
                                                     const std::vector<SQLSchemaTable>& tables) {
  const detail::LoweredName wanted(name);
  for (const SQLSchemaTable& table : tables) {
    if (wanted.matches(table.name)) return &table;
  }
  return nullptr;
}

const SQLSchemaTable* SQLCompletionEngine::resolveQualifier(std::u16string_view qualifier,
                                                            const std::vector<SQLRelation>& relations,
                                                            const std::vector<SQLSchemaTable>& tables) {
  if (relations.empty()) return findTable(qualifier, tables);
  for (const SQLRelation& relation : relations) {
    if (relation.alias && *relation.alias == qualifier) return findTable(relation.table, tables);
  }
  for (const SQLRelation& relation : relations) {
    if (SQLCharacters::lowered(relation.table) == qualifier) return findTable(relation.table, tables);
  }
  return findTable(qualifier, tables);
}

std::vector<SQLCompletionEngine::ScopePair> SQLCompletionEngine::scopeTables(const std::vector<SQLRelation>& relations,
                                                                             const std::vector<SQLSchemaTable>& tables) {
  std::vector<ScopePair> scope;
  for (const SQLRelation& relation : relations) {
    if (const SQLSchemaTable* table = findTable(relation.table, tables)) scope.push_back({&relation, table});
  }
  if (!scope.empty()) return scope;
  scope.reserve(tables.size());
  for (const SQLSchemaTable& table : tables) scope.push_back({nullptr, &table});
  return scope;
}

std::vector<SQLCompletionItem> SQLCompletionEngine::rank(std::vector<SQLCompletionItem> items,
                                                         std::u16string_view word) {
  struct Scored {
    SQLCompletionItem item;
    int match;
    int priority;
    std::size_t length;
  };
  const bool typed = !word.empty();
  std::vector<Scored> scored;
  scored.reserve(items.size());
  std::unordered_set<std::u16string> seen;
  for (SQLCompletionItem& item : items) {
    if (!seen.insert(item.id()).second) continue;
    int match = 0;
    if (typed) {
      const detail::WordMatch found = detail::matchWord(item.label, word);
      if (found == detail::WordMatch::none) continue;
      match = found == detail::WordMatch::prefix ? 0 : 1;
    }
    const int kindPriority = priority(item.kind, typed);
    const std::size_t length = detail::characterCount(item.label);
    scored.push_back({std::move(item), match, kindPriority, length});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.match != b.match) return a.match < b.match;
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.length != b.length) return a.length < b.length;
    return detail::compareCodePoints(a.item.label, b.item.label) < 0;
  });
  std::vector<SQLCompletionItem> ranked;
  ranked.reserve(scored.size());
  for (Scored& entry : scored) ranked.push_back(std::move(entry.item));
  return ranked;
}

}  // namespace WendriftSQL
