// Throughput of the lexical services on ASCII PostgreSQL scripts built from the test corpus.
#include <WendriftSQL/SQLCharacters.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../BenchGuard.h"

namespace {

using namespace WendriftSQL;

// The ASCII scripts of the corpus, repeated whole and topped up with short statements to exactly
// `size` units, so that no literal is left open at the end (the formatter would skip the text).
std::u16string script(std::size_t size)
{
    std::string corpus;
    for (const char* name : {"schema.sql", "functions.sql", "queries.sql", "changes.sql"}) {
        std::ifstream in(std::string(WENDRIFT_SQL_CORPUS_DIR) + "/" + name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        corpus += content.str() + "\n";
    }
    if (corpus.size() < 100)
        corpus = "SELECT a, b FROM t WHERE x = 1;\n";
    std::u16string text;
    text.reserve(size + corpus.size());
    while (text.size() + corpus.size() <= size)
        text.append(corpus.begin(), corpus.end());
    while (text.size() < size)
        text += u"SELECT 1;\n";
    text.resize(size);
    return text;
}

const std::u16string& oneMegabyte()
{
    static const std::u16string text = script(1 << 20);
    return text;
}

void BM_ClassifyFloor(benchmark::State& state)
{
    const std::u16string& text = oneMegabyte();
    const std::uint8_t* table = SQLCharacters::classTable();
    for (auto _ : state) {
        std::size_t letters = 0;
        for (char16_t unit : text)
            letters += table[unit] & SQLCharacters::kLetter;
        benchmark::DoNotOptimize(letters);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
WENDRIFT_BENCHMARK(BM_ClassifyFloor)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state)
{
    const std::u16string& text = oneMegabyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLStatementScanner::tokenize(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
WENDRIFT_BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// Ten texts in turn, so that every call misses the nine-entry cache and scans.
void BM_Split(benchmark::State& state)
{
    std::vector<std::u16string> texts(10, oneMegabyte());
    for (std::size_t k = 0; k < texts.size(); ++k)
        texts[k][0] = static_cast<char16_t>(u'a' + k);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SQLStatements::split(texts[next]));
        next = (next + 1) % texts.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * oneMegabyte().size()));
}
WENDRIFT_BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond);

void BM_SplitCached(benchmark::State& state)
{
    const std::u16string& text = oneMegabyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLStatements::split(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
WENDRIFT_BENCHMARK(BM_SplitCached)->Unit(benchmark::kMillisecond);

void BM_ScanUtf8(benchmark::State& state)
{
    const std::u16string& wide = oneMegabyte();
    const std::string text(wide.begin(), wide.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLStatements::scan(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
WENDRIFT_BENCHMARK(BM_ScanUtf8)->Unit(benchmark::kMillisecond);

void BM_StatementRangeAtMiddle(benchmark::State& state)
{
    const std::u16string& text = oneMegabyte();
    const auto middle = static_cast<std::ptrdiff_t>(text.size() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLStatementScanner::statementRange(text, middle));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() / 2));
}
WENDRIFT_BENCHMARK(BM_StatementRangeAtMiddle)->Unit(benchmark::kMicrosecond);

void BM_Format100KB(benchmark::State& state)
{
    const std::u16string text = script(100 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLFormatter::format(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
WENDRIFT_BENCHMARK(BM_Format100KB)->Unit(benchmark::kMillisecond);

// 2,000 nested subqueries (58 KB); the output size is reported as "out_bytes".
void BM_Format2000NestedSubqueries(benchmark::State& state)
{
    std::u16string text = u"SELECT * FROM t WHERE x IN ";
    for (int k = 0; k < 2000; ++k)
        text += u"(SELECT a FROM b WHERE x IN ";
    text += u"(1)";
    text.append(2000, u')');
    std::size_t out = 0;
    for (auto _ : state) {
        const std::u16string formatted = SQLFormatter::format(text);
        out = formatted.size();
        benchmark::DoNotOptimize(formatted);
    }
    state.counters["out_bytes"] = static_cast<double>(out * 2);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
WENDRIFT_BENCHMARK(BM_Format2000NestedSubqueries)->Unit(benchmark::kMillisecond);

} // namespace
