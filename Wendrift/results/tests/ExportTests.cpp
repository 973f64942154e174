#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>

#include <atomic>
#include <thread>

#include <WendriftKit/CancellationParts.h>

#include "ResultsTestSupport.h"
#include "results/tests/WorkbookCells.h"
#include "results/DuckDBError.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;


class Export : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  void create(const QString& sql) { onEngine(*engine, [&] { engine->execute(sql); }); }
  // A table of the columns c1 … cN.
  void createWide(const QString& name, int columns) {
    QStringList list;
    for (int i = 1; i <= columns; ++i) list.append(QString("c%1 INTEGER").arg(i));
    create("CREATE TABLE " + name + " (" + list.join(", ") + ")");
  }
  std::shared_ptr<AnalysisEngine> engine = openEngine();
  QString folder = tempFolder("export");
};

TEST_F(Export, SheetLimitsAndNamesAreCheckedBeforeTheFileIsTouched) {
  create("CREATE TABLE fits AS SELECT i FROM range(1048575) t(i)");
  create("CREATE TABLE fitsSmall AS SELECT 1 AS i");
  create("CREATE TABLE tall AS SELECT i FROM range(1048576) t(i)");
  createWide("wide", 16384);
  createWide("wider", 16385);
  const QString path = folder + "/book.xlsx";
  writeFile(path, "old");
  struct Case {
    QList<AnalysisEngine::SheetRequest> sheets;
    QString message;
  };
  const QString limit = ", which exceeds Excel’s per-sheet limit of 1,048,576 rows × 16,384 columns. Export it as CSV instead.";
  const Case refused[] = {
      {{{"tall", "Sheet"}}, "“Sheet” has 1,048,576 rows" + limit},
      {{{"wider", "Sheet"}}, "“Sheet” has 16,385 columns" + limit},
      {{{"fitsSmall", "bad/name"}}, "The sheet name “bad/name” cannot contain [ ] : * ? / or \\ in Excel."},
      {{{"fitsSmall", "'q'"}}, "The sheet name “'q'” cannot begin or end with an apostrophe in Excel."},
      {{{"fitsSmall", "Sales"}, {"fitsSmall", "sales"}}, "The sheet name “sales” is used by another sheet in Excel."},
      {{{"fitsSmall", "Émile"}, {"fitsSmall", "émile"}}, "The sheet name “émile” is used by another sheet in Excel."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.message.toStdString());
    try {
      onEngine(*engine, [&] { engine->exportXLSX(c.sheets, path); });
      ADD_FAILURE() << "exported";
    } catch (const ExcelExportError& error) {
      EXPECT_EQ(*error.errorDescription(), c.message);
    }
    EXPECT_EQ(contents(path), "old");
  }
  // Tables at the limits pass the check: the export gets as far as its first chunk.
  const QString part = folder + "/.book.part";
  for (const char* table : {"fits", "wide"}) {
    SCOPED_TRACE(table);
    EXPECT_THROW(onEngine(*engine, [&] { engine->exportXLSX({{table, "Sheet"}}, part, {}, [] { return true; }); }),
                 WendriftKit::CancellationError);
    EXPECT_FALSE(fileExists(part));
  }
  onEngine(*engine, [&] { engine->exportXLSX({{"fitsSmall", "Rows"}}, part); });
  EXPECT_TRUE(contents(part).startsWith("PK"));
  EXPECT_EQ(contents(path), "old");
}

TEST_F(Export, CellsAreTypedByColumn) {
  create("SET TimeZone = 'Europe/Berlin'");
  create(R"(CREATE TABLE t (b BOOLEAN, i BIGINT, f FLOAT, d DOUBLE, dec DECIMAL(38,10), small DECIMAL(10,2),
            v VARCHAR, dt DATE, ts TIMESTAMP, tz TIMESTAMPTZ, h HUGEINT, iv INTERVAL))");
  create(R"(INSERT INTO t VALUES
      (true, 42, 0.5, 1.25, 1.5, 12.34, 'a<b', DATE '2024-01-15', TIMESTAMP '2024-01-15 12:00:00',
       TIMESTAMPTZ '2024-01-15 12:00:00+00', 7, INTERVAL 3 DAY),
      (false, 9223372036854775807, 'nan', 'inf', 12345678901234567890.1234567890, -0.01, 'ünï', DATE '1899-12-31',
       TIMESTAMP '1850-06-01 08:30:00', NULL, 170141183460469231731687303715884105727, NULL),
      (NULL, -9007199254740992, '-inf', '-inf', -0.0000000001, NULL, NULL, NULL, NULL, NULL, -9007199254740993, NULL))");
  const QString path = folder + "/.typed.part";
  onEngine(*engine, [&] { engine->exportXLSX({{"t", "Typed"}}, path); });
  const QMap<QString, QString> cells = sheetCells(path, 1);
  const QMap<QString, QString> expected{
      {"A1", "s:b"}, {"B1", "s:i"}, {"C1", "s:f"}, {"D1", "s:d"}, {"E1", "s:dec"}, {"F1", "s:small"},
      {"G1", "s:v"}, {"H1", "s:dt"}, {"I1", "s:ts"}, {"J1", "s:tz"}, {"K1", "s:h"}, {"L1", "s:iv"},
      {"A2", "b:1"}, {"B2", "n:42"}, {"C2", "n:0.5"}, {"D2", "n:1.25"}, {"E2", "n:1.5"}, {"F2", "n:12.34"},
      {"G2", "s:a<b"}, {"H2", "d:45306"}, {"I2", "d:45306.5"}, {"J2", "d:45306.54166666666"}, {"K2", "n:7"},
      {"L2", "s:3 days"},
      {"A3", "b:0"}, {"B3", "s:9223372036854775807"}, {"C3", "s:NaN"}, {"D3", "s:Infinity"},
      {"E3", "s:12345678901234567890.1234567890"}, {"F3", "n:-0.01"}, {"G3", "s:ünï"}, {"H3", "s:1899-12-31"},
      {"I3", "s:1850-06-01 08:30:00"}, {"K3", "s:170141183460469231731687303715884105727"},
      {"B4", "n:-9007199254740992"}, {"C4", "s:-Infinity"}, {"D4", "s:-Infinity"}, {"E4", "n:-1E-10"},
      {"K4", "s:-9007199254740993"},
  };
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    EXPECT_EQ(cells.value(it.key()), it.value());
  }
  EXPECT_EQ(cells.size(), expected.size()) << "NULL cells are left empty";
}

TEST_F(Export, ATextLongerThanACellFailsAndLeavesNoFile) {
  create("CREATE TABLE t AS SELECT 1 AS id, repeat('x', 40000) AS body");
  const QString path = folder + "/.long.part";
  try {
    onEngine(*engine, [&] { engine->exportXLSX({{"t", "Notes"}}, path); });
    ADD_FAILURE() << "exported";
  } catch (const ExcelExportError& error) {
    EXPECT_EQ(*error.errorDescription(),
              "“Notes” has a value longer than Excel’s 32,767 characters in column body. Export it as CSV instead.");
  }
  EXPECT_FALSE(fileExists(path));
}

TEST_F(Export, ProgressRunsOverTheSheetsAndCancellingRemovesTheFile) {
  create("CREATE TABLE a AS SELECT i, 'x''' || i AS s FROM range(5000) t(i)");
  create("CREATE TABLE \"b\"\"q\" AS SELECT i FROM range(3000) t(i)");
  create("CREATE TABLE c AS SELECT i, NULL AS n FROM range(10) t(i)");
  const QString path = folder + "/it's.part";
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  onEngine(*engine, [&] {
    engine->exportXLSX({{"a", "A's"}, {"b\"q", "B"}, {"c", "C"}}, path,
                       [&](std::int64_t written, std::int64_t total) { calls.emplace_back(written, total); });
  });
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t(8010), std::int64_t(8010)));
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.first == 5000; }));
  EXPECT_EQ(sheetCells(path, 2).value("A3001"), "n:2999");

  bool firstSheetDone = false;
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->exportXLSX({{"a", "A"}, {"b\"q", "B"}, {"c", "C"}}, path,
                                    [&](std::int64_t written, std::int64_t) { firstSheetDone = written >= 5000; },
                                    [&] { return firstSheetDone; });
               }),
               WendriftKit::CancellationError);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(Export, CSVWritesThePathAndRemovesItOnFailure) {
  create("CREATE TABLE t AS SELECT i, 'a,b' AS s FROM range(3) t(i)");
  const QString path = folder + "/out's.part";
  EXPECT_THROW(onEngine(*engine, [&] { engine->exportCSV("missing", path); }), DuckDBError);
  EXPECT_FALSE(fileExists(path));
  onEngine(*engine, [&] { engine->exportCSV("t", path); });
  EXPECT_EQ(contents(path), "i,s\n0,\"a,b\"\n1,\"a,b\"\n2,\"a,b\"\n");
  // A gate that refuses the statement stops the export before it starts.
  EXPECT_THROW(onEngine(*engine, [&] { engine->exportCSV("t", folder + "/x.part", [](bool) { return false; }); }),
               WendriftKit::CancellationError);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"out's.part"});
}

// DuckDB tracks the progress of every statement while its progress bar is on: it is on only while
// an export's statement runs, the one whose progress is read.
TEST_F(Export, ProgressIsTrackedOnlyWhileTheExportRuns) {
  const auto tracking = [&] {
    return engine->query("SELECT CAST(current_setting('enable_progress_bar') AS VARCHAR)").rows;
  };
  const QList<QStringList> off{{"false"}};
  EXPECT_EQ(onEngine(*engine, tracking), off) << "after the engine opened";
  create("CREATE TABLE t AS SELECT 1 AS i");
  QList<QStringList> during;
  onEngine(*engine, [&] {
    engine->exportCSV("t", folder + "/t.part", [&](bool on) {
      if (on) during = tracking();
      return true;
    });
  });
  EXPECT_EQ(during, (QList<QStringList>{{"true"}}));
  EXPECT_EQ(onEngine(*engine, tracking), off) << "after the export";
}

// An interrupt from another thread while the gate says the COPY runs stops it; the progress of the
// running statement can be read from there too.
TEST_F(Export, AnInterruptBetweenTheGatesStopsTheStatement) {
  create("CREATE TABLE big AS SELECT i, md5(i::VARCHAR) AS h FROM range(3000000) t(i)");
  const QString path = folder + "/.big.part";
  std::atomic<bool> running{false};
  std::thread canceller([&] {
    while (!running) std::this_thread::yield();
    // DuckDB forgets an interrupt that comes before its query has begun: repeat it.
    while (running) {
      (void)engine->queryProgress();
      engine->interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->exportCSV("big", path, [&](bool on) {
                   running = on;
                   return true;
                 });
               }),
               DuckDBError);
  canceller.join();
  EXPECT_FALSE(fileExists(path));
  EXPECT_LT(engine->queryProgress(), 0.0) << "no statement runs";
}

}  // namespace
}  // namespace Wendrift
