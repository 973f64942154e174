#include <WendriftSQL/SQLMasking.h>

#include "SQLLexer.h"

#include <algorithm>

namespace WendriftSQL::SQLMasking {

namespace {

// The unit an open string keeps: its opening quote, or the first dollar sign of its delimiter.
std::size_t keptOpeningUnit(const detail::Lexeme& token, std::u16string_view text)
{
    const std::size_t start = token.start;
    return text[start] == u'E' || text[start] == u'e' ? start + 1 : start;
}

} // namespace

std::u16string mask(std::u16string_view text)
{
    std::u16string masked(text);
    detail::Lexeme token;
    for (detail::SQLLexer lexer(text); lexer.next(token);) {
        if (token.kind != SQLToken::Kind::string && token.kind != SQLToken::Kind::comment)
            continue;
        std::fill(masked.begin() + static_cast<std::ptrdiff_t>(token.start),
            masked.begin() + static_cast<std::ptrdiff_t>(token.end), u' ');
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
