#include <WendriftSQL/SQLCompare.h>

#include <WendriftSQL/SQLStatementScanner.h>

namespace WendriftSQL::SQLCompare {

std::vector<std::u16string> normalized(std::u16string_view text)
{
    std::vector<std::u16string> result;
    for (const SQLToken& token : SQLStatementScanner::tokenize(text)) {
        if (token.kind == SQLToken::Kind::comment)
            continue;
        const std::string_view kind = SQLToken::kindName(token.kind);
        std::u16string entry(kind.begin(), kind.end());
        entry.push_back(u':');
        entry += token.text;
        result.push_back(std::move(entry));
    }
    return result;
}

bool isEquivalent(std::u16string_view lhs, std::u16string_view rhs)
{
    // Equal to comparing the normalized lists, without making one string per token: the texts
    // compared are often whole documents.
    return lhs == rhs || SQLStatementScanner::comparisonKey(lhs) == SQLStatementScanner::comparisonKey(rhs);
}

} // namespace WendriftSQL::SQLCompare
