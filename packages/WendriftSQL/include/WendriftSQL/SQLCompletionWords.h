#pragma once

#include <array>
#include <string_view>

namespace WendriftSQL {

// The completion engine's fixed word lists: constants of the type, not of an engine instance,
// the same for the whole process. SQLCompletionEngine derives from this struct, so that they
// are spelled SQLCompletionEngine::statementKeywords and so on. The syntax colouring builds its
// keyword and function sets from the same lists.
struct SQLCompletionWords {
    // Offered at the start of a statement, in this order.
    static constexpr std::array<std::u16string_view, 20> statementKeywords{
        u"SELECT", u"INSERT", u"UPDATE", u"DELETE", u"WITH", u"CREATE", u"ALTER",
        u"DROP", u"EXPLAIN", u"TRUNCATE", u"BEGIN", u"COMMIT", u"ROLLBACK", u"GRANT",
        u"REVOKE", u"VACUUM", u"ANALYZE", u"SHOW", u"SET", u"COPY",
    };

    // Offered in expression contexts, in this order; some entries are phrases of two or three
    // words separated by single blanks.
    static constexpr std::array<std::u16string_view, 43> expressionKeywords{
        u"SELECT", u"FROM", u"WHERE", u"JOIN", u"LEFT JOIN", u"RIGHT JOIN", u"INNER JOIN",
        u"FULL JOIN", u"CROSS JOIN", u"ON", u"USING", u"GROUP BY", u"ORDER BY", u"HAVING",
        u"LIMIT", u"OFFSET", u"UNION", u"UNION ALL", u"AS", u"AND", u"OR", u"NOT", u"IN",
        u"EXISTS", u"BETWEEN", u"LIKE", u"ILIKE", u"IS NULL", u"IS NOT NULL", u"ASC", u"DESC",
        u"CASE", u"WHEN", u"THEN", u"ELSE", u"END", u"DISTINCT", u"VALUES", u"SET", u"INTO",
        u"RETURNING", u"NULLS FIRST", u"NULLS LAST",
    };

    // Lower-case names offered as functions when the schema lists none, in this order.
    static constexpr std::array<std::u16string_view, 51> builtinFunctions{
        u"count", u"sum", u"avg", u"min", u"max", u"coalesce", u"nullif", u"greatest",
        u"least", u"now", u"current_date", u"current_timestamp", u"date_trunc", u"extract",
        u"age", u"to_char", u"to_date", u"to_timestamp", u"interval", u"lower", u"upper",
        u"length", u"trim", u"substring", u"replace", u"concat", u"split_part", u"round",
        u"floor", u"ceil", u"abs", u"power", u"sqrt", u"random", u"cast", u"array_agg",
        u"string_agg", u"json_agg", u"jsonb_agg", u"unnest", u"row_number", u"rank",
        u"dense_rank", u"lag", u"lead", u"first_value", u"last_value", u"percentile_cont",
        u"stddev", u"variance", u"generate_series",
    };
};

} // namespace WendriftSQL
