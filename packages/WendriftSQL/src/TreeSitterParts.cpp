#include "TreeSitterParts.h"

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLStatementScanner.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "SQLNames.h"

namespace WendriftSQL::detail {

ParserHandle makeSQLParser() {
  ParserHandle parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_sql())) return nullptr;
  return parser;
}

namespace {

bool isNameUnitForCopy(char16_t unit) {
  return unit >= 0x80 || unit == u'_' || unit == u'$' || (unit >= u'0' && unit <= u'9') ||
         ((unit | 0x20) >= u'a' && (unit | 0x20) <= u'z');
}

// Whether the text may hold a dotted name of more than three parts: three dots with nothing but
// name units, quotes and blanks between them. A cheap look, so that the tokens are made only
// for such a text.
bool mayHoldLongDottedName(std::u16string_view text) {
  int dots = 0;
  for (const char16_t unit : text) {
    if (unit == u'.') {
      if (++dots >= 3) return true;
    } else if (!isNameUnitForCopy(unit) && unit != u'"' && !SQLCharacters::isSQLSpace(unit)) {
      dots = 0;
    }
  }
  return false;
}

// The grammar knows names of at most three parts, and its error recovery over a longer dotted
// chain ("a.a.a.…", quoted or with blanks around the dots) takes time that grows with the square
// of the chain. The server resolves a relation by its last parts (and refuses more than three),
// so everything up to the end of the last part but two, dots, blanks and quotes included,
// becomes one run of underscores: a name part of its own, followed by the last two parts.
void joinLongDottedNames(std::u16string_view text, std::u16string& copy) {
  using Kind = SQLToken::Kind;
  const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
  const auto isPart = [&](std::size_t k) {
    return k < tokens.size() && (tokens[k].kind == Kind::identifier || tokens[k].kind == Kind::quotedIdentifier);
  };
  std::vector<std::size_t> parts;
  for (std::size_t k = 0; k < tokens.size();) {
    if (!isPart(k)) {
      ++k;
      continue;
    }
    parts.assign(1, k);
    while (tokens.size() > parts.back() + 2 && tokens[parts.back() + 1].kind == Kind::dot && isPart(parts.back() + 2))
      parts.push_back(parts.back() + 2);
    if (parts.size() > 3) {
      const auto from = static_cast<std::size_t>(tokens[parts.front()].range.start);
      const auto to = static_cast<std::size_t>(tokens[parts[parts.size() - 3]].range.end);
      std::fill(copy.begin() + static_cast<std::ptrdiff_t>(from), copy.begin() + static_cast<std::ptrdiff_t>(to), u'_');
    }
    k = parts.back() + 1;
  }
}

// A dollar sign continues a name to the server ("x1$y"), not to the grammar: inside the
// identifiers of the text it becomes a digit. Only the tokens tell a name's dollar sign from
// one that closes a dollar-quoted body ("$a$x$a$"), so this runs only where one follows a name
// unit.
void joinDollarNames(const std::vector<SQLToken>& tokens, std::u16string& copy) {
  for (const SQLToken& token : tokens) {
    if (token.kind != SQLToken::Kind::identifier) continue;
    for (auto k = static_cast<std::size_t>(token.range.start); k < static_cast<std::size_t>(token.range.end); ++k) {
      if (copy[k] == u'$') copy[k] = u'0';
    }
  }
}

// A dollar-quoted body that never closes is the text's last token, running to its end. The
// grammar's scanner searches the rest of the text for the closing tag at each opening tag it
// meets and then reads the tag as something else, so a text of many unclosed tags
// ("SELECT $a1$, $a2$, …") took time that grew with the square of their number. Blanks in
// its place end the grammar's text where the server's string begins.
void blankOpenDollarBody(const std::vector<SQLToken>& tokens, std::u16string& copy) {
  if (tokens.empty()) return;
  const SQLToken& last = tokens.back();
  if (last.kind != SQLToken::Kind::string || !last.unterminated || last.text.empty() || last.text.front() != u'$')
    return;
  std::fill(copy.begin() + static_cast<std::ptrdiff_t>(last.range.start), copy.end(), u' ');
}

}  // namespace

std::u16string parseCopy(std::u16string_view text) {
  std::u16string copy(text);
  bool afterName = false;
  bool dotted = false;
  bool dollarInName = false;
  bool dollar = false;
  for (char16_t& unit : copy) {
    const char16_t original = unit;
    if (original == u'\r') {
      unit = u'\n';
    } else if (original >= 0x80) {
      unit = afterName ? u'0' : u'_';
    }
    dotted = dotted || original == u'.';
    dollarInName = dollarInName || (original == u'$' && afterName);
    dollar = dollar || original == u'$';
    afterName = original != u'$' && isNameUnitForCopy(original);
  }
  if (dotted && mayHoldLongDottedName(text)) joinLongDottedNames(text, copy);
  if (dollar) {
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(text);
    if (dollarInName) joinDollarNames(tokens, copy);
    blankOpenDollarBody(tokens, copy);
  }
  return copy;
}

TreeHandle parsePrepared(TSParser* parser, std::u16string_view copy, const TSTree* oldTree) {
  static_assert(kMaxParsedUnits <= std::numeric_limits<uint32_t>::max() / 2);
  if (!parser || copy.size() > kMaxParsedUnits) return nullptr;
  return TreeHandle(ts_parser_parse_string_encoding(parser, oldTree, reinterpret_cast<const char*>(copy.data()),
                                                    static_cast<uint32_t>(copy.size() * 2), TSInputEncodingUTF16));
}

TreeHandle parseUTF16(TSParser* parser, std::u16string_view text, const TSTree* oldTree) {
  if (!parser || text.size() > kMaxParsedUnits) return nullptr;
  return parsePrepared(parser, parseCopy(text), oldTree);
}

uint32_t nodeStart(TSNode node, std::u16string_view text) {
  return std::min<uint32_t>(ts_node_start_byte(node) / 2, static_cast<uint32_t>(text.size()));
}

uint32_t nodeEnd(TSNode node, std::u16string_view text) {
  return std::max(nodeStart(node, text),
                  std::min<uint32_t>(ts_node_end_byte(node) / 2, static_cast<uint32_t>(text.size())));
}

std::u16string_view nodeText(TSNode node, std::u16string_view text) {
  const uint32_t start = nodeStart(node, text);
  return text.substr(start, nodeEnd(node, text) - start);
}

bool nodeIs(TSNode node, std::string_view type) {
  const char* name = ts_node_type(node);
  return name && type == name;
}

NodeNames::Name NodeNames::tableName(TSNode node) {
  const uint32_t end = nodeEnd(node, m_text);
  // The last part of a qualified name is its last identifier child.
  TSNode last = node;
  int parts = 0;
  forEachChild(node, [&](TSNode child) {
    if (nodeIs(child, "identifier")) {
      last = child;
      ++parts;
    }
    return true;
  });
  const bool qualified = parts > 1;
  const uint32_t lastStart = nodeStart(last, m_text);
  // U&"…" [UESCAPE 'c']: the name is what the escapes stand for, however the grammar cut it.
  if (lastStart + 1 < m_text.size() && (m_text[lastStart] | 0x20) == u'u' && m_text[lastStart + 1] == u'&') {
    const std::vector<SQLToken>& all = tokens();
    const auto it = std::lower_bound(all.begin(), all.end(), lastStart,
                                     [](const SQLToken& token, uint32_t at) { return token.range.start < at; });
    if (it != all.end() && it->range.start == lastStart) {
      const auto at = static_cast<std::size_t>(it - all.begin());
      if (std::optional<UnicodeName> unicode = unicodeNameAt(all, at)) {
        // The grammar does not know the form, so it may end the name before a dot that
        // continues it ("U&"s".U&"t""): the last part of the whole dotted name is the table.
        bool dotted = false;
        std::size_t next = unicode->next;
        while (next + 1 < all.size() && all[next].kind == SQLToken::Kind::dot) {
          if (std::optional<UnicodeName> part = unicodeNameAt(all, next + 1)) {
            unicode->name = std::move(part->name);
            next = part->next;
          } else if (all[next + 1].kind == SQLToken::Kind::identifier) {
            unicode->name = all[next + 1].lowered;
            next += 2;
          } else if (all[next + 1].kind == SQLToken::Kind::quotedIdentifier) {
            unicode->name = all[next + 1].text;
            next += 2;
          } else {
            break;
          }
          dotted = true;
        }
        const auto formEnd = static_cast<uint32_t>(all[next - 1].range.end);
        return {std::move(unicode->name), std::max(end, formEnd), qualified || dotted};
      }
    }
  }
  if (lastStart < m_text.size() && m_text[lastStart] == u'"') {
    const std::vector<SQLToken>& all = tokens();
    const auto it = std::lower_bound(all.begin(), all.end(), lastStart,
                                     [](const SQLToken& token, uint32_t at) { return token.range.start < at; });
    if (it != all.end() && it->range.start == lastStart && it->kind == SQLToken::Kind::quotedIdentifier &&
        it->range.end > end) {
      return {it->text, static_cast<uint32_t>(it->range.end), qualified};
    }
  }
  return {normalizedTableName(nodeText(node, m_text)), end, qualified};
}

const std::vector<SQLToken>& NodeNames::tokens() {
  if (!m_tokens) m_tokens = SQLStatementScanner::tokenize(m_text);
  return *m_tokens;
}

}  // namespace WendriftSQL::detail
