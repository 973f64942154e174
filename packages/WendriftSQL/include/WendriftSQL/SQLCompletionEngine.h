#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WendriftSQL/SQLCompletionItem.h"
#include "WendriftSQL/SQLCompletionResult.h"
#include "WendriftSQL/SQLCompletionWords.h"
#include "WendriftSQL/SQLRelation.h"
#include "WendriftSQL/SQLSchema.h"
#include "WendriftSQL/SQLStatementAnalysis.h"
#include "WendriftSQL/SQLStatementAnalyzer.h"

namespace WendriftSQL {

// Answers the SQL editor's completion requests: analyses the statement at the cursor, picks
// candidates by the completion context, builds the items and ranks them so that at most 20
// schema-derived suggestions reach the list while keywords and join conditions are never cut.
// The word lists (statementKeywords, expressionKeywords, builtinFunctions) come from
// SQLCompletionWords.
//
// Threads: an instance (with its analyzer and its function-item cache) is used by one thread at
// a time, the editor's serial completion queue; nothing is locked. The static functions are pure
// and may be called from any thread.
class SQLCompletionEngine : public SQLCompletionWords {
 public:
  // The most items one candidate source contributes per match kind, and the most schema
  // candidates that survive the first ranking.
  static constexpr std::size_t kLimit = 20;

  // A schema table paired with the statement's relation that resolved to it; a null relation
  // stands for a relation of the table's own name without alias. Both point into the
  // arguments of scopeTables and live as long as they do.
  struct ScopePair {
    const SQLRelation* relation = nullptr;
    const SQLSchemaTable* table = nullptr;

    const std::optional<std::u16string>& alias() const;
  };

  SQLCompletionEngine() = default;

  // The ranked suggestions at `cursor` (a UTF-16 offset into `text`, clamped) and the range a
  // picked item replaces. Never fails; an empty list means no completion. `schema` is only
  // read during the call.
  SQLCompletionResult complete(std::u16string_view text, std::ptrdiff_t cursor, const SQLSchema& schema);

  // The inserted form of one name: unchanged when it is a plain lower-case identifier
  // ([a-z_][a-z0-9_$]*) that is not a reserved word, else double-quoted with inner quotes
  // doubled.
  static std::u16string quoteIdentifier(std::u16string_view name);
  // The inserted form of a schema table's name: each dot-separated part quoted on its own, so
  // public.Users becomes public."Users". A name with an empty part is quoted whole.
  static std::u16string quoteTableName(std::u16string_view name);

  // A column item: label the column, detail "table · type" (the table alone for an empty type),
  // inserted bare or, when qualified, behind the alias (or the quoted table name) and a dot.
  static SQLCompletionItem columnItem(std::u16string_view column, std::u16string_view type,
                                      std::u16string_view table, const std::optional<std::u16string>& qualifier,
                                      bool qualified);

  // One item per function name group (lower-cased names, in order of first occurrence), or
  // the built-in function items when `functions` is empty. The returned list stays valid until
  // the next call on this engine; a list equal to the previous one reuses its items.
  const std::vector<SQLCompletionItem>& functionItems(const std::vector<SQLSchemaFunction>& functions);
  // The item of a group whose first function is `first` and which has `members` entries.
  static SQLCompletionItem functionItem(const SQLSchemaFunction& first, std::size_t members);

  // Join conditions from the foreign keys between the join target and each other relation,
  // the target always on the left of " = ".
  static std::vector<SQLCompletionItem> joinConditionItems(const SQLStatementAnalysis& analysis,
                                                           const std::vector<SQLSchemaTable>& tables);

  // The first table whose lower-cased name equals the lower-cased `name`, or null.
  static const SQLSchemaTable* findTable(std::u16string_view name, const std::vector<SQLSchemaTable>& tables);
  // The table a qualifier (already lower-cased) stands for: an alias, then a relation's table,
  // then a table of that name. Null when none is found.
  static const SQLSchemaTable* resolveQualifier(std::u16string_view qualifier, const std::vector<SQLRelation>& relations,
                                                const std::vector<SQLSchemaTable>& tables);
  // The relations that resolve to schema tables, in order; when none does, every schema table
  // with a relation of its own name.
  static std::vector<ScopePair> scopeTables(const std::vector<SQLRelation>& relations,
                                            const std::vector<SQLSchemaTable>& tables);

  // Drops repeated ids (the first survives) and, with a word, items whose label neither begins
  // with nor contains it; then orders by match, kind priority, label length in characters and
  // label. `word` is lower-cased.
  static std::vector<SQLCompletionItem> rank(std::vector<SQLCompletionItem> items, std::u16string_view word);

  // The parse cache of the last request's statement; for diagnostics and tests.
  const SQLStatementAnalyzer& analyzer() const { return m_analyzer; }

 private:
  SQLStatementAnalyzer m_analyzer;
  struct FunctionItemsCache {
    std::vector<SQLSchemaFunction> functions;
    std::vector<SQLCompletionItem> items;
  };
  std::optional<FunctionItemsCache> m_functionItemsCache;
};

}  // namespace WendriftSQL
