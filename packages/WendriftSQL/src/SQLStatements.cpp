#include <WendriftSQL/SQLStatements.h>

#include "SQLLexClasses.h"
#include "SQLStatementBlocks.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace WendriftSQL::SQLStatements {

namespace {

// The scan is written once over code units: for UTF-8 bytes, and for UTF-16 units where every
// unit above 0x7F plays the part of a byte of 0x80 or above. Both give the same statements for
// the same text, since only ASCII units have a meaning of their own here.
template<typename Unit>
class Scanner {
public:
    // Without `countLines` every span's startLine is left at 1.
    Scanner(std::basic_string_view<Unit> s, bool countLines)
        : m_s(s)
        , m_countLines(countLines)
    {
    }

    std::vector<Span> run()
    {
        const std::size_t n = m_s.size();
        Step step{0, false};
        while (step.next < n) {
            const std::size_t i = step.next;
            const std::uint32_t c = unitAt(i);
            const std::uint8_t cls = classOf(c);
            if ((cls & kDigit) != 0 && !step.inWord)
                step = number(i);
            else if ((cls & (kWordStart | kDigit)) != 0)
                step = word(i, c, cls, step.inWord);
            else if ((cls & kSpace) != 0)
                step = {i + 1, false};
            else
                step = punctuation(i, c, step.inWord);
        }
        finish();
        return std::move(m_spans);
    }

private:
    // Where the scan goes on, and whether the unit before it belongs to a word: a dollar sign
    // there opens nothing.
    struct Step {
        std::size_t next;
        bool inWord;
    };

    // A number at i, and the name glued to it (see numberToken).
    [[gnu::always_inline]] Step number(std::size_t i)
    {
        const std::size_t j = detail::numberToken(i, m_s.size(), [this](std::size_t k) { return unitAt(k); }).end;
        mark(i, j);
        return {j, false};
    }

    // A run of letters and digits at i, whose first unit is c of class cls, or the escape
    // string an E opens there.
    [[gnu::always_inline]] Step word(std::size_t i, std::uint32_t c, std::uint8_t cls, bool inWord)
    {
        const std::size_t n = m_s.size();
        // An E opens an escape string where it begins a token: not behind a unit of the word it
        // would continue (a letter, a digit, a dollar sign of "a$e'…'").
        if ((c == 'E' || c == 'e') && unitAt(i + 1) == '\'' && i + 1 < n && !inWord)
            return {quoted(i, i + 1, '\'', true), false};
        // Inside a run an E never opens an escape string.
        std::uint8_t seen = cls;
        std::size_t j = i + 1;
        while (j < n) {
            const std::uint8_t d = classOf(unitAt(j));
            if ((d & (kWordStart | kDigit)) == 0)
                break;
            seen |= d;
            ++j;
        }
        mark(i, j);
        if (m_blocks.watching() && !inWord && (cls & kWordStart) != 0)
            blockWord(i, j);
        return {j, inWord || (seen & kWordStart) != 0};
    }

    // Any other unit c at i: a statement's end, a parenthesis, a quote, a dollar sign, a
    // comment's opening, or one unit of statement text.
    [[gnu::always_inline]] Step punctuation(std::size_t i, std::uint32_t c, bool inWord)
    {
        const std::size_t n = m_s.size();
        const std::uint32_t next = unitAt(i + 1);
        switch (c) {
        case ';':
            if (!m_blocks.atTopLevel())
                break;
            finish();
            return {i + 1, false};
        case '(':
            m_blocks.openParen();
            break;
        case ')':
            m_blocks.closeParen();
            break;
        case '\'':
            return {quoted(i, i, '\'', false), false};
        case '"':
            return {quoted(i, i, '"', false), false};
        case '$':
            return {dollar(i, next, inWord), inWord};
        case '-':
            if (next == '-' && i + 1 < n)
                return {lineComment(i), false};
            break;
        case '/':
            if (next == '*' && i + 1 < n)
                return {blockComment(i), false};
            break;
        default:
            break;
        }
        mark(i, i + 1);
        return {i + 1, false};
    }

    // A dollar sign at i, followed by `next`: a positional parameter, a dollar-quoted body, or
    // a unit of text (of the word before it, where there is one). Where the scan goes on.
    [[gnu::always_inline]] std::size_t dollar(std::size_t i, std::uint32_t next, bool inWord)
    {
        const std::size_t n = m_s.size();
        if (inWord) {
            mark(i, i + 1);
            return i + 1;
        }
        if (isDigit(next) && i + 1 < n) {
            std::size_t j = i + 1;
            while (j < n && isDigit(unitAt(j)))
                ++j;
            j = detail::gluedNameEnd(j, n, [this](std::size_t k) { return unitAt(k); });
            mark(i, j);
            return j;
        }
        if (const std::size_t length = delimiterLength(i))
            return dollarBody(i, length);
        mark(i, i + 1);
        return i + 1;
    }

    // A comment from "--" at i to a line feed or a carriage return: the server ends the comment
    // at either.
    std::size_t lineComment(std::size_t i)
    {
        const std::size_t n = m_s.size();
        std::size_t j = i + 2;
        const Unit* units = m_s.data();
        while (j < n && units[j] != Unit('\n') && units[j] != Unit('\r'))
            ++j;
        text(i, j);
        return j;
    }

    static constexpr std::uint8_t kSpace = detail::kLexSpace;
    static constexpr std::uint8_t kDigit = detail::kLexDigit;
    static constexpr std::uint8_t kWordStart = detail::kLexNameStart;
    // The operator bit of the shared table is never tested here.
    static std::uint8_t classOf(std::uint32_t c) { return detail::lexClass(c); }

    static bool isAsciiSpace(std::uint32_t c) { return (classOf(c) & kSpace) != 0; }
    static bool isDigit(std::uint32_t c) { return (classOf(c) & kDigit) != 0; }
    // ASCII letters, underscores and every unit above 0x7F.
    static bool startsWord(std::uint32_t c) { return (classOf(c) & kWordStart) != 0; }
    static bool isTagUnit(std::uint32_t c) { return (classOf(c) & (kWordStart | kDigit)) != 0; }

    std::uint32_t unitAt(std::size_t i) const
    {
        return i < m_s.size() ? static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(m_s[i])) : 0;
    }

    static bool isSpaceUnit(Unit c) { return isAsciiSpace(static_cast<std::make_unsigned_t<Unit>>(c)); }

    // A word [i, j) for the statement's blocks; one that a dollar sign continues is a longer
    // word, none of the keywords.
    [[gnu::noinline]] void blockWord(std::size_t i, std::size_t j)
    {
        m_blocks.word(m_s, i, unitAt(j) == '$' ? j + 1 : j, isSpaceUnit);
    }

    // Units [from, to), none of them whitespace, are statement text.
    void mark(std::size_t from, std::size_t to)
    {
        if (!m_start) {
            m_start = from;
            m_startLine = lineAt(from);
        }
        m_end = to;
    }

    // Units [from, to) are statement text: whitespace among them moves neither start nor end.
    void text(std::size_t from, std::size_t to)
    {
        std::size_t last = to;
        while (last > from && isAsciiSpace(unitAt(last - 1)))
            --last;
        if (last == from)
            return;
        if (!m_start) {
            m_start = from;
            m_startLine = lineAt(from);
        }
        m_end = last;
    }

    void finish()
    {
        if (m_start)
            m_spans.push_back({*m_start, m_end, m_startLine});
        m_start.reset();
        m_blocks.reset();
    }

    // Line feeds are counted lazily, up to each statement's first unit.
    std::int64_t lineAt(std::size_t position)
    {
        if (!m_countLines)
            return 1;
        m_line += std::count(m_s.begin() + static_cast<std::ptrdiff_t>(m_linePosition),
            m_s.begin() + static_cast<std::ptrdiff_t>(position), Unit('\n'));
        m_linePosition = position;
        return m_line;
    }

    std::size_t quoted(std::size_t start, std::size_t open, std::uint32_t quote, bool backslashEscapes)
    {
        const std::size_t n = m_s.size();
        std::size_t j = open + 1;
        while (j < n) {
            const std::uint32_t c = unitAt(j);
            if (c == quote) {
                if (unitAt(j + 1) == quote && j + 1 < n) {
                    j += 2;
                    continue;
                }
                ++j;
                break;
            }
            if (backslashEscapes && c == '\\') {
                j += j + 1 < n ? 2 : 1;
                continue;
            }
            ++j;
        }
        text(start, j);
        return j;
    }

    std::size_t delimiterLength(std::size_t i) const
    {
        std::size_t t = i + 1;
        while (t < m_s.size() && isTagUnit(unitAt(t)))
            ++t;
        if (t < m_s.size() && unitAt(t) == '$')
            return t + 1 - i;
        return 0;
    }

    std::size_t dollarBody(std::size_t i, std::size_t length)
    {
        const auto delimiter = m_s.substr(i, length);
        const std::size_t close = m_s.find(delimiter, i + length);
        const std::size_t end = close == std::basic_string_view<Unit>::npos ? m_s.size() : close + length;
        text(i, end);
        return end;
    }

    std::size_t blockComment(std::size_t i)
    {
        const std::size_t n = m_s.size();
        std::size_t j = i + 2;
        std::size_t depth = 1;
        while (j < n) {
            const std::uint32_t c = unitAt(j);
            if (c == '/' && unitAt(j + 1) == '*' && j + 1 < n) {
                ++depth;
                j += 2;
            } else if (c == '*' && unitAt(j + 1) == '/' && j + 1 < n) {
                j += 2;
                if (--depth == 0)
                    break;
            } else {
                ++j;
            }
        }
        text(i, j);
        return j;
    }

    std::basic_string_view<Unit> m_s;
    bool m_countLines;
    std::vector<Span> m_spans;
    detail::StatementBlocks m_blocks;
    std::optional<std::size_t> m_start;
    std::size_t m_end = 0;
    std::int64_t m_startLine = 1;
    std::int64_t m_line = 1;
    std::size_t m_linePosition = 0;
};

template<typename Value>
class BoundedCache {
public:
    template<typename Compute>
    Value lookup(std::u16string_view text, Compute compute)
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_entries.find(text); found != m_entries.end())
            return found->second;
        Value value = compute();
        if (m_entries.size() > 8)
            m_entries.clear();
        m_entries.emplace(std::u16string(text), value);
        return value;
    }

    std::size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    // Keys are whole scripts, up to megabytes: hash the length and a fixed sample of units, and
    // leave the rest to the equality test that follows every hash match.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const
        {
            std::size_t hash = 1469598103934665603ull ^ text.size();
            const std::size_t step = text.size() / 256 + 1;
            for (std::size_t i = 0; i < text.size(); i += step)
                hash = (hash ^ text[i]) * 1099511628211ull;
            for (std::size_t i = text.size() > 64 ? text.size() - 64 : 0; i < text.size(); ++i)
                hash = (hash ^ text[i]) * 1099511628211ull;
            return hash;
        }
    };

    std::mutex m_mutex;
    std::unordered_map<std::u16string, Value, Hash, std::equal_to<>> m_entries;
};

// The split cache keeps the spans rather than the texts: the key is the text they cut, so the
// statements are made from the caller's equal text, once per call and never copied again.
BoundedCache<std::vector<Span>>& splitCache()
{
    static BoundedCache<std::vector<Span>> cache;
    return cache;
}

BoundedCache<std::vector<std::int64_t>>& startLinesCache()
{
    static BoundedCache<std::vector<std::int64_t>> cache;
    return cache;
}

} // namespace

std::vector<Span> scan(std::string_view utf8)
{
    return Scanner<char>(utf8, true).run();
}

std::vector<Span> scan(std::u16string_view text)
{
    return Scanner<char16_t>(text, true).run();
}

std::vector<std::u16string> split(std::u16string_view text)
{
    const std::vector<Span> spans = splitCache().lookup(text, [text] { return Scanner<char16_t>(text, false).run(); });
    std::vector<std::u16string> statements;
    statements.reserve(spans.size());
    for (const Span& span : spans)
        statements.emplace_back(text.substr(span.start, span.end - span.start));
    return statements;
}

std::vector<std::int64_t> startLines(std::u16string_view text)
{
    return startLinesCache().lookup(text, [text] {
        std::vector<std::int64_t> lines;
        for (const Span& span : scan(text))
            lines.push_back(span.startLine);
        return lines;
    });
}

std::size_t splitCacheSize()
{
    return splitCache().size();
}

std::size_t startLinesCacheSize()
{
    return startLinesCache().size();
}

} // namespace WendriftSQL::SQLStatements
