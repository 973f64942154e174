#include "WendriftSQL/SQLRelations.h"

#include <WendriftSQL/SQLStatementScanner.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "SQLNames.h"
#include "TreeSitterSupport.h"

namespace WendriftSQL::SQLRelations {

namespace {

using detail::nodeIs;

struct Collected {
  std::set<std::u16string> referenced;
  std::set<std::u16string> cteNames;
  std::set<std::u16string> selfReferencingCTEs;
};

void addName(std::set<std::u16string>& into, TSNode node, detail::NodeNames& names) {
  std::u16string name = names.tableName(node).name;
  if (!name.empty()) into.insert(std::move(name));
}

void collect(TSNode root, std::u16string_view text, Collected& into) {
  detail::NodeNames names(text);
  // Names of the CTE nodes the walk is inside, so that one pass finds the self-referencing ones.
  std::unordered_map<std::u16string, int> openCTEs;
  std::vector<std::u16string> openNames;
  std::vector<TSNode> openNodes;
  detail::walkTree(
      root,
      [&](TSNode node) {
        if (nodeIs(node, "object_reference") && !openCTEs.empty()) {
          const std::u16string name = names.tableName(node).name;
          if (auto it = openCTEs.find(name); it != openCTEs.end() && it->second > 0) {
            into.selfReferencingCTEs.insert(name);
          }
        }
        if (nodeIs(node, "relation")) {
          detail::forEachChild(node, [&](TSNode child) {
            if (!nodeIs(child, "object_reference")) return true;
            addName(into.referenced, child, names);
            return false;
          });
        } else if (nodeIs(node, "insert") || nodeIs(node, "from")) {
          detail::forEachChild(node, [&](TSNode child) {
            if (nodeIs(child, "object_reference")) addName(into.referenced, child, names);
            return true;
          });
        } else if (nodeIs(node, "statement")) {
          bool truncates = false;
          detail::forEachChild(node, [&](TSNode child) {
            truncates = nodeIs(child, "keyword_truncate");
            return !truncates;
          });
          if (truncates) {
            detail::forEachChild(node, [&](TSNode child) {
              if (nodeIs(child, "object_reference")) addName(into.referenced, child, names);
              return true;
            });
          }
        } else if (nodeIs(node, "cte")) {
          std::u16string name;
          detail::forEachChild(node, [&](TSNode child) {
            if (!nodeIs(child, "identifier")) return true;
            name = names.tableName(child).name;
            return false;
          });
          if (!name.empty()) into.cteNames.insert(name);
          ++openCTEs[name];
          openNames.push_back(std::move(name));
          openNodes.push_back(node);
        }
      },
      [&](TSNode node) {
        if (!openNodes.empty() && ts_node_eq(openNodes.back(), node)) {
          openNodes.pop_back();
          --openCTEs[openNames.back()];
          openNames.pop_back();
        }
      });
}

// The name at `index` (an identifier that is no stop word, or a quoted identifier), if any.
std::optional<std::u16string> nameAt(const std::vector<SQLToken>& tokens, size_t index) {
  if (index >= tokens.size()) return std::nullopt;
  const SQLToken& token = tokens[index];
  if (token.kind == SQLToken::Kind::identifier && !stopWords().contains(token.lowered)) return token.lowered;
  if (token.kind == SQLToken::Kind::quotedIdentifier) return token.text;
  return std::nullopt;
}

}  // namespace

std::u16string tableName(std::u16string_view name) { return detail::normalizedTableName(name); }

const SQLWordSet& stopWords() {
  static const SQLWordSet words{u"from",  u"join",  u"update",  u"into",    u"truncate", u"left",
                                u"right", u"inner", u"outer",   u"full",    u"cross",    u"group",
                                u"order", u"natural", u"lateral", u"where", u"on",       u"having",
                                u"select", u"set",  u"using",   u"as",      u"and",      u"or"};
  return words;
}

std::set<std::u16string> referencedTables(std::u16string_view text) {
  detail::ParserHandle parser = detail::makeSQLParser();
  detail::TreeHandle tree = detail::parseUTF16(parser.get(), text);
  if (!tree) return fallbackTables(text);
  const TSNode root = ts_tree_root_node(tree.get());
  if (ts_node_is_null(root)) return fallbackTables(text);
  Collected collected;
  collect(root, text, collected);
  for (const std::u16string& cte : collected.cteNames) {
    if (!collected.selfReferencingCTEs.contains(cte)) collected.referenced.erase(cte);
  }
  return std::move(collected.referenced);
}

std::set<std::u16string> fallbackTables(std::u16string_view text) {
  std::vector<SQLToken> tokens;
  for (SQLToken& token : SQLStatementScanner::tokenize(text)) {
    if (token.kind != SQLToken::Kind::comment) tokens.push_back(std::move(token));
  }
  auto isNamePart = [&](size_t index) {
    return index < tokens.size() && (tokens[index].kind == SQLToken::Kind::identifier ||
                                     tokens[index].kind == SQLToken::Kind::quotedIdentifier);
  };
  auto partName = [&](size_t index) {
    return tokens[index].kind == SQLToken::Kind::identifier ? tokens[index].lowered : tokens[index].text;
  };
  std::set<std::u16string> result;
  size_t i = 0;
  while (i < tokens.size()) {
    const SQLToken& keyword = tokens[i];
    const bool startsList = keyword.kind == SQLToken::Kind::identifier &&
                            (keyword.lowered == u"from" || keyword.lowered == u"join" ||
                             keyword.lowered == u"update" || keyword.lowered == u"into");
    if (!startsList) {
      ++i;
      continue;
    }
    const bool isFrom = keyword.lowered == u"from";
    size_t next = i + 1;
    for (;;) {
      std::optional<std::u16string> read = nameAt(tokens, next);
      if (!read) break;  // the walk goes on from this token
      std::u16string name = std::move(*read);
      ++next;
      if (next + 1 < tokens.size() && tokens[next].kind == SQLToken::Kind::dot && isNamePart(next + 1)) {
        name = partName(next + 1);
        next += 2;
      }
      if (!name.empty()) result.insert(std::move(name));
      if (next < tokens.size() && tokens[next].kind == SQLToken::Kind::identifier && tokens[next].lowered == u"as")
        ++next;
      if (next < tokens.size() &&
          (tokens[next].kind == SQLToken::Kind::quotedIdentifier ||
           (tokens[next].kind == SQLToken::Kind::identifier && !stopWords().contains(tokens[next].lowered))))
        ++next;
      if (!(isFrom && next < tokens.size() && tokens[next].kind == SQLToken::Kind::comma)) break;
      ++next;
    }
    i = next;
  }
  return result;
}

}  // namespace WendriftSQL::SQLRelations
