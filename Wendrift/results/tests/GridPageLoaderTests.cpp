#include <gtest/gtest.h>

#include <WendriftKit/Continuation.h>

#include "ResultsTestSupport.h"
#include "results/DuckDBError.h"
#include "results/EngineResultSink.h"
#include "results/GridPageLoader.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

// A page source that records its calls and answers when told.
struct FakeSource {
  std::int64_t totalRows = 2000;
  std::optional<std::int64_t> countAnswer = 250;
  bool failFetch = false;
  int counts = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> fetches;
  QString cell = "x";

  ResultsPageSource source() {
    ResultsPageSource s;
    s.totalRows = totalRows;
    s.fetch = [this](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort>,
                     std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<QList<QStringList>>> {
      fetches.emplace_back(offset, limit);
      if (failFetch) co_return std::nullopt;
      co_return QList<QStringList>{{cell}};
    };
    s.count = [this](std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<std::int64_t>> {
      ++counts;
      co_return countAnswer;
    };
    return s;
  }
};

class Loader : public OnManualMain {
 protected:
  void load(std::int64_t page, std::int64_t pageSize, std::int64_t inlineRows, std::optional<ColumnSort> sort,
            std::optional<ColumnFilter> filter) {
    await(loader.loadPage(page, pageSize, fake.source(), inlineRows, std::move(sort), std::move(filter)));
  }
  GridPageLoader loader;
  FakeSource fake;
};

TEST_F(Loader, FetchesOnlyWhatTheGridDoesNotHold) {
  load(0, 100, 2000, std::nullopt, std::nullopt);
  EXPECT_TRUE(fake.fetches.empty());
  EXPECT_TRUE(loader.pageCache->isEmpty());
  load(0, 100, 2000, ColumnSort{"a", true}, std::nullopt);
  EXPECT_EQ(fake.fetches, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 100}}));
  load(0, 100, 2000, ColumnSort{"a", true}, std::nullopt);
  EXPECT_EQ(fake.fetches.size(), 1u) << "a page is fetched once per generation";

  loader.reset();
  const ColumnFilter filter{"q", std::nullopt, MatchMode::contains, false};
  load(2, 100, 2000, std::nullopt, filter);
  EXPECT_EQ(fake.counts, 1);
  EXPECT_EQ(loader.filteredTotal.get(), 250);
  // The page is read before the count is known: a whole page is asked for.
  EXPECT_EQ(fake.fetches.back(), std::make_pair(std::int64_t(200), std::int64_t(100)));
  load(1, 100, 2000, std::nullopt, filter);
  EXPECT_EQ(fake.counts, 1);
  EXPECT_EQ(fake.fetches.back(), std::make_pair(std::int64_t(100), std::int64_t(100)));
  // A page past the filtered total asks for nothing.
  load(3, 100, 2000, std::nullopt, filter);
  EXPECT_EQ(fake.fetches.size(), 3u);
}

TEST_F(Loader, FailuresResetsAndLongCells) {
  fake.failFetch = true;
  load(4, 10, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(loader.loadFailed.get(), 4);
  fake.failFetch = false;
  load(5, 10, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(loader.loadFailed.get(), std::nullopt);

  // An answer that arrives after a reset is dropped.
  WendriftKit::Continuation<std::optional<QList<QStringList>>> answer;
  ResultsPageSource slow = fake.source();
  slow.fetch = [&](std::int64_t, std::int64_t, std::optional<ColumnSort>,
                   std::optional<ColumnFilter>) -> WendriftKit::Task<std::optional<QList<QStringList>>> {
    co_return co_await answer;
  };
  loader.reset();
  auto pending = loader.loadPage(0, 10, slow, 0, ColumnSort{"a", false}, std::nullopt);
  main.runUntilIdle();
  loader.reset();
  answer.resume(QList<QStringList>{{"late"}});
  await(pending);
  EXPECT_TRUE(loader.pageCache->isEmpty());

  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9");  // one grapheme
  for (const auto& [text, kept] : {std::pair(QString(10000, 'a'), QString(8192, 'a')),
                                   std::pair(QString(8192, 'b'), QString(8192, 'b')),
                                   std::pair(family.repeated(8193), family.repeated(8192))}) {
    loader.reset();
    fake.cell = text;
    load(0, 10, 0, ColumnSort{"a", true}, std::nullopt);
    ASSERT_TRUE(loader.pageCache->contains(0));
    EXPECT_EQ(loader.pageCache->value(0).value(0).value(0), kept);
  }
}

TEST_F(Loader, SinkStreamsRowsIntoTheEngine) {
  auto engine = openEngine();
  EngineResultSink sink(engine, "query_1_results__s1");
  await(sink.begin({{"n", DuckColumnType::decimal(10, 2)}, {"t", DuckColumnType::varchar()}}));
  await(sink.append({{DuckValue::text(QString("1.50")), DuckValue::text(QString("a"))}}));
  await(sink.append({{DuckValue::text(QString("NaN")), DuckValue::text(std::nullopt)}}));
  await(sink.finish());
  EXPECT_EQ(sink.notices(), QStringList{"NaN values in column n were stored as NULL."});
  EXPECT_EQ(await(engine->rowCount("query_1_results__s1")), 2);
  EngineResultSink failed(engine, "query_2_results__s1");
  await(failed.begin({{"x", DuckColumnType::bigint()}}));
  await(failed.abort());
  await(failed.abort());
  EXPECT_EQ(await(engine->rowCount("query_2_results__s1")), 0);

  // A batch after the first is stored while the caller goes on: its failure shows at the next
  // call, finish or append, and an abort waits for what is still being stored.
  for (const bool finishing : {false, true}) {
    SCOPED_TRACE(finishing ? "finish" : "append");
    const QString table = finishing ? "query_3_results__s1" : "query_4_results__s1";
    EngineResultSink late(engine, table);
    await(late.begin({{"n", DuckColumnType::decimal(4, 2)}}));
    await(late.append({{DuckValue::integer(1)}}));
    EXPECT_EQ(late.storedRows(), 1);
    EXPECT_EQ(await(engine->rowCount(table)), 1);
    await(late.append({{DuckValue::integer(100)}}));  // past DECIMAL(4,2)
    if (finishing) {
      EXPECT_THROW(await(late.finish()), DuckDBError);
    } else {
      EXPECT_THROW(await(late.append({{DuckValue::integer(2)}})), DuckDBError);
    }
    await(late.abort());
    EXPECT_EQ(late.storedRows(), 1);
    EXPECT_EQ(await(engine->rowCount(table)), 1);
  }
}

}  // namespace
}  // namespace Wendrift
