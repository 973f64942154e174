#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>

#include <WendriftKit/Cancellation.h>

#include "ResultsTestSupport.h"
#include "results/DuckDBError.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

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

TEST_F(Export, SheetLimitsAreCheckedBeforeTheFileIsTouched) {
  create("CREATE TABLE fits AS SELECT i FROM range(1048575) t(i)");
  create("CREATE TABLE fitsSmall AS SELECT 1 AS i");
  create("CREATE TABLE tall AS SELECT i FROM range(1048576) t(i)");
  createWide("wide", 16384);
  createWide("wider", 16385);
  const QString path = folder + "/book.xlsx";
  writeFile(path, "old");
  struct Case {
    const char* table;
    QString message;
  };
  const QString limit = ", which exceeds Excel’s per-sheet limit of 1,048,576 rows × 16,384 columns. Export it as CSV instead.";
  const Case refused[] = {{"tall", "“Sheet” has 1,048,576 rows" + limit}, {"wider", "“Sheet” has 16,385 columns" + limit}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.table);
    try {
      onEngine(*engine, [&] { engine->exportXLSX({{c.table, "Sheet"}}, path); });
      ADD_FAILURE() << "exported";
    } catch (const ExcelExportError& error) {
      EXPECT_EQ(*error.errorDescription(), c.message);
    }
    EXPECT_EQ(contents(path), "old");
  }
  EXPECT_THROW(onEngine(*engine, [&] { engine->exportXLSX({{"fits", "bad/name"}}, path); }), ExcelExportError);
  // Tables at the limits pass the check: the export gets as far as its first chunk.
  for (const char* table : {"fits", "wide"}) {
    SCOPED_TRACE(table);
    EXPECT_THROW(onEngine(*engine, [&] { engine->exportXLSX({{table, "Sheet"}}, path, {}, [] { return true; }); }),
                 WendriftKit::CancellationError);
    EXPECT_EQ(contents(path), "old");
  }
  onEngine(*engine, [&] { engine->exportXLSX({{"fitsSmall", "Rows"}}, path); });
  EXPECT_TRUE(contents(path).startsWith("PK"));
}

TEST_F(Export, ProgressRunsOverTheSheetsAndCancellingKeepsTheOldFile) {
  create("CREATE TABLE a AS SELECT i, 'x''' || i AS s FROM range(5000) t(i)");
  create("CREATE TABLE \"b\"\"q\" AS SELECT i FROM range(3000) t(i)");
  create("CREATE TABLE c AS SELECT i, NULL AS n FROM range(10) t(i)");
  const QString path = folder + "/it's.xlsx";
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  onEngine(*engine, [&] {
    engine->exportXLSX({{"a", "A's"}, {"b\"q", "B"}, {"c", "C"}}, path,
                       [&](std::int64_t written, std::int64_t total) { calls.emplace_back(written, total); });
  });
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t(8010), std::int64_t(8010)));
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.first == 5000; }));
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.first == 8000; }));

  writeFile(path, "old");
  bool firstSheetDone = false;
  EXPECT_THROW(onEngine(*engine, [&] {
                 engine->exportXLSX({{"a", "A"}, {"b\"q", "B"}, {"c", "C"}}, path,
                                    [&](std::int64_t written, std::int64_t) { firstSheetDone = written >= 5000; },
                                    [&] { return firstSheetDone; });
               }),
               WendriftKit::CancellationError);
  EXPECT_EQ(contents(path), "old");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"it's.xlsx"});
}

TEST_F(Export, CSVReplacesTheFileOnlyWhenComplete) {
  create("CREATE TABLE t AS SELECT i, 'a,b' AS s FROM range(3) t(i)");
  const QString path = folder + "/out's.csv";
  writeFile(path, "old");
  EXPECT_THROW(onEngine(*engine, [&] { engine->exportCSV("missing", path); }), DuckDBError);
  EXPECT_EQ(contents(path), "old");
  onEngine(*engine, [&] { engine->exportCSV("t", path); });
  EXPECT_EQ(contents(path), "i,s\n0,\"a,b\"\n1,\"a,b\"\n2,\"a,b\"\n");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"out's.csv"});
}

}  // namespace
}  // namespace Wendrift
