// A child process commits results, closes and compacts its results file round after round and is
// killed with SIGKILL at a random step; the file must reopen with the tables and registry of
// before or after that step.
#include <gtest/gtest.h>

#include <QProcess>

#include <functional>
#include <random>
#include <signal.h>

#include <WendriftKit/CryptoLibrary.h>

#include "ResultsTestSupport.h"
#include "assistant/ScriptLibrary.h"
#include "database/DBError.h"
#include "database/PostgresLibrary.h"
#include "results/DuckDB.h"
#include "results/XlsxLibrary.h"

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

// DuckDB, libpq and the script engine are opened at their first use (the first engine, the first
// connection, the first coloured code), not at process start, in a program linking the whole app
// as the app does; a library that cannot serve says which and why, and the next candidate is tried.
TEST(LazyLibraries, LoadAtFirstUseAndNameWhatCouldNotLoad) {
  QProcess child;
  child.start(QStringLiteral(WENDRIFT_RESULTS_CRASH_CHILD), {QStringLiteral("loads")});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.readAllStandardOutput().trimmed(),
            "duckdb 0 1 libpq 0 1 xlsxwriter 0 1 crypto 0 1 script 0 1 coloured 1");

  // The message each loader throws on failure.
  const auto duck = [](const std::vector<QString>& candidates) -> QString {
    try {
      (void)Duck::loadApi(candidates);
    } catch (const DuckDBError& error) {
      return error.message();
    }
    return {};
  };
  const auto pq = [](const std::vector<QString>& candidates) -> QString {
    try {
      (void)Pq::loadApi(candidates);
    } catch (const DBError& error) {
      return error.kind() == DBError::Kind::connection ? error.text() : QStringLiteral("not a connection error");
    }
    return {};
  };
  const auto xlsx = [](const std::vector<QString>& candidates) -> QString {
    try {
      (void)Xlsx::loadApi(candidates);
    } catch (const DuckDBError& error) {
      return error.message();
    }
    return {};
  };
  const auto crypto = [](const std::vector<QString>& candidates) -> QString {
    try {
      (void)WendriftKit::Crypto::loadApi(candidates);
    } catch (const std::runtime_error& error) {
      return QString::fromUtf8(error.what());
    }
    return {};
  };
  const auto script = [](const std::vector<QString>& candidates) -> QString {
    try {
      (void)Script::loadApi(candidates);
    } catch (const std::runtime_error& error) {
      return QString::fromUtf8(error.what());
    }
    return {};
  };
  const QString missing = tempFolder("lazy-library") + QStringLiteral("/libmissing.so");
  const struct {
    std::function<QString(const std::vector<QString>&)> load;
    QString opening;
    QString function;
    std::vector<QString> defaults;
  } loaders[] = {
      {duck, QStringLiteral("DuckDB could not be loaded ("), QStringLiteral("duckdb_"), Duck::defaultLibraryCandidates()},
      {pq, QStringLiteral("PostgreSQL’s client library (libpq) could not be loaded ("), QStringLiteral("PQ"),
       Pq::defaultLibraryCandidates()},
      {xlsx, QStringLiteral("The Excel writer (libxlsxwriter) could not be loaded ("), QStringLiteral("format_"),
       Xlsx::defaultLibraryCandidates()},
      {crypto, QStringLiteral("OpenSSL’s crypto library (libcrypto) could not be loaded ("), QStringLiteral("BIO_"),
       WendriftKit::Crypto::defaultLibraryCandidates()},
      {script, QStringLiteral("The script engine could not be loaded ("), QStringLiteral("wendrift_script_"),
       Script::defaultLibraryCandidates()},
  };
  for (const auto& loader : loaders) {
    SCOPED_TRACE(loader.function.toStdString());
    const struct {
      std::vector<QString> candidates;
      QStringList said;
    } failures[] = {
        {{missing}, {missing}},
        // A library that loads but is not the one wanted.
        {{QStringLiteral("libm.so.6")}, {QStringLiteral("libm.so.6: no function ") + loader.function}},
        {{missing, QStringLiteral("libm.so.6")}, {missing, QStringLiteral("libm.so.6: no function")}},
    };
    for (const auto& failure : failures) {
      SCOPED_TRACE(failure.candidates.size());
      const QString message = loader.load(failure.candidates);
      EXPECT_TRUE(message.startsWith(loader.opening)) << message.toStdString();
      for (const QString& part : failure.said) EXPECT_TRUE(message.contains(part)) << message.toStdString();
    }
    std::vector<QString> fallingBack{missing};
    fallingBack.insert(fallingBack.end(), loader.defaults.begin(), loader.defaults.end());
    EXPECT_EQ(loader.load(fallingBack), QString());
  }
}

}  // namespace
}  // namespace Wendrift
