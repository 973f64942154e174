#pragma once

#include <string>
#include <string_view>

namespace WendriftSQL {

// Blanking of literals and comments, so that text searches over SQL cannot be triggered or
// hidden by what stands inside them. Pure and thread-safe.
namespace SQLMasking {

// The text with every code unit of every string and comment token (quotes, E prefix, dollar
// delimiters, comment markers and line breaks included) replaced by a space. Same length in
// UTF-16 units, so every offset stays valid; quoted identifiers and parameters are untouched.
// A string still open at the end of the text keeps its opening quote (the first dollar sign of a
// dollar quote): it runs over what would otherwise be statements, and the masked text still
// splits into as many statements as the text.
std::u16string mask(std::u16string_view text);

} // namespace SQLMasking

} // namespace WendriftSQL
