#pragma once
// What keeps a semicolon from ending a statement, shared by the byte scanner of the splitter
// and the statement-range scanner: open parentheses (a rule's action list "(…; …)") and the
// body of a SQL-standard function, "BEGIN ATOMIC … END", whose statements end in semicolons
// of their own. Internal to the package.
#include <cstddef>
#include <string_view>

namespace WendriftSQL::detail {

class StatementBlocks {
public:
    // True when a semicolon here ends the statement.
    bool atTopLevel() const { return m_parens == 0 && m_atomicDepth == 0; }

    void openParen() { ++m_parens; }
    // A stray ")" never makes the depth negative.
    void closeParen()
    {
        if (m_parens > 0)
            --m_parens;
    }

    // Called for every word [from, to) of the statement (a whole word, not part of one), with
    // `blankBetween(a, b)` telling whether only whitespace and comments stand in [a, b). A body
    // opens only in a statement that begins with CREATE, where ATOMIC directly follows BEGIN
    // outside parentheses; inside it CASE and END pair up, and the END that balances the body
    // closes it. A plain "BEGIN;" transaction therefore never opens anything.
    template<typename Unit, typename BlankBetween>
    void word(std::basic_string_view<Unit> s, std::size_t from, std::size_t to, BlankBetween&& blankBetween)
    {
        if (!m_seenWord) {
            m_seenWord = true;
            m_create = is(s, from, to, "create");
            return;
        }
        if (!m_create || m_parens != 0)
            return;
        switch (to - from) {
        case 3:
            if (m_atomicDepth > 0 && is(s, from, to, "end"))
                --m_atomicDepth;
            return;
        case 4:
            if (m_atomicDepth > 0 && is(s, from, to, "case"))
                ++m_atomicDepth;
            return;
        case 5:
            if (is(s, from, to, "begin"))
                m_afterBegin = to;
            return;
        case 6:
            if (m_afterBegin != kNone && is(s, from, to, "atomic") && blankBetween(m_afterBegin, from))
                ++m_atomicDepth;
            return;
        default:
            return;
        }
    }

    // A new statement begins.
    void reset() { *this = StatementBlocks(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // ASCII letters compared without case, as the server reads keywords.
    template<typename Unit>
    static bool is(std::basic_string_view<Unit> s, std::size_t from, std::size_t to, std::string_view keyword)
    {
        if (to - from != keyword.size())
            return false;
        for (std::size_t k = 0; k < keyword.size(); ++k) {
            const auto unit = static_cast<std::size_t>(s[from + k]);
            const std::size_t folded = unit >= 'A' && unit <= 'Z' ? unit + 0x20 : unit;
            if (folded != static_cast<std::size_t>(keyword[k]))
                return false;
        }
        return true;
    }

    std::size_t m_parens = 0;
    std::size_t m_atomicDepth = 0;
    bool m_seenWord = false;
    bool m_create = false;
    std::size_t m_afterBegin = kNone;
};

// Whether [from, to) holds only whitespace (as `isSpace` tells it) and comments ("--" to the
// end of the line, nested "/* … */").
template<typename Unit, typename IsSpace>
bool onlyBlanksAndComments(std::basic_string_view<Unit> s, std::size_t from, std::size_t to, IsSpace&& isSpace)
{
    std::size_t i = from;
    while (i < to) {
        const Unit c = s[i];
        const Unit next = i + 1 < to ? s[i + 1] : Unit(0);
        if (isSpace(c)) {
            ++i;
        } else if (c == Unit('-') && next == Unit('-')) {
            while (i < to && s[i] != Unit('\n'))
                ++i;
        } else if (c == Unit('/') && next == Unit('*')) {
            std::size_t depth = 0;
            do {
                if (s[i] == Unit('/') && i + 1 < to && s[i + 1] == Unit('*')) {
                    ++depth;
                    i += 2;
                } else if (s[i] == Unit('*') && i + 1 < to && s[i + 1] == Unit('/')) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < to);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace WendriftSQL::detail
