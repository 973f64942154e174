#pragma once

#include <WendriftSQL/SQLRange.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace WendriftSQL {

// One lexical token of a SQL text, as SQLStatementScanner::tokenize produces it. There is no
// keyword kind: keywords are identifiers, and each caller decides from `lowered` which words it
// treats as keywords. A plain value; two tokens are equal when all five fields are equal.
struct SQLToken {
    // Declaration order is part of the contract; kindName() gives each case's name.
    enum class Kind : std::uint8_t {
        identifier,          // an ASCII letter, '_' or a unit ≥ 0x80, then those, digits or '$'
        quotedIdentifier,    // "…": text is the name with each "" reduced to "
        string,              // '…', E'…' or $tag$…$tag$: text as written, prefix included
        number,              // begins with an ASCII digit
        comment,             // -- … or /* … */ (nested), markers included
        dot,
        comma,
        semicolon,
        lparen,
        rparen,
        star,
        parameter,           // :name outside square brackets; text is the name without ':'
        positionalParameter, // $1; text is the ASCII digits without '$'
        op,                  // a run of operator characters, or any single unclassified unit
    };

    Kind kind = Kind::op;
    // True for a string or comment that is still open where the text ends. Quoted identifiers
    // are never marked, even when their closing quote is missing. (Kept beside `kind` so that
    // the token packs into 88 bytes: large texts make hundreds of thousands of them.)
    bool unterminated = false;
    // Offsets of the token in the tokenized text, in UTF-16 code units.
    SQLRange range;
    // The slice of the input for most kinds; the cleaned name for quoted identifiers and
    // (named or positional) parameters.
    std::u16string text;
    // `text` lower-cased: for an identifier its ASCII letters only, as the server folds an
    // unquoted name (ÄBC is Äbc, and no Kelvin sign becomes a k); for every other kind under
    // full Unicode lower-casing (root locale).
    std::u16string lowered;

    friend bool operator==(const SQLToken&, const SQLToken&) = default;

    // The case's name as declared above ("identifier", "quotedIdentifier", "op", …). Other
    // services write these names into their output, so they never change.
    static std::string_view kindName(Kind kind);
};

} // namespace WendriftSQL
