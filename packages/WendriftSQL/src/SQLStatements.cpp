#include <WendriftSQL/SQLStatements.h>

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
    explicit Scanner(std::basic_string_view<Unit> s)
        : m_s(s)
    {
    }

    std::vector<Span> run()
    {
        const std::size_t n = m_s.size();
        std::size_t i = 0;
        bool inWord = false;
        while (i < n) {
            const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(m_s[i]));
            if (inWord) {
                if (continuesWord(c)) {
                    text(i, i + 1);
                    ++i;
                    continue;
                }
                inWord = false;
            }
            if (isAsciiSpace(c)) {
                ++i;
                continue;
            }
            const std::uint32_t next = unitAt(i + 1);
            if (c == ';') {
                finish();
                ++i;
                continue;
            }
            if (c == '\'') {
                i = quoted(i, i, '\'', false);
                continue;
            }
            if ((c == 'E' || c == 'e') && next == '\'' && (i == 0 || !blocksEscapePrefix(unitAt(i - 1)))) {
                i = quoted(i, i + 1, '\'', true);
                continue;
            }
            if (c == '"') {
                i = quoted(i, i, '"', false);
                continue;
            }
            if (c == '$') {
                if (isDigit(next)) {
                    std::size_t j = i + 1;
                    while (j < n && isDigit(unitAt(j)))
                        ++j;
                    text(i, j);
                    i = j;
                    continue;
                }
                if (const std::size_t length = delimiterLength(i)) {
                    i = dollarBody(i, length);
                    continue;
                }
                text(i, i + 1);
                ++i;
                continue;
            }
            if (c == '-' && next == '-') {
                std::size_t j = i + 2;
                while (j < n && unitAt(j) != '\n')
                    ++j;
                text(i, j);
                i = j;
                continue;
            }
            if (c == '/' && next == '*') {
                i = blockComment(i);
                continue;
            }
            if (startsWord(c))
                inWord = true;
            text(i, i + 1);
            ++i;
        }
        finish();
        return std::move(m_spans);
    }

private:
    static bool isAsciiSpace(std::uint32_t c) { return c == ' ' || (c >= 9 && c <= 13); }
    static bool isDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }
    static bool isAsciiLetter(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool startsWord(std::uint32_t c) { return isAsciiLetter(c) || c == '_' || c >= 0x80; }
    static bool continuesWord(std::uint32_t c) { return startsWord(c) || isDigit(c) || c == '$'; }
    static bool isTagUnit(std::uint32_t c) { return startsWord(c) || isDigit(c); }
    static bool blocksEscapePrefix(std::uint32_t c) { return isAsciiLetter(c) || isDigit(c) || c == '_' || c >= 0x80; }

    std::uint32_t unitAt(std::size_t i) const
    {
        return i < m_s.size() ? static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(m_s[i])) : 0;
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
    }

    // Line feeds are counted lazily, up to each statement's first unit.
    std::int64_t lineAt(std::size_t position)
    {
        for (; m_linePosition < position; ++m_linePosition) {
            if (m_s[m_linePosition] == Unit('\n'))
                ++m_line;
        }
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
    std::vector<Span> m_spans;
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
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };

    std::mutex m_mutex;
    std::unordered_map<std::u16string, Value, Hash, std::equal_to<>> m_entries;
};

BoundedCache<std::vector<std::u16string>>& splitCache()
{
    static BoundedCache<std::vector<std::u16string>> cache;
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
    return Scanner<char>(utf8).run();
}

std::vector<std::u16string> split(std::u16string_view text)
{
    return splitCache().lookup(text, [text] {
        std::vector<std::u16string> statements;
        for (const Span& span : Scanner<char16_t>(text).run())
            statements.emplace_back(text.substr(span.start, span.end - span.start));
        return statements;
    });
}

std::vector<std::int64_t> startLines(std::u16string_view text)
{
    return startLinesCache().lookup(text, [text] {
        std::vector<std::int64_t> lines;
        for (const Span& span : Scanner<char16_t>(text).run())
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
