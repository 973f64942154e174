#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace WendriftSQL {

// Comparison of SQL texts that ignores layout and comments. Pure and thread-safe.
namespace SQLCompare {

// One string per token that is not a comment: the kind's name (SQLToken::kindName), a colon
// and the token's text exactly as written.
std::vector<std::u16string> normalized(std::u16string_view text);

// True when both texts normalise to equal lists: only whitespace, line breaks and comments may
// differ (letter case counts).
bool isEquivalent(std::u16string_view lhs, std::u16string_view rhs);

} // namespace SQLCompare

} // namespace WendriftSQL
