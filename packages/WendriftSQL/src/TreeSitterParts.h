#pragma once
// Thin RAII layer over the tree-sitter C API for the SQL grammar, shared by the relation
// extraction and the statement analyzer. Internal to the package.
#include <tree_sitter_sql.h>

#include <WendriftSQL/SQLToken.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace WendriftSQL::detail {

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using ParserHandle = std::unique_ptr<TSParser, ParserDeleter>;
using TreeHandle = std::unique_ptr<TSTree, TreeDeleter>;

// A parser whose language is the SQL grammar, or null when the language cannot be set.
ParserHandle makeSQLParser();

// The text the grammar is given in place of `text`, of the same length so that every offset
// holds: a carriage return becomes a line feed, since the grammar would run a "--" comment on
// over it where the server ends the comment; every unit of 0x80 or above becomes a name unit
// ('_' where it begins a word or a dollar-quote tag, which starts no keyword, '0' inside one),
// since the server takes every such unit into a name while the grammar reads some as blanks
// or as no token at all; a dollar sign inside a name ("x1$y") becomes '0', since the grammar
// would end the name there.
// A dotted name of more than three parts has all but its last two parts joined into one run of
// underscores, which the grammar reads in linear time. A dollar-quoted body that never closes
// becomes blanks from its opening tag on: the server reads it to the end of the text as one
// string, while the grammar's scanner would look for its closing tag again at every later tag.
// Node texts are always read from the original text, so names keep their own units.
std::u16string parseCopy(std::u16string_view text);

// The longest text the grammar is given, in UTF-16 units. Its time and memory grow with the
// tokens of the text, and over a long misread one its error recovery takes more than a second
// for every 64 Ki units; callers read a longer text from its tokens alone.
inline constexpr std::size_t kMaxParsedUnits = std::size_t(1) << 16;

// Parses a text that parseCopy() made, optionally reusing an old tree already edited to match
// it. Null when tree-sitter gives no tree, or when the text is longer than kMaxParsedUnits.
TreeHandle parsePrepared(TSParser* parser, std::u16string_view copy, const TSTree* oldTree = nullptr);

// Parses UTF-16 text as parseCopy() gives it (see parsePrepared).
TreeHandle parseUTF16(TSParser* parser, std::u16string_view text, const TSTree* oldTree = nullptr);

// UTF-16 offsets of a node: its byte offsets halved and clamped to the text, so a node can never
// address units outside the text it was parsed from.
uint32_t nodeStart(TSNode node, std::u16string_view text);
uint32_t nodeEnd(TSNode node, std::u16string_view text);
std::u16string_view nodeText(TSNode node, std::u16string_view text);

bool nodeIs(TSNode node, std::string_view type);

// Calls enter(node) for the node and every descendant, parent before children, children in
// order, and leave(node) once all of a node's descendants have been entered. Iterative, so
// deeply nested statements cannot exhaust the stack.
template <typename Enter, typename Leave>
void walkTree(TSNode root, Enter&& enter, Leave&& leave) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    enter(ts_tree_cursor_current_node(&cursor));
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    for (;;) {
      leave(ts_tree_cursor_current_node(&cursor));
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
    }
  }
}

template <typename Enter>
void walkTree(TSNode root, Enter&& enter) {
  walkTree(root, std::forward<Enter>(enter), [](TSNode) {});
}

// Calls visit(child) for each direct child in order; visit returns false to stop early.
template <typename Visit>
void forEachChild(TSNode node, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      if (!visit(ts_tree_cursor_current_node(&cursor))) break;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// Table and CTE names read from name nodes. The grammar ends a quoted identifier at its first
// inner quote ("a""b" becomes the name "a" and the alias "b"), so where the tokenizer's quoted
// identifier starts a name node and runs past it, the token's name is the name. The text is
// tokenized on the first quoted name only.
class NodeNames {
 public:
  explicit NodeNames(std::u16string_view text) : m_text(text) {}

  struct Name {
    std::u16string name;
    // Where the name really ends (UTF-16 offset); nodes that start before it belong to it.
    uint32_t end = 0;
    // The name has a schema (or database) part in front of the table part.
    bool qualified = false;
  };
  // The normalised table name of an object_reference or identifier node, empty when none.
  Name tableName(TSNode node);

  // The tokens of the whole text, made on first use.
  const std::vector<SQLToken>& tokens();

 private:
  std::u16string_view m_text;
  std::optional<std::vector<SQLToken>> m_tokens;
};

}  // namespace WendriftSQL::detail
