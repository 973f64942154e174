#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cstring>
#include <numeric>

#include <WendriftKit/CancellationParts.h>

#include "results/DuckDBError.h"
#include "ResultsTestSupport.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

// Ingests `rows` into `table` through the engine's ingest road.
void ingest(AnalysisEngine& engine, const QString& table, const std::vector<DuckColumn>& columns, const DuckBatch& rows) {
  onEngine(engine, [&] {
    engine.beginIngest(columns, table);
    engine.appendRows(rows, table);
    engine.finishIngest(table);
  });
}

QList<QStringList> rowsOf(AnalysisEngine& engine, const QString& sql) {
  return onEngine(engine, [&] { return engine.query(sql).rows; });
}

QString scalar(AnalysisEngine& engine, const QString& sql) {
  const auto rows = rowsOf(engine, sql);
  return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

class Engine : public OnManualMain {
 protected:
  std::shared_ptr<AnalysisEngine> engine = openEngine();
};

TEST_F(Engine, QueryCleansAndCapsRows) {
  auto five = onEngine(*engine, [&] { return engine->query("  SELECT * FROM range(5) t(i) ; ;\n", 2); });
  EXPECT_EQ(five.columns, QStringList{"i"});
  EXPECT_EQ(five.rows, (QList<QStringList>{{"0"}, {"1"}}));
  EXPECT_TRUE(five.truncated);
  auto all = onEngine(*engine, [&] { return engine->query("SELECT * FROM range(5) t(i)", 5); });
  EXPECT_EQ(all.rows.size(), 5);
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(rowsOf(*engine, "SELECT NULL::INTEGER AS n"), (QList<QStringList>{{"NULL"}}));
  EXPECT_THROW(onEngine(*engine, [&] { return engine->query("SELEC 1"); }), DuckDBError);
}

TEST_F(Engine, IngestKeepsTypesNamesAndExactDecimals) {
  const std::vector<DuckColumn> columns{{"A", DuckColumnType::bigint()},
                                        {"a", DuckColumnType::varchar()},
                                        {"rowid", DuckColumnType::decimal(38, 10)},
                                        {"f", DuckColumnType::floatReal()},
                                        {"b", DuckColumnType::boolean()},
                                        {"q\"x", DuckColumnType::doublePrecision()}};
  const __int128 max38 = [] {
    __int128 v = 1;
    for (int i = 0; i < 38; ++i) v *= 10;
    return v - 1;
  }();
  DuckBatch rows{
      {DuckValue::integer(1), DuckValue::text(QString("x")), DuckValue::decimal(DuckDecimal{max38, 10}),
       DuckValue::real(0.1f), DuckValue::boolean(true), DuckValue::doublePrecision(1.5)},
      {DuckValue::integer(std::nullopt), DuckValue::text(std::nullopt), DuckValue::decimal(DuckDecimal{-max38, 10}),
       DuckValue::real(std::nullopt), DuckValue::boolean(false), DuckValue::doublePrecision(std::nullopt)},
      {DuckValue::integer(3), DuckValue::text(QString("it's")), DuckValue::text(QString("NaN")),
       DuckValue::real(2.5f), DuckValue::boolean(std::nullopt), DuckValue::doublePrecision(-0.25)},
  };
  QStringList notices;
  onEngine(*engine, [&] {
    engine->beginIngest(columns, "t");
    engine->appendRows(rows, "t");
    engine->appendRows({{DuckValue::integer(4), DuckValue::text(QString("y")), DuckValue::doublePrecision(NAN),
                         DuckValue::real(1), DuckValue::boolean(true), DuckValue::doublePrecision(2)}},
                       "t");
    notices = engine->finishIngest("t");
  });
  EXPECT_EQ(notices, QStringList{"NaN values in column rowid_1 were stored as NULL."});
  EXPECT_EQ(onEngine(*engine, [&] { return engine->columnNames("t"); }),
            (QStringList{"A", "a_1", "rowid_1", "f", "b", "q\"x"}));
  EXPECT_EQ(rowsOf(*engine, "SELECT typeof(rowid_1), typeof(f), CAST(f AS VARCHAR) FROM t LIMIT 1"),
            (QList<QStringList>{{"DECIMAL(38,10)", "FLOAT", "0.1"}}));
  EXPECT_EQ(rowsOf(*engine, "SELECT rowid_1 FROM t ORDER BY rowid"),
            (QList<QStringList>{{"9999999999999999999999999999.9999999999"},
                                {"-9999999999999999999999999999.9999999999"},
                                {"NULL"},
                                {"NULL"}}));
  EXPECT_EQ(scalar(*engine, "SELECT count(*) || '/' || count(\"A\") || '/' || max(\"q\"\"x\") FROM t"), "4/3/2.0");
}

TEST_F(Engine, IngestEdgeCases) {
  const std::vector<DuckColumn> one{{"n", DuckColumnType::decimal(4, 2)}};
  onEngine(*engine, [&] {
    // Rows of a table never begun are dropped.
    engine->appendRows({{DuckValue::integer(1)}}, "nobody");
    engine->beginIngest(one, "t");
    engine->appendRows({{DuckValue::text(QString("12.345"))}, {DuckValue::integer(-3)}}, "t");
    // A second begin starts the table over.
    engine->beginIngest(one, "t");
    engine->appendRows({{DuckValue::decimal(DuckDecimal{-125, 3})}}, "t");
    engine->finishIngest("t");
    engine->appendRows({{DuckValue::integer(7)}}, "t");
  });
  EXPECT_EQ(rowsOf(*engine, "SELECT n FROM t"), (QList<QStringList>{{"-0.13"}}));
  // A value out of the column's range fails the batch with a clear error.
  onEngine(*engine, [&] { engine->beginIngest(one, "u"); });
  EXPECT_THROW(onEngine(*engine, [&] { engine->appendRows({{DuckValue::integer(100)}}, "u"); }), DuckDBError);
  onEngine(*engine, [&] { engine->abortIngest("u"); });
}

// A typed batch (the form a streamed result arrives in) must store what the same values give as
// row values: across chunk and NULL-mask boundaries, with every decimal width, "" apart from NULL.
TEST_F(Engine, TypedBatchesStoreWhatTheirValuesSay) {
  const std::vector<DuckColumn> columns{{"i", DuckColumnType::bigint()},          {"b", DuckColumnType::boolean()},
                                        {"f", DuckColumnType::floatReal()},       {"d", DuckColumnType::doublePrecision()},
                                        {"n4", DuckColumnType::decimal(4, 2)},    {"n9", DuckColumnType::decimal(9, 3)},
                                        {"n18", DuckColumnType::decimal(18, 4)},  {"n38", DuckColumnType::decimal(38, 5)},
                                        {"s", DuckColumnType::varchar()}};
  std::vector<DuckColumnType> types;
  for (const DuckColumn& c : columns) types.push_back(c.type);
  constexpr int kRows = 5000;  // past two of the engine's chunks
  DuckBatch typed(types);
  DuckBatch values;
  for (int r = 0; r < kRows; ++r) {
    const bool null = r % 7 == 3 || (r >= 64 && r < 130);
    const auto put = [&](std::size_t c, auto append) { null ? typed.appendNull(c) : append(); };
    put(0, [&] { typed.appendBigint(0, std::int64_t(r) * 1'000'000'007 - 5); });
    put(1, [&] { typed.appendBoolean(1, r % 3 == 0); });
    put(2, [&] { typed.appendFloat(2, float(r) / 8); });
    put(3, [&] { typed.appendDouble(3, r / 3.0); });
    put(4, [&] { typed.appendDecimal(4, r % 9999 - 5000); });
    put(5, [&] { typed.appendDecimal(5, __int128(r) * 99'991 - 123'456'789); });
    put(6, [&] { typed.appendDecimal(6, __int128(r) * 999'999'999'937LL); });
    put(7, [&] { typed.appendDecimal(7, -(__int128(r) << 80) - 1); });
    // Every fifth text is empty, which is not NULL; some are past DuckDB's inline length.
    const QByteArray text = r % 5 == 0 ? QByteArray() : QStringLiteral("é row %1 of a batch").arg(r).toUtf8();
    put(8, [&] { typed.appendText(8, text.constData(), std::size_t(text.size())); });
    typed.endRow();
    values.push_back(typed.row(std::size_t(r)));
  }
  EXPECT_EQ(typed.size(), std::size_t(kRows));
  EXPECT_EQ(values.row(70)[8], DuckValue::text(std::nullopt));
  EXPECT_EQ(values.row(5)[8], DuckValue::text(QString("")));
  ingest(*engine, "typed", columns, typed);
  ingest(*engine, "rowvalues", columns, values);
  const auto all = [&](const QString& table) { return rowsOf(*engine, "SELECT * FROM " + table + " ORDER BY rowid"); };
  const auto typedRows = all("typed");
  ASSERT_EQ(typedRows.size(), kRows);
  EXPECT_EQ(typedRows, all("rowvalues"));
  EXPECT_EQ(typedRows[1], (QStringList{"1000000002", "false", "0.125", "0.3333333333333333", "-49.99", "-123356.798",
                                       "99999999.9937", "-12089258196146291747.06177", "é row 1 of a batch"}));
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FILTER (WHERE s = '') || '/' || count(*) FILTER (WHERE s IS NULL) FROM typed"),
            scalar(*engine, "SELECT count(*) FILTER (WHERE s = '') || '/' || count(*) FILTER (WHERE s IS NULL) FROM rowvalues"));

  // A typed decimal past its precision fails the batch with the same error as a row value.
  DuckBatch wide(std::vector<DuckColumnType>{DuckColumnType::decimal(4, 2)});
  wide.appendDecimal(0, 10000);
  wide.endRow();
  onEngine(*engine, [&] { engine->beginIngest({{"n", DuckColumnType::decimal(4, 2)}}, "w"); });
  try {
    onEngine(*engine, [&] { engine->appendRows(wide, "w"); });
    ADD_FAILURE() << "no error";
  } catch (const DuckDBError& error) {
    EXPECT_EQ(error.message(), "The value 100.00 cannot be stored in column n of type DECIMAL(4,2).");
  }
  onEngine(*engine, [&] { engine->abortIngest("w"); });
}

// Readers see an ingest's first batch at once and the rest when it finishes; an abort keeps
// only what was readable.
TEST_F(Engine, AnIngestShowsItsFirstBatchThenTheWhole) {
  const std::vector<DuckColumn> cols{{"v", DuckColumnType::bigint()}};
  const auto batch = [](int from, int count) {
    DuckBatch b(std::vector<DuckColumnType>{DuckColumnType::bigint()});
    for (int i = from; i < from + count; ++i) {
      b.appendBigint(0, i);
      b.endRow();
    }
    return b;
  };
  for (const bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finished" : "aborted");
    onEngine(*engine, [&] {
      engine->beginIngest(cols, "t");
      engine->appendRows(batch(0, 3), "t");
      engine->appendRows(batch(3, 4), "t");
    });
    EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM t"), "3");
    onEngine(*engine, [&] {
      engine->appendRows(batch(7, 5), "t");
      if (finish) {
        engine->finishIngest("t");
      } else {
        engine->abortIngest("t");
      }
    });
    EXPECT_EQ(scalar(*engine, "SELECT count(*) || '/' || sum(v) FROM t"), finish ? "12/66" : "3/3");
  }
}

// The batches after the first are stored several at a time, by one statement each: a value one
// of them cannot hold, typed or a row value, still fails its ingest at its own batch with the
// value's own error, the table keeps what was readable, and the next ingest streams as usual.
// What those statements read from serves no other SQL.
TEST_F(Engine, AFailingBatchMidStreamFailsItsIngestAlone) {
  const std::vector<DuckColumn> cols{{"n", DuckColumnType::decimal(4, 2)}};
  const auto batch = [](std::int64_t unscaled) {
    DuckBatch b(std::vector<DuckColumnType>{DuckColumnType::decimal(4, 2)});
    for (int r = 0; r < 2048; ++r) {
      b.appendDecimal(0, unscaled);
      b.endRow();
    }
    return b;
  };
  for (const DuckBatch& bad : {batch(10000), DuckBatch{{DuckValue::integer(2)}, {DuckValue::decimal(DuckDecimal{10000, 2})}}}) {
    SCOPED_TRACE(bad.isTyped() ? "typed" : "row values");
    int failedAt = -1;
    QString failure;
    onEngine(*engine, [&] {
      engine->beginIngest(cols, "t");
      engine->appendRows(batch(1), "t");
      const std::vector<DuckBatch> rest{batch(2), batch(3), bad, batch(3), batch(3)};
      try {
        for (failedAt = 0; failedAt < int(rest.size()); ++failedAt) engine->appendRows(rest[failedAt], "t");
        engine->finishIngest("t");
      } catch (const DuckDBError& error) {
        failure = error.message();
        engine->abortIngest("t");
      }
    });
    EXPECT_EQ(failedAt, 2);
    EXPECT_EQ(failure, "The value 100.00 cannot be stored in column n of type DECIMAL(4,2).");
    EXPECT_EQ(scalar(*engine, "SELECT count(*) || '/' || sum(n) FROM t"), "2048/20.48");
  }
  onEngine(*engine, [&] {
    engine->beginIngest(cols, "t");
    for (const std::int64_t unscaled : {1, 2, 3}) engine->appendRows(batch(unscaled), "t");
    engine->finishIngest("t");
  });
  EXPECT_EQ(scalar(*engine, "SELECT count(*) || '/' || sum(n) FROM t"), "6144/122.88");
  EXPECT_THROW(rowsOf(*engine, "SELECT * FROM wendrift_ingest_feed(1)"), DuckDBError);
}

// An ingest streaming past its first batch has strings stored without the costly compressions
// and the engine's work on one thread while any such ingest runs; the engine's settings come back
// once the last has finished or gone, and the file is marked for the compaction. Results of one
// batch, and a commit's held rows, are written as usual.
TEST_F(Engine, AStreamingIngestStoresStringsLightly) {
  const std::vector<DuckColumn> cols{{"s", DuckColumnType::varchar()}};
  const auto settings = [&] {
    return scalar(*engine, "SELECT current_setting('disabled_compression_methods') || '/' || current_setting('threads')");
  };
  const QString usual = settings();
  ASSERT_TRUE(usual.startsWith("/")) << usual.toStdString();
  const auto begin = [&](const QString& table, int batches) {
    engine->beginIngest(cols, table);
    for (int i = 0; i < batches; ++i) engine->appendRows({{DuckValue::text(QString("x"))}}, table);
  };
  onEngine(*engine, [&] { begin("one", 1); });
  EXPECT_EQ(settings(), usual);
  onEngine(*engine, [&] { engine->finishIngest("one"); });
  EXPECT_FALSE(onEngine(*engine, [&] { return engine->lightlyCompressed(); }));

  onEngine(*engine, [&] {
    begin("a", 2);
    begin("b", 2);
    begin("b", 3);  // begun again: its first share goes
  });
  EXPECT_EQ(settings(), "FSST,DICT_FSST/1");
  onEngine(*engine, [&] { engine->finishIngest("a"); });
  EXPECT_EQ(settings(), "FSST,DICT_FSST/1");
  onEngine(*engine, [&] { engine->abortIngest("b"); });
  EXPECT_EQ(settings(), usual);
  EXPECT_TRUE(onEngine(*engine, [&] { return engine->lightlyCompressed(); }));
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM a"), "2");

  onEngine(*engine, [&] {
    engine->beginIngest(cols, "held", true);
    engine->appendRows({{DuckValue::text(QString("x"))}}, "held");
    engine->appendRows({{DuckValue::text(QString("y"))}}, "held");
  });
  EXPECT_EQ(settings(), usual);
  onEngine(*engine, [&] { engine->abortIngest("held"); });

  // A run of cells shares the one thread with the ingests: whichever ends last puts the count
  // back, and only the ingests turn the compression off.
  const QString threads = usual.mid(1);
  onEngine(*engine, [&] { engine->holdOneThreadForRun(); });
  EXPECT_EQ(settings(), "/1");
  onEngine(*engine, [&] { begin("c", 2); });
  EXPECT_EQ(settings(), "FSST,DICT_FSST/1");
  onEngine(*engine, [&] { engine->releaseOneThreadForRun(); });
  EXPECT_EQ(settings(), "FSST,DICT_FSST/1");
  onEngine(*engine, [&] { engine->holdOneThreadForRun(); });
  onEngine(*engine, [&] { engine->finishIngest("c"); });
  EXPECT_EQ(settings(), "/1");
  onEngine(*engine, [&] {
    engine->releaseOneThreadForRun();
    engine->releaseOneThreadForRun();  // a second release changes nothing
  });
  EXPECT_EQ(settings(), usual);
  onEngine(*engine, [&] { begin("d", 2); });
  EXPECT_EQ(settings(), "FSST,DICT_FSST/1");
  onEngine(*engine, [&] { engine->finishIngest("d"); });
  EXPECT_EQ(settings(), usual);
  EXPECT_NE(threads, "1");
}

// A result streaming into a results file is written to the file as it comes, so the engine keeps
// no more than the streaming pool of it in memory, whatever the memory ceiling; the ceiling, and
// a ceiling changed meanwhile, stands again once the stream has ended. An engine in memory keeps
// its ceiling: its pool is where the rows live.
TEST_F(Engine, AStreamingIngestIntoAFileKeepsASmallPool) {
  constexpr std::int64_t kCeiling = 4LL << 30;
  constexpr std::int64_t kMiB = 1048576;
  const QString folder = tempFolder("streaming-pool");
  auto file = openEngine(folder + "/pool.duckdb", false, kCeiling);
  const auto limit = [](AnalysisEngine& e) {
    return scalar(e, "SELECT CAST(current_setting('memory_limit') AS VARCHAR)");
  };
  const auto poolBytes = [](AnalysisEngine& e) {
    return scalar(e, "SELECT CAST(sum(memory_usage_bytes) AS BIGINT) FROM duckdb_memory()").toLongLong();
  };
  const QString ceiling = limit(*file);
  // While it streams the file's engine also stores numbers plainly; its encodings come back after.
  const auto plainMethods = [](AnalysisEngine& e) {
    return scalar(e, "SELECT CAST(current_setting('disabled_compression_methods') AS VARCHAR)");
  };
  const QString usualMethods = plainMethods(*file);
  const std::vector<DuckColumn> cols{{"id", DuckColumnType::bigint()}, {"s", DuckColumnType::varchar()}};
  // About 300 MiB of strings no encoding shrinks, in batches of the driver's size.
  const QString filler(1000, u'x');
  onEngine(*file, [&] {
    file->beginIngest(cols, "t");
    for (int b = 0; b < 150; ++b) {
      DuckBatch batch;
      for (int r = 0; r < 2048; ++r) {
        const qint64 id = qint64(b) * 2048 + r;
        batch.push_back({DuckValue::integer(id), DuckValue::text(QString::number(id * 7919) + filler)});
      }
      file->appendRows(batch, "t");
    }
  });
  EXPECT_LE(poolBytes(*file), 2 * AnalysisEngine::kStreamingPoolBytes);
  EXPECT_NE(limit(*file), ceiling);
  EXPECT_TRUE(plainMethods(*file).contains("bitpacking", Qt::CaseInsensitive)) << plainMethods(*file).toStdString();
  // The user sets another ceiling while the result streams: it waits for the stream's end.
  onEngine(*file, [&] { file->applyLimits(2 * kCeiling, 0); });
  EXPECT_LE(poolBytes(*file), 2 * AnalysisEngine::kStreamingPoolBytes);
  onEngine(*file, [&] { file->finishIngest("t"); });
  EXPECT_EQ(scalar(*file, "SELECT count(*) FROM t"), "307200");
  EXPECT_EQ(plainMethods(*file), usualMethods);
  const QString doubled = limit(*file);
  EXPECT_NE(doubled, ceiling);
  onEngine(*file, [&] { file->applyLimits(kCeiling, 0); });
  EXPECT_EQ(limit(*file), ceiling);

  auto memory = openEngine(std::nullopt, false, 256 * kMiB);
  const QString memoryCeiling = limit(*memory);
  onEngine(*memory, [&] {
    memory->beginIngest(cols, "m");
    for (int b = 0; b < 2; ++b) memory->appendRows({{DuckValue::integer(b), DuckValue::text(filler)}}, "m");
  });
  EXPECT_EQ(limit(*memory), memoryCeiling);
  onEngine(*memory, [&] { memory->finishIngest("m"); });
}

// A value longer than the engine's memory ceiling, streamed (its bytes borrowed) or held for its
// commit (as given), is stored, survives a checkpoint of the file and reads back whole: DuckDB
// keeps it in one block, which the pool makes room for however low the ceiling.
TEST_F(Engine, AValueLongerThanTheCeilingIsStoredAndCheckpointed) {
  constexpr std::int64_t kMiB = 1048576;
  const QString folder = tempFolder("long-value");
  auto file = openEngine(folder + "/long.duckdb", false, 16 * kMiB);
  const std::vector<DuckColumn> cols{{"id", DuckColumnType::bigint()}, {"v", DuckColumnType::varchar()}};
  auto owner = std::make_shared<std::string>(std::string(24 * kMiB, 'b'));
  DuckBatch streamed(std::vector<DuckColumnType>{DuckColumnType::bigint(), DuckColumnType::varchar()});
  streamed.appendBigint(0, 1);
  streamed.appendBorrowedText(1, owner->data(), owner->size(), owner);
  streamed.endRow();
  onEngine(*file, [&] {
    file->beginIngest(cols, "streamed");
    file->appendRows(streamed, "streamed");
    file->finishIngest("streamed");
  });
  auto held = std::make_shared<AnalysisEngine::HeldRows>();
  held->columns = cols;
  held->rows = {{DuckValue::integer(2), DuckValue::text(QString(32 * kMiB, u'h'))}};
  onEngine(*file, [&] {
    file->commitResults(AnalysisEngine::ResultCommit{"", "held", 1, 1, "q", 0.1, 1, held}, "c");
    file->execute("CHECKPOINT");
  });
  EXPECT_EQ(scalar(*file, "SELECT length(v) || left(v, 1) FROM streamed"), QString::number(24 * kMiB) + "b");
  EXPECT_EQ(scalar(*file, "SELECT length(v) || left(v, 1) FROM held"), QString::number(32 * kMiB) + "h");
}

TEST(DuckBatchPool, GivesDroppedBuffersToTheNextBatch) {
  auto pool = std::make_shared<DuckBatchPool>(1);
  const std::vector<DuckColumnType> types{DuckColumnType::varchar(), DuckColumnType::bigint()};
  const char* kept = nullptr;
  {
    DuckBatch first = pool->take(types, 4);
    first.appendText(0, "some text of a row", 18);
    first.appendNull(1);
    first.endRow();
    kept = first.columns()[0].text.data();
  }
  DuckBatch second = pool->take(types, 4);
  EXPECT_EQ(second.columns()[0].text.data(), kept);
  EXPECT_EQ(second.size(), 0u);
  second.appendText(0, "x", 1);
  second.appendBigint(1, 7);
  second.endRow();
  EXPECT_EQ(second.row(0), (DuckRow{DuckValue::text(QString("x")), DuckValue::integer(7)}));
  // Beyond the pool's limit, or after it is gone, a batch simply frees what it held.
  DuckBatch third = pool->take(types, 4);
  pool.reset();
}

// A borrowed text is stored as any other, and what it belongs to goes when its batch does, not
// with the buffers the pool keeps; a batch handed over for good lets go of it once stored.
TEST_F(Engine, BorrowedTextIsStoredAndReleasedWithItsBatch) {
  auto pool = std::make_shared<DuckBatchPool>(1);
  const std::vector<DuckColumnType> types{DuckColumnType::bigint(), DuckColumnType::varchar()};
  auto owner = std::make_shared<std::string>(std::string(5000, 'b'));
  {
    DuckBatch batch = pool->take(types, 4);
    const char* texts[] = {"before", nullptr, "after"};
    for (std::int64_t r = 0; r < 3; ++r) {
      batch.appendBigint(0, r);
      if (texts[r]) batch.appendText(1, texts[r], std::strlen(texts[r]));
      else batch.appendBorrowedText(1, owner->data(), owner->size(), owner);
      batch.endRow();
    }
    EXPECT_EQ(batch.value(1, 1), DuckValue::text(QString(5000, u'b')));
    EXPECT_EQ(batch.byteSize(), 3 * 8 + 11 + 3 * sizeof(std::size_t) + 5000u);
    onEngine(*engine, [&] {
      engine->beginIngest({{"i", DuckColumnType::bigint()}, {"v", DuckColumnType::varchar()}}, "t");
      engine->appendRows(batch, "t");
      engine->finishIngest("t");
    });
  }
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_EQ(scalar(*engine, "SELECT string_agg(i || ':' || length(v) || left(v, 1), ',' ORDER BY i) FROM t"),
            "0:6b,1:5000b,2:5a");

  DuckBatch given = pool->take(types, 1);
  given.appendBigint(0, 9);
  given.appendBorrowedText(1, owner->data(), owner->size(), owner);
  given.endRow();
  onEngine(*engine, [&] {
    engine->beginIngest({{"i", DuckColumnType::bigint()}, {"v", DuckColumnType::varchar()}}, "given");
    engine->appendRows(std::move(given), "given");
  });
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_TRUE(given.empty());
  onEngine(*engine, [&] { engine->finishIngest("given"); });
  EXPECT_EQ(scalar(*engine, "SELECT i || ':' || length(v) || left(v, 1) FROM given"), "9:5000b");
}

TEST_F(Engine, CommitAndRegistryRoundTrip) {
  const std::vector<DuckColumn> cols{{"v", DuckColumnType::bigint()}};
  ingest(*engine, "query_1_results__s1", cols, {{DuckValue::integer(1)}, {DuckValue::integer(2)}});
  onEngine(*engine, [&] { engine->execute("CREATE VIEW query_1_results AS SELECT 1 AS old"); });
  onEngine(*engine, [&] {
    engine->commitResults("query_1_results__s1", "query_1_results", "cell'1", 2, 1, "SELECT 'it''s' -- q", 0.5, 2);
  });
  ingest(*engine, "cell_1_query_1_results__s1", cols, {});
  onEngine(*engine, [&] {
    engine->commitResults("cell_1_query_1_results__s1", "cell_1_query_1_results", "c2", 1, 1, "x", std::nullopt,
                          std::nullopt);
  });
  const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
  ASSERT_EQ(metas.size(), 2);
  EXPECT_EQ(metas[0], (AnalysisEngine::ResultMeta{"cell_1_query_1_results", "c2", 1, 1, "x", std::nullopt, std::nullopt}));
  EXPECT_EQ(metas[1], (AnalysisEngine::ResultMeta{"query_1_results", "cell'1", 2, 1, "SELECT 'it''s' -- q", 500.0, 2}));
  EXPECT_EQ(scalar(*engine, "SELECT sum(v) FROM query_1_results"), "3");
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE table_name LIKE '%__s1'"), "0");
}

TEST_F(Engine, FailingCommitLeavesStagingAndNoRow) {
  onEngine(*engine, [&] {
    engine->execute(
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER CHECK (cell_index < 100), "
        "statement_index INTEGER, sql VARCHAR, created_at TIMESTAMP)");
  });
  ingest(*engine, "query_1_results__s1", {{"v", DuckColumnType::bigint()}}, {{DuckValue::integer(5)}});
  onEngine(*engine, [&] { engine->execute("CREATE TABLE query_1_results AS SELECT 'before' AS old"); });
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->commitResults("query_1_results__s1", "query_1_results", "c", 1000, 1, "s", 1.0, 1);
               }),
               DuckDBError);
  EXPECT_EQ(scalar(*engine, "SELECT v FROM query_1_results__s1"), "5");
  EXPECT_EQ(scalar(*engine, "SELECT old FROM query_1_results"), "before");
  EXPECT_EQ(onEngine(*engine, [&] { return engine->resultMetas(); }).size(), 0);
}

TEST_F(Engine, ACellsResultsAreReplacedInOneTransaction) {
  onEngine(*engine, [&] {
    engine->execute(
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER CHECK (cell_index < 100), "
        "statement_index INTEGER, sql VARCHAR, created_at TIMESTAMP)");
  });
  const std::vector<DuckColumn> cols{{"v", DuckColumnType::bigint()}};
  ingest(*engine, "cell_1_query_1_results__s1", cols, {{DuckValue::integer(1)}});
  onEngine(*engine, [&] {
    engine->commitResults("cell_1_query_1_results__s1", "cell_1_query_1_results", "c", 1, 1, "old", 0.1, 1);
  });
  ingest(*engine, "cell_1_query_1_results__s2", cols, {{DuckValue::integer(2)}});
  ingest(*engine, "cell_1_query_2_results__s2", cols, {{DuckValue::integer(3)}});
  using Commit = AnalysisEngine::ResultCommit;
  // The second commit breaks the registry's check: nothing of the replacement stays.
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->replaceCellResults("c", {Commit{"cell_1_query_1_results__s2", "cell_1_query_1_results", 1, 1,
                                                         "new 1", 0.2, 1},
                                                  Commit{"cell_1_query_2_results__s2", "cell_1_query_2_results", 1000,
                                                         2, "new 2", 0.3, 1}});
               }),
               DuckDBError);
  EXPECT_EQ(scalar(*engine, "SELECT v FROM cell_1_query_1_results"), "1");
  EXPECT_EQ(scalar(*engine, "SELECT v FROM cell_1_query_1_results__s2"), "2");
  EXPECT_EQ(scalar(*engine, "SELECT v FROM cell_1_query_2_results__s2"), "3");
  ASSERT_EQ(onEngine(*engine, [&] { return engine->resultMetas(); }).size(), 1);

  onEngine(*engine, [&] {
    engine->replaceCellResults("c", {Commit{"cell_1_query_2_results__s2", "cell_1_query_2_results", 1, 2, "new 2", 0.3,
                                            1}});
  });
  const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
  ASSERT_EQ(metas.size(), 1);
  EXPECT_EQ(metas[0].tableName, "cell_1_query_2_results");
  EXPECT_EQ(metas[0].sql, "new 2");
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE table_name = "
                            "'cell_1_query_1_results'"),
            "0");
  EXPECT_EQ(scalar(*engine, "SELECT v FROM cell_1_query_2_results"), "3");
}

TEST_F(Engine, HeldRowsAreWrittenInTheirCommitsTransaction) {
  onEngine(*engine, [&] {
    engine->execute(
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER CHECK (cell_index < 100), "
        "statement_index INTEGER, sql VARCHAR, created_at TIMESTAMP)");
    engine->execute("CREATE VIEW cell_1_query_3_results AS SELECT 1 AS v");
  });
  const std::vector<DuckColumn> cols{{"v", DuckColumnType::bigint()}};
  auto held = [&](std::int64_t v) {
    auto rows = std::make_shared<AnalysisEngine::HeldRows>();
    rows->columns = cols;
    rows->rows = {{DuckValue::integer(v)}, {DuckValue::integer(v + 1)}};
    return rows;
  };
  auto sum = [&](const QString& table) { return scalar(*engine, "SELECT sum(v) FROM " + table); };
  using Commit = AnalysisEngine::ResultCommit;
  // A held result, a staged one and a held one over a view of its name, in one cell.
  ingest(*engine, "cell_1_query_2_results__s1", cols, {{DuckValue::integer(7)}});
  onEngine(*engine, [&] {
    engine->replaceCellResults("c", {Commit{"cell_1_query_1_results__s1", "cell_1_query_1_results", 1, 1, "q1", 0.1, 2,
                                            held(1)},
                                     Commit{"cell_1_query_2_results__s1", "cell_1_query_2_results", 1, 2, "q2", 0.1, 1,
                                            nullptr},
                                     Commit{"cell_1_query_3_results__s1", "cell_1_query_3_results", 1, 3, "q3", 0.1, 2,
                                            held(5)}});
  });
  EXPECT_EQ(sum("cell_1_query_1_results"), "3");
  EXPECT_EQ(sum("cell_1_query_2_results"), "7");
  EXPECT_EQ(sum("cell_1_query_3_results"), "11");
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE table_name LIKE '%__s1'"), "0");
  ASSERT_EQ(onEngine(*engine, [&] { return engine->resultMetas(); }).size(), 3);

  // A rerun whose second commit breaks the registry's check leaves the first run whole and makes
  // none of its held tables.
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->replaceCellResults("c", {Commit{"", "cell_1_query_1_results", 1, 1, "again", 0.1, 2, held(10)},
                                                  Commit{"", "cell_1_query_4_results", 1000, 4, "bad", 0.1, 2,
                                                         held(20)}});
               }),
               DuckDBError);
  EXPECT_EQ(sum("cell_1_query_1_results"), "3");
  EXPECT_EQ(sum("cell_1_query_3_results"), "11");
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE table_name = "
                            "'cell_1_query_4_results'"),
            "0");
  ASSERT_EQ(onEngine(*engine, [&] { return engine->resultMetas(); }).size(), 3);

  // One statement's held commit replaces its table alone.
  onEngine(*engine, [&] {
    engine->commitResults(Commit{"", "cell_1_query_1_results", 1, 1, "alone", 0.2, 2, held(100)}, "c");
  });
  EXPECT_EQ(sum("cell_1_query_1_results"), "201");
  const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
  ASSERT_EQ(metas.size(), 3);
  EXPECT_EQ(metas[0].sql, "alone");
  EXPECT_EQ(metas[0].rowCount, 2);
}

// Several cells in one transaction: each cell's old results go, names held by an unregistered
// table or a view are taken over, and a failure anywhere leaves every cell as it was.
TEST_F(Engine, SeveralCellsResultsShareOneTransaction) {
  onEngine(*engine, [&] {
    engine->execute(
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER CHECK (cell_index < 100), "
        "statement_index INTEGER, sql VARCHAR, created_at TIMESTAMP)");
  });
  const std::vector<DuckColumn> cols{{"v", DuckColumnType::bigint()}};
  auto held = [&](std::int64_t v) {
    auto rows = std::make_shared<AnalysisEngine::HeldRows>();
    rows->columns = cols;
    rows->rows = {{DuckValue::integer(v)}};
    return rows;
  };
  using Commit = AnalysisEngine::ResultCommit;
  using Cell = AnalysisEngine::CellResults;
  onEngine(*engine, [&] {
    engine->replaceCellResults("a", {Commit{"", "cell_1_query_1_results", 1, 1, "a old 1", 0.1, 1, held(1)},
                                     Commit{"", "cell_1_query_2_results", 1, 2, "a old 2", 0.1, 1, held(2)}});
    engine->execute("CREATE TABLE cell_2_query_1_results AS SELECT 'stray' AS old");
    engine->execute("CREATE VIEW cell_3_query_1_results AS SELECT 0 AS v");
  });
  ingest(*engine, "cell_3_query_1_results__s1", cols, {{DuckValue::integer(30)}});
  const auto sum = [&](const QString& table) { return scalar(*engine, "SELECT sum(v) FROM " + table); };
  const auto tableCount = [&](const QString& condition) {
    return scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE " + condition);
  };

  // The second group's last commit breaks the registry's check: nothing of any cell changes.
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->replaceCellsResults(
                     {Cell{"a", {Commit{"", "cell_1_query_1_results", 1, 1, "a new", 0.1, 1, held(10)}}},
                      Cell{"b", {Commit{"", "cell_2_query_1_results", 1000, 1, "b", 0.1, 1, held(20)}}}});
               }),
               DuckDBError);
  EXPECT_EQ(sum("cell_1_query_1_results"), "1");
  EXPECT_EQ(sum("cell_1_query_2_results"), "2");
  EXPECT_EQ(scalar(*engine, "SELECT old FROM cell_2_query_1_results"), "stray");
  EXPECT_EQ(onEngine(*engine, [&] { return engine->resultMetas(); }).size(), 2);

  onEngine(*engine, [&] {
    engine->replaceCellsResults(
        {Cell{"a", {Commit{"", "cell_1_query_1_results", 1, 1, "a new", 0.1, 1, held(10)}}},
         Cell{"b", {Commit{"", "cell_2_query_1_results", 2, 1, "b", 0.2, 1, held(20)}}},
         Cell{"c", {Commit{"cell_3_query_1_results__s1", "cell_3_query_1_results", 3, 1, "c", std::nullopt, 1,
                           nullptr}}},
         Cell{"empty", {}}});
  });
  EXPECT_EQ(sum("cell_1_query_1_results"), "10");
  EXPECT_EQ(tableCount("table_name = 'cell_1_query_2_results'"), "0");
  EXPECT_EQ(sum("cell_2_query_1_results"), "20");
  EXPECT_EQ(sum("cell_3_query_1_results"), "30");
  EXPECT_EQ(tableCount("table_name LIKE '%__s1'"), "0");
  const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
  ASSERT_EQ(metas.size(), 3);
  EXPECT_EQ(metas[0], (AnalysisEngine::ResultMeta{"cell_1_query_1_results", "a", 1, 1, "a new", 100.0, 1}));
  EXPECT_EQ(metas[1], (AnalysisEngine::ResultMeta{"cell_2_query_1_results", "b", 2, 1, "b", 200.0, 1}));
  EXPECT_EQ(metas[2], (AnalysisEngine::ResultMeta{"cell_3_query_1_results", "c", 3, 1, "c", std::nullopt, 1}));
  // One transaction: one creation time for every row.
  EXPECT_EQ(scalar(*engine, "SELECT count(DISTINCT created_at) FROM __results"), "1");
}

TEST_F(Engine, OldRegistryGainsItsColumns) {
  onEngine(*engine, [&] {
    engine->execute(
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER, statement_index INTEGER, "
        "sql VARCHAR, created_at TIMESTAMP)");
    engine->execute("INSERT INTO __results VALUES ('query_1_results', 'c', 1, 1, 'SELECT 1', now()::TIMESTAMP)");
  });
  const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
  ASSERT_EQ(metas.size(), 1);
  EXPECT_EQ(metas[0].durationMS, std::nullopt);
  EXPECT_EQ(metas[0].rowCount, std::nullopt);
}

TEST_F(Engine, CleanUpDropsOnlyWhatIsStale) {
  const std::vector<DuckColumn> cols{{"v", DuckColumnType::bigint()}};
  const auto commit = [&](const QString& name, const QString& cell, int index) {
    ingest(*engine, name + "__s1", cols, {{DuckValue::integer(index)}});
    onEngine(*engine, [&] { engine->commitResults(name + "__s1", name, cell, index, 1, "q", 1.0, 1); });
  };
  commit("cell_1_query_1_results", "keep", 1);
  commit("cell_2_query_1_results", "gone", 2);
  commit("cell_3_query_1_results", "it's", 3);
  onEngine(*engine, [&] {
    engine->execute("CREATE TABLE cell_9_query_1_results (x INT)");    // unregistered run result
    engine->execute("CREATE TABLE query_4_results__s7 (x INT)");      // leftover staging table
    engine->execute("CREATE TABLE a__sum (x INT)");                   // a user's table, not staging
    engine->execute("CREATE TABLE __param_options (key VARCHAR)");
    engine->deleteResults("it's");
    engine->reconcileResults({{"keep", 5}});
  });
  const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
  ASSERT_EQ(metas.size(), 1);
  EXPECT_EQ(metas[0].cellIndex, 5);
  auto tables = onEngine(*engine, [&] { return engine->baseTableNames(); });
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (QStringList{"__param_options", "__results", "a__sum", "cell_1_query_1_results"}));
  // A registered name that is a view fails its drop; the others go all the same.
  onEngine(*engine, [&] {
    engine->execute("CREATE VIEW cell_8_query_1_results AS SELECT 1 AS x");
    engine->execute("INSERT INTO __results (table_name, cell_id) VALUES ('cell_8_query_1_results', 'v')");
  });
  onEngine(*engine, [&] { engine->dropAllResults(); });
  tables = onEngine(*engine, [&] { return engine->baseTableNames(); });
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (QStringList{"__param_options", "__results", "a__sum"}));
  EXPECT_TRUE(onEngine(*engine, [&] { return engine->resultMetas(); }).isEmpty());
  EXPECT_EQ(scalar(*engine, "SELECT x FROM cell_8_query_1_results"), "1");
}

// Moved cells take their new positions together: two that swap, one that stays, a cell with two
// statements, a quote in an id, and a position for a cell without results.
TEST_F(Engine, ReconcileMovesEveryCellToItsPosition) {
  onEngine(*engine, [&] {
    engine->ensureResultsRegistry();
    engine->execute(
        "INSERT INTO __results (table_name, cell_id, cell_index, statement_index) VALUES "
        "('cell_1_query_1_results', 'a', 1, 1), ('cell_1_query_2_results', 'a', 1, 2), "
        "('cell_2_query_1_results', 'b''s', 2, 1), ('cell_3_query_1_results', 'c', 3, 1)");
    for (const char* name : {"cell_1_query_1_results", "cell_1_query_2_results", "cell_2_query_1_results",
                             "cell_3_query_1_results"}) {
      engine->execute(QStringLiteral("CREATE TABLE %1 (x INT)").arg(name));
    }
    engine->reconcileResults({{"b's", 1}, {"a", 2}, {"c", 3}, {"new", 4}});
  });
  EXPECT_EQ(rowsOf(*engine, "SELECT table_name, cell_index FROM __results ORDER BY table_name"),
            (QList<QStringList>{{"cell_1_query_1_results", "2"},
                                {"cell_1_query_2_results", "2"},
                                {"cell_2_query_1_results", "1"},
                                {"cell_3_query_1_results", "3"}}));
}

TEST_F(Engine, PrunesAssistantResultsAndOptionCaches) {
  onEngine(*engine, [&] {
    engine->ensureResultsRegistry();
    for (int i = 0; i < 5; ++i) {
      const QString name = QString("ai_result_%1").arg(i, 32, 10, QChar('0'));
      engine->execute("CREATE TABLE " + name + " (x INT)");
      engine->execute(QString("INSERT INTO __results (table_name, created_at) VALUES ('%1', TIMESTAMP '2024-01-01' + "
                              "INTERVAL %2 MINUTE)")
                          .arg(name)
                          .arg(i));
    }
    engine->execute("CREATE TABLE ai_result_0123456789abcdef0123456789abcdef__s (x INT)");
    engine->pruneAIResults(2);
    engine->execute("CREATE TABLE __param_options (key VARCHAR, v VARCHAR)");
    engine->execute("CREATE TABLE __param_options_meta (key VARCHAR)");
    engine->execute("INSERT INTO __param_options VALUES ('live', '1'), ('old''s', '2')");
    engine->execute("INSERT INTO __param_options_meta VALUES ('live'), ('old''s')");
    engine->pruneParamOptionCache({"live"});
  });
  EXPECT_EQ(rowsOf(*engine, "SELECT table_name FROM __results ORDER BY 1"),
            (QList<QStringList>{{QString("ai_result_%1").arg(3, 32, 10, QChar('0'))},
                                {QString("ai_result_%1").arg(4, 32, 10, QChar('0'))}}));
  // The staging table of a run still in flight stays for that run to promote.
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE table_name LIKE 'ai_result_%'"), "3");
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM ai_result_0123456789abcdef0123456789abcdef__s"), "0");
  EXPECT_EQ(rowsOf(*engine, "SELECT key FROM __param_options"), (QList<QStringList>{{"live"}}));
}

// The order the pages must show, worked out here from the values.
std::vector<int> expectedOrder(const std::vector<std::optional<int>>& keys, std::optional<bool> ascending,
                               const std::function<bool(int)>& keep) {
  std::vector<int> ids;
  for (int i = 0; i < int(keys.size()); ++i) {
    if (keep(i)) ids.push_back(i);
  }
  if (ascending) {
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
      const auto& ka = keys[std::size_t(a)];
      const auto& kb = keys[std::size_t(b)];
      if (!ka || !kb) return ka.has_value() && !kb.has_value();  // NULLs last either way
      return *ascending ? *ka < *kb : *ka > *kb;
    });
  }
  return ids;
}

TEST_F(Engine, PagesHoldEveryRowOnceInOrder) {
  constexpr int kRows = 131;
  std::vector<std::optional<int>> keys;
  DuckBatch rows;
  const QStringList words{"Apple", "apple%", "b_c", "back\\slash", "it's", "plain"};
  for (int i = 0; i < kRows; ++i) {
    keys.push_back(i % 7 == 0 ? std::nullopt : std::optional(i % 5));
    // The last column takes the name the direct page gives its row id helper; it runs against
    // the row order, so a page ordered by it instead would show.
    rows.push_back({DuckValue::integer(i), keys.back() ? DuckValue::integer(*keys.back()) : DuckValue::integer(std::nullopt),
                    DuckValue::text(words[i % words.size()]), DuckValue::integer(kRows - i)});
  }
  const std::vector<DuckColumn> columns{{"id", DuckColumnType::bigint()},
                                        {"k", DuckColumnType::bigint()},
                                        {"w", DuckColumnType::varchar()},
                                        {"__wend_rowid", DuckColumnType::bigint()}};

  const auto all = [](int) { return true; };
  const auto word = [&](int i) { return words[i % words.size()]; };
  struct Case {
    const char* name;
    std::optional<ColumnSort> sort;
    std::optional<ColumnFilter> filter;
    std::function<bool(int)> keep;
  };
  const std::vector<Case> cases{
      {"by rowid", std::nullopt, std::nullopt, all},
      {"ascending over duplicates and NULLs", ColumnSort{"k", true}, std::nullopt, all},
      {"descending", ColumnSort{"k", false}, std::nullopt, all},
      {"missing sort column", ColumnSort{"nope", true}, std::nullopt, all},
      {"contains, any case", std::nullopt, ColumnFilter{"apple", "w", MatchMode::contains, false},
       [&](int i) { return word(i).startsWith("Apple") || word(i).startsWith("apple"); }},
      {"contains, case-sensitive", std::nullopt, ColumnFilter{"Apple", "w", MatchMode::contains, true},
       [&](int i) { return word(i) == "Apple"; }},
      {"percent is literal", std::nullopt, ColumnFilter{"%", "w", MatchMode::suffix, false},
       [&](int i) { return word(i) == "apple%"; }},
      {"underscore is literal", std::nullopt, ColumnFilter{"b_", "w", MatchMode::prefix, false},
       [&](int i) { return word(i) == "b_c"; }},
      {"backslash", std::nullopt, ColumnFilter{"\\", std::nullopt, MatchMode::contains, false},
       [&](int i) { return word(i) == "back\\slash"; }},
      {"quote, sorted", ColumnSort{"k", true}, ColumnFilter{"'", std::nullopt, MatchMode::contains, false},
       [&](int i) { return word(i) == "it's"; }},
      {"missing filter column", std::nullopt, ColumnFilter{"x", "nope", MatchMode::contains, false}, all},
      {"empty filter text", std::nullopt, ColumnFilter{"", "w", MatchMode::contains, false}, all},
  };
  // Early pages come from DuckDB's top-N, later ones from the kept order: every page direct,
  // every page kept, and the switch in the middle of the rows.
  for (std::int64_t directRows : {std::int64_t(10000), std::int64_t(0), std::int64_t(20)}) {
    SCOPED_TRACE(directRows);
    AnalysisEngine::Options options;
    options.directPageRows = directRows;
    auto paged = AnalysisEngine::open(options);
    ingest(*paged, "t", columns, rows);
    const auto readAll = [&](int pageSize, std::optional<ColumnSort> sort, std::optional<ColumnFilter> filter) {
      std::vector<int> ids;
      for (int offset = 0; offset < kRows; offset += pageSize) {
        for (const QStringList& row : await(paged->fetchPage("t", offset, pageSize, sort, filter))) {
          EXPECT_EQ(row.size(), 4);
          ids.push_back(row[0].toInt());
        }
      }
      return ids;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::optional<bool> ascending =
          c.sort && c.sort->column == "k" ? std::optional(c.sort->ascending) : std::nullopt;
      const std::vector<int> expected = expectedOrder(keys, ascending, c.keep);
      // Page size 7 crosses the switch at row 20 inside a page.
      for (int pageSize : {directRows == 10000 ? 1 : 7, 100}) {
        SCOPED_TRACE(pageSize);
        EXPECT_EQ(readAll(pageSize, c.sort, c.filter), expected);
      }
      EXPECT_EQ(await(paged->filteredRowCount("t", c.filter)), std::int64_t(expected.size()));
    }
    // Cells come out as DuckDB renders them, NULL as "NULL".
    EXPECT_EQ(await(paged->fetchPage("t", 2, 2, ColumnSort{"k", false}, std::nullopt)),
              (QList<QStringList>{{"19", "4", "apple%", "112"}, {"24", "4", "Apple", "107"}}));
    EXPECT_EQ(await(paged->fetchPage("t", 0, 1, std::nullopt, std::nullopt)), (QList<QStringList>{{"0", "NULL", "Apple", "131"}}));
    EXPECT_EQ(await(paged->fetchPage("t", kRows, 5, ColumnSort{"k", true}, std::nullopt)), QList<QStringList>());
    // A replaced table is read anew, not from the order kept for the old one.
    ingest(*paged, "t", columns, {{DuckValue::integer(9), DuckValue::integer(1), DuckValue::text(QString("z")), DuckValue::integer(0)}});
    EXPECT_EQ(await(paged->fetchPage("t", 0, 10, ColumnSort{"k", true}, std::nullopt)),
              (QList<QStringList>{{"9", "1", "z", "0"}}));
    await(paged->close());
  }
}

TEST_F(Engine, CountsSeriesAndClosedReader) {
  onEngine(*engine, [&] { engine->execute("CREATE TABLE \"t\"\"q\" (a INT, \"b\"\"x\" VARCHAR)"); });
  onEngine(*engine, [&] { engine->execute("INSERT INTO \"t\"\"q\" VALUES (1, 'x'), (2, 'x'), (NULL, NULL), (4, 'y')"); });
  EXPECT_EQ(await(engine->rowCount("t\"q")), 4);
  EXPECT_EQ(await(engine->rowCount("missing")), 0);
  EXPECT_EQ(await(engine->distinctCount("t\"q", "b\"x")), 2);
  const auto series = await(engine->seriesRows("t\"q", QString("b\"x"), QString("a"), std::nullopt, 3));
  ASSERT_TRUE(series.labels && series.values);
  EXPECT_FALSE(series.groups);
  EXPECT_EQ(*series.labels, (QStringList{"x", "x", "NULL"}));
  EXPECT_EQ(*series.values, (std::vector<std::optional<double>>{1.0, 2.0, std::nullopt}));
  EXPECT_THROW(await(engine->fetchPage("missing", 0, 1, std::nullopt, std::nullopt)), DuckDBError);

  await(engine->close());
  EXPECT_THROW(await(engine->rowCount("t\"q")), ResultReaderClosed);
  EXPECT_THROW(await(engine->fetchPage("t\"q", 0, 1, std::nullopt, std::nullopt)), ResultReaderClosed);
  EXPECT_GE(onEngine(*engine, [&] { return engine->memoryBytes(); }), 0);
  // An in-memory engine drops its tables at close.
  EXPECT_EQ(scalar(*engine, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'main'"), "0");
}

// A superseded search's count and page end as cancelled, whether the cancel finds them queued or
// interrupts their scan, and the reader serves the next read whole: an interrupt never reaches
// a later query.
TEST_F(Engine, CancelledCountsAndPagesEndAsCancelledAndLeaveTheReaderWhole) {
  onEngine(*engine, [&] {
    engine->execute("CREATE TABLE big AS SELECT i, md5(CAST(i AS VARCHAR)) AS h FROM range(4000000) r(i)");
  });
  const ColumnFilter filter{"zz", std::nullopt, MatchMode::contains, false};
  const ColumnFilter found{"abc", std::nullopt, MatchMode::contains, false};
  const std::int64_t reference = await(engine->filteredRowCount("big", found));
  ASSERT_GT(reference, 0);
  for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(40)}) {
    SCOPED_TRACE(wait.count());
    auto count = engine->filteredRowCount("big", filter);
    auto page = engine->fetchPage("big", 3000000, 100, std::nullopt, filter);
    // Gives the reader time to be inside the scan; the outcome is the same either way.
    main.runUntil([] { return false; }, wait);
    count.cancel();
    page.cancel();
    EXPECT_THROW(await(std::move(count)), WendriftKit::CancellationError);
    EXPECT_THROW(await(std::move(page)), WendriftKit::CancellationError);
    EXPECT_EQ(await(engine->filteredRowCount("big", found)), reference);
    EXPECT_EQ(await(engine->fetchPage("big", 0, 1, std::nullopt, found)).size(), 1);
  }
}

TEST_F(Engine, ColumnProfiles) {
  onEngine(*engine, [&] {
    engine->execute(
        "CREATE TABLE p AS SELECT i::BIGINT AS id, CAST(i % 9 AS VARCHAR) AS nine, CAST(i % 8 AS VARCHAR) AS eight, "
        "(i % 2 = 0) AS flag, NULL::INTEGER AS empty, CAST(i AS DECIMAL(18,3)) AS dec, INTERVAL 1 DAY AS iv, "
        "TIME '10:00' AS tm, uuid() AS u FROM range(18) t(i)");
  });
  const auto [rows, columns] = onEngine(*engine, [&] { return engine->columnAggregates("p"); });
  EXPECT_EQ(rows, 18);
  ASSERT_EQ(columns.size(), 9);
  EXPECT_EQ(columns[0], (ColumnAggregate{"id", "int", 18, 0, QString("0"), QString("17"), std::nullopt, {}}));
  EXPECT_EQ(columns[1].distinct, 9);
  EXPECT_TRUE(columns[1].examples.isEmpty());
  EXPECT_EQ(columns[2].examples, (QStringList{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(columns[3], (ColumnAggregate{"flag", "bool", 18, 0, std::nullopt, std::nullopt, 2, {"false", "true"}}));
  EXPECT_EQ(columns[4], (ColumnAggregate{"empty", "int", 0, 18, std::nullopt, std::nullopt, std::nullopt, {}}));
  const QStringList categories{columns[5].category, columns[6].category, columns[7].category, columns[8].category};
  EXPECT_EQ(categories, (QStringList{"float", "int", "timestamp", "text"}));
  EXPECT_EQ(onEngine(*engine, [&] { return engine->columnAggregates("missing"); }).first, 0);
}

TEST_F(Engine, FileEngineCopiesItselfAndReportsItsSize) {
  const QString folder = tempFolder("engine-file") + "/new folder/it's";
  auto file = openEngine(folder + "/a.duckdb");
  onEngine(*file, [&] {
    file->execute("CREATE TABLE t AS SELECT * FROM range(1000) r(i)");
    file->execute("CHECKPOINT");
  });
  const auto size = onEngine(*file, [&] { return file->databaseSize(); });
  ASSERT_TRUE(size);
  EXPECT_GT(size->totalBytes, 0);
  EXPECT_FALSE(onEngine(*engine, [&] { return engine->databaseSize(); }));
  onEngine(*file, [&] { file->copyDatabase(folder + "/copy.duckdb"); });
  // A failing copy reports its error and leaves no alias attached.
  onEngine(*file, [&] { file->execute("CREATE TABLE busy (x INT)"); });
  EXPECT_THROW(onEngine(*file, [&] { file->copyDatabase(folder + "/copy.duckdb"); }), DuckDBError);
  EXPECT_EQ(scalar(*file, "SELECT count(*) FROM duckdb_databases() WHERE database_name = '__wend_migrate'"), "0");
  file.reset();
  AnalysisEngine::waitUntilReleased(folder + "/copy.duckdb");
  auto copy = openEngine(folder + "/copy.duckdb");
  EXPECT_EQ(scalar(*copy, "SELECT count(*) FROM t"), "1000");
}

TEST_F(Engine, AssistantEngineSpillsInItsFolderOnly) {
  auto ai = openEngine(std::nullopt, true, 16 * 1048576, 0);
  const QString outside = tempFolder("outside");
  onEngine(*ai, [&] {
    ai->execute("CREATE TABLE big AS SELECT i, md5(CAST(i AS VARCHAR)) AS h FROM range(1500000) t(i)");
  });
  EXPECT_EQ(scalar(*ai, "SELECT count(*) FROM big"), "1500000");
  EXPECT_GT(onEngine(*ai, [&] { return ai->tempFileBytes(); }), 0);
  EXPECT_TRUE(QDir(ai->tempDirectory()).exists());
  const QStringList refused{
      "SET enable_external_access = true",
      "SET memory_limit = '8GB'",
      "COPY big TO '" + outside + "/x.csv'",
      "SELECT * FROM read_csv('" + outside + "/y.csv')",
      "ATTACH '" + outside + "/z.duckdb' AS z",
  };
  for (const QString& sql : refused) {
    SCOPED_TRACE(sql.toStdString());
    EXPECT_THROW(onEngine(*ai, [&] { ai->execute(sql); }), DuckDBError);
  }
  EXPECT_FALSE(fileExists(outside + "/x.csv"));
  EXPECT_FALSE(fileExists(outside + "/z.duckdb"));
}

}  // namespace
}  // namespace Wendrift
