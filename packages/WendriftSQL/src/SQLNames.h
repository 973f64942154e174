#pragma once
// Name helpers shared by the relation extraction, the statement analyzer and completion.
// Internal to the package; pure functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace WendriftSQL::detail {

// The table name of a possibly qualified name as PostgreSQL resolves it: the last dot-separated
// part (dots inside double quotes do not separate), unquoted names folded to lower case, quoted
// names unquoted with their case kept. Empty when nothing is left.
std::u16string normalizedTableName(std::u16string_view name);

// A name with one pair of surrounding double quotes removed (when it has both and is longer
// than one unit), lower-cased: the form aliases and qualifiers are compared in.
std::u16string normalizedAlias(std::u16string_view name);

}  // namespace WendriftSQL::detail

namespace WendriftSQL::detail {

// The number of characters (extended grapheme clusters) of a text.
std::size_t characterCount(std::u16string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b` in code point order.
int compareCodePoints(std::u16string_view a, std::u16string_view b);

// How a name matches a typed word that is already lower-cased: the lower-cased name begins
// with the word, contains it elsewhere, or not at all. An empty word is a prefix of anything.
enum class WordMatch { none, prefix, contains };
WordMatch matchWord(std::u16string_view name, std::u16string_view loweredWord);

// A name lower-cased once, to be compared with many names that are lower-cased as they come.
class LoweredName {
 public:
  explicit LoweredName(std::u16string_view name);
  // True when `other`, lower-cased, equals this name.
  bool matches(std::u16string_view other) const;

 private:
  std::u16string m_lowered;
  bool m_ascii = true;
};

}  // namespace WendriftSQL::detail
