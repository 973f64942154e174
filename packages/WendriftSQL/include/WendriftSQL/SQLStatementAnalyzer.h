#pragma once
#include <tree_sitter/api.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "WendriftSQL/SQLCompletionContext.h"
#include "WendriftSQL/SQLRelation.h"
#include "WendriftSQL/SQLStatementAnalysis.h"
#include "WendriftSQL/SQLToken.h"
#include "WendriftSQL/SQLWordSet.h"

namespace WendriftSQL {

// Turns an editor text and a cursor into an SQLStatementAnalysis: the statement at the cursor,
// the typed word and its range, a qualifier before it, the relations the statement reads, the
// join target and the completion context. Only the statement at the cursor is parsed (with the
// tree-sitter SQL grammar); the tree of the last parse is kept so that typing inside the same
// statement re-parses incrementally. Wherever the tree gives no answer, the statement's tokens
// do, so statements that do not parse still get an analysis, and a statement longer than the
// grammar is given (64 Ki UTF-16 units) is analysed from its tokens alone.
//
// Threads: an instance is used by one thread at a time (its engine runs on the editor's serial
// completion queue); its cache is not locked. The static functions are pure and may be called
// from any thread.
class SQLStatementAnalyzer {
 public:
  // The result of the token scan of a statement.
  struct TokenScan {
    std::vector<SQLRelation> relations;
    std::optional<SQLRelation> joinTarget;
    // The table after INTO.
    std::optional<std::u16string> insertTable;

    friend bool operator==(const TokenScan&, const TokenScan&) = default;
  };

  // A decision of the tree classification: the context and, after a dot, the qualifier.
  struct Classification {
    SQLCompletionContext context;
    std::optional<std::u16string> qualifier;

    friend bool operator==(const Classification&, const Classification&) = default;
  };

  // How the cache has answered parse requests so far; for diagnostics and tests.
  struct ParseCounts {
    int fromScratch = 0;
    int incremental = 0;
    int reused = 0;
  };

  // Creates the parser; when the grammar cannot be set, the analyzer works from tokens alone.
  SQLStatementAnalyzer();
  ~SQLStatementAnalyzer();
  SQLStatementAnalyzer(const SQLStatementAnalyzer&) = delete;
  SQLStatementAnalyzer& operator=(const SQLStatementAnalyzer&) = delete;

  // The analysis at `cursor` (a UTF-16 offset into `text`, clamped to it). Never fails. Every
  // range in the result is absolute in `text`.
  SQLStatementAnalysis analyze(std::u16string_view text, std::ptrdiff_t cursor);

  const ParseCounts& parseCounts() const;

  // Token scan over the code tokens of a statement: relations after FROM (with comma lists),
  // JOIN, UPDATE and INTO, the last JOIN's relation and the INTO table.
  static TokenScan scanRelations(std::span<const SQLToken> tokens);

  // The relations of every "relation" node of the tree, parent before children; node offsets
  // address `statement`, the text the tree was parsed from.
  static std::vector<SQLRelation> relations(TSNode root, std::u16string_view statement);

  // The context the tree decides for `cursor` (a UTF-16 offset into `statement`), or none when
  // the tree gives no answer.
  static std::optional<Classification> classify(TSNode root, std::u16string_view statement,
                                                std::ptrdiff_t cursor);

  // The context the tokens before the typed word decide, given the qualifier found from tokens.
  // Always answers.
  static SQLCompletionContext classifyTokens(std::span<const SQLToken> tokensBeforeWord,
                                             const std::optional<std::u16string>& qualifier);

  // The single edit that turns `from` into `to` (shared prefix and suffix kept), in tree-sitter's
  // byte offsets and points for UTF-16 text.
  static TSInputEdit inputEdit(std::u16string_view from, std::u16string_view to);
  // Row: line feeds among the first `at` units; column: bytes since the last line feed.
  static TSPoint point(std::u16string_view text, std::size_t at);

  // Node helpers of the classification; node text is the slice of `statement` it covers.
  static std::optional<std::size_t> endOfChild(TSNode node, std::string_view type, std::u16string_view statement);

  // "from", "join", "update", "into", "truncate".
  static const SQLWordSet& relationKeywords();
  // The 27 words that end a name or alias and decide an expression context.
  static const SQLWordSet& clauseKeywords();
  // Verbs that begin an expression-context statement.
  static constexpr std::array<std::u16string_view, 7> statementVerbs{u"insert", u"delete", u"create", u"alter",
                                                                     u"drop",   u"explain", u"with"};
  // Words that are never table names or aliases.
  static const SQLWordSet& nonAliasWords();

 private:
  struct State;

  // The tree of `statement` starting at `base`, from the cache, incrementally, or from
  // scratch; null when there is no parser or the parse gives no tree (the cache is then kept).
  const TSTree* parse(std::u16string_view statement, std::ptrdiff_t base);

  std::unique_ptr<State> m_state;
};

}  // namespace WendriftSQL
