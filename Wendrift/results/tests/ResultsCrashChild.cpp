// Commits results into a tab's results file, closes its engine as an eviction does and compacts
// the file, round after round, reporting each finished step on stdout ("<step> <round>"), until
// killed. With "hold <file>" it is a second program instead: it opens that DuckDB file, says
// "holding" and keeps it (and its lock) until a line comes on stdin. With "fill <root> <tab id>" it
// keeps a small table in the tab's results file, ingests until the disk is full, says "filled"
// and waits to be killed. With "loads" it says whether DuckDB, libpq, libxlsxwriter, libcrypto and
// Qt's script engine were in the process before and after its first engine opened, its first
// connection was tried, the Excel writer and a hash were first asked for and the first code was
// coloured ("duckdb 0 1 libpq 0 1 xlsxwriter 0 1 crypto 0 1 script 0 1 coloured 1"; libpq brings
// libcrypto, so the latter is looked for before anything loads).
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

#include <WendriftKit/Clock.h>
#include <WendriftKit/CryptoLibrary.h>
#include <WendriftKit/Executor.h>

#include "assistant/PrismHighlighter.h"
#include "database/DBError.h"
#include "database/PGConnection.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/XlsxLibrary.h"

using namespace Wendrift;

namespace {

constexpr const char* kTab = "0190A1B2-C3D4-7E5F-8A9B-0000000000CC";

bool mapped(const char* library) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

void report(const char* step, int round) {
  std::printf("%s %d\n", step, round);
  std::fflush(stdout);
}

template <class T>
T wait(WendriftKit::ManualExecutor& main, WendriftKit::Task<T> task) {
  main.runUntil([&] { return task.isDone(); }, std::chrono::minutes(5));
  return task.result();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  if (std::string(argv[1]) == "hold" && argc >= 3) {
    AnalysisEngine::Options options;
    options.filePath = QString::fromLocal8Bit(argv[2]);
    auto held = AnalysisEngine::open(options);
    report("holding", 0);
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope(main);
  if (std::string(argv[1]) == "loads") {
    const bool duckBefore = mapped("libduckdb");
    const bool pqBefore = mapped("libpq");
    const bool xlsxBefore = mapped("libxlsxwriter");
    const bool cryptoBefore = mapped("libcrypto");
    const bool scriptBefore = mapped("libQt6Qml");
    auto engine = wait(main, AnalysisEngine::openAsync({}));
    const bool duckAfter = engine && mapped("libduckdb");
    // Nothing listens there: the attempt fails, after libpq has been loaded to make it.
    ConnectionConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 1;
    config.sslMode = SSLMode::disable;
    try {
      (void)wait(main, PGConnection::connect(config));
    } catch (const DBError&) {
    }
    (void)Xlsx::api();
    (void)WendriftKit::Crypto::api();
    const PrismAnswer sql = wait(main, PrismHighlighter::shared().tokenize(QStringLiteral("SELECT 1"), QStringLiteral("sql")));
    const bool coloured = sql.runs.size() > 1 && sql.runs.front().t == QStringLiteral("keyword");
    std::printf("duckdb %d %d libpq %d %d xlsxwriter %d %d crypto %d %d script %d %d coloured %d\n", int(duckBefore),
                int(duckAfter), int(pqBefore), int(mapped("libpq")), int(xlsxBefore), int(mapped("libxlsxwriter")),
                int(cryptoBefore), int(mapped("libcrypto")), int(scriptBefore), int(mapped("libQt6Qml")), int(coloured));
    return 0;
  }
  AnalysisStore store(WendriftKit::Clock::system());
  if (std::string(argv[1]) == "fill" && argc >= 4) {
    store.setResultsDiskRoot(QString::fromLocal8Bit(argv[2]));
    auto engine = wait(main, store.engineForTab(QString::fromLocal8Bit(argv[3])));
    if (!engine) return 3;
    bool full = false;
    auto job = [&] {
      engine->execute(QStringLiteral("CREATE TABLE kept AS SELECT 42 AS v"));
      engine->execute(QStringLiteral("CHECKPOINT"));
      const QString staged = QStringLiteral("query_1_results__s1");
      try {
        engine->beginIngest({{QStringLiteral("i"), DuckColumnType::bigint()}, {QStringLiteral("s"), DuckColumnType::varchar()}},
                            staged);
        for (std::int64_t n = 0; n < 1000; ++n) {
          DuckBatch batch;
          for (std::int64_t i = 0; i < 2048; ++i) {
            batch.push_back({DuckValue::integer(i), DuckValue::text(QString::number(n * 2048 + i).repeated(12))});
          }
          engine->appendRows(batch, staged);
        }
      } catch (const std::exception&) {
        full = true;
      }
    };
    wait(main, [&]() -> WendriftKit::Task<void> { co_await engine->executor().run(job); }());
    if (!full) return 4;
    report("filled", 0);
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
  store.setResultsDiskRoot(QString::fromLocal8Bit(argv[1]));
  store.compactionFloorBytes.set(1);
  store.compactionFreeFraction.set(0.0);
  for (int round = 0;; ++round) {
    auto engine = wait(main, store.engineForTab(kTab));
    if (!engine) return 3;
    const QString finalName = QStringLiteral("query_%1_results").arg(round % 3 + 1);
    const QString staged = finalName + QStringLiteral("__s%1").arg(round);
    const std::int64_t rows = 5000 * (round % 4 + 1);
    auto job = [&] {
      engine->beginIngest({{QStringLiteral("i"), DuckColumnType::bigint()}, {QStringLiteral("s"), DuckColumnType::varchar()}},
                          staged);
      DuckBatch batch;
      for (std::int64_t i = 0; i < rows; ++i) {
        batch.push_back({DuckValue::integer(i), DuckValue::text(QStringLiteral("row %1").arg(i))});
        if (batch.size() == 2048) {
          engine->appendRows(batch, staged);
          batch.clear();
        }
      }
      engine->appendRows(batch, staged);
      engine->finishIngest(staged);
    };
    wait(main, [&]() -> WendriftKit::Task<void> { co_await engine->executor().run(job); }());
    report("ingest", round);
    auto commit = [&] { engine->commitResults(staged, finalName, QStringLiteral("cell"), 1, round % 3 + 1, QStringLiteral("SELECT"), 0.1, rows); };
    wait(main, [&]() -> WendriftKit::Task<void> { co_await engine->executor().run(commit); }());
    report("commit", round);
    engine.reset();
    wait(main, store.closeEngines(kTab));
    AnalysisEngine::waitUntilReleased(*store.resultsFilePath(kTab));
    report("close", round);
    wait(main, store.compactResultsFile(kTab));
    AnalysisEngine::waitUntilReleased(*store.resultsFilePath(kTab));
    report("compact", round);
  }
}
