#pragma once
#include <string_view>

namespace WendriftSQL {

// What a completion item is; decides its ranking priority and its icon.
enum class SQLCompletionKind { keyword, function, table, alias, column, joinCondition, parameter };

// The case name as written above ("joinCondition"); part of SQLCompletionItem::id.
std::u16string_view caseName(SQLCompletionKind kind);

}  // namespace WendriftSQL
