#include <WendriftSQL/SQLAutoTrigger.h>

#include <WendriftSQL/SQLCharacters.h>

namespace WendriftSQL::SQLAutoTrigger {

const SQLWordSet& keywords()
{
    static const SQLWordSet words{u"where", u"and", u"or", u"on", u"having"};
    return words;
}

bool shouldTrigger(std::u16string_view text, std::ptrdiff_t cursor)
{
    using namespace SQLCharacters;
    if (cursor <= 0 || cursor > static_cast<std::ptrdiff_t>(text.size()))
        return false;
    const auto at = static_cast<std::size_t>(cursor);
    const char16_t c = text[at - 1];
    if (isSurrogate(c))
        return false;
    if (isLetter(c) || isNumeric(c) || c == u'_' || c == u'.')
        return true;
    if (c == u':')
        return at == 1 || text[at - 2] != u':';
    if (!isWhitespace(c))
        return false;

    std::size_t wordEnd = at - 1;
    while (wordEnd > 0 && isWhitespace(text[wordEnd - 1]))
        --wordEnd;
    if (wordEnd == 0)
        return false;
    std::size_t wordStart = wordEnd;
    while (wordStart > 0 && (isLetter(text[wordStart - 1]) || text[wordStart - 1] == u'_'))
        --wordStart;
    if (wordStart == wordEnd)
        return false;
    return keywords().contains(lowered(text.substr(wordStart, wordEnd - wordStart)));
}

} // namespace WendriftSQL::SQLAutoTrigger
