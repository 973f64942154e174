#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(CmarkGfm, RendersATableWithTheGFMExtensions) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    ASSERT_NE(extension, nullptr) << name;
    cmark_parser_attach_syntax_extension(parser, extension);
  }
  const std::string markdown = "| a | b |\n|---|:-:|\n| 1 | ~~2~~ |\n\n- [x] done\n";
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  const std::string out = html;
  EXPECT_NE(out.find("<table>"), std::string::npos) << out;
  EXPECT_NE(out.find("<th align=\"center\">b</th>"), std::string::npos) << out;
  EXPECT_NE(out.find("<del>2</del>"), std::string::npos) << out;
  EXPECT_NE(out.find("checked=\"\""), std::string::npos) << out;
  free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
}

}  // namespace
