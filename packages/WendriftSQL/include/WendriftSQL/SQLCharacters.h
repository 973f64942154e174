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

// The units as the server's lexer reads them, which is what the tokenizer and the statement
// scanners follow: it knows ASCII only and takes every byte of 0x80 or above into names and
// dollar-quote tags, so every UTF-16 unit of 0x80 or above (a surrogate half too) is a name unit
// here, whatever its Unicode class. A no-break space or an ideographic space inside a word is
// part of the word, and a digit of another script is a name unit, not a number.
// The server's blanks: space, tab, line feed, form feed, carriage return. Not a vertical tab,
// which its lexer reads as a character of its own.
inline bool isSQLSpace(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\f' || unit == u'\r'; }
inline bool isASCIIDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
inline bool isASCIILetter(char16_t unit) { return (unit | 0x20) >= u'a' && (unit | 0x20) <= u'z'; }
// What may begin a name or a dollar-quote tag: an ASCII letter, an underscore, any unit ≥ 0x80.
inline bool isNameStart(char16_t unit) { return unit >= 0x80 || unit == u'_' || isASCIILetter(unit); }
// What continues a dollar-quote tag: a name start or an ASCII digit.
inline bool isTagUnit(char16_t unit) { return isNameStart(unit) || isASCIIDigit(unit); }
// What continues a name: a tag unit or a dollar sign.
inline bool isNameUnit(char16_t unit) { return isTagUnit(unit) || unit == u'$'; }

// ASCII letters lower-cased and every other unit kept: how the server folds an unquoted name
// (ÄBC is Äbc to it).
std::u16string asciiLowered(std::u16string_view text);

// Full Unicode lower-casing of the whole string in the root locale (ASCII takes a fast path).
// Lone surrogates are kept as they are.
std::u16string lowered(std::u16string_view text);

} // namespace SQLCharacters

} // namespace WendriftSQL
