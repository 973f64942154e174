#include <WendriftSQL/SQLMasking.h>

#include <WendriftSQL/SQLStatementScanner.h>

namespace WendriftSQL::SQLMasking {

std::u16string mask(std::u16string_view text)
{
    std::u16string masked(text);
    for (const SQLToken& token : SQLStatementScanner::tokenize(text)) {
        if (token.kind != SQLToken::Kind::string && token.kind != SQLToken::Kind::comment)
            continue;
        masked.replace(static_cast<std::size_t>(token.range.start), static_cast<std::size_t>(token.range.length()),
            static_cast<std::size_t>(token.range.length()), u' ');
    }
    return masked;
}

} // namespace WendriftSQL::SQLMasking
