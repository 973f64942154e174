#include <WendriftSQL/SQLSyntax.h>

#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLCompletionWords.h>
#include <WendriftSQL/SQLStatementScanner.h>

namespace WendriftSQL::SQLSyntax {

const SQLWordSet& reservedWords()
{
    static const SQLWordSet words{u"all", u"and", u"any", u"as", u"asc", u"between", u"case", u"cast",
        u"check", u"column", u"constraint", u"create", u"cross", u"current_date", u"current_time",
        u"current_timestamp", u"default", u"desc", u"distinct", u"do", u"else", u"end", u"except",
        u"exists", u"false", u"for", u"foreign", u"from", u"full", u"group", u"having", u"in",
        u"inner", u"intersect", u"into", u"is", u"join", u"left", u"like", u"limit", u"not", u"null",
        u"offset", u"on", u"or", u"order", u"outer", u"primary", u"references", u"right", u"select",
        u"set", u"some", u"table", u"then", u"true", u"union", u"unique", u"update", u"user",
        u"using", u"values", u"when", u"where", u"with"};
    return words;
}

namespace {

SQLWordSet buildKeywords()
{
    std::vector<std::u16string> words = reservedWords().words();
    auto addPhrase = [&words](std::u16string_view phrase) {
        std::size_t begin = 0;
        while (begin <= phrase.size()) {
            const std::size_t blank = std::min(phrase.find(u' ', begin), phrase.size());
            if (blank > begin)
                words.push_back(SQLCharacters::lowered(phrase.substr(begin, blank - begin)));
            begin = blank + 1;
        }
    };
    for (std::u16string_view phrase : SQLCompletionWords::statementKeywords)
        addPhrase(phrase);
    for (std::u16string_view phrase : SQLCompletionWords::expressionKeywords)
        addPhrase(phrase);
    return SQLWordSet(words);
}

} // namespace

const SQLWordSet& keywords()
{
    static const SQLWordSet words = buildKeywords();
    return words;
}

const SQLWordSet& functions()
{
    static const SQLWordSet words = [] {
        std::vector<std::u16string> names(
            SQLCompletionWords::builtinFunctions.begin(), SQLCompletionWords::builtinFunctions.end());
        return SQLWordSet(names);
    }();
    return words;
}

std::vector<SQLHighlight> highlights(std::u16string_view text)
{
    const SQLWordSet& keywordSet = keywords();
    const SQLWordSet& functionSet = functions();
    std::vector<SQLHighlight> result;
    for (const SQLToken& token : SQLStatementScanner::tokenize(text)) {
        switch (token.kind) {
        case SQLToken::Kind::identifier:
            if (keywordSet.contains(token.lowered))
                result.push_back({token.range, SQLSyntaxRole::keyword});
            else if (functionSet.contains(token.lowered))
                result.push_back({token.range, SQLSyntaxRole::function});
            break;
        case SQLToken::Kind::string: result.push_back({token.range, SQLSyntaxRole::string}); break;
        case SQLToken::Kind::number: result.push_back({token.range, SQLSyntaxRole::number}); break;
        case SQLToken::Kind::comment: result.push_back({token.range, SQLSyntaxRole::comment}); break;
        default: break;
        }
    }
    return result;
}

} // namespace WendriftSQL::SQLSyntax
