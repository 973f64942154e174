#pragma once
// Name helpers shared by the relation extraction, the statement analyzer and completion.
// Internal to the package; pure functions, any thread.
#include <WendriftSQL/SQLToken.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace WendriftSQL::detail {

// A name written U&"…" [UESCAPE 'c'] that begins at token `at`: the tokens U (or u), "&" and
// the quoted identifier, each touching the one before, then optionally UESCAPE and a string
// of one character (comments between are passed over). `name` is the decoded name: \XXXX and
// \+XXXXXX (with the escape character in place of the backslash) stand for the code point,
// a doubled escape character for itself; where an escape is malformed, which the server refuses,
// the name is left as written. `next` is the index behind the form's last token.
struct UnicodeName {
  std::u16string name;
  std::size_t next = 0;
};
std::optional<UnicodeName> unicodeNameAt(std::span<const SQLToken> tokens, std::size_t at);
class CompactTokens;
std::optional<UnicodeName> unicodeNameAt(const CompactTokens& tokens, std::size_t at);

// The table name of a possibly qualified name as PostgreSQL resolves it: the last dot-separated
// part (dots inside double quotes do not separate), unquoted names with their ASCII letters
// folded to lower case (as the server folds them), quoted names unquoted with their case kept.
// Empty when nothing is left.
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
