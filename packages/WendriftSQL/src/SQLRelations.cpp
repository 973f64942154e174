#include "WendriftSQL/SQLRelations.h"

#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "SQLLexer.h"
#include "SQLNames.h"
#include "TreeSitterParts.h"

namespace WendriftSQL::SQLRelations {

namespace {

using detail::nodeIs;
using Kind = SQLToken::Kind;

// Words the server reserves outright, leaving out those that also stand as values or in the
// argument lists of special functions (NULL, CURRENT_DATE, DISTINCT, BOTH, …): unquoted, none
// of them ever names a table or a column. A parse that takes one for a name has misread the
// statement (the grammar reads "LATERAL (SELECT …)" as a call of a function LATERAL whose
// argument is the column SELECT), and a relation written as one is no table.
const SQLWordSet& structureWords() {
  static const SQLWordSet words{
      u"analyse", u"analyze",  u"and",     u"as",      u"asc",        u"asymmetric", u"check",     u"collate",
      u"column",  u"constraint", u"create", u"deferrable", u"desc",   u"do",         u"else",      u"end",
      u"except",  u"fetch",    u"foreign", u"from",    u"grant",      u"group",      u"having",    u"initially",
      u"intersect", u"into",   u"lateral", u"limit",   u"offset",     u"on",         u"only",      u"or",
      u"order",   u"primary",  u"references", u"returning", u"select", u"symmetric", u"table",     u"then",
      u"to",      u"union",    u"unique",  u"using",   u"variadic",   u"when",       u"where",     u"window",
      u"with"};
  return words;
}

// Whether a name as written (an unquoted word) is one of structureWords().
bool isStructureWord(std::u16string_view written) {
  constexpr std::size_t longest = 10;
  if (written.size() < 2 || written.size() > longest) return false;
  char16_t folded[longest];
  for (std::size_t k = 0; k < written.size(); ++k) {
    const char16_t unit = written[k];
    if (unit >= 0x80) return false;
    folded[k] = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
  }
  return structureWords().contains(std::u16string_view(folded, written.size()));
}

bool isWordCI(std::u16string_view written, std::u16string_view lowerWord) {
  if (written.size() != lowerWord.size()) return false;
  for (std::size_t k = 0; k < written.size(); ++k) {
    const char16_t unit = written[k];
    if ((unit >= u'A' && unit <= u'Z' ? unit + 0x20 : unit) != lowerWord[k]) return false;
  }
  return true;
}

// One tree-sitter walk: the names in relation, FROM, INSERT, UPDATE, TRUNCATE, COPY and MERGE
// positions, resolved against the common table expressions in scope, and the places where the
// parse cannot be trusted.
class TreeWalk {
 public:
  explicit TreeWalk(std::u16string_view text) : m_text(text), m_names(text) {}

  void run(TSNode root) {
    m_checkErrors = ts_node_has_error(root);
    detail::walkTree(
        root, [this](TSNode node) { enter(node); }, [this](TSNode node) { leave(node); });
  }

  // A name the walk found: where it stands, and whether it is an unqualified name read (which
  // could still be a CTE or an alias the grammar misplaced) rather than a written or qualified
  // one.
  struct Found {
    std::u16string name;
    uint32_t at;
    bool read;
  };
  std::vector<Found>& found() { return m_found; }
  // UTF-16 ranges of error and missing nodes and of names that are structure words.
  const std::vector<std::pair<uint32_t, uint32_t>>& untrusted() const { return m_untrusted; }

 private:
  // The CTEs of one WITH, and how many of them the walk sees where it is: in a recursive WITH
  // every body sees every name, its own included; otherwise a body sees the CTEs before it
  // only, so a CTE that reads its own name reads the table of that name.
  struct Scope {
    TSNode owner;
    std::vector<std::u16string> names;
    bool recursive = false;
    std::size_t visible = 0;
  };

  void enter(TSNode node) {
    const char* type = ts_node_type(node);
    if (m_checkErrors && (std::strcmp(type, "ERROR") == 0 || ts_node_is_missing(node))) distrust(node);
    switch (type[0]) {
      case 'i':
        if (std::strcmp(type, "identifier") == 0) {
          if (isStructureWord(detail::nodeText(node, m_text))) distrust(node);
        } else if (std::strcmp(type, "insert") == 0) {
          forEachReference(node, [this](TSNode reference) { addTarget(reference); });
        }
        break;
      case 'r':
        if (std::strcmp(type, "relation") == 0) {
          detail::forEachChild(node, [this](TSNode child) {
            if (!nodeIs(child, "object_reference")) return true;
            addRelation(child);
            return false;
          });
        }
        break;
      case 'f':
        // The target of a DELETE stands directly in its FROM; relations of a SELECT's FROM
        // stand in relation nodes.
        if (std::strcmp(type, "from") == 0) forEachReference(node, [this](TSNode reference) { addTarget(reference); });
        break;
      case 'u':
        // The table an UPDATE writes is never a CTE.
        if (std::strcmp(type, "update") == 0) {
          detail::forEachChild(node, [this](TSNode child) {
            if (!nodeIs(child, "relation")) return true;
            detail::forEachChild(child, [this](TSNode part) {
              if (!nodeIs(part, "object_reference")) return true;
              addTarget(part);
              return false;
            });
            return false;
          });
        }
        break;
      case 's':
        if (std::strcmp(type, "statement") == 0) statement(node);
        break;
      case 'c':
        if (std::strcmp(type, "cte") == 0) enterCTE();
        break;
      default:
        break;
    }
    m_path.push_back(node);
  }

  void leave(TSNode node) {
    m_path.pop_back();
    if (m_scopes.empty()) return;
    Scope& scope = m_scopes.back();
    if (ts_node_eq(scope.owner, node)) {
      for (std::size_t k = 0; k < scope.visible; ++k) --m_visibleCTEs[scope.names[k]];
      m_scopes.pop_back();
    } else if (!scope.recursive && nodeIs(node, "cte") && !m_path.empty() && ts_node_eq(scope.owner, m_path.back())) {
      // Behind its body a CTE is visible to the CTEs after it and to the statement.
      if (scope.visible < scope.names.size()) ++m_visibleCTEs[scope.names[scope.visible++]];
    }
  }

  // TRUNCATE names tables; COPY the table it fills or reads; MERGE writes the first table it
  // names and reads the one of USING.
  void statement(TSNode node) {
    bool truncates = false;
    bool merges = false;
    detail::forEachChild(node, [&](TSNode child) {
      truncates = nodeIs(child, "keyword_truncate") || nodeIs(child, "keyword_copy");
      merges = nodeIs(child, "keyword_merge");
      return !truncates && !merges;
    });
    if (!truncates && !merges) return;
    bool first = true;
    forEachReference(node, [&](TSNode reference) {
      if (truncates || first)
        addTarget(reference);
      else if (!callsFunction(reference))
        addRelation(reference);
      first = false;
    });
  }

  // Whether a "(" follows the name: MERGE … USING generate_series(…) reads a function, which the
  // grammar gives as a bare name beside an error.
  bool callsFunction(TSNode reference) {
    const std::vector<SQLToken>& tokens = m_names.tokens();
    const uint32_t end = detail::nodeEnd(reference, m_text);
    auto it = std::lower_bound(tokens.begin(), tokens.end(), end,
                               [](const SQLToken& token, uint32_t at) { return token.range.start < at; });
    while (it != tokens.end() && it->kind == Kind::comment) ++it;
    return it != tokens.end() && it->kind == Kind::lparen;
  }

  // The first CTE of a WITH opens its scope: the CTEs are the children of the node the walk is
  // in (a statement, a subquery, …).
  void enterCTE() {
    if (m_path.empty()) return;
    const TSNode owner = m_path.back();
    if (!m_scopes.empty() && ts_node_eq(m_scopes.back().owner, owner)) return;
    Scope scope{owner, {}, false, 0};
    detail::forEachChild(owner, [&](TSNode child) {
      if (nodeIs(child, "keyword_recursive")) scope.recursive = true;
      if (!nodeIs(child, "cte")) return true;
      std::u16string name;
      detail::forEachChild(child, [&](TSNode part) {
        if (!nodeIs(part, "identifier")) return true;
        name = m_names.tableName(part).name;
        return false;
      });
      scope.names.push_back(std::move(name));
      return true;
    });
    if (scope.recursive) {
      scope.visible = scope.names.size();
      for (const std::u16string& name : scope.names) ++m_visibleCTEs[name];
    }
    m_scopes.push_back(std::move(scope));
  }

  template <typename Visit>
  void forEachReference(TSNode node, Visit&& visit) {
    detail::forEachChild(node, [&](TSNode child) {
      if (nodeIs(child, "object_reference")) visit(child);
      return true;
    });
  }

  void distrust(TSNode node) {
    m_untrusted.emplace_back(detail::nodeStart(node, m_text), detail::nodeEnd(node, m_text));
  }

  // A name that is a structure word, or the ROWS of "ROWS FROM (…)", is no table; nor is a name
  // the grammar could not read whole ("t RESTART IDENTITY" around an error), which the token
  // reading of its statement reads instead.
  bool namesNoTable(TSNode reference) {
    if (m_checkErrors && ts_node_has_error(reference)) return true;
    const std::u16string_view written = detail::nodeText(reference, m_text);
    if (isStructureWord(written)) return true;
    if (!isWordCI(written, u"rows")) return false;
    const std::vector<SQLToken>& tokens = m_names.tokens();
    const uint32_t end = detail::nodeEnd(reference, m_text);
    auto it = std::lower_bound(tokens.begin(), tokens.end(), end,
                               [](const SQLToken& token, uint32_t at) { return token.range.start < at; });
    while (it != tokens.end() && it->kind == Kind::comment) ++it;
    return it != tokens.end() && it->kind == Kind::identifier && it->lowered == u"from";
  }

  // A table written to: INSERT, UPDATE, DELETE, TRUNCATE and MERGE targets never name a CTE.
  void addTarget(TSNode reference) {
    if (namesNoTable(reference)) return;
    std::u16string name = m_names.tableName(reference).name;
    if (!name.empty()) m_found.push_back({std::move(name), detail::nodeStart(reference, m_text), false});
  }

  // A relation read: an unqualified name may be a CTE in scope.
  void addRelation(TSNode reference) {
    if (namesNoTable(reference)) return;
    detail::NodeNames::Name name = m_names.tableName(reference);
    if (name.name.empty()) return;
    if (!name.qualified) {
      const auto visible = m_visibleCTEs.find(name.name);
      if (visible != m_visibleCTEs.end() && visible->second > 0) return;
    }
    m_found.push_back({std::move(name.name), detail::nodeStart(reference, m_text), !name.qualified});
  }

  std::u16string_view m_text;
  detail::NodeNames m_names;
  bool m_checkErrors = false;
  std::vector<Found> m_found;
  std::vector<std::pair<uint32_t, uint32_t>> m_untrusted;
  std::vector<TSNode> m_path;
  std::vector<Scope> m_scopes;
  // For each CTE name, how many scopes make it visible where the walk is.
  std::unordered_map<std::u16string, int> m_visibleCTEs;
};

// The token reading behind fallbackTables().
class TokenReading {
 public:
  // The tokens are kept compact and without comments: a long statement of one-unit tokens
  // would otherwise hold many times its own size.
  explicit TokenReading(std::u16string_view text) : m_tokens(text, false) {
    matchParentheses();
    findCTEs();
  }

  // The names read; call once.
  std::set<std::u16string> run() {
    m_readAsCTE.assign(m_tokens.size(), false);
    markNonTables();
    std::size_t event = 0;
    // The first word of the statement the walk is in.
    std::size_t opening = kNone;
    bool opens = true;
    for (std::size_t i = 0; i < m_tokens.size(); ++i) {
      for (; event < m_events.size() && m_events[event].at <= i; ++event)
        m_visibleCTEs[m_events[event].name] += m_events[event].change;
      if (m_tokens.kind(i) == Kind::semicolon && m_enclosing[i] == kNone) opens = true;
      if (m_tokens.kind(i) != Kind::identifier) continue;
      if (opens) {
        opening = i;
        opens = false;
      }
      // An identifier's lowered text is its slice with the ASCII letters folded.
      const std::u16string_view word = m_tokens.slice(i);
      const List* list = listAfter(word);
      if (!list) continue;
      // "IS DISTINCT FROM", the FROM of extract(), substring(), trim() and the like, which
      // stands in a parenthesis that holds no statement, and COPY's "FROM STDIN" or file.
      if (isWord(i, u"from") &&
          (isWord(i - 1, u"distinct") || insideCall(i) || (isWord(opening, u"copy") && m_enclosing[i] == kNone)))
        continue;
      // FOR UPDATE, FOR NO KEY UPDATE lock rows; they name no table.
      if (isWord(i, u"update") && (isWord(i - 1, u"for") || isWord(i - 1, u"key"))) continue;
      // The USING of a recursive WITH's CYCLE clause names the path column.
      if (isWord(i, u"using") && inCycleClause(i)) continue;
      readList(i, *list);
    }
    return std::move(m_result);
  }

  // After run(): whether a name the tree found at `offset` names no table to this reading. A
  // name it `read` (an unqualified relation) is none where the reading took it for a CTE, or
  // where it is an alias standing right behind a ")" ("(TABLE t) s"). Any name is none where it
  // stands among what is never a table: column definitions and the column names of an alias
  // ("AS (x int, y int)", "WITH ORDINALITY AS a(s, num)"), the path column of CYCLE … USING,
  // window names, and the SET and INSERT … VALUES lists of MERGE's WHEN clauses.
  bool readsNoTable(std::size_t offset, bool read) const {
    std::size_t at = 0;
    for (std::size_t count = m_tokens.size(); count > 0;) {
      const std::size_t half = count / 2;
      if (m_tokens.start(at + half) < offset) {
        at += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    if (at == m_tokens.size() || m_tokens.start(at) != offset) return false;
    if (at < m_nonTable.size() && m_nonTable[at]) return true;
    if (!read) return false;
    return (at > 0 && m_tokens.kind(at - 1) == Kind::rparen) || (at < m_readAsCTE.size() && m_readAsCTE[at]);
  }

 private:
  // Token indices are kept in 32 bits: a text of more tokens would not fit in memory anyway.
  using Index = std::uint32_t;
  static constexpr std::size_t kNone = UINT32_MAX;

  struct List {
    bool commas;     // a comma reads another name
    bool functions;  // a name followed by "(" is a function, not a table
    bool targets;    // the names are written (INSERT, UPDATE, TRUNCATE, COPY), never CTEs
  };
  // The keywords that names follow, and how the names after each are read.
  // `word` as written: keywords are matched with its ASCII letters folded.
  static const List* listAfter(std::u16string_view word) {
    static constexpr std::pair<std::u16string_view, List> lists[] = {
        {u"from", {true, true, false}},      {u"join", {false, true, false}},  {u"using", {true, true, false}},
        {u"table", {true, false, false}},    {u"update", {false, false, true}}, {u"into", {false, false, true}},
        {u"truncate", {true, false, true}},  {u"copy", {false, false, true}},
    };
    for (const auto& [keyword, list] : lists) {
      if (detail::foldsTo(word, keyword)) return &list;
    }
    return nullptr;
  }

  // A CTE name becoming visible (+1) or going out of scope (-1) from token `at` on.
  struct Event {
    std::size_t at;
    std::u16string name;
    int change;
  };

  bool isWord(std::size_t k, std::u16string_view word) const {
    return k < m_tokens.size() && m_tokens.kind(k) == Kind::identifier && detail::foldsTo(m_tokens.slice(k), word);
  }
  bool isKind(std::size_t k, Kind kind) const { return k < m_tokens.size() && m_tokens.kind(k) == kind; }
  std::size_t behind(std::size_t open) const {
    const std::size_t close = closeOf(open);
    return close < m_tokens.size() ? close + 1 : close;
  }
  // The ")" of the "(" at `open`, or the end.
  std::size_t closeOf(std::size_t open) const {
    const auto it = std::lower_bound(m_closes.begin(), m_closes.end(), static_cast<Index>(open),
                                     [](const std::pair<Index, Index>& pair, Index at) { return pair.first < at; });
    return it != m_closes.end() && it->first == open ? it->second : m_tokens.size();
  }

  // Only the pairs that close are listed, and the parentheses still open are found through
  // m_enclosing, so that a text of parentheses costs no more than one index a token.
  void matchParentheses() {
    const std::size_t n = m_tokens.size();
    m_enclosing.assign(n, static_cast<Index>(kNone));
    Index open = static_cast<Index>(kNone);
    for (std::size_t k = 0; k < n; ++k) {
      m_enclosing[k] = open;
      if (m_tokens.kind(k) == Kind::lparen) {
        open = static_cast<Index>(k);
      } else if (m_tokens.kind(k) == Kind::rparen && open != kNone) {
        m_closes.emplace_back(open, static_cast<Index>(k));
        open = m_enclosing[open];
      }
    }
    std::sort(m_closes.begin(), m_closes.end());
  }

  // Whether the "using" at `at` ends a CYCLE clause: "CYCLE a, b SET c [TO v DEFAULT w]
  // USING path", read backwards within the parenthesis level of the USING.
  bool inCycleClause(std::size_t at) const {
    for (std::size_t k = at; k-- > 0;) {
      if (m_enclosing[k] != m_enclosing[at]) {
        if (m_tokens.kind(k) == Kind::rparen) continue;  // inside a parenthesis of the clause
        return false;
      }
      if (m_tokens.kind(k) != Kind::identifier && m_tokens.kind(k) != Kind::semicolon &&
          m_tokens.kind(k) != Kind::rparen)
        continue;
      const SQLToken token = m_tokens[k];
      if (token.kind == Kind::semicolon || token.kind == Kind::rparen) return false;
      if (token.kind != Kind::identifier) continue;
      if (token.lowered == u"cycle") return true;
      if (token.lowered == u"from" || token.lowered == u"join" || token.lowered == u"delete" ||
          token.lowered == u"merge" || token.lowered == u"where" || token.lowered == u"select" ||
          token.lowered == u"into")
        return false;
    }
    return false;
  }

  // Marks tokens [from, to) as no table, leaving out the parentheses that hold a statement of
  // their own (a subquery in a VALUES list reads tables).
  void markRange(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < m_tokens.size(); ++k) {
      if (m_tokens.kind(k) == Kind::lparen && !insideCall(k + 1) && k + 1 < m_tokens.size()) {
        k = closeOf(k);
        continue;
      }
      m_nonTable[k] = true;
    }
  }

  // The names that are never tables, for readsNoTable(): window names, the path column of
  // CYCLE … USING, and MERGE's WHEN … THEN UPDATE SET / INSERT … VALUES lists. Column
  // definitions and alias columns are marked where readList() passes over them.
  void markNonTables() {
    m_nonTable.assign(m_tokens.size(), false);
    for (std::size_t k = 0; k < m_tokens.size(); ++k) {
      if (m_tokens.kind(k) != Kind::identifier) continue;
      if (isWord(k, u"over") && isNamePart(k + 1)) {
        m_nonTable[k + 1] = true;
      } else if (isWord(k, u"window")) {
        // WINDOW w AS (…) [, w2 AS (…)]: the names, and what their parentheses hold.
        for (std::size_t p = k + 1; isNamePart(p) && isWord(p + 1, u"as") && isKind(p + 2, Kind::lparen);) {
          m_nonTable[p] = true;
          markRange(p + 3, closeOf(p + 2));
          p = behind(p + 2);
          if (!isKind(p, Kind::comma)) break;
          ++p;
        }
      } else if (isWord(k, u"using") && inCycleClause(k) && isNamePart(k + 1)) {
        m_nonTable[k + 1] = true;
      } else if (isWord(k, u"then") && (isWord(k + 1, u"update") || isWord(k + 1, u"insert")) && inMergeWhen(k)) {
        // Up to the next WHEN of the MERGE, or its end.
        std::size_t end = k + 2;
        while (end < m_tokens.size() && m_enclosing[end] == m_enclosing[k] && !isWord(end, u"when") &&
               m_tokens.kind(end) != Kind::semicolon)
          end = isKind(end, Kind::lparen) ? behind(end) : end + 1;
        markRange(k + 2, end);
      }
    }
  }

  // The column definitions of the functions in the parenthesis of ROWS FROM that opens at
  // `open` ("f(1) AS (a int, b text)"): never tables.
  void markColumnDefinitions(std::size_t open) {
    const std::size_t close = closeOf(open);
    for (std::size_t k = open + 1; k < close && k + 1 < m_tokens.size(); ++k) {
      if (m_enclosing[k] != open || !isWord(k, u"as") || !isKind(k + 1, Kind::lparen)) continue;
      const std::size_t definitionsEnd = closeOf(k + 1);
      for (std::size_t d = k + 2; d < definitionsEnd && d < m_nonTable.size(); ++d) m_nonTable[d] = true;
    }
  }

  // Whether the THEN at `at` belongs to a WHEN [NOT] MATCHED clause of MERGE.
  bool inMergeWhen(std::size_t at) const {
    for (std::size_t k = at; k-- > 0;) {
      if (m_enclosing[k] != m_enclosing[at]) continue;
      if (isWord(k, u"matched")) return true;
      if (isWord(k, u"when") || isWord(k, u"case") || m_tokens.kind(k) == Kind::semicolon) return false;
    }
    return false;
  }

  bool isNamePart(std::size_t index) const {
    return isKind(index, Kind::identifier) || isKind(index, Kind::quotedIdentifier);
  }

  // Behind an item of a FROM or USING list that no comma follows: where the list goes on. A
  // joined item ("t1 JOIN t2 ON t1.a = t2.a, secret") is followed by its join's conditions;
  // the list goes on at the first comma of the same parenthesis level outside square brackets
  // and CASE, unless a word that ends the FROM clause comes first. kNone when it does not go on.
  // Every token the search passes outside brackets and CASE would give the same answer, so it
  // is kept for them: a text of many FROMs whose lists never end ("FROM a FROM a …") is
  // searched once, not once per FROM.
  std::size_t listGoesOnAt(std::size_t from) const {
    if (from >= m_tokens.size()) return kNone;
    if (m_goesOn.empty()) m_goesOn.assign(m_tokens.size(), kUnknown);
    std::vector<Index> passed;
    const auto answer = [&](std::size_t at) {
      for (const Index k : passed) m_goesOn[k] = static_cast<Index>(at);
      return at;
    };
    const std::size_t level = m_enclosing[from];
    std::size_t brackets = 0;
    std::size_t cases = 0;
    for (std::size_t k = from; k < m_tokens.size();) {
      const Kind kind = m_tokens.kind(k);
      if (m_enclosing[k] != level || kind == Kind::semicolon || kind == Kind::rparen) return answer(kNone);
      if (brackets == 0 && cases == 0) {
        if (m_goesOn[k] != kUnknown) return answer(m_goesOn[k]);
        passed.push_back(static_cast<Index>(k));
      }
      switch (kind) {
        case Kind::lparen:
          k = behind(k);
          continue;
        case Kind::comma:
          if (brackets == 0 && cases == 0) return answer(k);
          break;
        case Kind::op:
          if (m_tokens.slice(k) == u"[") ++brackets;
          if (m_tokens.slice(k) == u"]" && brackets > 0) --brackets;
          break;
        case Kind::identifier:
          if (isWord(k, u"case")) {
            ++cases;
          } else if (isWord(k, u"end")) {
            if (cases > 0) --cases;
          } else if (cases == 0 && endsFromClause(m_tokens[k].lowered)) {
            return answer(kNone);
          }
          break;
        default:
          break;
      }
      ++k;
    }
    return answer(kNone);
  }

  static bool endsFromClause(std::u16string_view word) {
    static const SQLWordSet words{u"where",     u"group",  u"having", u"window",    u"order",  u"limit",
                                  u"offset",    u"fetch",  u"for",    u"union",     u"intersect", u"except",
                                  u"returning", u"into",   u"set",    u"when",      u"then",   u"conflict",
                                  u"values",    u"select", u"do"};
    return words.contains(word);
  }

  // A token inside a parenthesis that does not open a statement: a function's arguments.
  bool insideCall(std::size_t k) const {
    const std::size_t open = m_enclosing[k];
    if (open == kNone) return false;
    for (std::u16string_view word : {u"select", u"with", u"values", u"table", u"insert", u"update", u"delete", u"merge"}) {
      if (isWord(open + 1, word)) return false;
    }
    return true;
  }

  // Every "WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (…)[, …]", as the events
  // of its names' scope: the scope ends with the parenthesis around the WITH, or with the
  // statement. In a recursive WITH all names are visible from the WITH on; otherwise each
  // becomes visible behind its own body, to the bodies after it and to the statement.
  void findCTEs() {
    struct Scope {
      std::size_t at;
      std::size_t end;
      std::vector<std::u16string> names;
    };
    std::vector<Scope> scopes;
    for (std::size_t k = 0; k < m_tokens.size(); ++k) {
      if (!isWord(k, u"with")) continue;
      const bool recursive = isWord(k + 1, u"recursive");
      const std::size_t around = m_enclosing[k];
      Scope scope{k, around != kNone ? closeOf(around) : kNone, {}};
      std::size_t p = recursive ? k + 2 : k + 1;
      for (;;) {
        std::optional<std::u16string> name = nameAt(p);
        if (!name) break;
        if (isKind(p, Kind::lparen)) p = behind(p);
        if (!isWord(p, u"as")) break;
        ++p;
        if (isWord(p, u"not")) ++p;
        if (isWord(p, u"materialized")) ++p;
        if (!isKind(p, Kind::lparen)) break;
        m_events.push_back({recursive ? k : closeOf(p), *name, 1});
        scope.names.push_back(std::move(*name));
        p = behind(p);
        if (!isKind(p, Kind::comma)) break;
        ++p;
      }
      if (!scope.names.empty()) scopes.push_back(std::move(scope));
    }
    // A top-level WITH's scope ends at the first top-level semicolon behind it (or the end).
    std::size_t semicolon = 0;
    for (Scope& scope : scopes) {
      if (scope.end != kNone) continue;
      semicolon = std::max(semicolon, scope.at);
      while (semicolon < m_tokens.size() &&
             (m_tokens.kind(semicolon) != Kind::semicolon || m_enclosing[semicolon] != kNone))
        ++semicolon;
      scope.end = semicolon;
    }
    for (Scope& scope : scopes) {
      for (std::u16string& name : scope.names) m_events.push_back({scope.end, std::move(name), -1});
    }
    std::stable_sort(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  }

  // The name at `index` (a U&"…" name, an identifier that is no stop word, or a quoted
  // identifier), if any; `index` moves behind it.
  std::optional<std::u16string> nameAt(std::size_t& index) const {
    if (index >= m_tokens.size()) return std::nullopt;
    if (std::optional<detail::UnicodeName> unicode = detail::unicodeNameAt(m_tokens, index)) {
      index = unicode->next;
      return std::move(unicode->name);
    }
    if (!isNamePart(index)) return std::nullopt;
    const SQLToken token = m_tokens[index];
    if (token.kind == Kind::identifier && !stopWords().contains(token.lowered) && !isStructureWord(token.text)) {
      ++index;
      return token.lowered;
    }
    if (token.kind == Kind::quotedIdentifier) {
      ++index;
      return token.text;
    }
    return std::nullopt;
  }

  // The part of a qualified name behind a dot at `index`: any identifier, quoted identifier or
  // U&"…" name; `index` moves behind it.
  std::optional<std::u16string> namePartAt(std::size_t& index) const {
    if (std::optional<detail::UnicodeName> unicode = detail::unicodeNameAt(m_tokens, index)) {
      index = unicode->next;
      return std::move(unicode->name);
    }
    if (!isKind(index, Kind::identifier) && !isKind(index, Kind::quotedIdentifier)) return std::nullopt;
    const SQLToken part = m_tokens[index++];
    return part.kind == Kind::identifier ? part.lowered : part.text;
  }

  // The names behind the keyword at `at`. The walk goes on behind the keyword whatever was read,
  // so that statements inside skipped parentheses are read as well.
  void readList(std::size_t at, List list) {
    std::size_t next = at + 1;
    for (;;) {
      while (isWord(next, u"only") || isWord(next, u"lateral") || isWord(next, u"table")) ++next;
      if (isWord(next, u"if")) {
        next += isWord(next + 1, u"not") ? 2 : 1;
        if (isWord(next, u"exists")) ++next;
      }
      // Subqueries, parenthesised joins and functions are read where they stand (the walk goes
      // on inside them); the list goes on behind them.
      bool function = false;
      if (list.functions && isKind(next, Kind::lparen)) {
        next = behind(next);
        function = true;
      } else if (list.functions && isWord(next, u"rows") && isWord(next + 1, u"from") && isKind(next + 2, Kind::lparen)) {
        markColumnDefinitions(next + 2);
        next = behind(next + 2);
        function = true;
      } else {
        const std::size_t nameIndex = next;
        std::optional<std::u16string> name = nameAt(next);
        if (!name) return;
        bool qualified = false;
        // "a.b.c": the last part names the table.
        while (isKind(next, Kind::dot)) {
          std::size_t after = next + 1;
          std::optional<std::u16string> part = namePartAt(after);
          if (!part) break;
          name = std::move(part);
          qualified = true;
          next = after;
        }
        if (list.functions && isKind(next, Kind::lparen)) {
          next = behind(next);
          function = true;
        } else {
          if (isKind(next, Kind::star)) ++next;  // "t *": the table and its children
          if (!list.targets && !qualified && isVisibleCTE(*name))
            m_readAsCTE[nameIndex] = true;
          else if (!name->empty())
            m_result.insert(std::move(*name));
        }
      }
      if (function && isWord(next, u"with") && isWord(next + 1, u"ordinality")) next += 2;
      if (isWord(next, u"as")) ++next;
      if (isKind(next, Kind::quotedIdentifier) ||
          (isKind(next, Kind::identifier) && !stopWords().contains(m_tokens[next].lowered) &&
           !isStructureWord(m_tokens.slice(next))))
        ++next;
      // Column names of the alias, or the column definitions of a function: never tables.
      if (list.functions && isKind(next, Kind::lparen)) {
        const std::size_t columnsEnd = closeOf(next);
        for (std::size_t k = next; k < columnsEnd && k < m_nonTable.size(); ++k) m_nonTable[k] = true;
        next = behind(next);
      }
      if (!list.commas) return;
      if (!isKind(next, Kind::comma)) {
        if (!list.functions) return;
        next = listGoesOnAt(next);
        if (next == kNone) return;
      }
      ++next;
    }
  }

  // Whether a CTE of this name is in scope where the walk is. A list's names follow its keyword
  // within one parenthesis level, so the scope at the keyword is the scope at each name.
  bool isVisibleCTE(const std::u16string& name) const {
    const auto it = m_visibleCTEs.find(name);
    return it != m_visibleCTEs.end() && it->second > 0;
  }

  detail::CompactTokens m_tokens;
  std::vector<std::pair<Index, Index>> m_closes;  // each "(" that closes and its ")", in order
  std::vector<Index> m_enclosing;  // for each token, the innermost "(" around it
  std::vector<Event> m_events;           // in text order once findCTEs() is done
  std::unordered_map<std::u16string, int> m_visibleCTEs;
  std::vector<bool> m_readAsCTE;
  std::vector<bool> m_nonTable;  // tokens that are never tables (readsNoTable())
  // listGoesOnAt()'s answer for each token it has passed, or kUnknown.
  static constexpr Index kUnknown = kNone - 1;
  mutable std::vector<Index> m_goesOn;
  std::set<std::u16string> m_result;
};

}  // namespace

std::u16string tableName(std::u16string_view name) { return detail::normalizedTableName(name); }

const SQLWordSet& stopWords() {
  static const SQLWordSet words{u"from",  u"join",  u"update",  u"into",    u"truncate", u"left",
                                u"right", u"inner", u"outer",   u"full",    u"cross",    u"group",
                                u"order", u"natural", u"lateral", u"where", u"on",       u"having",
                                u"select", u"set",  u"using",   u"as",      u"and",      u"or"};
  return words;
}

namespace {

// A text longer than the grammar is given is read in runs of whole statements that fit; a
// statement that does not fit on its own is read from its tokens.
std::set<std::u16string> tablesOfLongText(std::u16string_view text) {
  std::set<std::u16string> result;
  const std::vector<SQLStatements::Span> spans = SQLStatements::scan(text);
  for (std::size_t k = 0; k < spans.size();) {
    const std::size_t from = spans[k].start;
    std::size_t next = k;
    while (next < spans.size() && spans[next].end - from <= detail::kMaxParsedUnits) ++next;
    if (next == k) {
      result.merge(fallbackTables(text.substr(from, spans[k].end - from)));
      ++k;
      continue;
    }
    result.merge(referencedTables(text.substr(from, spans[next - 1].end - from)));
    k = next;
  }
  return result;
}

}  // namespace

std::set<std::u16string> referencedTables(std::u16string_view text) {
  if (text.size() > detail::kMaxParsedUnits) return tablesOfLongText(text);
  detail::ParserHandle parser = detail::makeSQLParser();
  detail::TreeHandle tree = detail::parseUTF16(parser.get(), text);
  if (!tree) return fallbackTables(text);
  const TSNode root = ts_tree_root_node(tree.get());
  if (ts_node_is_null(root)) return fallbackTables(text);
  TreeWalk walk(text);
  walk.run(root);
  std::set<std::u16string> result;
  std::vector<TreeWalk::Found>& found = walk.found();
  if (walk.untrusted().empty()) {
    for (TreeWalk::Found& name : found) result.insert(std::move(name.name));
    return result;
  }
  // In a statement the grammar misread, the tree may have lost tables and CTEs: add what the
  // tokens name, and leave out the tree's names that the tokens read as a CTE there.
  const std::vector<SQLStatements::Span> spans = SQLStatements::scan(text);
  // Each untrusted range marks the statements it touches: +1 at the first, -1 behind the last.
  std::vector<int> marks(spans.size() + 1, 0);
  for (const auto& [from, to] : walk.untrusted()) {
    const auto first = std::lower_bound(spans.begin(), spans.end(), from,
                                        [](const SQLStatements::Span& span, uint32_t at) { return span.end < at; });
    const auto last = std::upper_bound(spans.begin(), spans.end(), to,
                                       [](uint32_t at, const SQLStatements::Span& span) { return at < span.start; });
    if (first >= last) continue;
    ++marks[static_cast<std::size_t>(first - spans.begin())];
    --marks[static_cast<std::size_t>(last - spans.begin())];
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  auto next = found.begin();
  int misread = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const SQLStatements::Span& span = spans[k];
    for (; next != found.end() && next->at < span.start; ++next) result.insert(std::move(next->name));
    misread += marks[k];
    if (misread == 0) continue;
    TokenReading reading(text.substr(span.start, span.end - span.start));
    result.merge(reading.run());
    for (; next != found.end() && next->at < span.end; ++next) {
      if (!reading.readsNoTable(next->at - span.start, next->read)) result.insert(std::move(next->name));
    }
  }
  for (; next != found.end(); ++next) result.insert(std::move(next->name));
  return result;
}

std::set<std::u16string> fallbackTables(std::u16string_view text) { return TokenReading(text).run(); }

}  // namespace WendriftSQL::SQLRelations
