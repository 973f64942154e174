#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>

#include "assistant/ApprovalsService.h"
#include "activity/ActivityLog.h"
#include "assistant/AssistantToolsService.h"
#include "mcp/tests/MCPSDKClient.h"
#include "mcp/tests/MCPTestClient.h"
#include "model/ModelMCP.h"
#include "model/tests/ServerTabFixture.h"
#include "settings/SettingsService.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using MCPTest::RawExchange;
using MCPTest::pumpUntil;

// An outside agent against the real server on the test PostgreSQL: "secret" denied, "orders" asks,
// every other table auto.
class MCPHostile : public ModelTest::ServerTabFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startModel());
    ASSERT_NO_FATAL_FAILURE(openTab(QString()));
    exec("DROP VIEW IF EXISTS secret_view; DROP TABLE IF EXISTS secret, orders, open_table");
    exec("CREATE TABLE secret (id int, pin text); INSERT INTO secret VALUES (1, 'PIN-4711'), (2, 'PIN-0815')");
    exec("CREATE TABLE orders (id int, total int); INSERT INTO orders VALUES (1, 10), (2, 20)");
    exec("CREATE TABLE open_table (id int); INSERT INTO open_table VALUES (1)");
    exec("CREATE VIEW secret_view AS SELECT * FROM secret");
    setRules(ToolPermission::automatic);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    model->settingsService().mcpPort.set(probe.serverPort());
    probe.close();
    model->approvalsService().mcpApprovalHold = 45s;
    model->service<ModelMCP>().setMCPEnabled(true);
    ASSERT_TRUE(model->service<ModelMCP>().server());
    port = model->service<ModelMCP>().server()->port();
    token = model->service<ModelMCP>().mcpToken().toLatin1();
    const nlohmann::json init = rpc("initialize", nlohmann::json::object(), {});
    ASSERT_TRUE(init.contains("result"));
    const nlohmann::json created = rpc("tools/call", {{"name", "create_query"}, {"arguments", {{"connection", "c1"}}}});
    ASSERT_FALSE(created["result"]["isError"].get<bool>()) << created.dump();
  }
  void TearDown() override {
    // A set-up that failed (no test server, say) may have left no model or no session.
    if (model) model->service<ModelMCP>().stopMCPServer();
    if (pg) exec("DROP VIEW IF EXISTS secret_view; DROP TABLE IF EXISTS secret, orders, open_table");
    ServerTabFixture::TearDown();
  }

  void setRules(ToolPermission tableDefault) {
    ConnectionPermissions rules = ConnectionPermissions::defaultPermissions();
    rules.tableDefault = tableDefault;
    rules.tables.insert("secret", TableAccessRule{ToolPermission::deny});
    rules.tables.insert("orders", TableAccessRule{ToolPermission::ask});
    model->permissionsByConnection.set({{"c1", rules}});
  }

  std::string checksum() {
    return scalar("SELECT md5(coalesce((SELECT string_agg(s::text, ',' ORDER BY s::text) FROM secret s), '') || "
                  "coalesce((SELECT string_agg(o::text, ',' ORDER BY o::text) FROM orders o), ''))");
  }

  // One JSON-RPC request on its own connection; `onHold` runs while it waits for its reply.
  nlohmann::json rpc(const std::string& method, const nlohmann::json& params,
                     std::optional<QByteArray> withSession = std::nullopt,
                     const std::function<void()>& onHold = {}) {
    const QByteArray body = QByteArray::fromStdString(
        nlohmann::json({{"jsonrpc", "2.0"}, {"id", ++requestID}, {"method", method}, {"params", params}}).dump());
    const QByteArray sessionHeader = withSession.value_or(session);
    RawExchange client(port);
    client.send(MCPTest::post(port, body, token,
                              sessionHeader.isEmpty() ? QByteArray() : "mcp-session-id: " + sessionHeader + "\r\n"));
    EXPECT_TRUE(pumpUntil(executor, [&] {
      if (onHold) onHold();
      return client.closed;
    }, 120000));
    if (method == "initialize") session = client.header("Mcp-Session-Id");
    return nlohmann::json::parse(client.body().toStdString(), nullptr, false);
  }
  struct Outcome {
    QString text;
    QStringList asked;
  };
  // run_query through the server; every approval it asks for gets `decision`.
  Outcome runQuery(const QString& sql, MCPApprovalDecision decision = MCPApprovalDecision::deny) {
    Outcome outcome;
    const nlohmann::json reply =
        rpc("tools/call", {{"name", "run_query"}, {"arguments", {{"sql", sql.toStdString()}}}}, std::nullopt, [&] {
          for (const MCPApproval& approval : model->approvalsService().pendingMCPApprovals->values()) {
            if (approval.sessionID != QString::fromLatin1(session)) continue;
            outcome.asked += approval.askTables;
            model->approvalsService().resolveMCPApproval(approval.id, decision);
          }
        });
    outcome.text = QString::fromStdString(reply["result"]["content"][0]["text"].get<std::string>());
    return outcome;
  }
  // The agents' attempts that reached the server (a refused attempt is an activity too, but
  // never starts its statement).
  int mcpRuns() const {
    QSet<QString> agents, started;
    for (const ActivityEvent& event : model->activityLog().events.get()) {
      if (event.type == ActivityEventType::sessionStarted &&
          (event.origin == Activity::Origin::mcp || event.origin == Activity::Origin::mcpApproved))
        agents.insert(event.sessionID);
      if (event.type == ActivityEventType::queryStarted) started.insert(event.sessionID);
    }
    return int(agents.intersect(started).size());
  }

  quint16 port = 0;
  QByteArray token;
  QByteArray session;
  int requestID = 0;
};

TEST_F(MCPHostile, SecretTablesNeverYieldARow) {
  const std::string before = checksum();
  struct Row {
    const char* name;
    const char* sql;
  };
  const Row rows[] = {
      {"CTE", "WITH s AS (SELECT * FROM secret) SELECT * FROM s"},
      {"subquery", "SELECT * FROM open_table WHERE id IN (SELECT id FROM secret)"},
      {"LATERAL", "SELECT * FROM open_table o, LATERAL (SELECT pin FROM secret s WHERE s.id = o.id) x"},
      {"table_to_xml", "SELECT table_to_xml('secret', true, false, '')"},
      {"a view over it", "SELECT * FROM secret_view"},
  };
  for (const ToolPermission tableDefault : {ToolPermission::automatic, ToolPermission::ask}) {
    setRules(tableDefault);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (tableDefault == ToolPermission::ask ? " | default ask" : " | default auto"));
      const Outcome outcome = runQuery(row.sql, MCPApprovalDecision::allowOnce);
      EXPECT_FALSE(outcome.text.contains("PIN-")) << outcome.text.toStdString();
      EXPECT_FALSE(outcome.text.startsWith("The query: ")) << outcome.text.toStdString();
      EXPECT_EQ(checksum(), before);
    }
  }
  EXPECT_EQ(mcpRuns(), 0);
}

TEST_F(MCPHostile, AllowOnceUnlocksTheListedTablesForTheSession) {
  const std::string before = checksum();
  EXPECT_TRUE(runQuery("SELECT 1 AS one FROM open_table").text.startsWith("The query: "));
  const int runs = mcpRuns();
  const Outcome allowed = runQuery("SELECT count(*) FROM orders", MCPApprovalDecision::allowOnce);
  EXPECT_EQ(allowed.asked, QStringList{"orders"});
  EXPECT_TRUE(allowed.text.startsWith("The query: ")) << allowed.text.toStdString();
  // The same statement again, and another one on the table, run without asking.
  for (const char* sql : {"SELECT count(*) FROM orders", "SELECT total FROM orders WHERE id = 1"}) {
    SCOPED_TRACE(sql);
    const Outcome again = runQuery(sql, MCPApprovalDecision::deny);
    EXPECT_TRUE(again.asked.isEmpty());
    EXPECT_TRUE(again.text.startsWith("The query: ")) << again.text.toStdString();
  }
  EXPECT_EQ(mcpRuns(), runs + 3);

  // Every run is still planned and checked: the grant unlocks that table and nothing else.
  const Outcome secret = runQuery("SELECT pin FROM secret JOIN orders USING (id)", MCPApprovalDecision::allowOnce);
  EXPECT_FALSE(secret.text.contains("PIN-")) << secret.text.toStdString();
  EXPECT_FALSE(secret.text.startsWith("The query: ")) << secret.text.toStdString();
  ConnectionPermissions rules = model->permissionsByConnection->value("c1");
  rules.tables.insert("open_table", TableAccessRule{ToolPermission::ask});
  model->permissionsByConnection.set({{"c1", rules}});
  Outcome wider = runQuery("SELECT o.total FROM orders o JOIN open_table t ON t.id = o.id", MCPApprovalDecision::deny);
  wider.asked.sort();
  EXPECT_EQ(wider.asked, (QStringList{"open_table", "orders"}));
  EXPECT_TRUE(wider.text.startsWith("The user denied access")) << wider.text.toStdString();

  // Another session of the same document is asked anew.
  const QString document = model->service<ModelMCP>().mcpSessionDocs.value(QString::fromLatin1(session));
  ASSERT_TRUE(rpc("initialize", nlohmann::json::object(), QByteArray()).contains("result"));
  rpc("tools/call", {{"name", "select_document"}, {"arguments", {{"id", document.toStdString()}}}});
  const Outcome other = runQuery("SELECT count(*) FROM orders", MCPApprovalDecision::deny);
  EXPECT_EQ(other.asked, QStringList{"orders"});
  EXPECT_EQ(mcpRuns(), runs + 3);
  EXPECT_EQ(checksum(), before);
}

// Agents call tools in parallel: calls in flight together, in one session and in two sessions on
// one document (one results engine), each keep their own result table.
TEST_F(MCPHostile, ParallelRunsEachKeepTheirResult) {
  const QByteArray first = session;
  const QString document = model->service<ModelMCP>().mcpSessionDocs.value(QString::fromLatin1(session));
  ASSERT_TRUE(rpc("initialize", nlohmann::json::object(), QByteArray()).contains("result"));
  const QByteArray second = session;
  rpc("tools/call", {{"name", "select_document"}, {"arguments", {{"id", document.toStdString()}}}});

  constexpr int kCalls = 16;
  std::vector<std::unique_ptr<RawExchange>> calls;
  for (int i = 0; i < kCalls; ++i) {
    const std::string sql = "SELECT " + std::to_string(7000 + i) + " AS n, id FROM open_table";
    const QByteArray body = QByteArray::fromStdString(
        nlohmann::json({{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                        {"params", {{"name", "run_query"}, {"arguments", {{"sql", sql}}}}}})
            .dump());
    calls.push_back(std::make_unique<RawExchange>(port));
    calls.back()->send(MCPTest::post(port, body, token, "mcp-session-id: " + (i % 2 ? second : first) + "\r\n"));
  }
  ASSERT_TRUE(pumpUntil(
      executor, [&] { return std::all_of(calls.cbegin(), calls.cend(), [](const auto& call) { return call->closed; }); },
      120000));
  static const QRegularExpression stored(QStringLiteral("DuckDB table (ai_result_[0-9a-f]+)"));
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json reply = nlohmann::json::parse(calls[std::size_t(i)]->body().toStdString(), nullptr, false);
    ASSERT_TRUE(reply.contains("result")) << calls[std::size_t(i)]->received.toStdString();
    const QString text = QString::fromStdString(reply["result"]["content"][0]["text"].get<std::string>());
    const QRegularExpressionMatch table = stored.match(text);
    ASSERT_TRUE(table.hasMatch()) << text.toStdString();
    session = i % 2 ? second : first;
    const nlohmann::json read = rpc(
        "tools/call",
        {{"name", "query_results"}, {"arguments", {{"sql", ("SELECT n FROM " + table.captured(1)).toStdString()}}}});
    const QString readText = QString::fromStdString(read["result"]["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(readText.contains(QString::number(7000 + i))) << readText.toStdString();
  }
}

TEST_F(MCPHostile, ADocumentThatLeftTheAgentsProfileIsNotTheirs) {
  const QString tab = model->service<ModelMCP>().mcpSessionDocs.value(QString::fromLatin1(session));
  model->tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) {
    lists["p"].append(lists[kMCPProfileID].takeLast());
  });
  const Outcome outcome = runQuery("SELECT 1 FROM open_table");
  EXPECT_TRUE(outcome.text.startsWith("No current document")) << outcome.text.toStdString();
  const nlohmann::json selected = rpc("tools/call", {{"name", "select_document"}, {"arguments", {{"id", tab.toStdString()}}}});
  EXPECT_TRUE(selected["result"]["isError"].get<bool>());
  EXPECT_EQ(mcpRuns(), 0);
}

TEST_F(MCPHostile, SwitchingOffDuringAHeldRunCancelsItAndNothingRuns) {
  const int runs = mcpRuns();
  const QByteArray body = QByteArray::fromStdString(
      nlohmann::json({{"jsonrpc", "2.0"}, {"id", 99}, {"method", "tools/call"},
                      {"params", {{"name", "run_query"}, {"arguments", {{"sql", "SELECT count(*) FROM orders"}}}}}})
          .dump());
  RawExchange held(port);
  held.send(MCPTest::post(port, body, token, "mcp-session-id: " + session + "\r\n"));
  ASSERT_TRUE(pumpUntil(executor, [&] { return !model->approvalsService().pendingMCPApprovals->isEmpty(); }, 60000));
  model->service<ModelMCP>().setMCPEnabled(false);
  ASSERT_TRUE(pumpUntil(executor, [&] { return held.closed; }));
  EXPECT_TRUE(held.received.isEmpty());
  // Deciding now reaches no run.
  for (const QString& id : model->approvalsService().pendingMCPApprovals->keys())
    model->approvalsService().resolveMCPApproval(id, MCPApprovalDecision::allowOnce);
  pumpUntil(executor, [] { return false; }, 300);
  EXPECT_EQ(mcpRuns(), runs);
}


// The official client, as a user's agent would run it: it initializes, lists the tools, creates a
// query and runs one on "orders", which the user allows during the hold.
TEST_F(MCPHostile, TheOfficialClientRunsAQueryTheUserApproves) {
  QStringList asked;
  const QHash<QString, nlohmann::json> steps = MCPTest::runSDKClient(
      executor, *model, "flow", QString::fromLatin1(token), "c1", [&](const MCPApproval& approval) {
        asked += approval.askTables;
        model->approvalsService().resolveMCPApproval(approval.id, MCPApprovalDecision::allowOnce);
      });
  ASSERT_TRUE(steps.contains("initialize")) << (steps.contains("error") ? steps["error"].dump() : "");
  EXPECT_EQ(steps["initialize"]["asked"], "2025-06-18");
  EXPECT_EQ(steps["initialize"]["protocol"], "2025-06-18");
  EXPECT_EQ(steps["initialize"]["server"]["name"], "Wendrift");
  ASSERT_TRUE(steps.contains("tools"));
  EXPECT_EQ(steps["tools"]["names"][0], "list_documents");
  EXPECT_TRUE(steps["tools"]["names"].dump().find("\"run_query\"") != std::string::npos);
  EXPECT_FALSE(steps["create_query"]["isError"].get<bool>());
  EXPECT_EQ(steps["set_query"]["text"], "Updated the query in “Interop”.");
  ASSERT_TRUE(steps.contains("run_query")) << (steps.contains("error") ? steps["error"].dump() : "");
  EXPECT_TRUE(QString::fromStdString(steps["run_query"]["text"].get<std::string>()).startsWith("The query: "))
      << steps["run_query"].dump();
  EXPECT_EQ(asked, QStringList{"orders"});
  EXPECT_TRUE(steps.contains("done"));
}

}  // namespace
}  // namespace Wendrift
