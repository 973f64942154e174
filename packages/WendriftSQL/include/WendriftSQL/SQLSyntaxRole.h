#pragma once

#include <cstdint>

namespace WendriftSQL {

// The colouring role of a token.
enum class SQLSyntaxRole : std::uint8_t {
    keyword,
    function,
    string,
    number,
    comment,
};

} // namespace WendriftSQL
