#pragma once
// The unit classes of the server's lexer, shared by the tokenizer and both statement scanners.
// The server knows ASCII only and takes every byte of 0x80 or above into names and dollar-quote
// tags, so every unit above 0x7F (a UTF-8 byte, or a UTF-16 unit, a surrogate half too) begins
// and continues names here. Internal to the package.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace WendriftSQL::detail {

enum LexClass : std::uint8_t {
    kLexSpace = 1 << 0,     // space, tab, line feed, form feed, carriage return (no vertical tab)
    kLexDigit = 1 << 1,     // 0–9
    kLexNameStart = 1 << 2, // A–Z, a–z, '_', and every unit above 0x7F
    kLexOperator = 1 << 3,  // one of  = < > ! | : + - / % ^ ~ & # @  (not '*')
};

inline constexpr std::array<std::uint8_t, 128> kLexClasses = [] {
    std::array<std::uint8_t, 128> table{};
    // The server's blanks. A vertical tab is none: its lexer reads it as a character of its own.
    for (const char c : std::string_view(" \t\n\f\r"))
        table[static_cast<unsigned char>(c)] = kLexSpace;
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

// The name glued to a number or a positional parameter that ends at `j`: its end, or `j` when no
// name begins there. The server reads the two as one faulty token ("trailing junk"), so no escape
// string, dollar quote or string prefix begins inside the name, and the quote behind "1e'…'"
// opens a plain string.
template<typename At>
std::size_t gluedNameEnd(std::size_t j, std::size_t n, At at)
{
    if (j >= n || (lexClass(at(j)) & kLexNameStart) == 0)
        return j;
    ++j;
    while (j < n && ((lexClass(at(j)) & (kLexNameStart | kLexDigit)) != 0 || at(j) == '$'))
        ++j;
    return j;
}

// The number the server reads from the digit at `i` of a text of `n` units (`at(k)` gives the
// unit at k): its units end at `number`, the name glued to it at `name` (`number` without one),
// the whole faulty token at `end` (behind the sign of "1e-", else `name`).
struct NumberToken {
    std::size_t number;
    std::size_t name;
    std::size_t end;
};

// The number is digits; a dot and more digits, unless a second dot follows the first ("1..2" is
// 1, then the dots); an exponent, an E and an optional sign, only when digits follow. The server
// takes the longest reading, and an E may also begin the glued name: "1e5$$x" is 1 and e5$$x,
// while "1e5" is one number and "1e+5$$x$$" a number and a dollar quote.
template<typename At>
NumberToken numberToken(std::size_t i, std::size_t n, At at)
{
    const auto isDigit = [&](std::size_t k) { return k < n && (lexClass(at(k)) & kLexDigit) != 0; };
    std::size_t mantissa = i;
    while (isDigit(mantissa))
        ++mantissa;
    if (mantissa < n && at(mantissa) == '.' && !(mantissa + 1 < n && at(mantissa + 1) == '.')) {
        ++mantissa;
        while (isDigit(mantissa))
            ++mantissa;
    }
    std::size_t number = mantissa;
    if (number < n && (at(number) == 'e' || at(number) == 'E')) {
        std::size_t k = number + 1;
        if (k < n && (at(k) == '+' || at(k) == '-'))
            ++k;
        if (isDigit(k)) {
            number = k;
            while (isDigit(number))
                ++number;
        }
    }
    // An E and a sign with no digit behind: the server's longest reading is the faulty token
    // "1e-" (the sign included), so in "1e--c" the next "-" opens no comment.
    if (number == mantissa && mantissa + 1 < n && (at(mantissa) == 'e' || at(mantissa) == 'E') &&
        (at(mantissa + 1) == '+' || at(mantissa + 1) == '-'))
        return {mantissa, mantissa + 1, mantissa + 2};
    const std::size_t afterNumber = gluedNameEnd(number, n, at);
    const std::size_t afterMantissa = gluedNameEnd(mantissa, n, at);
    if (afterMantissa > afterNumber)
        return {mantissa, afterMantissa, afterMantissa};
    return {number, afterNumber, afterNumber};
}

} // namespace WendriftSQL::detail
