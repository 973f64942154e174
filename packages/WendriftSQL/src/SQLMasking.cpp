#include <WendriftSQL/SQLMasking.h>

#include <WendriftSQL/SQLStatementScanner.h>

namespace WendriftSQL::SQLMasking {

namespace {

// The unit an open string keeps: its opening quote, or the first dollar sign of its delimiter.
std::size_t keptOpeningUnit(const SQLToken& token, std::u16string_view text)
{
    const auto start = static_cast<std::size_t>(token.range.start);
    return text[start] == u'E' || text[start] == u'e' ? start + 1 : start;
}

} // namespace

std::u16string mask(std::u16string_view text)
{
    std::u16string masked(text);
    for (const SQLToken& token : SQLStatementScanner::tokenize(text)) {
        if (token.kind != SQLToken::Kind::string && token.kind != SQLToken::Kind::comment)
            continue;
        masked.replace(static_cast<std::size_t>(token.range.start), static_cast<std::size_t>(token.range.length()),
            static_cast<std::size_t>(token.range.length()), u' ');
        // An open string runs to the end of the text, over what would be statements of their own:
        // its quote stays, so the masked text still has a statement there.
        if (token.kind == SQLToken::Kind::string && token.unterminated) {
            const std::size_t quote = keptOpeningUnit(token, text);
            masked[quote] = text[quote];
        }
    }
    return masked;
}

} // namespace WendriftSQL::SQLMasking
