#pragma once
// Texts that once crashed the parser or made a toolkit call grow with the square of their size,
// made at run time (none is stored): each is a head, a unit repeated, and a tail. Shared by the
// toolkit's tests (the sizes that broke it) and bench/sql (the same shapes grown to a size).
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace WendriftSQL {

struct LargeSQLShape {
  const char* name;
  std::u16string text;
  // What SQLRelations::referencedTables answers for it.
  std::set<std::u16string> tables;
};

inline std::u16string largeShapeNumber(std::size_t value) {
  std::u16string out;
  for (const char c : std::to_string(value)) out.push_back(static_cast<char16_t>(c));
  return out;
}

// With `units` 0 each unit is repeated as often as it broke the toolkit; otherwise as often as
// it takes for the text to reach `units` UTF-16 units.
inline std::vector<LargeSQLShape> largeSQLShapes(std::size_t units = 0) {
  struct Recipe {
    const char* name;
    std::u16string head;
    std::function<std::u16string(std::size_t)> unit;
    std::size_t count;
    std::u16string tail;
    std::set<std::u16string> tables;
  };
  const auto same = [](std::u16string text) { return [text](std::size_t) { return text; }; };
  const std::vector<Recipe> recipes = {
      {"a statement behind 65,534 comment lines", u"", same(u"-- c\n"), 65534, u"SELECT * FROM t", {u"t"}},
      {"SELECT 1 and 70,000 block comments", u"SELECT 1", same(u" /* c */"), 70000, u"", {}},
      {"262,144 open parentheses", u"SELECT ", same(u"("), 262144, u"", {}},
      {"a U& name whose escape string is 70,000 comment lines away", u"SELECT * FROM U&\"t!0031\"",
       same(u"\n-- c"), 70000, u"\nUESCAPE '!'", {u"t1"}},
      {"20,000 dollar tags that never close", u"SELECT * FROM t WHERE x = ",
       [](std::size_t i) { return u"$t" + largeShapeNumber(i) + u"$, "; }, 20000, u"", {u"t"}},
      {"70,000 FROM lists that never end", u"", same(u"FROM a "), 70000, u"", {u"a"}},
      {"70,000 items in one select list", u"SELECT ", same(u"1,"), 70000, u"1 FROM t", {u"t"}},
  };
  std::vector<LargeSQLShape> shapes;
  for (const Recipe& recipe : recipes) {
    std::u16string text = recipe.head;
    for (std::size_t i = 0; units == 0 ? i < recipe.count : text.size() + recipe.tail.size() < units; ++i)
      text += recipe.unit(i);
    text += recipe.tail;
    shapes.push_back({recipe.name, std::move(text), recipe.tables});
  }
  return shapes;
}

}  // namespace WendriftSQL
