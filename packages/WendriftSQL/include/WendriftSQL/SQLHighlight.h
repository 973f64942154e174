#pragma once

#include <WendriftSQL/SQLRange.h>
#include <WendriftSQL/SQLSyntaxRole.h>

namespace WendriftSQL {

// One coloured token: its range (UTF-16 offsets) and its role.
struct SQLHighlight {
    SQLRange range;
    SQLSyntaxRole role = SQLSyntaxRole::keyword;

    friend constexpr bool operator==(const SQLHighlight&, const SQLHighlight&) = default;
};

} // namespace WendriftSQL
