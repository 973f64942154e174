#include <WendriftSQL/SQLParameters.h>

#include <WendriftSQL/SQLStatementScanner.h>

#include <algorithm>

#include "SQLLexer.h"

namespace WendriftSQL::SQLParameters {

void visitMarkers(std::u16string_view text, const std::function<void(std::u16string_view name, SQLRange range)>& visit)
{
    std::u16string scratch;
    detail::Lexeme token;
    for (detail::SQLLexer lexer(text); lexer.next(token);) {
        if (token.kind == SQLToken::Kind::parameter)
            visit(detail::lexemeText(text, token, scratch),
                {static_cast<std::ptrdiff_t>(token.start), static_cast<std::ptrdiff_t>(token.end)});
    }
}

std::vector<Marker> markers(std::u16string_view text)
{
    std::vector<Marker> found;
    visitMarkers(text, [&found](std::u16string_view name, SQLRange range) { found.push_back({std::u16string(name), range}); });
    return found;
}

std::optional<MarkerContext> context(std::u16string_view text, std::ptrdiff_t cursor)
{
    const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(cursor, 0, static_cast<std::ptrdiff_t>(text.size()));
    const SQLStatementScanner::Statement statement = SQLStatementScanner::statement(text, at);
    const std::vector<SQLToken> tokens = SQLStatementScanner::tokenize(statement.text);
    if (tokens.empty())
        return std::nullopt;
    const std::ptrdiff_t relative = at - statement.start;
    const std::ptrdiff_t shift = statement.start;

    for (const SQLToken& token : tokens) {
        if (token.kind != SQLToken::Kind::parameter)
            continue;
        const std::ptrdiff_t nameStart = token.range.start + 1;
        if (relative >= nameStart && relative <= token.range.end) {
            return MarkerContext{
                statement.text.substr(static_cast<std::size_t>(nameStart), static_cast<std::size_t>(relative - nameStart)),
                {nameStart + shift, token.range.end + shift}};
        }
    }

    std::ptrdiff_t bracketBalance = 0;
    for (const SQLToken& token : tokens) {
        if (token.kind == SQLToken::Kind::op && token.text == u":" && token.range.end == relative) {
            if (bracketBalance > 0)
                return std::nullopt;
            return MarkerContext{u"", {relative + shift, relative + shift}};
        }
        if (token.text == u"[")
            ++bracketBalance;
        else if (token.text == u"]")
            --bracketBalance;
    }
    return std::nullopt;
}

} // namespace WendriftSQL::SQLParameters
