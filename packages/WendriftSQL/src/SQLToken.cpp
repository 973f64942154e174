#include <WendriftSQL/SQLToken.h>

namespace WendriftSQL {

std::string_view SQLToken::kindName(Kind kind)
{
    switch (kind) {
    case Kind::identifier: return "identifier";
    case Kind::quotedIdentifier: return "quotedIdentifier";
    case Kind::string: return "string";
    case Kind::number: return "number";
    case Kind::comment: return "comment";
    case Kind::dot: return "dot";
    case Kind::comma: return "comma";
    case Kind::semicolon: return "semicolon";
    case Kind::lparen: return "lparen";
    case Kind::rparen: return "rparen";
    case Kind::star: return "star";
    case Kind::parameter: return "parameter";
    case Kind::positionalParameter: return "positionalParameter";
    case Kind::op: return "op";
    }
    return "op";
}

} // namespace WendriftSQL
