#pragma once

#include <cstdint>
#include <string>

namespace WendriftSQL {

// What the tokenizer carries from the end of one line into the next: the construct still open
// there, and how many square brackets are open (inside them ":name" is not a parameter, so a
// keyword after the colon is coloured). A plain value; a line that starts in the same state is
// coloured the same way.
struct SQLLineState {
    enum class Kind : std::uint8_t {
        plain,
        blockComment,     // inside "/* …", nested `commentDepth` deep
        string,           // inside '…'
        escapeString,     // inside E'…', where a backslash takes the next unit
        quotedIdentifier, // inside "…"
        dollarString,     // inside $tag$…; `dollarTag` holds the whole delimiter ("$$", "$a$")
    };

    Kind kind = Kind::plain;
    int commentDepth = 0;
    std::u16string dollarTag;
    int bracketDepth = 0;

    friend bool operator==(const SQLLineState&, const SQLLineState&) = default;
};

} // namespace WendriftSQL
