#include <gtest/gtest.h>
#include <tree_sitter_sql.h>

#include <memory>
#include <string>

namespace {

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

bool containsType(TSNode node, const std::string& type) {
  if (type == ts_node_type(node)) return true;
  for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
    if (containsType(ts_node_child(node, i), type)) return true;
  }
  return false;
}

TEST(TreeSitterSQL, ParsesAFunctionWithADollarQuotedBodyFromUTF16) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_sql()));
  // The app hands tree-sitter UTF-16 text; byte offsets come back doubled.
  const std::u16string sql =
      u"CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; $body$ LANGUAGE sql;";
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string_encoding(
      parser.get(), nullptr, reinterpret_cast<const char*>(sql.data()),
      static_cast<uint32_t>(sql.size() * 2), TSInputEncodingUTF16));
  ASSERT_TRUE(tree);
  TSNode root = ts_tree_root_node(tree.get());
  EXPECT_FALSE(ts_node_has_error(root)) << ts_node_string(root);
  EXPECT_TRUE(containsType(root, "create_function")) << ts_node_string(root);
  EXPECT_TRUE(containsType(root, "dollar_quote")) << ts_node_string(root);
  EXPECT_EQ(ts_node_end_byte(root) % 2, 0u);
  EXPECT_LE(ts_node_end_byte(root), sql.size() * 2);
}

}  // namespace
