// The completion-context half of SQLStatementAnalyzer: the tree and token classifications and
// the word sets they share with the token scan.
#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLStatementAnalyzer.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "SQLNames.h"
#include "SQLTokenScans.h"
#include "TreeSitterParts.h"

namespace WendriftSQL {

namespace {

using Kind = SQLToken::Kind;
using detail::nodeIs;

bool isTableKeywordType(std::string_view type) {
  return type == "keyword_from" || type == "keyword_join" || type == "keyword_into" || type == "keyword_update";
}

bool isExpressionType(std::string_view type) {
  static constexpr std::array<std::string_view, 12> kTypes{
      "where", "group_by", "order_by", "having", "select", "select_expression", "invocation", "binary_expression",
      "term",  "field",    "case",     "window_function"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool sameRange(TSNode a, TSNode b) {
  return ts_node_start_byte(a) == ts_node_start_byte(b) && ts_node_end_byte(a) == ts_node_end_byte(b);
}

bool isStatementVerb(std::u16string_view word) {
  const auto& verbs = SQLStatementAnalyzer::statementVerbs;
  return std::find(verbs.begin(), verbs.end(), word) != verbs.end();
}

bool inRelationOrClauseKeywords(const SQLToken& token) {
  return SQLStatementAnalyzer::relationKeywords().contains(token.lowered) ||
         SQLStatementAnalyzer::clauseKeywords().contains(token.lowered);
}

// The decision for a "(" at depth 0 at `open` in `tokens`.
template <class Tokens>
SQLCompletionContext insertCheck(const Tokens& tokens, size_t open) {
  const auto expression = SQLCompletionContext::expression(false);
  bool sawName = false;
  for (size_t i = open; i-- > 0;) {
    const SQLToken& token = tokens[i];
    if (token.kind == Kind::dot) continue;
    if (token.kind == Kind::quotedIdentifier || (token.kind == Kind::identifier && !inRelationOrClauseKeywords(token))) {
      sawName = true;
      continue;
    }
    if (token.kind == Kind::identifier) {
      return sawName && token.lowered == u"into" ? SQLCompletionContext::insertColumns(u"") : expression;
    }
    return expression;
  }
  return expression;
}

// The nodes from `root` down to the deepest node holding the byte: at each level the last child
// that holds it. Empty when the root does not hold it. Kept as a path so that ancestors are
// read from it: asking tree-sitter for a node's parent walks down from the root each time,
// which makes a walk up a deep tree quadratic.
std::vector<TSNode> pathTo(TSNode root, uint32_t byteOffset) {
  auto holds = [byteOffset](TSNode node) {
    return ts_node_start_byte(node) <= byteOffset && byteOffset < ts_node_end_byte(node);
  };
  std::vector<TSNode> path;
  if (ts_node_is_null(root) || !holds(root)) return path;
  path.push_back(root);
  for (;;) {
    std::optional<TSNode> hit;
    detail::forEachChild(path.back(), [&](TSNode child) {
      if (holds(child)) hit = child;
      return true;
    });
    if (!hit) return path;
    path.push_back(*hit);
  }
}

std::optional<std::u16string> qualifierAmong(TSNode parent, TSNode node, std::u16string_view statement) {
  if (ts_node_is_null(parent)) return std::nullopt;
  std::optional<TSNode> previous;
  std::optional<TSNode> before;
  detail::forEachChild(parent, [&](TSNode child) {
    if (sameRange(child, node) && nodeIs(child, ts_node_type(node))) {
      before = previous;
      return false;
    }
    previous = child;
    return true;
  });
  if (!before || !(nodeIs(*before, "object_reference") || nodeIs(*before, "identifier"))) return std::nullopt;
  return detail::normalizedAlias(detail::nodeText(*before, statement));
}

// `nearest` holds a node and then its ancestors, nearest first.
bool anyIsRelation(std::span<const TSNode> nearest) {
  for (size_t i = 0; i < nearest.size() && i < 4; ++i) {
    if (nodeIs(nearest[i], "relation") || nodeIs(nearest[i], "object_reference")) return true;
  }
  return false;
}

}  // namespace

const SQLWordSet& SQLStatementAnalyzer::relationKeywords() {
  static const SQLWordSet words{u"from", u"join", u"update", u"into", u"truncate"};
  return words;
}

const SQLWordSet& SQLStatementAnalyzer::clauseKeywords() {
  static const SQLWordSet words{u"select", u"where",   u"on",     u"having", u"by",    u"set",      u"when",
                                u"then",   u"else",    u"case",   u"and",    u"or",    u"not",      u"returning",
                                u"using",  u"values",  u"limit",  u"offset", u"between", u"like",   u"ilike",
                                u"in",     u"distinct", u"union", u"all",    u"as",    u"is"};
  return words;
}

const SQLWordSet& SQLStatementAnalyzer::nonAliasWords() {
  static const SQLWordSet words{u"left",  u"right", u"inner", u"outer",   u"full",
                                u"cross", u"group", u"order", u"natural", u"lateral"};
  return words;
}

std::optional<std::size_t> SQLStatementAnalyzer::endOfChild(TSNode node, std::string_view type,
                                                            std::u16string_view statement) {
  std::optional<std::size_t> end;
  detail::forEachChild(node, [&](TSNode child) {
    if (!nodeIs(child, type)) return true;
    end = detail::nodeEnd(child, statement);
    return false;
  });
  return end;
}

std::optional<SQLStatementAnalyzer::Classification> SQLStatementAnalyzer::classify(TSNode root,
                                                                                    std::u16string_view statement,
                                                                                    std::ptrdiff_t cursor) {
  if (cursor < 0) return Classification{SQLCompletionContext::statementStart(), std::nullopt};
  size_t k = std::min(static_cast<size_t>(cursor), statement.size());
  size_t whitespace = 0;
  while (k > 0 && SQLCharacters::isWhitespace(statement[k - 1])) {
    --k;
    ++whitespace;
  }
  if (k == 0) return Classification{SQLCompletionContext::statementStart(), std::nullopt};

  const std::vector<TSNode> path = pathTo(root, static_cast<uint32_t>(2 * (k - 1)));
  if (path.empty()) return std::nullopt;
  const TSNode deepest = path.back();
  auto parentAt = [&](size_t index) { return index > 0 ? path[index - 1] : TSNode{}; };
  if (nodeIs(deepest, ".")) {
    if (std::optional<std::u16string> qualifier = qualifierAmong(parentAt(path.size() - 1), deepest, statement)) {
      return Classification{SQLCompletionContext::expression(false), std::move(qualifier)};
    }
  }

  auto decided = [](SQLCompletionContext context) { return Classification{std::move(context), std::nullopt}; };
  for (size_t index = path.size(); index-- > 0;) {
    const TSNode node = path[index];
    const std::string_view type = ts_node_type(node);
    if (isTableKeywordType(type)) return decided(SQLCompletionContext::tableRef());
    if (type == "join") {
      const std::optional<std::size_t> onEnd = endOfChild(node, "keyword_on", statement);
      if (!onEnd || k < *onEnd) return decided(SQLCompletionContext::tableRef());
      return decided(SQLCompletionContext::expression(true));
    }
    if (type == "from") {
      std::vector<TSNode> nearest;
      for (size_t up = index + 1; up-- > 0 && nearest.size() < 4;) nearest.push_back(path[up]);
      if (whitespace == 0 || anyIsRelation(nearest)) return decided(SQLCompletionContext::tableRef());
      return decided(SQLCompletionContext::expression(false));
    }
    if (isExpressionType(type)) return decided(SQLCompletionContext::expression(false));
    if (type == "list") {
      const TSNode parent = parentAt(index);
      if (!ts_node_is_null(parent) && nodeIs(parent, "insert")) return decided(SQLCompletionContext::insertColumns(u""));
      return decided(SQLCompletionContext::expression(false));
    }
    if (type == "ERROR") {
      bool hasInsert = false;
      std::string_view lastKeyword;
      detail::forEachChild(node, [&](TSNode child) {
        const std::string_view childType = ts_node_type(child);
        if (childType == "keyword_insert") hasInsert = true;
        if (childType.starts_with("keyword_")) lastKeyword = childType;
        return true;
      });
      if (hasInsert) return std::nullopt;
      if (!lastKeyword.empty()) {
        return decided(isTableKeywordType(lastKeyword) ? SQLCompletionContext::tableRef()
                                                       : SQLCompletionContext::expression(false));
      }
    }
  }
  return std::nullopt;
}

namespace {

// Over a span of tokens or a compact list, whose tokens are made as they are read.
template <class Tokens>
SQLCompletionContext classifyTokensIn(const Tokens& tokens, const std::optional<std::u16string>& qualifier) {
  using Analyzer = SQLStatementAnalyzer;
  if (qualifier) return SQLCompletionContext::expression(false);
  if (tokens.empty() || tokens.back().kind == Kind::semicolon) return SQLCompletionContext::statementStart();
  int depth = 0;
  int names = 0;
  bool comma = false;
  for (size_t i = tokens.size(); i-- > 0;) {
    const SQLToken& token = tokens[i];
    switch (token.kind) {
      case Kind::rparen:
        ++depth;
        break;
      case Kind::lparen:
        if (depth > 0) {
          --depth;
          break;
        }
        return insertCheck(tokens, i);
      case Kind::comma:
        if (depth == 0) comma = true;
        break;
      case Kind::quotedIdentifier:
        if (depth == 0 && !comma) ++names;
        break;
      case Kind::identifier:
        if (depth > 0) break;
        if (Analyzer::relationKeywords().contains(token.lowered)) {
          return names == 0 ? SQLCompletionContext::tableRef() : SQLCompletionContext::expression(false);
        }
        if (token.lowered == u"on") return SQLCompletionContext::expression(names == 0 && !comma);
        if (Analyzer::clauseKeywords().contains(token.lowered) || isStatementVerb(token.lowered)) {
          return SQLCompletionContext::expression(false);
        }
        if (!comma) ++names;
        break;
      default:
        break;
    }
  }
  return SQLCompletionContext::statementStart();
}

}  // namespace

SQLCompletionContext SQLStatementAnalyzer::classifyTokens(std::span<const SQLToken> tokens,
                                                          const std::optional<std::u16string>& qualifier) {
  return classifyTokensIn(tokens, qualifier);
}

SQLCompletionContext detail::classifyTokens(const detail::CompactPrefix& tokens,
                                            const std::optional<std::u16string>& qualifier) {
  return classifyTokensIn(tokens, qualifier);
}

}  // namespace WendriftSQL
