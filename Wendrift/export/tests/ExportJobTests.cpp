#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include <sys/resource.h>

#include <csignal>
#include <unistd.h>

#include "ExportTestSupport.h"
#include "export/ExportService.h"

namespace Wendrift::ModelTest {
namespace {

const QString& kTab = kExportTab;

TEST_F(ExportJobs, ResultsAreListedWithTheirNames) {
  addResult("t1", "SELECT 1 AS a", 5000000, 3);
  // A statement without a table is not exportable.
  const QString cellID = model->documentStore().cells(kTab).first().id;
  CellOutput output = model->documentStore().runs().cellOutputs.value(cellID);
  StatementResult plain;
  plain.index = 2;
  plain.result = QueryResult{};
  output.statements.append(plain);
  model->documentStore().runs().cellOutputs.set(cellID, output);
  addResult("t3", "SELECT 1 AS a");
  const QList<ExportableResult> results = service().exportableResults(kTab);
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0], (ExportableResult{"t1", "Query 1", "Sales_Team_Q3_review_prod-db_Query1", 5000000, 3}));
  EXPECT_EQ(results[1].label, "Query 3");
  EXPECT_EQ(service().exportBaseName(kTab), "Sales_Team_Q3_review_prod-db");
  EXPECT_TRUE(service().hasExportableResults(kTab));
  EXPECT_EQ(service().exportBaseName("nope"), "results");
  EXPECT_TRUE(service().exportableResults("nope").isEmpty());
}

TEST_F(ExportJobs, ExcelLimitsRaiseTheAlertInsteadOfAPanel) {
  struct Case {
    const char* name;
    QList<std::pair<std::int64_t, std::int64_t>> sizes;  // rows, cols per choice
    QList<ExportLimitItem> expected;
  };
  const Case cases[] = {
      {"rows at the limit", {{1048575, 1}}, {}},
      {"rows over", {{1048576, 1}}, {{"Query 1", "1,048,576 rows"}}},
      {"columns at the limit", {{1, 16384}}, {}},
      {"columns over", {{1, 16385}}, {{"Query 1", "16,385 columns"}}},
      {"both: rows", {{1048576, 16385}}, {{"Query 1", "1,048,576 rows"}}},
      {"two of three", {{2000000, 1}, {1, 1}, {1, 20000}}, {{"Query 1", "2,000,000 rows"}, {"Query 3", "20,000 columns"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<ExportChoice> choices;
    for (qsizetype i = 0; i < c.sizes.size(); ++i) {
      ExportableResult r{"t", QString("Query %1").arg(i + 1), "n", c.sizes[i].first, c.sizes[i].second};
      choices.append({r, "n"});
    }
    service().exportLimitAlert.set(std::nullopt);
    Prompter::answerNextChooseFolder(std::nullopt);
    (void)await(Prompter::chooseFolder(nullptr, "untouched", ""));
    // A passing check reaches the folder panel, which is cancelled here.
    if (c.expected.isEmpty()) Prompter::answerNextChooseFolder(std::nullopt);
    EXPECT_EQ(start(choices, ExportFormat::xlsx), std::nullopt);
    EXPECT_EQ(Prompter::lastRequest(), c.expected.isEmpty() ? "Choose a folder for the exported files." : "untouched");
    if (c.expected.isEmpty()) {
      EXPECT_EQ(service().exportLimitAlert.get(), std::nullopt);
    } else {
      EXPECT_EQ(service().exportLimitAlert.get(), c.expected);
    }
  }
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ExportableResult big{"t", "Query 1", "n", 1048576, 1};
  EXPECT_EQ(start({{big, "n"}}, ExportFormat::xlsx), std::nullopt);
  EXPECT_EQ(service().exportLimitAlert->value().first().detail, "1.048.576 rows");
  // CSV has no limit: the folder panel opens; cancelling it starts nothing.
  Prompter::answerNextChooseFolder(std::nullopt);
  EXPECT_EQ(start({{big, "n"}}, ExportFormat::csv), std::nullopt);
  EXPECT_EQ(Prompter::lastRequest(), "Choose a folder for the exported files.");
  EXPECT_TRUE(service().exportJobs().isEmpty());
  EXPECT_FALSE(model->service<ExportService>().runningExportByTab->contains(kTab));
  // No results engine: nothing at all.
  EXPECT_EQ(await(service().startExport("other", {{big, "n"}}, ExportFormat::csv, ExcelLayout::separateFiles)),
            std::nullopt);
}

TEST_F(ExportJobs, SeparateFilesTakeFreeNamesAndNeverOverwrite) {
  const ExportableResult a = addResult("a", "SELECT i FROM range(3) t(i)", 3);
  const ExportableResult b = addResult("b", "SELECT 'x' AS s", 1);
  writeFile(folder + "/orders.csv", "mine");
  writeFile(folder + "/orders-2.csv", "mine too");
  QDir(folder).mkdir("q.csv");
  Prompter::answerNextChooseFolder(folder);
  const auto job = start(choose({{a, "orders"}, {b, "q"}, {b, "Q3 report.final"}, {b, "***"}}), ExportFormat::csv);
  ASSERT_TRUE(job);
  EXPECT_EQ(model->service<ExportService>().runningExportByTab->value(kTab).totalFiles, 4);
  const ExportRecord record = finish(*job);
  EXPECT_EQ(record.outcome, ExportOutcome::done());
  EXPECT_EQ(entries(folder), (QStringList{"Q3_report_final.csv", "orders-2.csv", "orders-3.csv", "orders.csv", "q-2.csv",
                                          "q.csv", "results.csv"}));
  EXPECT_EQ(contents(folder + "/orders.csv"), "mine");
  EXPECT_EQ(contents(folder + "/orders-3.csv"), "i\n0\n1\n2\n");
  EXPECT_EQ(record.files.size(), 4);
  EXPECT_EQ(record.name, "Q3 review");
  EXPECT_EQ(record.connection, "prod-db");
  EXPECT_EQ(record.sourceLabel, "From “Q3 review”");
  const auto done = notification("export-done-" + *job);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->title, "Export complete");
  EXPECT_EQ(done->subtitle, "Saved to “" + QFileInfo(folder).fileName() + "”");
  EXPECT_EQ(done->ref, QFileInfo(folder).absoluteFilePath());
  EXPECT_EQ(done->persistence, NotificationPersistence::durable);
  EXPECT_EQ(done->actions.first().label, "Reveal in File Manager");
}

TEST_F(ExportJobs, AFileThatAppearsBeforeTheMoveIsKept) {
  const ExportableResult a = addResult("a", "SELECT 1 AS i", 1);
  holdChain();
  Prompter::answerNextChooseFolder(folder);
  const auto job = start(choose({{a, "race"}}), ExportFormat::xlsx);
  ASSERT_TRUE(job);
  writeFile(folder + "/race.xlsx", "someone else's");
  releaseChain();
  EXPECT_EQ(finish(*job).outcome, ExportOutcome::done());
  EXPECT_EQ(contents(folder + "/race.xlsx"), "someone else's");
  EXPECT_TRUE(contents(folder + "/race-2.xlsx").startsWith("PK"));
  EXPECT_EQ(entries(folder), (QStringList{"race-2.xlsx", "race.xlsx"}));
}

TEST_F(ExportJobs, OneWorkbookReplacesTheChosenFileOnlyWhenComplete) {
  const ExportableResult a = addResult("a", "SELECT 1 AS i", 1);
  const ExportableResult b = addResult("b", "SELECT 2 AS i", 1);
  const QString path = folder + "/book.xlsx";
  writeFile(path, "old book");
  // Failing: a table gone from the engine; the old file stays byte for byte.
  const ExportableResult gone = addResult("gone", "SELECT 3 AS i", 1);
  sql("DROP TABLE gone");
  Prompter::answerNextChooseSaveFile(path);
  auto job = start(choose({{a, "Sales"}, {gone, "x"}}), ExportFormat::xlsx, ExcelLayout::oneWorkbook);
  ASSERT_TRUE(job);
  EXPECT_EQ(Prompter::lastRequest(), "Sales_Team_Q3_review_prod-db.xlsx");
  ExportRecord record = finish(*job);
  EXPECT_EQ(record.outcome.kind, ExportOutcome::Kind::failed);
  EXPECT_TRUE(record.outcome.message.startsWith("Couldn’t write the workbook: ")) << record.outcome.message.toStdString();
  EXPECT_TRUE(record.files.isEmpty());
  EXPECT_EQ(notification("export-fail-" + *job)->subtitle, record.outcome.message);
  EXPECT_EQ(contents(path), "old book");
  EXPECT_EQ(entries(folder), QStringList{"book.xlsx"});

  // Cancelled while it waits behind the tab's run: nothing written, the old file stays.
  holdChain();
  Prompter::answerNextChooseSaveFile(path);
  job = start(choose({{a, "Sales"}}), ExportFormat::xlsx, ExcelLayout::oneWorkbook);
  ASSERT_TRUE(job);
  service().cancelExport(*job);
  EXPECT_TRUE(model->service<ExportService>().runningExportByTab->value(kTab).cancelling);
  releaseChain();
  EXPECT_EQ(finish(*job).outcome, ExportOutcome::cancelled());
  EXPECT_EQ(entries(folder), QStringList{"book.xlsx"});
  EXPECT_EQ(contents(path), "old book");
  EXPECT_FALSE(notification("export-fail-" + *job));
  EXPECT_FALSE(notification("export-done-" + *job));

  // Done: the chosen file is the workbook, sheets named as typed and made unique.
  Prompter::answerNextChooseSaveFile(path);
  job = start(choose({{a, "Sales"}, {b, "sales"}}), ExportFormat::xlsx, ExcelLayout::oneWorkbook);
  record = finish(*job);
  EXPECT_EQ(record.outcome, ExportOutcome::done());
  EXPECT_EQ(record.files, (QList<ExportActivity::File>{{path, "book.xlsx"}}));
  EXPECT_TRUE(contents(path).startsWith("PK"));
  EXPECT_EQ(entries(folder), QStringList{"book.xlsx"});
}

TEST_F(ExportJobs, CancelWhileWaitingLeavesTheEarlierRunsStatementAlone) {
  const ExportableResult a = addResult("a", "SELECT 1 AS i", 1);
  // The earlier run keeps its statements running on the engine until the user has cancelled.
  std::atomic<bool> commitRunning{false};
  std::atomic<bool> userCancelled{false};
  std::atomic<bool> commitDone{false};
  holdChain([&] {
    commitRunning = true;
    try {
      while (!userCancelled) engine->execute("SELECT count(DISTINCT md5(i::VARCHAR)) FROM range(300000) t(i)");
      engine->execute("CREATE TABLE committed AS SELECT 1 AS i");
      commitDone = true;
    } catch (...) {
    }
  });
  Prompter::answerNextChooseFolder(folder);
  const auto job = start(choose({{a, "a"}}), ExportFormat::csv);
  ASSERT_TRUE(job);
  m_gate.resume();
  // commitRunning is set on the engine's thread, which posts nothing here to wake runUntil.
  for (int i = 0; i < 3000 && !commitRunning; ++i)
    executor.runUntil([&] { return commitRunning.load(); }, std::chrono::milliseconds(20));
  ASSERT_TRUE(commitRunning);
  service().cancelExport(*job);
  userCancelled = true;
  releaseChain();
  EXPECT_TRUE(commitDone) << "the earlier run's statement was interrupted";
  EXPECT_EQ(finish(*job).outcome, ExportOutcome::cancelled());
  EXPECT_EQ(entries(folder), QStringList{});
}

TEST_F(ExportJobs, CancelDuringALongCopyRemovesWhatTheJobWrote) {
  const ExportableResult small = addResult("small", "SELECT 1 AS i", 1);
  const ExportableResult big = addResult("big", "SELECT i, md5(i::VARCHAR) AS h FROM range(6000000) t(i)", 6000000);
  writeFile(folder + "/keep.csv", "keep");
  Prompter::answerNextChooseFolder(folder);
  const auto job = start(choose({{small, "first"}, {big, "keep"}}), ExportFormat::csv);
  ASSERT_TRUE(job);
  // The first file is in place and the second COPY has begun: the bar follows its progress.
  bool sawProgress = false;
  ASSERT_TRUE(executor.runUntil(
      [&] {
        clock->advance(ExportService::kProgressPeriod);
        const ExportRunState state = model->service<ExportService>().runningExportByTab->value(kTab);
        sawProgress = sawProgress || (state.filesDone == 1 && state.currentFileFraction.has_value());
        return sawProgress || !service().exportJobs().contains(*job);
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(sawProgress) << "no progress of the COPY reached the run state";
  service().cancelExport(*job);
  const ExportRecord record = finish(*job);
  EXPECT_EQ(record.outcome, ExportOutcome::cancelled());
  EXPECT_EQ(record.files.size(), 1) << "the record lists the file it removed";
  EXPECT_EQ(entries(folder), QStringList{"keep.csv"});
  EXPECT_EQ(contents(folder + "/keep.csv"), "keep");
}

TEST_F(ExportJobs, AnEngineGoneBeforeTheTurnFailsWithoutFiles) {
  const ExportableResult a = addResult("a", "SELECT 1 AS i", 1);
  holdChain();
  Prompter::answerNextChooseFolder(folder);
  const auto job = start(choose({{a, "a"}}), ExportFormat::csv);
  ASSERT_TRUE(job);
  engine.reset();
  await(model->analysisStore().closeEngines(kTab));
  releaseChain();
  const ExportRecord record = finish(*job);
  EXPECT_EQ(record.outcome, ExportOutcome::failed("This tab's local data is gone — re-run the queries, then export."));
  EXPECT_EQ(notification("export-fail-" + *job)->persistence, NotificationPersistence::transient);
  EXPECT_EQ(entries(folder), QStringList{});
}

// A full disk (a file-size limit, which the application meets as a failed write rather than a
// signal) fails the file, says what failed once, and leaves the folder as it was: also where
// only the workbook's temporary sheets meet it, and where only the zipped workbook does.
TEST_F(ExportJobs, AFullDiskFailsAndLeavesTheFolderAsItWas) {
  const ExportableResult big = addResult("big", "SELECT i, md5(i::VARCHAR) AS h FROM range(200000) t(i)", 200000);
  // Each sheet of it stays under the limit, the workbook of six does not.
  const ExportableResult mid = addResult(
      "mid", "SELECT i, md5(i::VARCHAR) || md5((i + 1)::VARCHAR) || md5((i + 2)::VARCHAR) AS h FROM range(300) t(i)", 300);
  struct Case {
    const char* name;
    ExportFormat format;
    ExcelLayout layout;
    QList<ExportChoice> choices;
    QString existing;
    QString prefix;
  };
  const Case cases[] = {
      {"separate CSV file", ExportFormat::csv, ExcelLayout::separateFiles, choose({{big, "a"}}), "big.csv",
       "Couldn’t export Query 1: "},
      {"one workbook, its sheets past the limit", ExportFormat::xlsx, ExcelLayout::oneWorkbook,
       choose({{big, "a"}, {big, "b"}, {big, "c"}}), "book.xlsx", "Couldn’t write the workbook: "},
      {"one workbook, past the limit once zipped", ExportFormat::xlsx, ExcelLayout::oneWorkbook,
       choose({{mid, "a"}, {mid, "b"}, {mid, "c"}, {mid, "d"}, {mid, "e"}, {mid, "f"}}), "book.xlsx",
       "Couldn’t write the workbook: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    writeFile(folder + "/" + c.existing, "old");
    if (c.layout == ExcelLayout::oneWorkbook) {
      Prompter::answerNextChooseSaveFile(folder + "/" + c.existing);
    } else {
      Prompter::answerNextChooseFolder(folder);
    }
    holdChain();
    const auto job = start(c.choices, c.format, c.layout);
    ASSERT_TRUE(job);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    releaseChain();
    const ExportRecord record = finish(*job);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    const QString& message = record.outcome.message;
    EXPECT_EQ(record.outcome.kind, ExportOutcome::Kind::failed);
    EXPECT_TRUE(message.startsWith(c.prefix)) << message.toStdString();
    EXPECT_EQ(message.count(QStringLiteral("Couldn’t")), 1) << message.toStdString();
    EXPECT_FALSE(message.endsWith(QStringLiteral(".."))) << message.toStdString();
    EXPECT_EQ(entries(folder), QStringList{c.existing});
    EXPECT_EQ(contents(folder + "/" + c.existing), "old");
  }
}

// The temporary files of a job the process did not live to finish are swept at the next launch:
// exactly that job's, and none of a job that runs meanwhile.
TEST_F(ExportJobs, TheLeftoversOfAJobThatNeverFinishedAreSweptAndNothingElse) {
  const ExportableResult a = addResult("a", "SELECT 1 AS i", 1);
  const QString ledger = ResultsTest::tempFolder("export-ledger");
  service().setLeftoverLedger(ledger);
  const QString dead = QStringLiteral("0F0F0F0F-1111-2222-3333-444444444444");
  writeFile(ledger + "/" + dead, folder.toUtf8());
  const QStringList kept = {".wendrift-0F0F0F0F-1111-2222-3333-444444444445-1.part",
                            ".wendrift-" + dead + "-0.part",
                            ".wendrift-" + dead + "-1.part.bak",
                            ".wendrift-" + dead + "-x.part",
                            "report.csv",
                            "wendrift-" + dead + "-1.part"};
  for (const QString& name : kept) writeFile(folder + "/" + name, "keep");
  for (const char* n : {"1", "12"}) writeFile(folder + "/.wendrift-" + dead + "-" + n + ".part", "half");

  holdChain();
  Prompter::answerNextChooseFolder(folder);
  const auto job = start(choose({{a, "a"}}), ExportFormat::csv);
  ASSERT_TRUE(job);
  EXPECT_EQ(contents(ledger + "/" + *job), folder);
  writeFile(folder + "/.wendrift-" + *job + "-1.part", "its own");

  await(service().sweepLeftovers());
  QStringList expected = QStringList(kept) << ".wendrift-" + *job + "-1.part";
  QStringList left = entries(folder);
  expected.sort();
  left.sort();
  EXPECT_EQ(left, expected);
  EXPECT_EQ(entries(ledger), QStringList{*job});

  releaseChain();
  EXPECT_EQ(finish(*job).outcome, ExportOutcome::done());
  EXPECT_TRUE(executor.runUntil([&] { return entries(ledger).isEmpty(); }, std::chrono::seconds(10)));
}

TEST_F(ExportJobs, HistoryKeepsTheNewest200) {
  const ExportableResult a = addResult("a", "SELECT 1 AS i", 1);
  QString first, last;
  for (int i = 0; i < 201; ++i) {
    Prompter::answerNextChooseFolder(folder);
    const auto job = start(choose({{a, "a"}}), ExportFormat::csv);
    ASSERT_TRUE(job);
    finish(*job);
    if (i == 0) first = *job;
    last = *job;
  }
  const QList<ExportRecord>& history = service().exportHistory.get();
  EXPECT_EQ(history.size(), 200);
  EXPECT_EQ(history.first().id, last);
  EXPECT_TRUE(std::none_of(history.cbegin(), history.cend(), [&](const ExportRecord& r) { return r.id == first; }));
  EXPECT_EQ(entries(folder).size(), 201) << "every file took a name of its own";
}

}  // namespace
}  // namespace Wendrift::ModelTest
