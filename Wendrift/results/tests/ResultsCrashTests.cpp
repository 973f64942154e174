// A child process commits results, closes and compacts its results file round after round and is
// killed with SIGKILL at a random step; the file must reopen with the tables and registry of
// before or after that step.
#include <gtest/gtest.h>

#include <QProcess>

#include <random>
#include <signal.h>

#include "ResultsTestSupport.h"
#include "results/DuckDB.h"

namespace Wendrift {
namespace {

using namespace ResultsTest;

TEST(ResultsCrash, KilledWriterLeavesAFileWithTheResultsOfBeforeOrAfter) {
  std::mt19937 random(std::random_device{}());
  const QStringList steps{"ingest", "commit", "close", "compact"};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const QString root = tempFolder("crash");
    QProcess child;
    child.start(QStringLiteral(WENDRIFT_RESULTS_CRASH_CHILD), {root});
    ASSERT_TRUE(child.waitForStarted());
    const int target = std::uniform_int_distribution<int>(1, 14)(random);
    int reported = 0;
    int lastCommitted = -1;
    QByteArray pending;
    const auto consume = [&] {
      qsizetype newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = pending.left(newline).split(' ');
        pending.remove(0, newline + 1);
        ++reported;
        if (words.value(0) == "commit") lastCommitted = words.value(1).toInt();
      }
    };
    while (reported < target) {
      ASSERT_TRUE(child.waitForReadyRead(60000)) << "the child stopped";
      pending += child.readAllStandardOutput();
      consume();
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    pending += child.readAllStandardOutput();
    consume();

    const QString file = root + "/0190A1B2-C3D4-7E5F-8A9B-0000000000CC.duckdb";
    std::shared_ptr<AnalysisEngine> engine;
    ASSERT_NO_THROW(engine = openEngine(file)) << "the results file no longer opens";
    const auto metas = onEngine(*engine, [&] { return engine->resultMetas(); });
    for (const auto& meta : metas) {
      SCOPED_TRACE(meta.tableName.toStdString());
      const auto count = onEngine(*engine, [&] { return engine->query("SELECT count(*) FROM " + meta.tableName); });
      ASSERT_EQ(count.rows.size(), 1);
      EXPECT_EQ(count.rows[0][0].toLongLong(), meta.rowCount.value_or(-1));
    }
    if (lastCommitted >= 0) {
      const QString name = QString("query_%1_results").arg(lastCommitted % 3 + 1);
      const auto found = std::find_if(metas.begin(), metas.end(), [&](const auto& m) { return m.tableName == name; });
      ASSERT_NE(found, metas.end()) << "a reported commit is missing";
      EXPECT_TRUE(found->rowCount == 5000 * (lastCommitted % 4 + 1) || found->rowCount == 5000 * ((lastCommitted + 3) % 4 + 1));
    }
    engine.reset();
    AnalysisEngine::waitUntilReleased(file);
  }
}

// DuckDB is opened when the first engine opens, not at process start (a program linking the whole
// app, as the app does), and a library that cannot serve says which and why.
TEST(DuckDBLibrary, LoadsWhenTheFirstEngineOpensAndNamesWhatItCouldNotLoad) {
  QProcess child;
  child.start(QStringLiteral(WENDRIFT_RESULTS_CRASH_CHILD), {QStringLiteral("loads")});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.readAllStandardOutput().trimmed(), "before 0 after 1");

  const QString missing = tempFolder("duckdb-library") + QStringLiteral("/libduckdb.so");
  const struct {
    std::vector<QString> candidates;
    QStringList said;
  } failures[] = {
      {{missing}, {missing}},
      // A library that loads but is not DuckDB.
      {{QStringLiteral("libm.so.6")}, {QStringLiteral("libm.so.6: no function duckdb_")}},
      {{missing, QStringLiteral("libm.so.6")}, {missing, QStringLiteral("libm.so.6: no function")}},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.candidates.front().toStdString());
    try {
      (void)Duck::loadApi(failure.candidates);
      ADD_FAILURE() << "loaded";
    } catch (const DuckDBError& error) {
      EXPECT_TRUE(error.message().startsWith(QStringLiteral("DuckDB could not be loaded ("))) << error.what();
      for (const QString& part : failure.said) EXPECT_TRUE(error.message().contains(part)) << error.what();
    }
  }
  std::vector<QString> fallingBack{missing};
  for (const QString& candidate : Duck::defaultLibraryCandidates()) fallingBack.push_back(candidate);
  EXPECT_NO_THROW((void)Duck::loadApi(fallingBack));
}

}  // namespace
}  // namespace Wendrift
