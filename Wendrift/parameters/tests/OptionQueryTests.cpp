#include <gtest/gtest.h>

#include "activity/ActivityLog.h"
#include "activity/views/ActivityView.h"
#include "database/DatabaseRunning.h"
#include "database/DatabaseSession.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/tests/ServerTabFixture.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/tests/ResultsTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// A model whose tab runs against the test server, with real results engines.
class OptionQueries : public ModelTest::ServerTabFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->analysisStore().setResultsDiskRoot(QString::fromStdString((dir / "engines").string()));
    ASSERT_NO_FATAL_FAILURE(openTab("SET application_name = 'wendrift-options'; SET search_path = public"));
    exec("DROP TABLE IF EXISTS sales");
    exec("CREATE TABLE sales (id int, region text, ts timestamptz)");
    // Paris is two hours ahead in May: its 14 May runs from 13 May 22:00 to 14 May 22:00 UTC.
    exec("INSERT INTO sales VALUES (1, 'eu', '2024-05-13 21:59:59+00'), (2, 'eu', '2024-05-13 22:00:00+00'),"
         " (3, 'us', '2024-05-14 21:59:59.5+00'), (4, 'apac', '2024-05-14 12:00:00+00'),"
         " (5, 'eu', '2024-05-14 22:00:00+00'), (6, NULL, '2024-05-14 12:00:00+00')");
  }

  DocumentParameter optionParameter(const QString& sql, std::int64_t timeout = 5) {
    DocumentParameter p{"r1", "region", ParamType::multiSelect, {}, {}};
    p.config.optionSource = ParamConfig::OptionSource::query;
    p.config.querySQL = sql;
    p.config.queryTimeoutSeconds = timeout;
    return p;
  }
  QStringList options(const DocumentParameter& p) {
    return wait(model->parametersService().parameterOptionsPage(tab, p, "", 0, 100));
  }
  QStringList rawTables() {
    const auto engine = model->analysisStore().analysisEngineByTab().value(tab);
    if (!engine) return {};
    QStringList names;
    for (const auto& row : ResultsTest::onEngine(*engine, [&] {
           return engine->connection()
               .query("SELECT table_name FROM duckdb_tables() WHERE table_name LIKE '__param_options_raw_%'")
               .textRows();
         }))
      names.append(row[0].value_or(""));
    return names;
  }
  QList<ActivityEvent> session(const QString& title) {
    for (const ActivityEvent& event : model->activityLog().events.get()) {
      if (event.type == ActivityEventType::sessionStarted && event.title == title)
        return model->activityLog().sessionEvents(event.sessionID);
    }
    return {};
  }
  static QList<ActivityEventType> types(const QList<ActivityEvent>& events) {
    QList<ActivityEventType> out;
    for (const auto& event : events) out.append(event.type);
    return out;
  }
};

TEST_F(OptionQueries, SessionStatementsAndTimeouts) {
  const QString probe =
      "SELECT current_setting('statement_timeout') || '|' || current_setting('application_name') || '|' || "
      "current_setting('transaction_read_only')";
  for (const auto& [timeout, shown] : std::vector<std::pair<std::int64_t, QString>>{{0, "5s"}, {3, "5s"}, {1000, "5min"}}) {
    const auto p = optionParameter(probe, timeout);
    const ParamOptionsOutcome outcome = wait(model->parametersService().runParameterOptionQuery(p, tab));
    EXPECT_EQ(outcome, (ParamOptionsOutcome{1, std::nullopt}));
    EXPECT_EQ(options(p), QStringList{shown + "|wendrift-options|on"}) << timeout;
  }
  EXPECT_EQ(wait(model->parametersService().runParameterOptionQuery(optionParameter(" \n "), tab)).error, "Enter a query first.");
  EXPECT_TRUE(model->parametersService().paramQueryOps.isEmpty());
  EXPECT_TRUE(rawTables().isEmpty());
}

TEST_F(OptionQueries, WritesAreRefusedAndLeaveTheListAlone) {
  const auto p = optionParameter("SELECT region FROM sales WHERE region IS NOT NULL ORDER BY id");
  ASSERT_EQ(wait(model->parametersService().runParameterOptionQuery(p, tab)).count, 5);
  for (const char* sql : {"DELETE FROM sales RETURNING region", "SELECT 1; DELETE FROM sales"}) {
    SCOPED_TRACE(sql);
    auto writer = p;
    writer.config.querySQL = sql;
    const ParamOptionsOutcome outcome = wait(model->parametersService().runParameterOptionQuery(writer, tab));
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.count);
    EXPECT_EQ(scalar("SELECT count(*) FROM sales"), "6");
  }
  EXPECT_EQ(options(p), (QStringList{"eu", "eu", "us", "apac", "eu"}));
  EXPECT_TRUE(rawTables().isEmpty());
}

TEST_F(OptionQueries, AStopWhileRowsStream) {
  const auto p = optionParameter("SELECT x::text FROM generate_series(1, 200000) x UNION ALL SELECT pg_sleep(60)::text", 60);
  auto run = model->parametersService().runParameterOptionQuery(p, tab);
  ASSERT_TRUE(executor.runUntil([&] { return !rawTables().isEmpty(); }, 60s));
  ASSERT_EQ(model->parametersService().paramQueryOps.size(), 1);
  model->parametersService().stopParameterOptionQuery(model->parametersService().paramQueryOps.keys().first());
  const ParamOptionsOutcome outcome = wait(run);
  EXPECT_EQ(outcome.error, "The option query was stopped (timed out at 60s or canceled).");
  EXPECT_TRUE(rawTables().isEmpty());
  EXPECT_TRUE(options(p).isEmpty());
  const auto events = session("Options for :region");
  EXPECT_EQ(types(events), (QList<ActivityEventType>{ActivityEventType::sessionStarted, ActivityEventType::queryQueued,
                                                     ActivityEventType::queryStarted,
                                                     ActivityEventType::sessionCompleted}));
  EXPECT_TRUE(model->parametersService().paramQueryOps.isEmpty());
}

TEST_F(OptionQueries, StopOnItsActivityRowStopsThatQuery) {
  const auto p = optionParameter("SELECT pg_sleep(60)::text", 60);
  auto run = model->parametersService().runParameterOptionQuery(p, tab);
  ASSERT_TRUE(executor.runUntil([&] { return model->parametersService().paramQueryOps.size() == 1; }, 30s));
  ActivityView page(*model);
  page.refreshNow();
  const ActivityRow* row = nullptr;
  for (const ActivityRow& r : page.rowsModel().rows()) {
    if (r.kind == ActivityRow::Kind::card && r.item.origin == Activity::Origin::params) row = &r;
  }
  ASSERT_NE(row, nullptr);
  const auto cancel = row->item.cancel;
  ASSERT_TRUE(bool(cancel));
  cancel();
  EXPECT_EQ(wait(run).error, "The option query was stopped (timed out at 60s or canceled).");
  EXPECT_TRUE(model->parametersService().paramQueryOps.isEmpty());
  EXPECT_TRUE(types(session("Options for :region")).endsWith(ActivityEventType::sessionCompleted));
}

TEST_F(OptionQueries, TheServersTimeoutReadsAsTimedOut) {
  auto p = optionParameter("SELECT pg_sleep(7)::text", 5);
  EXPECT_EQ(wait(model->parametersService().runParameterOptionQuery(p, tab)).error,
            "The option query timed out at 5s. Raise the timeout or narrow the query.");
}

TEST_F(OptionQueries, ClosingTheTabStopsItsRuns) {
  const auto p = optionParameter("SELECT pg_sleep(60)::text", 60);
  auto first = model->parametersService().runParameterOptionQuery(p, tab);
  auto second = model->parametersService().runParameterOptionQuery(p, tab);
  ASSERT_TRUE(executor.runUntil([&] { return rawTables().size() == 0 && model->parametersService().paramQueryOps.size() == 2; }, 10s));
  auto closing = model->parametersService().cancelParameterQueries(tab);
  wait(closing);
  EXPECT_TRUE(first.isDone() && second.isDone());
  EXPECT_EQ(wait(first).error, "The option query was stopped (timed out at 60s or canceled).");
  EXPECT_EQ(wait(second).error, wait(first).error);
  EXPECT_TRUE(model->parametersService().paramQueryOps.isEmpty());
  int completed = 0;
  for (const auto& event : model->activityLog().events.get()) completed += event.type == ActivityEventType::sessionCompleted;
  EXPECT_EQ(completed, 2);
}

TEST_F(OptionQueries, AQueryTabRunsWithOptionAndRangeParameters) {
  clock->setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1715774400)));  // 2024-05-15 12:00 UTC
  DocumentStore& documents = model->documentStore();
  const auto region = optionParameter("SELECT DISTINCT region FROM sales WHERE region IS NOT NULL ORDER BY 1");
  DocumentParameter period{"p2", "period", ParamType::dateRange, {}, {}};
  period.config.timeZone = "Europe/Paris";
  documents.parametersByTab.set({{tab, {region, period}}});

  wait(model->parametersService().refreshParameterOptionsIfStale(tab, region));
  const QStringList offered = options(region);
  EXPECT_EQ(offered, (QStringList{"apac", "eu", "us"}));
  documents.setLiveValue(QStringList{offered[1], offered[2]}, "region", tab, false);
  documents.setLiveValue(QStringList{"now-1d/d", "now-1d/d"}, "period", tab, false);  // "Yesterday"

  const BoundStatement bound = documents.parameterBindings(
      "SELECT id FROM sales WHERE region IN (:region) AND ts BETWEEN :period_from AND :period_to ORDER BY id", tab);
  EXPECT_EQ(bound.sql,
            "SELECT id FROM sales WHERE region IN ($1, $2) AND ts BETWEEN ($3::timestamp AT TIME ZONE "
            "'Europe/Paris') AND ($4::timestamp AT TIME ZONE 'Europe/Paris') ORDER BY id");
  const ConnectionReadiness readiness = model->connectionsService().connectionReadiness(tab);
  ASSERT_TRUE(readiness.isReady());
  const auto& config = std::get<ConnectionReadiness::Ready>(readiness.value).config;
  auto pgSession = wait(
      model->connectionsService().database().openSession(config, {}, ConnectionLimiter::Lane::interactive));
  const QueryResult result =
      wait(pgSession->run(bound.sql, std::vector<SQLValue>(bound.values.begin(), bound.values.end()), nullptr));
  wait(pgSession->release());
  EXPECT_EQ(result.rows, (QList<QStringList>{{"2"}, {"3"}}));

  const auto events = session("Options for :region");
  ASSERT_FALSE(events.isEmpty());
  EXPECT_EQ(events.first().origin, Activity::Origin::params);
  EXPECT_EQ(events.first().connection, "Test server");
}

}  // namespace
}  // namespace Wendrift
