#pragma once

#include <WendriftSQL/SQLWordSet.h>

#include <cstddef>
#include <string_view>

namespace WendriftSQL {

// Whether the completion list should open by itself after an edit. Pure and thread-safe.
namespace SQLAutoTrigger {

// The words after which (and a blank) the list opens: where, and, or, on, having.
const SQLWordSet& keywords();

// True when the character just before `cursor` (the UTF-16 offset behind the last typed
// character) is a letter, a numeric character, '_', '.', a colon that does not complete a
// "::" cast, or whitespace behind one of keywords(). False at cursor 0, past the end, on half
// of a surrogate pair and after any other character.
bool shouldTrigger(std::u16string_view text, std::ptrdiff_t cursor);

} // namespace SQLAutoTrigger

} // namespace WendriftSQL
