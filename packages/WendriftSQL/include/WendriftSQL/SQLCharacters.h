#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace WendriftSQL {

// The character classes of the SQL lexical rules, each applied to one UTF-16 code unit taken
// as a character, and the lower-casing every token's `lowered` uses. A code unit in the
// surrogate range D800–DFFF belongs to no class. All functions are pure and thread-safe; the
// class table behind them is built once per process on first use.
namespace SQLCharacters {

enum Class : std::uint8_t {
    kLetter = 1 << 0,     // Unicode Alphabetic
    kNumeric = 1 << 1,    // Unicode Numeric_Type other than None
    kWhitespace = 1 << 2, // Unicode White_Space
    kOperator = 1 << 3,   // one of  = < > ! | : + - / % ^ ~ & # @  (not '*')
    kSurrogate = 1 << 4,  // D800–DFFF
};

// A table of 65,536 entries holding the Class bits of every code unit. Never null; lives for
// the whole process.
const std::uint8_t* classTable();

inline std::uint8_t classes(char16_t unit) { return classTable()[unit]; }
inline bool isLetter(char16_t unit) { return (classes(unit) & kLetter) != 0; }
inline bool isNumeric(char16_t unit) { return (classes(unit) & kNumeric) != 0; }
inline bool isWhitespace(char16_t unit) { return (classes(unit) & kWhitespace) != 0; }
inline bool isOperatorCharacter(char16_t unit) { return (classes(unit) & kOperator) != 0; }
inline bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
// A letter, a numeric character, an underscore or a dollar sign.
inline bool isIdentifierContinuation(char16_t unit)
{
    return (classes(unit) & (kLetter | kNumeric)) != 0 || unit == u'_' || unit == u'$';
}

// Full Unicode lower-casing of the whole string in the root locale (ASCII takes a fast path).
// Lone surrogates are kept as they are.
std::u16string lowered(std::u16string_view text);

} // namespace SQLCharacters

} // namespace WendriftSQL
