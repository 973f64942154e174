#include "WendriftSQL/SQLStatementAnalyzer.h"

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLStatementScanner.h>

#include <algorithm>

#include "SQLLexer.h"
#include "SQLNames.h"
#include "SQLTokenScans.h"
#include "TreeSitterParts.h"

namespace WendriftSQL {

namespace {

using Kind = SQLToken::Kind;

bool isName(const SQLToken& token) { return token.kind == Kind::identifier || token.kind == Kind::quotedIdentifier; }

bool isIdentifier(const SQLToken& token, std::u16string_view lowered) {
  return token.kind == Kind::identifier && token.lowered == lowered;
}

// An identifier that can never be a table name or an alias in the token scan.
bool isReservedForScan(const SQLToken& token) {
  return token.kind == Kind::identifier && (SQLStatementAnalyzer::relationKeywords().contains(token.lowered) ||
                                            SQLStatementAnalyzer::clauseKeywords().contains(token.lowered) ||
                                            SQLStatementAnalyzer::nonAliasWords().contains(token.lowered));
}

// The name a token stands for: a quoted identifier keeps its case, an identifier is lowered.
const std::u16string& tokenName(const SQLToken& token) {
  return token.kind == Kind::quotedIdentifier ? token.text : token.lowered;
}

}  // namespace

struct SQLStatementAnalyzer::State {
  struct Cached {
    std::u16string text;
    // What the grammar was given (detail::parseCopy): the next edit is measured on it.
    std::u16string copy;
    std::ptrdiff_t base = 0;
    detail::TreeHandle tree;
  };
  detail::ParserHandle parser = detail::makeSQLParser();
  std::optional<Cached> cached;
  ParseCounts counts;
};

SQLStatementAnalyzer::SQLStatementAnalyzer() : m_state(std::make_unique<State>()) {}
SQLStatementAnalyzer::~SQLStatementAnalyzer() = default;

const SQLStatementAnalyzer::ParseCounts& SQLStatementAnalyzer::parseCounts() const { return m_state->counts; }

SQLStatementAnalysis SQLStatementAnalyzer::analyze(std::u16string_view text, std::ptrdiff_t cursor) {
  cursor = std::clamp<std::ptrdiff_t>(cursor, 0, static_cast<std::ptrdiff_t>(text.size()));
  const SQLStatementScanner::Statement statement = SQLStatementScanner::statement(text, cursor);
  const std::ptrdiff_t base = statement.start;
  // The statement's tokens, compact, with absolute ranges: a long statement's tokens made whole
  // would hold many times its size.
  detail::CompactTokens code(statement.text, true, base);
  // Inside a comment or a string nothing is offered.
  for (size_t k = 0; k < code.size(); ++k) {
    if (code.kind(k) != Kind::comment && code.kind(k) != Kind::string) continue;
    const SQLRange range = code.range(k);
    if (range.start < cursor && (range.end > cursor || (range.end == cursor && code.unterminated(k)))) {
      return SQLStatementAnalysis{.context = SQLCompletionContext::none()};
    }
  }
  // The code tokens.
  code.removeComments();

  SQLStatementAnalysis analysis;
  std::ptrdiff_t wordStart = cursor;
  for (size_t k = code.size(); k-- > 0;) {
    const SQLRange range = code.range(k);
    if (code.kind(k) == Kind::identifier && range.start < cursor && range.end >= cursor) {
      wordStart = range.start;
      analysis.word = std::u16string(code.slice(k).substr(0, static_cast<size_t>(cursor - wordStart)));
      break;
    }
  }
  analysis.wordRange = SQLRange{wordStart, cursor};

  size_t beforeCount = 0;
  while (beforeCount < code.size() && code.range(beforeCount).end <= wordStart) ++beforeCount;
  const detail::CompactPrefix before(code, beforeCount);

  std::optional<std::u16string> tokenQualifier;
  if (before.size() >= 2 && code.kind(before.size() - 1) == Kind::dot && isName(before[before.size() - 2])) {
    tokenQualifier = before[before.size() - 2].lowered;
  }

  TokenScan scan = detail::scanRelations(code);
  const TSTree* tree = parse(statement.text, base);
  const TSNode root = tree ? ts_tree_root_node(tree) : TSNode{};
  const bool hasRoot = tree && !ts_node_is_null(root);
  if (hasRoot) analysis.relations = relations(root, statement.text);
  if (analysis.relations.empty()) analysis.relations = std::move(scan.relations);

  analysis.joinTarget = scan.joinTarget;
  if (!analysis.joinTarget && !analysis.relations.empty()) analysis.joinTarget = analysis.relations.back();

  std::optional<Classification> decided;
  if (hasRoot) decided = classify(root, statement.text, cursor - base);
  if (decided) {
    analysis.context = std::move(decided->context);
    analysis.qualifier = decided->qualifier ? std::move(decided->qualifier) : std::move(tokenQualifier);
  } else {
    analysis.qualifier = std::move(tokenQualifier);
    analysis.context = detail::classifyTokens(before, analysis.qualifier);
  }

  if (analysis.context.is<SQLCompletionContext::InsertColumns>()) {
    analysis.context = scan.insertTable ? SQLCompletionContext::insertColumns(*scan.insertTable)
                                        : SQLCompletionContext::expression(false);
  }
  return analysis;
}

const TSTree* SQLStatementAnalyzer::parse(std::u16string_view statement, std::ptrdiff_t base) {
  State& state = *m_state;
  if (!state.parser) return nullptr;
  detail::TreeHandle tree;
  if (state.cached && state.cached->base == base && state.cached->text == statement) {
    ++state.counts.reused;
    return state.cached->tree.get();
  }
  // A statement too long for the grammar is read from its tokens alone.
  if (statement.size() > detail::kMaxParsedUnits) return nullptr;
  // The edit is the one between the grammar's two texts, which may differ outside the typed
  // range (a dollar body that opens blanks the rest).
  std::u16string copy = detail::parseCopy(statement);
  if (state.cached && state.cached->base == base) {
    // Edit a copy, so that a parse that gives no tree leaves the cached tree matching its text.
    detail::TreeHandle old(ts_tree_copy(state.cached->tree.get()));
    const TSInputEdit edit = inputEdit(state.cached->copy, copy);
    ts_tree_edit(old.get(), &edit);
    tree = detail::parsePrepared(state.parser.get(), copy, old.get());
    if (tree) ++state.counts.incremental;
  } else {
    tree = detail::parsePrepared(state.parser.get(), copy);
    if (tree) ++state.counts.fromScratch;
  }
  if (!tree) return nullptr;
  state.cached = State::Cached{std::u16string(statement), std::move(copy), base, std::move(tree)};
  return state.cached->tree.get();
}

TSInputEdit SQLStatementAnalyzer::inputEdit(std::u16string_view from, std::u16string_view to) {
  size_t prefix = 0;
  const size_t shorter = std::min(from.size(), to.size());
  while (prefix < shorter && from[prefix] == to[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) ++suffix;
  const size_t oldEnd = from.size() - suffix;
  const size_t newEnd = to.size() - suffix;
  TSInputEdit edit{};
  edit.start_byte = static_cast<uint32_t>(2 * prefix);
  edit.old_end_byte = static_cast<uint32_t>(2 * oldEnd);
  edit.new_end_byte = static_cast<uint32_t>(2 * newEnd);
  edit.start_point = point(to, prefix);
  edit.old_end_point = point(from, oldEnd);
  edit.new_end_point = point(to, newEnd);
  return edit;
}

TSPoint SQLStatementAnalyzer::point(std::u16string_view text, std::size_t at) {
  at = std::min(at, text.size());
  uint32_t row = 0;
  size_t lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    // The grammar reads a carriage return as a line feed (parseCopy()).
    if (text[i] == u'\n' || text[i] == u'\r') {
      ++row;
      lineStart = i + 1;
    }
  }
  return TSPoint{row, static_cast<uint32_t>(2 * (at - lineStart))};
}

namespace {

Kind kindAt(std::span<const SQLToken> tokens, size_t k) { return tokens[k].kind; }
Kind kindAt(const detail::CompactTokens& tokens, size_t k) { return tokens.kind(k); }
bool isNameAt(const auto& tokens, size_t k) {
  return kindAt(tokens, k) == Kind::identifier || kindAt(tokens, k) == Kind::quotedIdentifier;
}
// On a compact list these read the identifier's slice, whose lowered text differs from it only
// in the case of ASCII letters, so that no token is made for them.
bool isWordAt(std::span<const SQLToken> tokens, size_t k, std::u16string_view word) {
  return isIdentifier(tokens[k], word);
}
bool isWordAt(const detail::CompactTokens& tokens, size_t k, std::u16string_view word) {
  return tokens.kind(k) == Kind::identifier && detail::foldsTo(tokens.slice(k), word);
}
bool isReservedAt(std::span<const SQLToken> tokens, size_t k) { return isReservedForScan(tokens[k]); }
bool isReservedAt(const detail::CompactTokens& tokens, size_t k) {
  if (tokens.kind(k) != Kind::identifier) return false;
  SQLToken word;
  word.kind = Kind::identifier;
  word.lowered = SQLCharacters::asciiLowered(tokens.slice(k));
  return isReservedForScan(word);
}

// Over a span of tokens or a compact list, whose tokens are made only for the names kept. With
// `count`, the relations are only counted there; `expected` is the count they come to.
template <class Tokens>
SQLStatementAnalyzer::TokenScan scanRelationsIn(const Tokens& tokens, size_t* count = nullptr, size_t expected = 0) {
  SQLStatementAnalyzer::TokenScan scan;
  scan.relations.reserve(expected);
  size_t i = 0;
  while (i < tokens.size()) {
    if (kindAt(tokens, i) != Kind::identifier) {
      ++i;
      continue;
    }
    const bool from = isWordAt(tokens, i, u"from");
    const bool join = !from && isWordAt(tokens, i, u"join");
    const bool into = !from && !join && isWordAt(tokens, i, u"into");
    if (!from && !join && !into && !isWordAt(tokens, i, u"update")) {
      ++i;
      continue;
    }
    size_t next = i + 1;
    for (;;) {
      if (next >= tokens.size() || !isNameAt(tokens, next) || isReservedAt(tokens, next)) break;
      const size_t nameAt = next;
      ++next;
      std::optional<size_t> qualifiedAt;
      if (next + 1 < tokens.size() && kindAt(tokens, next) == Kind::dot && isNameAt(tokens, next + 1)) {
        qualifiedAt = next + 1;
        next += 2;
      }
      if (next < tokens.size() && isWordAt(tokens, next, u"as")) ++next;
      std::optional<size_t> aliasAt;
      if (next < tokens.size() && isNameAt(tokens, next) && !isReservedAt(tokens, next)) {
        aliasAt = next;
        ++next;
      }
      if (count) {
        ++*count;
      } else {
        SQLRelation relation{tokenName(tokens[nameAt]), std::nullopt};
        if (qualifiedAt) relation.table = tokenName(tokens[*qualifiedAt]);
        if (aliasAt) relation.alias = tokens[*aliasAt].lowered;
        if (join) scan.joinTarget = relation;
        if (into) scan.insertTable = relation.table;
        scan.relations.push_back(std::move(relation));
      }
      if (!from || next + 1 >= tokens.size() || kindAt(tokens, next) != Kind::comma || !isNameAt(tokens, next + 1))
        break;
      ++next;
    }
    i = next;
  }
  return scan;
}

}  // namespace

SQLStatementAnalyzer::TokenScan SQLStatementAnalyzer::scanRelations(std::span<const SQLToken> tokens) {
  return scanRelationsIn(tokens);
}

SQLStatementAnalyzer::TokenScan detail::scanRelations(const CompactTokens& tokens) {
  // Counted first, so that a long statement's list is made once at its size: growing it
  // would hold it twice.
  size_t count = 0;
  scanRelationsIn(tokens, &count);
  return scanRelationsIn(tokens, nullptr, count);
}

std::vector<SQLRelation> SQLStatementAnalyzer::relations(TSNode root, std::u16string_view statement) {
  std::vector<SQLRelation> found;
  detail::NodeNames names(statement);
  detail::walkTree(root, [&](TSNode node) {
    if (!detail::nodeIs(node, "relation")) return;
    std::optional<TSNode> table;
    std::optional<TSNode> alias;
    detail::forEachChild(node, [&](TSNode child) {
      if (detail::nodeIs(child, "object_reference")) table = child;
      if (detail::nodeIs(child, "identifier")) alias = child;
      return true;
    });
    if (!table) return;
    detail::NodeNames::Name name = names.tableName(*table);
    if (name.name.empty()) return;
    SQLRelation relation{std::move(name.name), std::nullopt};
    // An "alias" that is really the rest of the quoted name is none.
    if (alias && detail::nodeStart(*alias, statement) >= name.end) {
      relation.alias = detail::normalizedAlias(detail::nodeText(*alias, statement));
    }
    found.push_back(std::move(relation));
  });
  return found;
}

}  // namespace WendriftSQL
