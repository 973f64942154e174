#pragma once
// The unit classes of the server's lexer, shared by the tokenizer and both statement scanners.
// The server knows ASCII only and takes every byte of 0x80 or above into names and dollar-quote
// tags, so every unit above 0x7F (a UTF-8 byte, or a UTF-16 unit, a surrogate half too) begins
// and continues names here. Internal to the package.
#include <array>
#include <cstdint>
#include <string_view>

namespace WendriftSQL::detail {

enum LexClass : std::uint8_t {
    kLexSpace = 1 << 0,     // space, tab, line feed, vertical tab, form feed, carriage return
    kLexDigit = 1 << 1,     // 0–9
    kLexNameStart = 1 << 2, // A–Z, a–z, '_', and every unit above 0x7F
    kLexOperator = 1 << 3,  // one of  = < > ! | : + - / % ^ ~ & # @  (not '*')
};

inline constexpr std::array<std::uint8_t, 128> kLexClasses = [] {
    std::array<std::uint8_t, 128> table{};
    for (int c = 9; c <= 13; ++c)
        table[c] = kLexSpace;
    table[' '] = kLexSpace;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = kLexDigit;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = table[c - 'a' + 'A'] = kLexNameStart;
    table['_'] = kLexNameStart;
    for (char c : std::string_view("=<>!|:+-/%^~&#@"))
        table[static_cast<unsigned char>(c)] |= kLexOperator;
    return table;
}();

inline std::uint8_t lexClass(std::uint32_t unit)
{
    return unit >= 0x80 ? std::uint8_t(kLexNameStart) : kLexClasses[unit];
}

} // namespace WendriftSQL::detail
