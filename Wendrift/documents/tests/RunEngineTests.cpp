// Runs end to end: the throwaway PostgreSQL of scripts/pg-test-server.sh, real results engines in
// the test's folder and a real local store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <future>
#include <map>

#include <signal.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestEnvironment.h>
#include <WendriftTest/TestServerConnection.h>

#include "notifications/NotificationsStore.h"
#include "activity/ActivityLog.h"
#include "activity/views/ActivityView.h"
#include "database/WithConnectTimeout.h"
#include "database/InMemorySecretStore.h"
#include "database/PostgresDriver.h"
#include "documents/DocumentStore.h"
#include "records/DocumentStructure.h"
#include "documents/tests/ServerStoreFixture.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/GridPageLoader.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

NotebookCell sqlCell(const QString& id, std::int64_t ordinal, const QString& source) {
  NotebookCell c;
  c.id = id;
  c.ordinal = ordinal;
  c.source = source;
  return c;
}

WendriftKit::Task<std::optional<QList<QStringList>>> fetchRows(std::shared_ptr<AnalysisEngine> engine, QString table,
                                                              std::int64_t offset, std::int64_t limit,
                                                              std::optional<ColumnSort> sort,
                                                              std::optional<ColumnFilter> filter) {
  try {
    co_return co_await engine->fetchPage(table, offset, limit, sort, filter);
  } catch (...) {
    co_return std::nullopt;
  }
}

WendriftKit::Task<std::optional<std::int64_t>> countRows(std::shared_ptr<AnalysisEngine> engine, QString table,
                                                         std::optional<ColumnFilter> filter) {
  try {
    co_return co_await engine->filteredRowCount(table, filter);
  } catch (...) {
    co_return std::nullopt;
  }
}

// The grid's reader over one saved table.
ResultsPageSource engineSource(std::shared_ptr<AnalysisEngine> engine, const QString& table, std::int64_t total) {
  ResultsPageSource source;
  source.totalRows = total;
  source.fetch = [engine, table](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort> sort,
                                 std::optional<ColumnFilter> filter) {
    return fetchRows(engine, table, offset, limit, sort, filter);
  };
  source.count = [engine, table](std::optional<ColumnFilter> filter) { return countRows(engine, table, filter); };
  return source;
}

// Holds an engine's executor at a job of its own until opened, so that the run's commits queue
// behind it; opens at the latest when it goes.
class EngineGate {
 public:
  EngineGate() : m_opened(m_open.get_future().share()) {}
  ~EngineGate() { open(); }
  EngineGate(const EngineGate&) = delete;
  EngineGate& operator=(const EngineGate&) = delete;
  void close(AnalysisEngine& engine) {
    std::shared_future<void> opened = m_opened;
    engine.executor().post([opened] { opened.wait(); });
  }
  void open() {
    if (m_isOpen) return;
    m_isOpen = true;
    m_open.set_value();
  }

 private:
  std::promise<void> m_open;
  std::shared_future<void> m_opened;
  bool m_isOpen = false;
};

class RunEngine : public ServerStoreFixture {
 protected:
  RunEngine() : ServerStoreFixture("runs", QStringLiteral("Runs")) {}

  Connection connection(const QString& id = QStringLiteral("c1")) const {
    return WendriftTest::testServerConnection(server, id, QStringLiteral("Test ") + id);
  }

  DocumentStore& documents() { return model->documentStore(); }
  bool idle() { return documents().runs().runSessions.size() == 0 && !documents().runs().isRunChainBusy(tabID); }
  void waitIdle(std::chrono::milliseconds timeout = 60s) {
    ASSERT_TRUE(main.runUntil([&] { return idle(); }, timeout))
        << documents().runs().runSessions.size() << " sessions, chain busy " << documents().runs().isRunChainBusy(tabID);
  }
  template <class T>
  T wait(WendriftKit::Task<T> task) {
    EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }, 60s));
    return task.result();
  }

  std::shared_ptr<AnalysisEngine> engine() { return model->analysisStore().analysisEngineByTab().value(tabID); }
  template <class F>
  auto onEngine(F fn) {
    auto e = engine();
    return wait(runOn(e, std::move(fn)));
  }
  template <class F>
  static WendriftKit::Task<std::invoke_result_t<F&, AnalysisEngine&>> runOn(std::shared_ptr<AnalysisEngine> e, F fn) {
    auto job = [e, fn] { return fn(*e); };
    co_return co_await e->executor().run(job);
  }
  QStringList tables() {
    QStringList names = onEngine([](AnalysisEngine& e) { return e.baseTableNames(); });
    names.sort();
    return names;
  }
  QList<AnalysisEngine::ResultMeta> metas() {
    return onEngine([](AnalysisEngine& e) { return e.resultMetas(); });
  }
  // A run keeps the engine on one thread only until it ends, however it ends.
  void expectEngineThreadsBack() {
    const QString threads = onEngine([](AnalysisEngine& e) {
      return e.query(QStringLiteral("SELECT CAST(current_setting('threads') AS VARCHAR)"), 1)
          .rows.value(0)
          .value(0);
    });
    EXPECT_NE(threads, "1");
    EXPECT_FALSE(threads.isEmpty());
  }

  // The cells of the newest run session with an event of `type`, in the order logged.
  QStringList cellsWith(ActivityEventType type) {
    QStringList cells;
    QString session;
    for (const ActivityEvent& event : model->activityLog().events.get()) {
      if (event.type == ActivityEventType::sessionStarted) {
        session = event.sessionID;
        cells.clear();
      }
      if (event.type == type && event.sessionID == session && event.queryID) cells.append(event.queryID->section('|', 1, 1));
    }
    return cells;
  }
  // Starts a run-all whose commits wait behind `gate` from the moment its first cell's statement
  // starts (the results of the run before are gone by then, and no cell has ended).
  void runAllBehind(EngineGate& gate, const QString& firstCell) {
    QObject context;
    bool closed = false;
    model->activityLog().events.subscribe(&context, [&] {
      if (closed || !cellsWith(ActivityEventType::queryStarted).contains(firstCell)) return;
      gate.close(*engine());
      closed = true;
    });
    documents().runs().runAll(tabID);
    ASSERT_TRUE(main.runUntil([&] { return closed; }, 30s));
  }
  // A value from the server, read over a connection of the test's own.
  std::string adminScalar(const std::string& sql) { return WendriftTest::ServerSession(server).scalar(sql); }
  int streamingBackends() {
    return std::stoi(adminScalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                                 "'%generate_series(1, 50000000)%' AND pid <> pg_backend_pid()"));
  }
  bool waitStreaming() {
    // Rows are arriving once the staging table exists.
    return main.runUntil(
        [&] {
          if (!engine()) return false;
          for (const QString& name : tables()) {
            if (name.contains("__s")) return streamingBackends() > 0;
          }
          return false;
        },
        30s);
  }
};

TEST_F(RunEngine, CellRunSavesResultSetsAndARerunReplacesThem) {
  makeModel();
  layOut({sqlCell("a", 1, "SELECT x FROM t; UPDATE t SET x = 2; SELECT x * 10 AS y FROM t")}, TabKind::notebook,
         connection());
  documents().runs().notebookSetupSQLByTab.set({{tabID, "CREATE TEMP TABLE t(x int); INSERT INTO t VALUES (1)"}});
  documents().runs().runCell("a", tabID);
  waitIdle();

  const CellOutput output = *documents().runs().cellOutput("a");
  EXPECT_FALSE(output.isError) << output.message.value_or("").toStdString();
  ASSERT_EQ(output.statements.size(), 3);
  EXPECT_EQ(output.statements[0].tableName, "cell_1_query_1_results");
  EXPECT_EQ(output.statements[1].message, QString("Executed in ") + output.statements[1].message->mid(12));
  EXPECT_EQ(output.statements[1].kind, "UPDATE");
  EXPECT_EQ(output.statements[2].tableName, "cell_1_query_3_results");
  EXPECT_EQ(output.tableName, "cell_1_query_3_results");
  EXPECT_EQ(output.result->columns, QStringList{"y"});
  EXPECT_EQ(output.result->totalRows, 1);
  EXPECT_EQ(output.executionCount, 1);
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results", "cell_1_query_3_results"}));
  EXPECT_EQ(metas().size(), 2);
  const auto page = wait(engine()->fetchPage("cell_1_query_3_results", 0, 10, std::nullopt, std::nullopt));
  EXPECT_EQ(page, (QList<QStringList>{{"20"}}));
  // The tab's local schema names each result table with its columns, types and rows.
  QStringList schema;
  for (const LocalTable& table : model->analysisStore().localSchemaByTab->value(tabID)) {
    for (const LocalColumn& column : table.columns) {
      schema.append(table.name + " " + column.name + " " + column.type + " " + QString::number(table.rows));
    }
  }
  EXPECT_EQ(schema, (QStringList{"cell_1_query_1_results x BIGINT 1", "cell_1_query_3_results y BIGINT 1"}));

  const QList<ConsoleEntry> console = documents().runs().notebookConsole->value(tabID);
  ASSERT_EQ(console.size(), 3);
  EXPECT_EQ(console[0].summary, "1 rows");
  EXPECT_EQ(console[1].summary, "Executed");
  EXPECT_EQ(console[2].statementIndex, 3);
  EXPECT_EQ(console[2].cellIndex, 1);

  QStringList completed;
  QString session;
  for (const ActivityEvent& event : model->activityLog().events.get()) {
    if (event.type == ActivityEventType::sessionStarted) session = event.sessionID;
    if (event.type == ActivityEventType::queryCompleted) completed.append(*event.queryID);
  }
  EXPECT_EQ(completed, (QStringList{session + "|a|1", session + "|a|2", session + "|a|3"}));
  EXPECT_EQ(model->activityLog().events->last().type, ActivityEventType::sessionCompleted);
  ASSERT_EQ(model->service<NotificationsStore>().all().size(), 1);
  EXPECT_EQ(model->service<NotificationsStore>().all().first().title, "Results ready");
  EXPECT_EQ(model->service<NotificationsStore>().all().first().ref, "cell_1_query_3_results");
  EXPECT_TRUE(model->connectionsService().healthByConnection->value("c1").isHealthy());

  // Two statements now, only the first with rows: one table and one registry row remain.
  documents().documentsByTab.modify([&](auto& all) { all[tabID].cells[0].source = "SELECT 5 AS z; UPDATE t SET x = 3"; });
  documents().runs().runCell("a", tabID);
  waitIdle();
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results"}));
  ASSERT_EQ(metas().size(), 1);
  EXPECT_EQ(metas()[0].sql, "SELECT 5 AS z");
  EXPECT_EQ(documents().runs().cellOutput("a")->message, documents().runs().cellOutput("a")->statements[1].message);
  EXPECT_EQ(documents().runs().notebookConsole->value(tabID)[3].isSeparator, true);
}

// A result of one batch is written with the cell's commit, a longer one streams through its
// staging table, an empty one still makes its table; a rerun replaces all of them.
TEST_F(RunEngine, ShortLongAndEmptyResultsLandWholeInTheirTables) {
  makeModel();
  const std::int64_t longRows = 3 * PostgresDriver::kBatchSize + 7;
  const QString source = "SELECT n FROM generate_series(1, " + QString::number(longRows) +
                         ") n; SELECT 'x' AS s; SELECT 1 AS none WHERE false";
  layOut({sqlCell("a", 2, source)}, TabKind::notebook, connection());
  auto check = [&] {
    const CellOutput output = *documents().runs().cellOutput("a");
    EXPECT_FALSE(output.isError) << output.message.value_or("").toStdString();
    EXPECT_EQ(tables(), (QStringList{"__results", "cell_2_query_1_results", "cell_2_query_2_results",
                                     "cell_2_query_3_results"}));
    const auto count = [&](const QString& sql) {
      const auto rows = onEngine([sql](AnalysisEngine& e) { return e.query(sql).rows; });
      return rows.isEmpty() ? QString() : rows.first().first();
    };
    EXPECT_EQ(count("SELECT count(*) || ' ' || sum(n) FROM cell_2_query_1_results"),
              QString::number(longRows) + " " + QString::number(longRows * (longRows + 1) / 2));
    EXPECT_EQ(count("SELECT s FROM cell_2_query_2_results"), "x");
    EXPECT_EQ(count("SELECT count(*) FROM cell_2_query_3_results"), "0");
    const auto registered = metas();
    ASSERT_EQ(registered.size(), 3);
    EXPECT_EQ(registered[0].rowCount, longRows);
    EXPECT_EQ(registered[1].rowCount, 1);
    EXPECT_EQ(registered[2].rowCount, 0);
  };
  documents().runs().runCell("a", tabID);
  waitIdle();
  check();
  documents().runs().runAll(tabID);
  waitIdle();
  check();
}

TEST_F(RunEngine, ChosenStatementLosesItsTableWhenItNoLongerReturnsRows) {
  makeModel();
  layOut({sqlCell("a", 4, "SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c")}, TabKind::notebook, connection());
  documents().runs().runAll(tabID);
  waitIdle();
  EXPECT_EQ(metas().size(), 3);
  documents().documentsByTab.modify(
      [&](auto& all) { all[tabID].cells[0].source = "SELECT 1 AS a; CREATE TEMP TABLE u(x int); SELECT 3 AS c"; });
  documents().runs().runCell("a", tabID, 2);
  waitIdle();
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_4_query_1_results", "cell_4_query_3_results"}));
  EXPECT_EQ(metas().size(), 2);
  const CellOutput output = *documents().runs().cellOutput("a");
  ASSERT_EQ(output.statements.size(), 3);
  EXPECT_EQ(output.statements[1].kind, "CREATE");
  EXPECT_EQ(output.statements[0].tableName, "cell_4_query_1_results");
  EXPECT_EQ(output.tableName, "cell_4_query_3_results");
}

TEST_F(RunEngine, StopOnErrorEndsTheRunAtTheFailingCellAndEitherWayReportsIt) {
  makeModel();
  layOut({sqlCell("c1", 1, "SELECT 1 AS a"), sqlCell("c2", 2, "SELECT 1/0"), sqlCell("c3", 3, "SELECT 3 AS c"),
          sqlCell("c4", 4, "SELECT 4 AS d")},
         TabKind::notebook, connection());
  documents().runs().runAll(tabID);
  waitIdle();
  EXPECT_TRUE(documents().runs().cellOutput("c2")->isError);
  EXPECT_TRUE(documents().runs().cellOutput("c2")->message->contains("division by zero", Qt::CaseInsensitive))
      << documents().runs().cellOutput("c2")->message.value_or("-").toStdString();
  EXPECT_FALSE(documents().runs().cellOutput("c3"));
  EXPECT_FALSE(documents().runs().cellOutput("c4"));
  ASSERT_EQ(model->service<NotificationsStore>().all().size(), 1);
  EXPECT_EQ(model->service<NotificationsStore>().all().first().title, "Run failed");
  EXPECT_EQ(model->service<NotificationsStore>().all().first().ref, "c2");
  EXPECT_TRUE(documents().runs().unseenConsoleErrors->contains(tabID));
  EXPECT_EQ(documents().runs().errorCellIDs(tabID), QStringList{"c2"});
  expectEngineThreadsBack();

  model->service<NotificationsStore>().dismissAll();
  documents().runs().runSelection({"c1", "c2", "c3", "c4"}, tabID, false);
  waitIdle();
  expectEngineThreadsBack();
  EXPECT_EQ(documents().runs().cellOutput("c4")->tableName, "cell_4_query_1_results");
  EXPECT_TRUE(documents().runs().cellOutput("c2")->isError);
  ASSERT_EQ(model->service<NotificationsStore>().all().size(), 1);
  EXPECT_EQ(model->service<NotificationsStore>().all().first().ref, "c2");
}

TEST_F(RunEngine, CancelStopsTheServerQueryAndDropsOnlyWhatTheRunMade) {
  makeModel();
  layOut({sqlCell("kept", 1, "SELECT 7 AS k"), sqlCell("big", 2, "SELECT generate_series(1, 50000000) AS g")},
         TabKind::notebook, connection());
  documents().runs().runCell("kept", tabID);
  waitIdle();
  documents().runs().runCell("big", tabID);
  ASSERT_TRUE(waitStreaming());
  EXPECT_TRUE(tables().contains("cell_2_query_1_results__s1"));

  wait(documents().runs().cancelRuns(tabID));
  EXPECT_EQ(documents().runs().runSessions.size(), 0u);
  waitIdle();
  expectEngineThreadsBack();
  const CellOutput output = *documents().runs().cellOutput("big");
  EXPECT_EQ(output.message, "Run cancelled by the user.");
  EXPECT_FALSE(output.running);
  EXPECT_FALSE(output.isError);
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results"}));
  EXPECT_EQ(documents().runs().cellOutput("kept")->tableName, "cell_1_query_1_results");
  // Only the first run's results-ready notice; the stopped run raises none.
  EXPECT_EQ(model->service<NotificationsStore>().all().size(), 1);
  EXPECT_TRUE(main.runUntil([&] { return streamingBackends() == 0; }, 5s))
      << adminScalar("SELECT state || ' ' || coalesce(wait_event, '-') || ' ' || application_name || ' ' || "
                     "(now() - query_start)::text FROM pg_stat_activity WHERE query LIKE '%generate_series(1, "
                     "50000000)%' AND pid <> pg_backend_pid()");
  EXPECT_EQ(adminScalar("SELECT count(*) FROM pg_stat_activity WHERE application_name <> '' AND query LIKE "
                        "'%generate_series(1, 50000000)%' AND pid <> pg_backend_pid()"),
            "0");
}

TEST_F(RunEngine, AStoppedQueryShowsTheEarlierResultsUnderTheNotice) {
  makeModel();
  layOut({sqlCell("q", 1, "SELECT 1 AS a; SELECT 2 AS b")}, TabKind::query, connection());
  documents().runs().runCell("q", tabID);
  waitIdle();
  documents().documentsByTab.modify(
      [&](auto& all) { all[tabID].cells[0].source = "SELECT 3 AS c; SELECT generate_series(1, 50000000) AS g"; });
  documents().runs().runCell("q", tabID);
  ASSERT_TRUE(waitStreaming());
  wait(documents().runs().cancelRuns(tabID));

  const CellOutput output = *documents().runs().cellOutput("q");
  EXPECT_EQ(output.message, "Run cancelled by the user.");
  EXPECT_FALSE(output.running);
  EXPECT_FALSE(output.isError);
  // The earlier run's tables stand, and the output shows them rather than nothing.
  EXPECT_EQ(tables(), (QStringList{"__results", "query_1_results", "query_2_results"}));
  ASSERT_EQ(output.statements.size(), 2);
  EXPECT_EQ(output.statements[0].tableName, "query_1_results");
  EXPECT_EQ(output.statements[1].result->columns, QStringList{"b"});
  EXPECT_EQ(output.tableName, "query_2_results");
  EXPECT_EQ(model->resultStatements(tabID).size(), 2);
}

// A stopped notebook cell shows the notice alone, not its earlier result as if this run made it;
// the earlier tables stay for a later run to replace. Messages gets no empty divider for the
// stopped run, which wrote no line.
TEST_F(RunEngine, AStoppedNotebookCellShowsOnlyTheNotice) {
  makeModel();
  layOut({sqlCell("q", 1, "SELECT 1 AS a")}, TabKind::notebook, connection());
  documents().runs().runCell("q", tabID);
  waitIdle();
  const QList<ConsoleEntry> before = documents().runs().notebookConsole->value(tabID);
  ASSERT_FALSE(before.isEmpty());
  documents().documentsByTab.modify(
      [&](auto& all) { all[tabID].cells[0].source = "SELECT generate_series(1, 50000000) AS g"; });
  documents().runs().runCell("q", tabID);
  ASSERT_TRUE(waitStreaming());
  wait(documents().runs().cancelRuns(tabID));
  waitIdle();

  const CellOutput output = *documents().runs().cellOutput("q");
  EXPECT_EQ(output.message, "Run cancelled by the user.");
  EXPECT_FALSE(output.running);
  EXPECT_FALSE(output.isError);
  EXPECT_TRUE(output.statements.isEmpty());
  EXPECT_FALSE(output.result);
  EXPECT_FALSE(output.tableName);
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results"}));
  EXPECT_EQ(documents().runs().notebookConsole->value(tabID), before);
}

TEST_F(RunEngine, RunningACellAgainWhileItStreamsKeepsTheNewRunsOutput) {
  makeModel();
  layOut({sqlCell("big", 1, "SELECT generate_series(1, 50000000) AS g")}, TabKind::notebook, connection());
  documents().runs().runCell("big", tabID);
  ASSERT_TRUE(waitStreaming());
  documents().documentsByTab.modify([&](auto& all) { all[tabID].cells[0].source = "SELECT 1 AS one"; });
  documents().runs().runCell("big", tabID);
  bool sawWaiting = false;
  QObject context;
  documents().runs().cellOutputs.subscribe(&context, "big", [&] {
    // The first run's cancelled exit must not write over the waiting output of the second.
    const CellOutput* output = documents().runs().cellOutputs.find("big");
    if (output && output->message == "Run cancelled by the user.") ADD_FAILURE() << "cancelled text over new run";
    sawWaiting = sawWaiting || (output && output->running);
  });
  waitIdle();
  const CellOutput output = *documents().runs().cellOutput("big");
  EXPECT_EQ(output.result->columns, QStringList{"one"});
  EXPECT_EQ(output.tableName, "cell_1_query_1_results");
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results"}));
}

TEST_F(RunEngine, ARunCancelledBeforeItsTurnEndsItsSessionAtOnce) {
  makeModel();
  layOut({sqlCell("big", 1, "SELECT generate_series(1, 50000000) AS g"), sqlCell("b", 2, "SELECT 2 AS b")},
         TabKind::notebook, connection());
  documents().runs().runCell("big", tabID);
  documents().runs().runCell("b", tabID);
  ASSERT_EQ(documents().runs().runSessions.size(), 2u);
  ASSERT_TRUE(waitStreaming());
  // The waiting run of "b" is cancelled by running "b" again; the streaming run is then stopped
  // through its task alone, as a newer run of its cell would.
  documents().runs().runCell("b", tabID);
  documents().runs().stopActiveSessions("big");
  waitIdle();
  EXPECT_EQ(documents().runs().runSessions.size(), 0u);
  EXPECT_EQ(documents().runs().cellOutput("b")->tableName, "cell_2_query_1_results");
  // Once idle the tab takes statement and selection runs again.
  documents().runs().runSelection({"b"}, tabID, true);
  EXPECT_EQ(documents().runs().runSessions.size(), 1u);
  waitIdle();
}

TEST_F(RunEngine, NoConnectionAndAWrongPasswordShowOnEveryRunnableCell) {
  makeModel();
  const QList<NotebookCell> cells{sqlCell("a", 1, "SELECT 1"), sqlCell("blank", 2, "  "), sqlCell("b", 3, "SELECT 2")};
  layOut(cells);
  documents().runs().runSelection({"a", "blank", "b"}, tabID, false);
  waitIdle();
  EXPECT_EQ(documents().runs().cellOutput("a")->message, "No connection selected.");
  EXPECT_EQ(documents().runs().cellOutput("b")->message, "No connection selected.");
  EXPECT_FALSE(documents().runs().cellOutput("blank"));
  EXPECT_TRUE(model->connectionsService().healthByConnection->isEmpty());
  EXPECT_TRUE(model->service<NotificationsStore>().all().isEmpty());

  layOut(cells, TabKind::notebook, connection(), "wrong");
  documents().runs().runSelection({"a", "blank", "b"}, tabID, false);
  waitIdle();
  EXPECT_TRUE(documents().runs().cellOutput("a")->isError);
  EXPECT_FALSE(documents().runs().cellOutput("a")->message->isEmpty());
  EXPECT_EQ(documents().runs().cellOutput("a")->message, documents().runs().cellOutput("b")->message);
  EXPECT_TRUE(std::holds_alternative<ConnectionHealth::Down>(
      model->connectionsService().healthByConnection->value("c1").value));
  EXPECT_TRUE(model->service<NotificationsStore>().all().isEmpty());

  // The server stopped (nothing listens on the port): each runnable cell and the console say why,
  // the console at each cell's place.
  Connection stopped = connection();
  stopped.port = QString::number(WendriftTest::closedLocalPort());
  layOut(cells, TabKind::notebook, stopped);
  const qsizetype before = documents().runs().notebookConsole->value(tabID).size();
  documents().runs().runSelection({"a", "blank", "b"}, tabID, false);
  waitIdle();
  const QString refused = documents().runs().cellOutput("a")->message.value_or(QString());
  EXPECT_TRUE(refused.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << refused.toStdString();
  EXPECT_EQ(documents().runs().cellOutput("b")->message, refused);
  QList<std::pair<std::int64_t, QString>> lines;
  for (const ConsoleEntry& entry : documents().runs().notebookConsole->value(tabID).mid(before)) {
    if (entry.isSeparator) continue;
    EXPECT_TRUE(entry.isError);
    lines.append({entry.cellIndex, entry.summary});
  }
  EXPECT_EQ(lines, (QList<std::pair<std::int64_t, QString>>{{1, refused}, {3, refused}}));
  EXPECT_TRUE(documents().runs().unseenConsoleErrors->contains(tabID));
}

TEST_F(RunEngine, OutputsComeBackFromTheResultsFileWithoutARun) {
  makeModel();
  layOut({sqlCell("a", 1, "SELECT 1 AS a, 'x' AS b; SELECT g FROM generate_series(1, 250) g")}, TabKind::notebook,
         connection());
  documents().runs().runAll(tabID);
  waitIdle();
  const CellOutput ran = *documents().runs().cellOutput("a");
  ASSERT_EQ(ran.tableName, "cell_1_query_2_results");
  model->deleteConnection("c1");
  wait(model->persistenceService().shutdownForTermination());
  model.reset();
  main.runUntilIdle();
  AnalysisEngine::waitUntilReleased(resultsRoot + "/" + tabID + ".duckdb");

  AppModel& m = makeModel();
  ASSERT_TRUE(main.runUntil([&] { return m.documentStore().documentsByTab->contains(tabID); }, 30s));
  wait(m.contentLoadService().loadContentIfNeeded("p"));
  ASSERT_FALSE(m.documentStore().isPending(tabID));
  EXPECT_FALSE(m.documentStore().runs().cellOutput("a"));
  wait(m.documentStore().runs().restoreOutputs(tabID));
  ASSERT_TRUE(m.documentStore().runs().cellOutput("a"));
  const CellOutput restored = *m.documentStore().runs().cellOutput("a");
  ASSERT_EQ(restored.statements.size(), 2);
  EXPECT_EQ(restored.statements[0].result->columns, (QStringList{"a", "b"}));
  EXPECT_EQ(restored.statements[1].result->totalRows, 250);
  EXPECT_TRUE(restored.statements[1].result->rows.isEmpty());
  EXPECT_EQ(restored.tableName, "cell_1_query_2_results");
  EXPECT_EQ(restored.duration.has_value(), ran.duration.has_value());
  EXPECT_FALSE(restored.ranSource);
  EXPECT_TRUE(m.documentStore().runs().hydratedTabs->contains(tabID));

  auto e = m.analysisStore().analysisEngineByTab().value(tabID);
  ASSERT_TRUE(e);
  GridPageLoader loader;
  ResultsPageSource source = engineSource(e, "cell_1_query_2_results", 250);
  wait(loader.loadPage(2, 100, source, 0, std::nullopt, std::nullopt));
  ASSERT_TRUE(loader.pageCache->contains(2));
  EXPECT_EQ(loader.pageCache->value(2).size(), 50);
  EXPECT_EQ(loader.pageCache->value(2).first(), QStringList{"201"});
}

// The cells that end while a commit is in flight share the next one; a cell names its table only
// once the table is committed, and the grid's reader finds it there at that moment.
TEST_F(RunEngine, CellsEndingDuringACommitShareTheNextAndShowOnlyCommittedTables) {
  makeModel();
  QList<NotebookCell> cells;
  QStringList ids;
  for (int i = 1; i <= 6; ++i) {
    ids.append("c" + QString::number(i));
    cells.append(sqlCell(ids.last(), i, "SELECT " + QString::number(i) + " AS v, 'row' AS label"));
  }
  layOut(cells, TabKind::notebook, connection());
  documents().runs().runAll(tabID);
  waitIdle();

  EngineGate gate;
  runAllBehind(gate, "c1");
  ASSERT_TRUE(main.runUntil([&] { return cellsWith(ActivityEventType::queryCompleted) == ids; }, 30s));
  for (const QString& id : ids) {
    const CellOutput* output = documents().runs().cellOutputs.find(id);
    ASSERT_TRUE(output) << id.toStdString();
    EXPECT_TRUE(output->running) << id.toStdString();
    EXPECT_FALSE(output->tableName) << id.toStdString();
  }
  EXPECT_TRUE(documents().runs().isRunChainBusy(tabID));

  std::map<QString, WendriftKit::Task<std::optional<QList<QStringList>>>> reads;
  QObject context;
  for (const QString& id : ids) {
    documents().runs().cellOutputs.subscribe(&context, id, [&, id] {
      const CellOutput* output = documents().runs().cellOutputs.find(id);
      if (!output || !output->tableName || reads.count(id)) return;
      reads.emplace(id, fetchRows(engine(), *output->tableName, 0, 10, std::nullopt, std::nullopt));
    });
  }
  gate.open();
  waitIdle();
  for (int i = 1; i <= 6; ++i) {
    const QString id = ids[i - 1];
    ASSERT_TRUE(reads.count(id)) << id.toStdString();
    EXPECT_EQ(wait(reads.at(id)), (QList<QStringList>{{QString::number(i), "row"}})) << id.toStdString();
    EXPECT_EQ(documents().runs().cellOutput(id)->tableName, "cell_" + QString::number(i) + "_query_1_results");
  }
  EXPECT_EQ(metas().size(), 6);
  // The first cell's commit alone, then the five that ended while it waited, together.
  EXPECT_EQ(onEngine([](AnalysisEngine& e) { return e.query("SELECT count(DISTINCT created_at) FROM __results"); })
                .rows,
            (QList<QStringList>{{"2"}}));
  ASSERT_FALSE(model->service<NotificationsStore>().all().isEmpty());
  EXPECT_EQ(model->service<NotificationsStore>().all().last().ref, "cell_6_query_1_results");
}

// A cell whose save fails inside a shared commit reports its failure; the cells committed with it,
// before and after it, keep their results.
TEST_F(RunEngine, AFailedSaveInASharedCommitCostsNoOtherCellItsResults) {
  makeModel();
  layOut({sqlCell("c1", 1, "SELECT 1 AS a"), sqlCell("c2", 2, "SELECT 2 AS b"), sqlCell("c3", 3, "SELECT 3 AS boom"),
          sqlCell("c4", 4, "SELECT 4 AS d")},
         TabKind::notebook, connection());
  documents().runs().runCell("c1", tabID);
  waitIdle();
  onEngine([](AnalysisEngine& e) {
    e.execute("DROP TABLE __results");
    e.execute(
        "CREATE TABLE __results (table_name VARCHAR, cell_id VARCHAR, cell_index INTEGER, statement_index INTEGER, "
        "sql VARCHAR CHECK (sql <> 'SELECT 3 AS boom'), created_at TIMESTAMP)");
    return 0;
  });

  EngineGate gate;
  runAllBehind(gate, "c1");
  ASSERT_TRUE(main.runUntil([&] { return cellsWith(ActivityEventType::queryCompleted).size() == 4; }, 30s));
  gate.open();
  waitIdle();

  for (const QString& id : {QString("c1"), QString("c2"), QString("c4")}) {
    const CellOutput output = *documents().runs().cellOutput(id);
    EXPECT_FALSE(output.isError) << id.toStdString();
    EXPECT_EQ(output.tableName, "cell_" + id.mid(1) + "_query_1_results");
  }
  const CellOutput failed = *documents().runs().cellOutput("c3");
  EXPECT_TRUE(failed.isError);
  EXPECT_FALSE(failed.tableName);
  ASSERT_EQ(failed.statements.size(), 1);
  EXPECT_TRUE(failed.statements[0].message->startsWith(QString::fromUtf8("Couldn\u2019t save the result table: ")))
      << failed.statements[0].message->toStdString();
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results", "cell_2_query_1_results",
                                   "cell_4_query_1_results"}));
  EXPECT_EQ(metas().size(), 3);
  EXPECT_EQ(cellsWith(ActivityEventType::queryFailed), QStringList{"c3"});
  ASSERT_FALSE(model->service<NotificationsStore>().all().isEmpty());
  EXPECT_EQ(model->service<NotificationsStore>().all().last().title, "Run failed");
  EXPECT_EQ(model->service<NotificationsStore>().all().last().ref, "c3");
}

// A stop while ended cells wait for their commit: the stopped cell says so at once, the ended
// ones still get their tables, and the run ends only once they have.
TEST_F(RunEngine, AStopWhileCellsWaitForTheirCommitKeepsTheirResults) {
  makeModel();
  layOut({sqlCell("c1", 1, "SELECT 1 AS a"), sqlCell("c2", 2, "SELECT 2 AS b"), sqlCell("slow", 3, "SELECT pg_sleep(60)"),
          sqlCell("c4", 4, "SELECT 4 AS d")},
         TabKind::notebook, connection());
  documents().runs().runCell("c1", tabID);
  waitIdle();

  EngineGate gate;
  runAllBehind(gate, "c1");
  ASSERT_TRUE(main.runUntil([&] { return cellsWith(ActivityEventType::queryStarted).contains("slow"); }, 30s));
  auto stop = documents().runs().cancelRuns(tabID);
  ASSERT_TRUE(main.runUntil(
      [&] {
        const CellOutput* output = documents().runs().cellOutputs.find("slow");
        return output && output->message == "Run cancelled by the user.";
      },
      30s));
  EXPECT_TRUE(documents().runs().cellOutput("c1")->running);
  EXPECT_FALSE(documents().runs().cellOutput("c2")->tableName);
  EXPECT_FALSE(stop.isDone());

  gate.open();
  wait(stop);
  waitIdle();
  EXPECT_EQ(documents().runs().cellOutput("c1")->tableName, "cell_1_query_1_results");
  EXPECT_EQ(documents().runs().cellOutput("c2")->tableName, "cell_2_query_1_results");
  EXPECT_FALSE(documents().runs().cellOutput("c1")->running);
  EXPECT_FALSE(documents().runs().cellOutput("c4"));
  EXPECT_EQ(tables(), (QStringList{"__results", "cell_1_query_1_results", "cell_2_query_1_results"}));
}

// Stop on a notebook run's activity card cancels the tab's runs: the server's backend goes and
// the run ends with its sleeping statement canceled.
TEST_F(RunEngine, ANotebookRunStopsFromItsActivityRow) {
  makeModel();
  layOut({sqlCell("a", 1, "SELECT pg_sleep(60.25)")}, TabKind::notebook, connection());
  documents().runs().runCell("a", tabID);
  const auto sleeping = [&] {
    return WendriftTest::ServerSession(server).scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60.25)%' AND pid <> pg_backend_pid()");
  };
  ASSERT_TRUE(main.runUntil([&] { return sleeping() == "1"; }, 60s));
  ActivityView page(*model);
  page.refreshNow();
  std::optional<ActivityItem> item;
  for (const ActivityRow& row : page.rowsModel().rows()) {
    if (row.kind == ActivityRow::Kind::card && row.item.sourceTabID == tabID) item = row.item;
  }
  ASSERT_TRUE(item && item->cancel);
  EXPECT_TRUE(item->session.isNotebook);
  item->cancel();
  waitIdle();
  EXPECT_TRUE(main.runUntil([&] { return sleeping() == "0"; }, 10s));
  const SessionActivity* run = model->activityLog().session(item->id);
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->ended);
  EXPECT_NE(run->queries.first().status, Activity::Status::running);
}

// Run as a child by the next test (it is skipped otherwise): a notebook cell of three statements
// runs until its second one sleeps on the server with every write stored; then it prints the
// store's path and waits to be killed.
TEST_F(RunEngine, DISABLED_NotebookKilledMidRunChild) {
  if (qEnvironmentVariableIsEmpty("WENDRIFT_ACTIVITY_KILL_CHILD")) GTEST_SKIP();
  makeModel();
  layOut({sqlCell("a", 1, "SELECT 1; SELECT pg_sleep(30.5); SELECT 2")}, TabKind::notebook, connection());
  documents().runs().runCell("a", tabID);
  ASSERT_TRUE(main.runUntil(
      [&] {
        const auto& sessions = model->activityLog().sessions();
        return !sessions.isEmpty() && sessions.first().queries.size() == 3 &&
               sessions.first().queries[1].status == Activity::Status::running;
      },
      60s));
  ASSERT_TRUE(main.runUntil([&] { return !model->store()->hasPending(); }, 30s));
  std::printf("store %s\n", qUtf8Printable(storePath));
  std::fflush(stdout);
  main.runUntil([] { return false; }, 120s);
}

// A run whose process is killed mid-run is shown ended at the next launch: the statement that
// ran canceled at its own start, the one after it didNotRun, the one before completed.
TEST_F(RunEngine, ANotebookRunKilledMidRunIsEndedAtTheNextLaunch) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("WENDRIFT_ACTIVITY_KILL_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=RunEngine.DISABLED_NotebookKilledMidRunChild"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForStarted());
  QString childStore;
  QByteArray output;
  while (childStore.isEmpty()) {
    ASSERT_TRUE(child.waitForReadyRead(90000)) << "the child never reached its sleeping statement: " << output.toStdString();
    output += child.readAllStandardOutput();
    for (const QByteArray& line : output.split('\n')) {
      if (line.startsWith("store ")) childStore = QString::fromUtf8(line.mid(6));
    }
  }
  ::kill(pid_t(child.processId()), SIGKILL);
  child.waitForFinished();
  // The server's backend goes on sleeping after its client died; end it.
  WendriftTest::ServerSession(server).exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(30.5)%' AND pid <> "
      "pg_backend_pid()");

  AppModel::Dependencies deps;
  deps.store = std::make_unique<Store>(childStore);
  deps.secretStore = secrets;
  deps.liveBackend = false;
  model = std::make_unique<AppModel>(std::move(deps));
  const auto& sessions = model->activityLog().sessions();
  ASSERT_EQ(sessions.size(), 1);
  const SessionActivity& run = sessions.first();
  EXPECT_TRUE(run.ended);
  EXPECT_TRUE(run.isNotebook);
  ASSERT_EQ(run.queries.size(), 3);
  EXPECT_EQ(run.queries[0].status, Activity::Status::completed);
  EXPECT_EQ(run.queries[1].status, Activity::Status::canceled);
  EXPECT_EQ(run.queries[1].finishedAt, run.queries[1].startedAt);
  EXPECT_EQ(run.queries[2].status, Activity::Status::didNotRun);
  EXPECT_EQ(run.queries[2].finishedAt, std::nullopt);
  ASSERT_TRUE(run.finishedAt);
  EXPECT_LT(std::abs(run.finishedAt->secsTo(QDateTime::currentDateTimeUtc())), 60);
  // The end is stored once: the launch after this one adds nothing.
  ASSERT_TRUE(main.runUntil([&] { return !model->store()->hasPending(); }, 30s));
  const auto stored = model->activityLog().events->size();
  model.reset();
  AppModel::Dependencies again;
  again.store = std::make_unique<Store>(childStore);
  again.secretStore = secrets;
  again.liveBackend = false;
  model = std::make_unique<AppModel>(std::move(again));
  EXPECT_EQ(model->activityLog().events->size(), stored);
  EXPECT_TRUE(model->activityLog().sessions().first().ended);
}

}  // namespace
}  // namespace Wendrift
