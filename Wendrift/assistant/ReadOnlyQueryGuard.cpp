#include "assistant/ReadOnlyQueryGuard.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <WendriftKit/SQLText.h>
#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>

#include "assistant/QueryApprovalNames.h"
#include "assistant/QueryFunctionRules.h"

namespace Wendrift {

namespace {

using TokenKind = WendriftSQL::SQLToken::Kind;

// A token of the statement as the passes read it: its kind, where it lies, its text as the
// toolkit's token gives it and, for an identifier, `lowered`. The texts are views, into the
// statement wherever its slice is the text, else into the texts of the list that holds the token.
struct PassToken {
  TokenKind kind = TokenKind::op;
  WendriftSQL::SQLRange range;
  std::u16string_view text;
  std::u16string_view lowered;  // an identifier's only
};

// The statement's tokens and the texts they do not share with the statement. The statement
// must outlive it.
struct Tokens {
  std::vector<PassToken> list;
  std::deque<std::u16string> texts;  // never moves what it holds, so the views stay good
};

bool touches(const PassToken& before, const PassToken& after) { return before.range.end == after.range.start; }

// The name a U&"…" [UESCAPE 'c'] form at `at` stands for, as the toolkit's relation reading
// decodes it, and the index behind the form; none when no such form begins there.
std::optional<std::pair<std::u16string, std::size_t>> unicodeName(std::u16string_view statement,
                                                                  const std::vector<PassToken>& tokens, std::size_t at) {
  if (at + 2 >= tokens.size() || tokens[at].kind != TokenKind::identifier || tokens[at].lowered != u"u" ||
      tokens[at + 1].kind != TokenKind::op || tokens[at + 1].text != u"&" ||
      tokens[at + 2].kind != TokenKind::quotedIdentifier || !touches(tokens[at], tokens[at + 1]) ||
      !touches(tokens[at + 1], tokens[at + 2]))
    return std::nullopt;
  std::size_t next = at + 3;
  const auto slice = [&](const PassToken& token) {
    return statement.substr(std::size_t(token.range.start), std::size_t(token.range.end - token.range.start));
  };
  // The probe is the name's token and its escape string alone: whatever stands between them in
  // the statement (comments of any length) reaches no parser.
  std::u16string probe = u"TABLE U&";
  probe += slice(tokens[at + 2]);
  if (next + 1 < tokens.size() && tokens[next].kind == TokenKind::identifier && tokens[next].lowered == u"uescape" &&
      tokens[next + 1].kind == TokenKind::string) {
    probe += u" UESCAPE ";
    probe += slice(tokens[next + 1]);
    next += 2;
  }
  const std::set<std::u16string> names = WendriftSQL::SQLRelations::referencedTables(probe);
  if (names.size() != 1) return std::nullopt;
  return std::pair{*names.begin(), next};
}

// The statement's tokens without its comments, each U& name one quoted-name token holding the
// decoded name: what the server reads of it. The walk makes no texts but those the statement
// does not hold as they are (a quoted name's, an identifier's in capitals lower-cased): a long
// statement is thousands of tokens.
Tokens significantTokens(const QString& statement) {
  const std::u16string_view view = WendriftKit::sqlView(statement);
  Tokens out;
  std::vector<PassToken>& tokens = out.list;
  const auto own = [&](std::u16string text) { return std::u16string_view(out.texts.emplace_back(std::move(text))); };
  WendriftSQL::SQLStatementScanner::walkTokens(view, 0, 0, [&](const WendriftSQL::SQLStatementScanner::TokenStep& step) {
    for (int k = 0; k < step.count; ++k) {
      const WendriftSQL::SQLStatementScanner::TokenSpan& span = step.tokens[std::size_t(k)];
      if (span.kind == TokenKind::comment) continue;
      PassToken& token = tokens.emplace_back();
      token.kind = span.kind;
      token.range = span.range;
      token.text = view.substr(std::size_t(span.range.start), std::size_t(span.range.length()));
      switch (span.kind) {
        case TokenKind::identifier:
          // The server folds the ASCII letters of an unquoted name only.
          token.lowered = std::none_of(token.text.cbegin(), token.text.cend(), [](char16_t c) { return c >= u'A' && c <= u'Z'; })
                              ? token.text
                              : own(WendriftSQL::SQLCharacters::asciiLowered(token.text));
          break;
        case TokenKind::quotedIdentifier:
        case TokenKind::parameter:
        case TokenKind::positionalParameter:
          token.text = own(WendriftSQL::SQLStatementScanner::tokenOf(view, span).text);
          break;
        default: break;
      }
    }
    return true;
  });
  // A U& form takes the place of its first token; every read is at or past `i`, never behind `kept`.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tokens.size(); ++kept) {
    if (const auto decoded = unicodeName(view, tokens, i)) {
      PassToken name;
      name.kind = TokenKind::quotedIdentifier;
      name.range = {tokens[i].range.start, tokens[decoded->second - 1].range.end};
      name.text = own(decoded->first);
      tokens[kept] = name;
      i = decoded->second;
      continue;
    }
    tokens[kept] = tokens[i];
    ++i;
  }
  tokens.resize(kept);
  return out;
}

bool isWord(const PassToken& token, std::u16string_view lowered) {
  return token.kind == TokenKind::identifier && token.lowered == lowered;
}

bool isName(const PassToken& token) {
  return token.kind == TokenKind::identifier || token.kind == TokenKind::quotedIdentifier;
}

// A name token as the server compares it here: case-folded, whether it was written plain,
// quoted or with U& escapes (the toolkit has decoded those).
QString foldedName(const PassToken& token) { return WendriftKit::fromSQLString(token.text).toLower(); }

bool anyWord(const std::vector<PassToken>& tokens, std::u16string_view lowered) {
  return std::any_of(tokens.cbegin(), tokens.cend(), [&](const PassToken& token) { return isWord(token, lowered); });
}

// FOR [NO KEY | KEY] UPDATE | SHARE, comments between the words allowed.
bool hasLockingClause(const std::vector<PassToken>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!isWord(tokens[i], u"for")) continue;
    std::size_t j = i + 1;
    if (j + 1 < tokens.size() && isWord(tokens[j], u"no") && isWord(tokens[j + 1], u"key")) j += 2;
    else if (j < tokens.size() && isWord(tokens[j], u"key")) j += 1;
    if (j < tokens.size() && (isWord(tokens[j], u"update") || isWord(tokens[j], u"share"))) return true;
  }
  return false;
}

QString lastComponent(const QString& name) {
  if (!name.contains(u'.')) return name;
  const QStringList parts = name.split(u'.', Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

// A name as compared here, without a copy when it is already in lower case.
QString folded(const QString& name) { return name.isLower() ? name : name.toLower(); }

// The known tables by each case-folded spelling they may be written with (the name, and the last
// part of a dotted one), each spelling's tables in list order, and the list itself as a set. A
// connection's list of 10,000 tables is passed to every check unchanged (the same shared copy),
// so the index of the last list seen on a thread is kept.
struct KnownTableIndex {
  QStringList tables;
  QHash<QString, QStringList> bySpelling;
  // Dotted names whose last part is empty ("schema."), which an empty quoted name spells.
  QStringList emptyLast;
  QSet<QString> exact;
};

std::shared_ptr<const KnownTableIndex> knownTableIndex(const QStringList& knownTables) {
  thread_local std::shared_ptr<const KnownTableIndex> last;
  if (last && last->tables.isSharedWith(knownTables)) return last;
  auto index = std::make_shared<KnownTableIndex>();
  index->tables = knownTables;
  index->exact.reserve(knownTables.size());
  for (const QString& name : knownTables) {
    index->exact.insert(name);
    if (name.isEmpty()) continue;
    const QString whole = folded(name);
    index->bySpelling[whole].append(name);
    if (name.contains(u'.')) {
      const QString lastPart = folded(lastComponent(name));
      if (lastPart.isEmpty()) index->emptyLast.append(name);
      else if (lastPart != whole) index->bySpelling[lastPart].append(name);
    }
  }
  last = index;
  return last;
}

// The known tables that a name token of the statement spells: the table's name or, for a dotted
// name, its last part, compared case-folded. A long statement spells the same few names over and
// over, so each spelling is folded and looked up once.
QSet<QString> knownNamed(const std::vector<PassToken>& tokens, const QStringList& knownTables) {
  QSet<QString> referenced;
  std::unordered_set<std::u16string_view> seen;
  std::shared_ptr<const KnownTableIndex> index;
  for (const PassToken& token : tokens) {
    if (!isName(token) || !seen.insert(token.text).second) continue;
    if (!index) index = knownTableIndex(knownTables);
    const QString name = foldedName(token);
    if (const auto spelled = index->bySpelling.constFind(name); spelled != index->bySpelling.cend())
      for (const QString& table : *spelled) referenced.insert(table);
    if (name.isEmpty())
      for (const QString& table : index->emptyLast) referenced.insert(table);
  }
  return referenced;
}

QString keywordOf(const std::vector<PassToken>& tokens) {
  for (const PassToken& token : tokens) {
    if (token.kind == TokenKind::lparen) continue;
    return token.kind == TokenKind::identifier ? WendriftKit::fromSQLString(token.text).toUpper() : QStringLiteral("SQL");
  }
  return QStringLiteral("SQL");
}

QStringList calledIn(const std::vector<PassToken>& tokens) {
  QStringList names;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
    if (isName(tokens[i]) && tokens[i + 1].kind == TokenKind::lparen) names.append(WendriftKit::fromSQLString(tokens[i].text));
  return names;
}

bool isOperatorUnit(char16_t c) { return std::u16string_view(u"+-*/<>=~!@#%^&|`?").find(c) != std::u16string_view::npos; }

constexpr std::size_t kLongestOperator = 63;

// Every operator name the server may read in a run of operator characters: it splits runs by
// rules of its own (a trailing + or -, comment starts), so each piece of the run is a candidate.
void operatorPieces(const std::u16string& run, QSet<QString>& out) {
  const std::size_t length = std::min(run.size(), kLongestOperator);
  for (std::size_t from = 0; from < length; ++from)
    for (std::size_t size = 1; from + size <= length; ++size)
      out.insert(WendriftKit::fromSQLString(run.substr(from, size)));
}

// Words that stand before a string without naming its type.
bool wordBeforeString(std::u16string_view lowered) {
  static const std::u16string_view words[] = {u"then", u"else", u"when",   u"like", u"ilike", u"to", u"escape",
                                              u"and",  u"or",   u"not",    u"by",   u"is",    u"in", u"select",
                                              u"from", u"as",   u"return", u"end",  u"where", u"on",
                                              u"passing", u"path", u"default"};
  return std::find(std::begin(words), std::end(words), lowered) != std::end(words);
}

// Whether the token at `i` converts a value to a type it names.
bool castsAt(const std::vector<PassToken>& tokens, std::size_t i) {
  const PassToken& token = tokens[i];
  if (token.kind == TokenKind::op) return token.text.find(u"::") != std::u16string_view::npos;
  if (i + 1 >= tokens.size()) return false;
  const PassToken& next = tokens[i + 1];
  // XMLTABLE builds its columns' values from text, as a cast would.
  if (token.kind == TokenKind::identifier && next.kind == TokenKind::lparen)
    return token.lowered == u"cast" || token.lowered == u"treat" || token.lowered == u"xmltable" ||
           token.lowered == u"json_table";
  if (next.kind != TokenKind::string) return false;
  return token.kind == TokenKind::quotedIdentifier || (token.kind == TokenKind::identifier && !wordBeforeString(token.lowered));
}

// Words of the server's own call syntax (EXTRACT(… FROM …), an aggregate's ORDER BY, CAST(… AS …),
// VARIADIC): with one between a call's parentheses its commas do not count its arguments.
bool isCallSyntaxWord(std::u16string_view lowered) {
  static const std::u16string_view words[] = {
      u"order",   u"within", u"filter", u"distinct", u"all",      u"variadic", u"from",      u"for",  u"in",
      u"as",      u"placing", u"similar", u"escape", u"both",     u"leading",  u"trailing",  u"passing",
      u"columns", u"returning", u"using", u"value",  u"key",      u"format",   u"on",        u"empty", u"error"};
  return std::find(std::begin(words), std::end(words), lowered) != std::end(words);
}

// How many arguments the call whose "(" is at `open` passes: its commas outside nested
// parentheses and brackets, plus one; -1 where that says nothing for sure (the server's own
// call syntax, a star, a call left open).
int argumentCount(const std::vector<PassToken>& tokens, std::size_t open) {
  int depth = 0;
  int commas = 0;
  bool any = false;
  for (std::size_t i = open + 1; i < tokens.size(); ++i) {
    const PassToken& token = tokens[i];
    if (depth == 0 && token.kind == TokenKind::rparen) return any ? commas + 1 : 0;
    any = true;
    if (token.kind == TokenKind::lparen || (token.kind == TokenKind::op && token.text == u"[")) {
      ++depth;
    } else if (token.kind == TokenKind::rparen || (token.kind == TokenKind::op && token.text == u"]")) {
      if (--depth < 0) return -1;
    } else if (depth == 0) {
      if (token.kind == TokenKind::comma) ++commas;
      else if (token.kind == TokenKind::star) return -1;
      else if (token.kind == TokenKind::identifier && isCallSyntaxWord(token.lowered)) return -1;
    }
  }
  return -1;
}

// The names of a statement's tokens, each spelling converted once: a long statement spells the
// same few names over and over.
class NameSpellings {
 public:
  // The name a token stands for in the catalog (an unquoted name folded, a parameter
  // lower-cased), by its index among the distinct names; none for a token that names nothing.
  std::optional<int> of(const PassToken& token) {
    std::unordered_map<std::u16string_view, int>* byText = nullptr;
    std::u16string_view key = token.text;
    if (token.kind == TokenKind::identifier) byText = &m_unquoted, key = token.lowered;
    else if (token.kind == TokenKind::quotedIdentifier) byText = &m_quoted;
    else if (token.kind == TokenKind::parameter) byText = &m_parameters;
    else return std::nullopt;
    const auto [at, added] = byText->try_emplace(key, int(m_names.size()));
    if (added) {
      const QString name = WendriftKit::fromSQLString(key);
      m_names.append(token.kind == TokenKind::parameter ? name.toLower() : name);
    }
    return at->second;
  }
  const QString& name(int index) const { return m_names[index]; }
  const QStringList& names() const { return m_names; }

 private:
  std::unordered_map<std::u16string_view, int> m_unquoted, m_quoted, m_parameters;
  QStringList m_names;
};

// The runs of touching operator characters, the pieces of each spelling gathered once.
class OperatorRuns {
 public:
  void add(const PassToken& token) {
    if (!m_run.empty() && std::size_t(token.range.start) != m_runEnd) flush();
    m_run += token.text;
    m_runEnd = std::size_t(token.range.end);
  }
  void flush() {
    if (!m_run.empty() && m_seen.insert(m_run).second) operatorPieces(m_run, m_operators);
    m_run.clear();
  }
  const QSet<QString>& operators() const { return m_operators; }

 private:
  std::u16string m_run;
  std::size_t m_runEnd = 0;
  std::unordered_set<std::u16string> m_seen;
  QSet<QString> m_operators;
};

bool isOperatorToken(const PassToken& token) {
  return (token.kind == TokenKind::op || token.kind == TokenKind::star) &&
         std::all_of(token.text.cbegin(), token.text.cend(), [](char16_t c) { return isOperatorUnit(c); });
}

QStringList sortedDistinct(QStringList list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

ReadOnlyQueryGuard::NamedObjects namedIn(const std::vector<PassToken>& tokens) {
  NameSpellings spellings;
  OperatorRuns runs;
  std::set<int> called;
  std::set<std::pair<int, int>> shapes;
  bool casts = false;
  bool literals = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const PassToken& token = tokens[i];
    casts = casts || castsAt(tokens, i);
    literals = literals || token.kind == TokenKind::string;
    if (isOperatorToken(token)) {
      runs.add(token);
      continue;
    }
    runs.flush();
    const std::optional<int> name = spellings.of(token);
    if (!name) continue;
    const bool call = i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::lparen;
    if (call) called.insert(*name);
    // A name after a dot may call a function of the row before it (o.f is f(o)).
    const int arity = call ? argumentCount(tokens, i + 1) : i > 0 && tokens[i - 1].kind == TokenKind::dot ? 1 : -2;
    if (arity > -2) shapes.insert({*name, arity});
  }
  runs.flush();
  QStringList calls;
  for (const int name : called) calls.append(spellings.name(name));
  // Two spellings may stand for one name (abc and "abc"), so the shapes are sorted by the names.
  QList<std::pair<QString, int>> sortedShapes;
  for (const auto& [name, arity] : shapes) sortedShapes.append({spellings.name(name), arity});
  std::sort(sortedShapes.begin(), sortedShapes.end());
  sortedShapes.erase(std::unique(sortedShapes.begin(), sortedShapes.end()), sortedShapes.end());
  QStringList operators = runs.operators().values();
  std::sort(operators.begin(), operators.end());
  ReadOnlyQueryGuard::NamedObjects out{sortedDistinct(spellings.names()), sortedDistinct(calls), operators, casts,
                                       literals, {}, {}};
  for (const auto& [name, arity] : std::as_const(sortedShapes)) {
    out.shapedCalls.append(name);
    out.arities.append(arity);
  }
  return out;
}

// Whether a name token among EXPLAIN's options spells ANALYZE, written plain, quoted or with
// U& escapes: the server reads every such spelling as the option.
bool explainAnalyzes(const std::vector<PassToken>& tokens) {
  return std::any_of(tokens.cbegin(), tokens.cend(), [](const PassToken& token) {
    if (!isName(token)) return false;
    const QString name = foldedName(token);
    return name == u"analyze" || name == u"analyse";
  });
}

// The statement behind EXPLAIN and its options, as the server would plan it.
QString explainedStatement(const QString& statement, const std::vector<PassToken>& tokens) {
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i].kind == TokenKind::lparen) ++i;
  ++i;  // EXPLAIN
  if (i < tokens.size() && tokens[i].kind == TokenKind::lparen) {
    int depth = 0;
    for (; i < tokens.size(); ++i) {
      if (tokens[i].kind == TokenKind::lparen) ++depth;
      if (tokens[i].kind == TokenKind::rparen && --depth == 0) {
        ++i;
        break;
      }
    }
  } else {
    while (i < tokens.size() && (isWord(tokens[i], u"analyze") || isWord(tokens[i], u"analyse") ||
                                 isWord(tokens[i], u"verbose")))
      ++i;
  }
  return i < tokens.size() ? statement.mid(tokens[i].range.start) : QString();
}

// A step's refusal: what the assistant is told, or nothing when the step lets the statement on.
using Refusal = std::optional<QString>;

ReadOnlyQueryGuard::TextCheck deniedText(const QString& message) {
  return {ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{message}}, {}, {}, {}, {}};
}

// What the table rules of a connection say, as the passes over a statement's names read them.
struct TableRules {
  const QStringList& knownTables;
  ToolPermission tableDefault;
  const QMap<QString, TableAccessRule>& rules;

  // The level of relations outside the known tables: asked, unless the default denies.
  ToolPermission outside() const {
    return tableDefault == ToolPermission::deny ? ToolPermission::deny : ToolPermission::ask;
  }
};

// Puts `name` among the asks at `level`, or refuses it there; `defaultDenied` when its level is
// the default's refusal rather than a rule's.
Refusal weigh(const QString& name, ToolPermission level, bool defaultDenied, QSet<QString>& ask) {
  if (level == ToolPermission::ask) ask.insert(name);
  if (level == ToolPermission::deny) return ReadOnlyQueryGuard::deniedTableText(name, defaultDenied);
  return std::nullopt;
}

// A script of several statements, or none.
Refusal scriptRefusal(const std::vector<std::u16string>& statements) {
  if (statements.size() > 1)
    return QStringLiteral("run_query runs one statement at a time — send a single read-only query.");
  if (statements.empty() || statements.front().empty()) return QStringLiteral("No SQL statement to run.");
  return std::nullopt;
}

// A statement that is not a read by its first keyword, or EXPLAIN ANALYZE, which runs it.
Refusal keywordRefusal(const QString& keyword, const std::vector<PassToken>& tokens) {
  if (!ReadOnlyQueryGuard::allowedKeywords().contains(keyword))
    return QStringLiteral("run_query is read-only — ") + keyword +
           QStringLiteral(" statements aren't allowed. Use a SELECT.");
  if (keyword == u"EXPLAIN" && explainAnalyzes(tokens))
    return QStringLiteral("run_query can't run EXPLAIN ANALYZE — it executes the statement.");
  return std::nullopt;
}

// The refusal of the statement behind EXPLAIN, judged as if it came alone, or of one EXPLAIN can't
// plan (SHOW, another EXPLAIN).
std::optional<ReadOnlyQueryGuard::TextCheck> explainedRefusal(const QString& explained, const TableRules& tables,
                                                              ReadOnlyQueryGuard::Relations relations) {
  if (explained.trimmed().isEmpty()) return deniedText(QStringLiteral("No SQL statement to run."));
  ReadOnlyQueryGuard::TextCheck inner =
      ReadOnlyQueryGuard::checkText(explained, tables.knownTables, tables.tableDefault, tables.rules, relations);
  if (!inner.verdict.isAllowed()) return inner;
  if (inner.keyword == u"SHOW" || inner.keyword == u"EXPLAIN")
    return deniedText(QStringLiteral("run_query is read-only — EXPLAIN explains only a SELECT, WITH, TABLE or VALUES "
                                     "statement."));
  return std::nullopt;
}

// A read that writes or locks all the same: FOR UPDATE / SHARE, a WITH that modifies, SELECT INTO.
Refusal writeRefusal(const QString& keyword, const std::vector<PassToken>& tokens) {
  if (hasLockingClause(tokens)) return QStringLiteral("run_query can't run locking selects (FOR UPDATE / FOR SHARE).");
  if (keyword == u"WITH")
    for (const char16_t* word : {u"insert", u"update", u"delete", u"merge"})
      if (anyWord(tokens, word))
        return QStringLiteral("run_query is read-only — this WITH statement modifies data (") +
               QString::fromUtf16(word).toUpper() + QStringLiteral(").");
  if ((keyword == u"SELECT" || keyword == u"WITH") && anyWord(tokens, u"into"))
    return QStringLiteral("run_query is read-only — SELECT … INTO creates a table. Use a plain SELECT.");
  return std::nullopt;
}

// A call of a function refused by name, or of one that shows definitions while a table is denied.
Refusal callsRefusal(const std::vector<PassToken>& tokens, const TableRules& tables) {
  const bool someTableDenied = ReadOnlyQueryGuard::anyTableDenied(tables.tableDefault, tables.rules);
  for (const QString& name : calledIn(tokens))
    if (Refusal refusal = ReadOnlyQueryGuard::refusedCall(name.toLower(), someTableDenied)) return refusal;
  return std::nullopt;
}

// The first pass: the known tables the statement names, each at its own level.
Refusal knownTablesRefusal(const QSet<QString>& knownTables, const TableRules& tables, QSet<QString>& ask) {
  QStringList known = knownTables.values();
  std::sort(known.begin(), known.end());
  for (const QString& name : std::as_const(known))
    if (Refusal refusal = weigh(name, ReadOnlyQueryGuard::levelOf(name, tables.tableDefault, tables.rules), false, ask))
      return refusal;
  return std::nullopt;
}

// The system views that show what the table rules hide are asked by their own names, for what
// they show, wherever the statement names them: their plans may read no table at all.
Refusal revealingViewsRefusal(const QStringList& names, const QSet<QString>& knownTables, const TableRules& tables,
                              QSet<QString>& ask) {
  for (const QString& name : names) {
    if (!QueryApprovalNames::revealed(name) || knownTables.contains(name)) continue;
    const ToolPermission level = ReadOnlyQueryGuard::levelOf(name, tables.outside(), tables.rules);
    if (Refusal refusal = weigh(name, level, tables.tableDefault == ToolPermission::deny, ask)) return refusal;
  }
  return std::nullopt;
}

// The second pass: the relations the toolkit reads, of which only the known tables the first pass
// found are passed over; a relation that spells a known table the first pass missed takes that
// table's level (and joins `knownTables`), any other the level of relations outside the schema.
Refusal textRelationsRefusal(const QString& statement, const TableRules& tables, QSet<QString>& knownTables,
                             QSet<QString>& ask) {
  QStringList relations;
  for (const std::u16string& relation : WendriftSQL::SQLRelations::referencedTables(WendriftKit::sqlView(statement)))
    relations.append(WendriftKit::fromSQLString(relation));
  std::sort(relations.begin(), relations.end());
  const std::shared_ptr<const KnownTableIndex> index = knownTableIndex(tables.knownTables);
  for (const QString& relation : std::as_const(relations)) {
    const auto spelled = index->bySpelling.constFind(relation.toLower());
    if (spelled == index->bySpelling.cend()) {
      const ToolPermission level = ReadOnlyQueryGuard::levelOf(relation, tables.outside(), tables.rules);
      if (Refusal refusal = weigh(relation, level, tables.tableDefault == ToolPermission::deny, ask)) return refusal;
      continue;
    }
    if (std::any_of(spelled->cbegin(), spelled->cend(), [&](const QString& name) { return knownTables.contains(name); }))
      continue;
    for (const QString& name : *spelled) {
      knownTables.insert(name);
      if (Refusal refusal = weigh(name, ReadOnlyQueryGuard::levelOf(name, tables.tableDefault, tables.rules), false, ask))
        return refusal;
    }
  }
  return std::nullopt;
}

// The passes over the tables the statement reads, in turn, as far as the rules ask for them.
Refusal tablesRefusal(const QString& statement, const TableRules& tables, ReadOnlyQueryGuard::Relations relations,
                      ReadOnlyQueryGuard::TextCheck& out, QSet<QString>& ask) {
  if (Refusal refusal = knownTablesRefusal(out.knownTables, tables, ask)) return refusal;
  if (!ReadOnlyQueryGuard::restricts(tables.tableDefault, tables.rules)) return std::nullopt;
  if (Refusal refusal = revealingViewsRefusal(out.named.names, out.knownTables, tables, ask)) return refusal;
  if (relations == ReadOnlyQueryGuard::Relations::fromPlan) return std::nullopt;
  return textRelationsRefusal(statement, tables, out.knownTables, ask);
}

}  // namespace

const QStringList& ReadOnlyQueryGuard::allowedKeywords() {
  static const QStringList keywords{"SELECT", "WITH", "EXPLAIN", "SHOW", "TABLE", "VALUES"};
  return keywords;
}

bool ReadOnlyQueryGuard::restricts(ToolPermission tableDefault, const QMap<QString, TableAccessRule>& tableRules) {
  return tableDefault != ToolPermission::automatic ||
         std::any_of(tableRules.cbegin(), tableRules.cend(), [](const TableAccessRule& rule) {
           return rule.level == ToolPermission::ask || rule.level == ToolPermission::deny;
         });
}

bool ReadOnlyQueryGuard::isForeignName(const QString& name) { return name.startsWith(QStringLiteral("foreign table ")); }

bool ReadOnlyQueryGuard::isCodeName(const QString& name) {
  if (isForeignName(name)) return true;
  // A table's name may end in ")" too, as "orders (old)" does; a signature has no space before
  // its "(" and a schema before its name.
  const qsizetype open = name.indexOf(u'(');
  return open > 0 && name.endsWith(u')') && !name.contains(QStringLiteral(" (")) && name.left(open).contains(u'.');
}

ToolPermission ReadOnlyQueryGuard::levelOf(const QString& name, ToolPermission fallback,
                                           const QMap<QString, TableAccessRule>& rules) {
  const auto rule = rules.constFind(name);
  return rule != rules.cend() && rule->level ? *rule->level : fallback;
}

QString ReadOnlyQueryGuard::deniedTableText(const QString& name, bool defaultDenied) {
  return QStringLiteral("Access to table \"") + name +
         (defaultDenied ? QStringLiteral("\" is turned off for this connection (default access is denied).")
                        : QStringLiteral("\" is turned off for this connection."));
}

QString ReadOnlyQueryGuard::firstKeyword(const QString& statement) { return keywordOf(significantTokens(statement).list); }

QSet<QString> ReadOnlyQueryGuard::knownAmong(const QSet<QString>& names, const QStringList& knownTables) {
  QSet<QString> out;
  if (names.isEmpty()) return out;
  const std::shared_ptr<const KnownTableIndex> index = knownTableIndex(knownTables);
  for (const QString& name : names)
    if (index->exact.contains(name)) out.insert(name);
  return out;
}

QSet<QString> ReadOnlyQueryGuard::referencedKnownTables(const QString& statement, const QStringList& knownTables) {
  return knownNamed(significantTokens(statement).list, knownTables);
}

ReadOnlyQueryGuard::NamedObjects ReadOnlyQueryGuard::namedObjects(const QString& statement) {
  return namedIn(significantTokens(statement).list);
}

QStringList ReadOnlyQueryGuard::calledNames(const QString& statement) {
  return calledIn(significantTokens(statement).list);
}

ReadOnlyQueryVerdict ReadOnlyQueryGuard::check(const QString& sql, const QStringList& knownTables,
                                               ToolPermission tableDefault,
                                               const QMap<QString, TableAccessRule>& tableRules) {
  return checkText(sql, knownTables, tableDefault, tableRules).verdict;
}

ReadOnlyQueryGuard::TextCheck ReadOnlyQueryGuard::checkText(const QString& sql, const QStringList& knownTables,
                                                            ToolPermission tableDefault,
                                                            const QMap<QString, TableAccessRule>& tableRules,
                                                            Relations relationSource) {
  const std::vector<std::u16string> statements = WendriftSQL::SQLStatements::split(WendriftKit::sqlView(sql));
  if (Refusal refusal = scriptRefusal(statements)) return deniedText(*refusal);
  const QString statement = WendriftKit::fromSQLString(statements.front());
  const Tokens read = significantTokens(statement);
  const std::vector<PassToken>& tokens = read.list;
  const QString keyword = keywordOf(tokens);
  const TableRules tables{knownTables, tableDefault, tableRules};
  if (Refusal refusal = keywordRefusal(keyword, tokens)) return deniedText(*refusal);
  const QString explained = keyword == u"EXPLAIN" ? explainedStatement(statement, tokens) : QString();
  if (keyword == u"EXPLAIN")
    if (std::optional<TextCheck> refusal = explainedRefusal(explained, tables, relationSource)) return *refusal;
  if (Refusal refusal = writeRefusal(keyword, tokens)) return deniedText(*refusal);
  if (Refusal refusal = callsRefusal(tokens, tables)) return deniedText(*refusal);
  TextCheck out{ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{}},
                keyword == u"SHOW" ? QString() : keyword == u"EXPLAIN" ? explained : statement,
                knownNamed(tokens, knownTables), namedIn(tokens), keyword};
  QSet<QString> ask;
  if (Refusal refusal = tablesRefusal(statement, tables, relationSource, out, ask)) return deniedText(*refusal);
  out.verdict = ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};
  return out;
}

bool ReadOnlyQueryGuard::anyTableDenied(ToolPermission tableDefault, const QMap<QString, TableAccessRule>& tableRules) {
  return tableDefault == ToolPermission::deny ||
         std::any_of(tableRules.keyValueBegin(), tableRules.keyValueEnd(), [](const auto& rule) {
           return rule.second.level == ToolPermission::deny && !isCodeName(rule.first);
         });
}

std::optional<QString> ReadOnlyQueryGuard::refusedCall(const QString& name, bool someTableDenied) {
  if (const auto reason = QueryFunctionRules::refusalReason(name)) return QueryFunctionRules::refusalText(name, *reason);
  if (someTableDenied && QueryFunctionRules::showsDefinitions(name))
    return QueryFunctionRules::refusalText(name, QString::fromUtf8(QueryFunctionRules::kDefinitionsReason));
  return std::nullopt;
}

}  // namespace Wendrift
