#pragma once
// What keeps a semicolon from ending a statement, shared by the byte scanner of the splitter
// and the statement-range scanner: open parentheses (a rule's action list "(…; …)") and the
// body of a SQL-standard function, "BEGIN ATOMIC … END", whose statements end in semicolons
// of their own. Internal to the package.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace WendriftSQL::detail {

// The offset of the first unit in [from, to) that is neither whitespace (as `isSpace` tells
// it) nor inside a comment ("--" to a line feed or carriage return, nested "/* … */"); `to` when none.
template<typename Unit, typename IsSpace>
std::size_t skipBlanksAndComments(std::basic_string_view<Unit> s, std::size_t from, std::size_t to, IsSpace&& isSpace)
{
    std::size_t i = from;
    while (i < to) {
        const Unit c = s[i];
        const Unit next = i + 1 < to ? s[i + 1] : Unit(0);
        if (isSpace(c)) {
            ++i;
        } else if (c == Unit('-') && next == Unit('-')) {
            while (i < to && s[i] != Unit('\n') && s[i] != Unit('\r'))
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
            return i;
        }
    }
    return to;
}

class StatementBlocks {
public:
    // True when a semicolon here ends the statement.
    bool atTopLevel() const { return (m_parens | m_atomicDepth) == 0; }

    void openParen()
    {
        ++m_parens;
        m_watching = false;
    }
    // A stray ")" never makes the depth negative.
    void closeParen()
    {
        if (m_parens > 0)
            --m_parens;
        m_watching = !m_stopped && m_parens == 0;
    }

    // Whether word() needs to see the next word: the statement's first words, and the words
    // outside parentheses of a CREATE FUNCTION or CREATE PROCEDURE statement. Scanners test this first, so that the words
    // of every other statement cost one test.
    bool watching() const { return m_watching; }

    // Called, while watching(), for each whole word [from, to) of the statement, with `isSpace`
    // the scanner's whitespace. A body opens only in a statement that begins CREATE [OR
    // REPLACE] FUNCTION or PROCEDURE, where ATOMIC follows BEGIN outside parentheses with
    // nothing but blanks and comments between; inside it CASE and END pair up, and the END
    // that balances the body closes it. A plain "BEGIN;" transaction never opens anything, nor
    // does "begin atomic" in any other statement («CREATE VIEW v AS SELECT begin atomic …»).
    template<typename Unit, typename IsSpace>
    void word(std::basic_string_view<Unit> s, std::size_t from, std::size_t to, IsSpace&& isSpace)
    {
        if (m_head != Head::routine) {
            head(s, from, to);
            return;
        }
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
            if (m_afterBegin != kNone && is(s, from, to, "atomic")
                && skipBlanksAndComments(s, m_afterBegin, from, isSpace) == from)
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

    // How far the statement's first words are read: nothing yet, CREATE, CREATE OR, CREATE
    // OR REPLACE, then a routine (FUNCTION or PROCEDURE). Any other word stops the watching.
    enum class Head : std::uint8_t { start, create, createOr, createOrReplace, routine };

    template<typename Unit>
    void head(std::basic_string_view<Unit> s, std::size_t from, std::size_t to)
    {
        Head next = Head::start;
        switch (m_head) {
        case Head::start:
            if (is(s, from, to, "create"))
                next = Head::create;
            break;
        case Head::create:
            if (is(s, from, to, "or"))
                next = Head::createOr;
            else if (is(s, from, to, "function") || is(s, from, to, "procedure"))
                next = Head::routine;
            break;
        case Head::createOr:
            if (is(s, from, to, "replace"))
                next = Head::createOrReplace;
            break;
        case Head::createOrReplace:
            if (is(s, from, to, "function") || is(s, from, to, "procedure"))
                next = Head::routine;
            break;
        case Head::routine:
            break;
        }
        if (next == Head::start) {
            m_watching = false;
            m_stopped = true;
        }
        m_head = next;
    }

    // ASCII letters compared without case, as the server reads keywords.
    template<typename Unit>
    static bool is(std::basic_string_view<Unit> s, std::size_t from, std::size_t to, std::string_view keyword)
    {
        if (to - from != keyword.size())
            return false;
        for (std::size_t k = 0; k < keyword.size(); ++k) {
            const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(s[from + k]));
            if ((unit >= 'A' && unit <= 'Z' ? unit + 0x20 : unit) != static_cast<std::uint32_t>(keyword[k]))
                return false;
        }
        return true;
    }

    std::size_t m_parens = 0;
    std::size_t m_atomicDepth = 0;
    std::size_t m_afterBegin = kNone;
    Head m_head = Head::start;
    // The statement is no routine: no word of it needs to be seen again.
    bool m_stopped = false;
    bool m_watching = true;
};

} // namespace WendriftSQL::detail
