// One completion request against a large catalogue, and the relations of a long statement.
#include <WendriftSQL/SQLCompletionEngine.h>
#include <WendriftSQL/SQLRelations.h>
#include <benchmark/benchmark.h>

#include <string>

#include "../BenchGuard.h"

namespace {

using namespace WendriftSQL;

std::u16string number(int value) {
  std::u16string out;
  for (char c : std::to_string(value)) out.push_back(static_cast<char16_t>(c));
  return out;
}

// 10,000 tables of 10 columns, each with a foreign key to the table before it, and 2,000
// functions (every tenth one an overload of the one before). The statement's tables are the last two, so every
// lookup walks the whole list.
const SQLSchema& largeSchema() {
  static const SQLSchema schema = [] {
    SQLSchema made;
    made.tables.reserve(10000);
    for (int t = 0; t < 10000; ++t) {
      SQLSchemaTable table{u"table_" + number(t), {}, {}};
      for (int c = 0; c < 10; ++c) table.columns.push_back({u"column_" + number(c), u"integer"});
      if (t > 0) table.foreignKeys.push_back({u"column_1", u"table_" + number(t - 1), u"column_0"});
      made.tables.push_back(std::move(table));
    }
    for (int f = 0; f < 2000; ++f) {
      made.functions.push_back({u"function_" + number(f % 10 == 9 ? f - 1 : f), u"integer, text", u"boolean"});
    }
    return made;
  }();
  return schema;
}

const std::u16string kJoinOn =
    u"SELECT a.column_1, b.column_2, count(*)\nFROM table_9998 a JOIN table_9999 b ON ";

void BM_CompletionAtJoinOn(benchmark::State& state) {
  const SQLSchema& schema = largeSchema();
  SQLCompletionEngine engine;
  const auto cursor = static_cast<std::ptrdiff_t>(kJoinOn.size());
  engine.complete(kJoinOn, cursor, schema);
  for (auto _ : state) {
    SQLCompletionResult result = engine.complete(kJoinOn, cursor, schema);
    benchmark::DoNotOptimize(result);
  }
}
WENDRIFT_BENCHMARK(BM_CompletionAtJoinOn)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// Each request sees the statement one character longer or shorter than the last, so each one
// re-parses incrementally.
void BM_CompletionWhileTyping(benchmark::State& state) {
  const SQLSchema& schema = largeSchema();
  SQLCompletionEngine engine;
  const std::u16string typed = kJoinOn + u"a";
  bool flip = false;
  for (auto _ : state) {
    const std::u16string& text = flip ? typed : kJoinOn;
    flip = !flip;
    SQLCompletionResult result = engine.complete(text, static_cast<std::ptrdiff_t>(text.size()), schema);
    benchmark::DoNotOptimize(result);
  }
}
WENDRIFT_BENCHMARK(BM_CompletionWhileTyping)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// A fresh engine: parses from scratch and builds the function items of the catalogue.
void BM_CompletionFirstRequest(benchmark::State& state) {
  const SQLSchema& schema = largeSchema();
  const auto cursor = static_cast<std::ptrdiff_t>(kJoinOn.size());
  for (auto _ : state) {
    SQLCompletionEngine engine;
    SQLCompletionResult result = engine.complete(kJoinOn, cursor, schema);
    benchmark::DoNotOptimize(result);
  }
}
WENDRIFT_BENCHMARK(BM_CompletionFirstRequest)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A 50-line statement: CTEs, joins, subqueries, comments, casts.
std::u16string fiftyLines() {
  std::u16string sql = u"WITH recent AS (\n  SELECT o.id, o.customer_id, o.total\n  FROM sales.orders o\n"
                       u"  WHERE o.created_at > now() - interval '7 days'\n),\n"
                       u"big AS (\n  SELECT customer_id, sum(total) AS spent\n  FROM recent\n  GROUP BY customer_id\n"
                       u"  HAVING sum(total) > 1000\n)\n";
  sql += u"SELECT c.id,\n  c.name,\n  b.spent::numeric(12, 2),\n  -- the last ticket\n"
         u"  (SELECT max(t.opened_at) FROM support.tickets t WHERE t.customer_id = c.id) AS last_ticket\n"
         u"FROM customers c\n";
  for (int i = 0; i < 16; ++i) {
    sql += u"LEFT JOIN detail_" + number(i) + u" d" + number(i) + u" ON d" + number(i) + u".customer_id = c.id\n";
  }
  sql += u"JOIN big b ON b.customer_id = c.id\n"
         u"JOIN \"Regions\" r ON r.id = c.region_id\n"
         u"WHERE c.active\n  AND c.region_id IN (SELECT id FROM regions WHERE name = ANY ($1::text[]))\n"
         u"  AND NOT EXISTS (SELECT 1 FROM blocked_customers bc WHERE bc.id = c.id)\n"
         u"  /* archived customers are kept apart */\n  AND c.id NOT IN (SELECT id FROM archive.customers)\n";
  for (int i = 0; i < 8; ++i) sql += u"  AND coalesce(c.flag_" + number(i) + u", false) = false\n";
  sql += u"ORDER BY b.spent DESC\nLIMIT 100";
  return sql;
}

void BM_ReferencedTables50Lines(benchmark::State& state) {
  const std::u16string sql = fiftyLines();
  for (auto _ : state) {
    auto tables = SQLRelations::referencedTables(sql);
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size() * 2));
}
WENDRIFT_BENCHMARK(BM_ReferencedTables50Lines)->Unit(benchmark::kMicrosecond);

constexpr std::size_t k80KB = 80 * 1024;

// One ordinary statement of 80 KB: a long select list over a join of a few tables.
std::u16string ordinaryStatement() {
  std::u16string sql = u"SELECT c.id";
  for (int i = 0; sql.size() < k80KB - 200; ++i) {
    sql += u",\n  coalesce(c.flag_" + number(i) + u", d.flag_" + number(i) + u", false) AS f" + number(i);
  }
  sql += u"\nFROM customers c JOIN detail d ON d.customer_id = c.id\nWHERE c.active AND d.kind IN (1, 2, 3)";
  return sql;
}

// A dotted name of 80 KB, "a.a.a.…": longer than any name the server accepts, which is where
// the grammar's error recovery used to grow with the square of its length.
std::u16string dottedName(std::u16string head) {
  std::u16string sql = std::move(head) + u"a";
  while (sql.size() < k80KB) sql += u".a";
  return sql;
}

void BM_ReferencedTables80KBStatement(benchmark::State& state) {
  const std::u16string sql = ordinaryStatement();
  for (auto _ : state) benchmark::DoNotOptimize(SQLRelations::referencedTables(sql));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size() * 2));
}
WENDRIFT_BENCHMARK(BM_ReferencedTables80KBStatement)->Unit(benchmark::kMillisecond);

void BM_ReferencedTables80KBDottedName(benchmark::State& state) {
  const std::u16string sql = dottedName(u"SELECT * FROM ");
  for (auto _ : state) benchmark::DoNotOptimize(SQLRelations::referencedTables(sql));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size() * 2));
}
WENDRIFT_BENCHMARK(BM_ReferencedTables80KBDottedName)->Unit(benchmark::kMillisecond);

// One completion at the end of the dotted name, from a fresh engine (a parse from scratch).
void BM_CompletionAtEndOf80KBDottedName(benchmark::State& state) {
  const std::u16string sql = dottedName(u"SELECT ");
  for (auto _ : state) {
    SQLCompletionEngine engine;
    benchmark::DoNotOptimize(engine.complete(sql, static_cast<std::ptrdiff_t>(sql.size()), SQLSchema{}));
  }
}
WENDRIFT_BENCHMARK(BM_CompletionAtEndOf80KBDottedName)->Unit(benchmark::kMillisecond);

}  // namespace
