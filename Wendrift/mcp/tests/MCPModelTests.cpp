#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include <WendriftKit/Executor.h>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "mcp/MCPManagementTools.h"
#include "mcp/MCPReplyBudget.h"
#include "mcp/tests/MCPSDKClient.h"
#include "mcp/tests/MCPTestClient.h"
#include "model/ModelMCP.h"
#include "model/tests/ModelTestSupport.h"
#include "settings/SettingsService.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/service/ContentLoadService.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using MCPTest::RawExchange;
using MCPTest::pumpUntil;

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class MCPModel : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    Connection c1 = ModelTest::connection("c1");
    c1.name = "Warehouse";
    c1.database = "shop";
    Connection c2 = ModelTest::connection("c2");
    c2.database.clear();
    model->connectionsService().connections.set({c1, c2});
    layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("user-tab")}}}, "p", {{"p", "user-tab"}});
    model->settingsService().mcpPort.set(freePort());
  }
  void TearDown() override {
    if (model) model->service<ModelMCP>().stopMCPServer();
    ModelTest::ModelFixture::TearDown();
  }

  ModelMCP& mcp() { return model->service<ModelMCP>(); }

  MCPToolResult call(const QString& name, const nlohmann::json& arguments = nlohmann::json::object(),
                     const QString& session = "mcp:s1") {
    auto task = mcp().runMCPManagementTool(name, arguments, session);
    EXPECT_TRUE(pumpUntil(executor, [&] { return task.isDone(); }));
    return task.result();
  }
  // A document of the agents' profile made by the session; returns its id.
  QString create(const char* tool, const QString& session = "mcp:s1") {
    const MCPToolResult created = call(tool, {{"connection", "c1"}}, session);
    EXPECT_FALSE(created.isError) << created.text.toStdString();
    return mcp().mcpSessionDocs.value(session);
  }
  QString askApproval(const QString& session = "mcp:s1") {
    return model->approvalsService().requestMCPApproval("select * from orders", {"orders"}, "c1", session).id;
  }
};

TEST_F(MCPModel, TheSwitchStartsOneServerAndStopsIt) {
  ModelMCP& service = mcp();
  service.setMCPEnabled(true);
  ASSERT_TRUE(service.server());
  MCPServer* first = service.server();
  EXPECT_EQ(model->service<ModelMCP>().mcpServerStatus.get(), QStringLiteral("running"));
  service.setMCPEnabled(true);
  EXPECT_EQ(service.server(), first);
  EXPECT_TRUE(std::any_of(model->profiles->cbegin(), model->profiles->cend(),
                          [](const Profile& p) { return p.id == kMCPProfileID && p.accentHex == 0x8A63D2; }));

  model->activeProfileID.set(kMCPProfileID);
  service.setMCPEnabled(false);
  EXPECT_FALSE(service.server());
  EXPECT_EQ(model->service<ModelMCP>().mcpServerStatus.get(), QStringLiteral("stopped"));
  EXPECT_EQ(model->activeProfileID.get(), "p");

  // Another program holds the port: the start fails at once, with the reason.
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  model->settingsService().mcpPort.set(holder.serverPort());
  service.setMCPEnabled(true);
  EXPECT_FALSE(service.server());
  EXPECT_TRUE(model->service<ModelMCP>().mcpServerStatus->value_or(QString()).startsWith("failed: "));
}

TEST_F(MCPModel, OneTokenServesServerPageAndSnippets) {
  ModelMCP& service = mcp();
  const QString token = service.mcpToken();
  EXPECT_EQ(token.size(), 64);
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(token).hasMatch());
  EXPECT_EQ(secrets->read("mcp:token"), token);
  const QString port = QString::number(model->settingsService().mcpPort.get());
  EXPECT_EQ(service.mcpCLICommand(), "claude mcp add --transport http wendrift http://127.0.0.1:" + port +
                                         "/mcp --header \"Authorization: Bearer " + token + "\"");
  EXPECT_EQ(service.mcpJSONConfig(), "{\n  \"wendrift\": {\n    \"type\": \"http\",\n    \"url\": \"http://127.0.0.1:" +
                                         port + "/mcp\",\n    \"headers\": { \"Authorization\": \"Bearer " + token +
                                         "\" }\n  }\n}");
  EXPECT_FALSE(service.mcpCLICommand(true).contains(token));
  EXPECT_FALSE(service.mcpJSONConfig(true).contains(token));

  // A regeneration the keyring refuses changes nothing and says so.
  service.setMCPEnabled(true);
  secrets->setFailWrites(true);
  const std::optional<QString> refused = service.regenerateMCPToken();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->contains("the old token still works"));
  EXPECT_EQ(service.mcpToken(), token);
  RawExchange still(service.server()->port());
  still.send(MCPTest::post(service.server()->port(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})", token.toLatin1()));
  ASSERT_TRUE(pumpUntil(executor, [&] { return still.closed; }));
  EXPECT_EQ(still.statusLine(), "HTTP/1.1 200 OK");

  // Stored: the running server takes the new one, the old one is refused.
  secrets->setFailWrites(false);
  EXPECT_FALSE(service.regenerateMCPToken());
  const QString next = service.mcpToken();
  EXPECT_NE(next, token);
  EXPECT_EQ(secrets->read("mcp:token"), next);
  RawExchange old(service.server()->port());
  old.send(MCPTest::post(service.server()->port(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})", token.toLatin1()));
  ASSERT_TRUE(pumpUntil(executor, [&] { return old.closed; }));
  EXPECT_EQ(old.statusLine(), "HTTP/1.1 401 Unauthorized");
}

TEST(MCPModelToken, AFailedFirstWriteShowsAndTheTokenStaysTheSame) {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  auto secrets = std::make_shared<InMemorySecretStore>();
  secrets->setFailWrites(true);
  AppModel::Dependencies deps;
  deps.secretStore = secrets;
  deps.liveBackend = false;
  deps.clock = &clock;
  {
    AppModel model(std::move(deps));
    ModelMCP& service = model.service<ModelMCP>();
    const QString token = service.mcpToken();
    EXPECT_TRUE(service.tokenStoreError.get());
    EXPECT_EQ(service.mcpToken(), token);
    EXPECT_TRUE(service.mcpCLICommand().contains(token));
  }
  clock.advance(std::chrono::hours(1));
  executor.runUntilIdle();
}

TEST_F(MCPModel, ManagementToolsAnswerWithTheirTexts) {
  EXPECT_EQ(call("list_documents").text, MCPTexts::noDocuments);
  EXPECT_EQ(call("create_query", {{"connection", "nope"}}), (MCPToolResult{MCPTexts::connectionRequired, true}));
  EXPECT_FALSE(std::any_of(model->profiles->cbegin(), model->profiles->cend(),
                           [](const Profile& p) { return p.id == kMCPProfileID; }));

  const QString longTitle = "  " + QString(44, 'a').replace(31, 1, ' ') + "  ";
  const MCPToolResult created = call("create_query", {{"connection", "c1"}, {"title", longTitle.toStdString()}});
  const QString id = mcp().mcpSessionDocs.value("mcp:s1");
  EXPECT_EQ(created.text, "Created query “" + longTitle + "” (document id: " + id +
                              ") on connection Warehouse. It is now the current document.");
  EXPECT_EQ(model->tab(id)->title, QString(31, 'a') + " ");
  EXPECT_EQ(model->activeProfileID.get(), "p");

  const MCPToolResult notebook = call("create_notebook", {{"connection", "c1"}, {"title", ""}}, "mcp:s2");
  const QString notebookID = mcp().mcpSessionDocs.value("mcp:s2");
  EXPECT_TRUE(notebook.text.startsWith("Created notebook “Untitled notebook”"));
  EXPECT_EQ(call("list_documents").text, id + " (current) — query — " + model->tab(id)->title + "\n" + notebookID +
                                             " — notebook — Untitled notebook");
  EXPECT_EQ(call("list_connections").text,
            "c1 (current document's) — Warehouse — PG db=shop\nc2 — Conn c2 — PG ");

  // Another profile's tab is not an agent's to select.
  EXPECT_EQ(call("select_document", {{"id", "user-tab"}}), (MCPToolResult{MCPTexts::noSuchDocument, true}));
  EXPECT_EQ(call("select_document", {{"id", notebookID.toStdString()}}).text,
            "Current document is now " + notebookID + ".");
  EXPECT_EQ(call("set_connection", {{"id", "zz"}}), (MCPToolResult{MCPTexts::noSuchConnection, true}));
  EXPECT_EQ(call("set_connection", {{"id", "c2"}}).text, "The current document now uses connection Conn c2.");
  EXPECT_EQ(model->tab(notebookID)->connectionName, "c2");
  EXPECT_EQ(call("set_query", {{"sql", "select 1"}}), (MCPToolResult{MCPTexts::notAQueryEditor, true}));
  EXPECT_EQ(call("add_task"), (MCPToolResult{"add_task" + MCPTexts::notOverMCP(QString()), true}));
  EXPECT_EQ(call("no_such_tool"), (MCPToolResult{"Unknown tool: no_such_tool", true}));
  // A registry tool that this document's kind or permissions rule out answers with the refusal.
  ConnectionPermissions noRuns = ConnectionPermissions::defaultPermissions();
  noRuns.tools.insert("runQueries", ToolPermission::deny);
  model->permissionsByConnection.set({{"c2", noRuns}});
  const std::pair<const char*, QString> ruledOut[] = {
      {"read_query", "This chat isn't on a query editor tab."},
      {"run_query", "Permission denied: running queries is off."},
  };
  for (const auto& [tool, refusal] : ruledOut) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(call(tool, {{"sql", "select 1"}}), (MCPToolResult{refusal, false}));
  }
  EXPECT_EQ(call("list_documents", {}, "mcp:fresh").text.count(" (current)"), 0);
  EXPECT_EQ(call("set_query", {{"sql", "x"}}, "mcp:fresh"), (MCPToolResult{MCPTexts::noCurrentDocument, true}));

  // A closed document is no longer current.
  model->tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists[kMCPProfileID].removeLast(); });
  EXPECT_EQ(call("set_connection", {{"id", "c1"}}), (MCPToolResult{MCPTexts::noCurrentDocument, true}));
}

TEST_F(MCPModel, SetQueryWritesTheSQLAndRefusesOptionQueries) {
  const QString id = create("create_query");
  EXPECT_EQ(call("set_query"), (MCPToolResult{MCPTexts::missingSQL, true}));
  EXPECT_EQ(call("set_query", {{"sql", "select 1"}, {"parameters", "ignored"}}).text,
            "Updated the query in “Untitled query”.");
  EXPECT_EQ(model->documentStore().cells(id).first().source, "select 1");

  const nlohmann::json optionQuery = {
      {"sql", "select * from t where x = :pick"},
      {"parameters", {{{"name", "pick"}, {"type", "singleSelect"}, {"optionsQuery", "select name from secret"}}}}};
  const MCPToolResult refused = call("set_query", optionQuery);
  EXPECT_EQ(refused, (MCPToolResult{MCPTexts::parametersRejected + MCPTexts::optionQueryRefused, true}));
  EXPECT_EQ(model->documentStore().cells(id).first().source, "select 1");
  EXPECT_TRUE(model->documentStore().parametersByTab->value(id).isEmpty());

  const nlohmann::json staticOptions = {
      {"sql", "select * from t where x = :pick"},
      {"parameters", {{{"name", "pick"}, {"type", "singleSelect"}, {"options", {"a", "b"}}}}}};
  EXPECT_TRUE(call("set_query", staticOptions).text.startsWith("Updated the query in “Untitled query”. · parameters: :pick"));

  // More than the store keeps: refused whole, nothing written; the longest it keeps is written.
  const MCPToolResult tooLong = call("set_query", {{"sql", std::string(1000001, 'x')}});
  EXPECT_EQ(tooLong, (MCPToolResult{"The SQL is longer than a document keeps (1,000,000 characters) — nothing changed. "
                                    "Shorten it and retry.",
                                    true}));
  EXPECT_EQ(model->documentStore().cells(id).first().source, "select * from t where x = :pick");
  EXPECT_FALSE(call("set_query", {{"sql", std::string(1000000, 'x')}}).isError);
  EXPECT_EQ(model->documentStore().cells(id).first().source.size(), 1000000);
}

TEST_F(MCPModel, APendingDocumentIsNeverReadOrWrittenAsEmpty) {
  const QString query = create("create_query");
  const QString notebook = create("create_notebook", "mcp:s2");
  model->documentStore().updateCellSource(model->documentStore().cells(query).first().id, "stored text", query, true);
  // As at launch: the cells are known, their sources still only in the store, which this session
  // cannot read: every tool refuses rather than act on what is not there yet.
  model->documentStore().contentPendingTabs.set({query, notebook});
  const MCPToolResult edit = call("set_query", {{"sql", "select 2"}});
  EXPECT_TRUE(edit.isError);
  EXPECT_TRUE(edit.text.contains("could not be read")) << edit.text.toStdString();
  EXPECT_TRUE(call("read_notebook", {}, "mcp:s2").isError);
  EXPECT_TRUE(call("set_notebook", {{"cells", {{{"kind", "sql"}}}}}, "mcp:s2").isError);
  model->documentStore().contentPendingTabs.set({});
  EXPECT_EQ(model->documentStore().cells(query).first().source, "stored text");
  EXPECT_FALSE(call("set_query", {{"sql", "select 2"}}).isError);
  EXPECT_EQ(model->documentStore().cells(query).first().source, "select 2");
}

// After a relaunch the agents' documents are only in the store until the user opens their profile;
// the assistant's tools wait for the saved content as the management tools do.
TEST_F(MCPModel, AfterARelaunchTheAssistantToolsReadTheSavedDocument) {
  const auto launch = [&] {
    auto store = std::make_unique<Store>(storePath());
    Store* raw = store.get();
    makeModel(std::move(store));
    model->connectionsService().connections.set({ModelTest::connection("c1")});
    model->settingsService().mcpPort.set(freePort());
    EXPECT_TRUE(pumpUntil(executor, [&] {
      const auto& hydration = model->contentLoadService().hydrationTask();
      return !hydration || hydration->isDone();
    }));
    return raw;
  };
  Store* store = launch();
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("user-tab")}}}, "p", {{"p", "user-tab"}});
  model->persistChange(Persist::Profiles{});
  model->persistChange(Persist::Tabs{"p"});
  const QString id = create("create_query");
  EXPECT_FALSE(call("set_query", {{"sql", "select 42 as answer"}}).isError);
  // The edit's save waits out its debounce.
  clock->advance(std::chrono::minutes(1));
  executor.runUntilIdle();
  drainWrites(store);
  model.reset();
  executor.runUntilIdle();

  launch();
  ASSERT_NE(model->activeProfileID.get(), kMCPProfileID);
  ASSERT_TRUE(model->documentStore().isPending(id));
  EXPECT_FALSE(call("select_document", {{"id", id.toStdString()}}).isError);
  const MCPToolResult read = call("read_query");
  EXPECT_FALSE(read.isError);
  EXPECT_TRUE(read.text.contains("select 42 as answer")) << read.text.toStdString();
}

TEST_F(MCPModel, NotebooksAreReadAndReplacedWholesale) {
  create("create_notebook");
  struct Case {
    const char* name;
    nlohmann::json arguments;
    QString reply;
  };
  const Case refusals[] = {
      {"no cells", {{"cells", nlohmann::json::array()}},
       "Missing “cells”: an array of {kind: sql|markdown|chart, source: string}."},
      {"upper-case kind", {{"cells", {{{"kind", "SQL"}}}}}, "cells[0].kind must be one of: sql, markdown, chart."},
      {"chart past the end",
       {{"cells",
         {{{"kind", "sql"}, {"source", "select 1"}},
          {{"kind", "sql"}, {"source", "select 2"}},
          {{"kind", "chart"}, {"source", R"({"cell":4,"mark":"bar","x":"a","y":"b"})"}}}}},
       "cells[2]: chart binds cell 4, but this notebook has 3 cell(s)"},
      {"a source longer than a document keeps",
       {{"cells", {{{"kind", "sql"}, {"source", "select 1"}}, {{"kind", "markdown"}, {"source", std::string(1000001, '#')}}}}},
       "cells[1].source is longer than a document keeps (1,000,000 characters) — nothing changed. Shorten it and retry."},
      {"chart not JSON",
       {{"cells", {{{"kind", "sql"}, {"source", "select 1"}}, {{"kind", "chart"}, {"source", "nope"}}}}},
       "Rejected (nothing changed) — fix these and retry:\nERROR — cell 2: unreadable chart spec (not a JSON object)"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("set_notebook", c.arguments), (MCPToolResult{c.reply, true}));
  }
  const MCPToolResult written = call(
      "set_notebook",
      {{"cells",
        {{{"kind", "sql"}, {"source", "select 1 as a, 2 as b"}},
         {{"kind", "chart"}, {"source", R"({"cell":"1","mark":"bar","x":"a","y":"b"})"}}}}});
  EXPECT_FALSE(written.isError) << written.text.toStdString();
  EXPECT_TRUE(written.text.startsWith("Notebook “Untitled notebook” now has 2 cell(s), ordinals 1–2."));
  const nlohmann::json read = nlohmann::json::parse(call("read_notebook").text.toStdString());
  ASSERT_EQ(read["cells"].size(), 2u);
  EXPECT_EQ(read["cells"][0]["index"], 1);
  EXPECT_FALSE(read["cells"][0].contains("results"));
  const nlohmann::json chart = nlohmann::json::parse(read["cells"][1]["source"].get<std::string>());
  EXPECT_EQ(chart["table"], "cell_1_query_1_results");
  EXPECT_FALSE(chart.contains("cell"));
  EXPECT_EQ(read["title"], "Untitled notebook");
}

namespace {

// Keeps every thread of the reply writers busy until destroyed, so work handed to them waits
// while the main thread goes on.
class BlockedPool {
 public:
  BlockedPool() {
    // As many as there are threads, and more; those queued behind find the gate open in their turn.
    for (int i = 0; i < 8; ++i)
      mcpReplyWriters().post([gate = m_gate] {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->released; });
      });
  }
  ~BlockedPool() {
    std::lock_guard lock(m_gate->mutex);
    m_gate->released = true;
    m_gate->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

}  // namespace

// A notebook's JSON is written off the main thread from a snapshot, within the reply budget: while
// the reply writers are held, the reads wait and a ping is answered; once they go on, every read
// gets the whole notebook, the budget handing itself to one reply after the other.
TEST_F(MCPModel, LargeNotebookReadsAreWrittenOffTheMainThreadWithinTheReplyBudget) {
  create("create_notebook");
  nlohmann::json cells = nlohmann::json::array();
  for (const char fill : {'a', 'b', 'c', 'd'})
    cells.push_back({{"kind", "markdown"}, {"source", std::string(150000, fill)}});
  ASSERT_FALSE(call("set_notebook", {{"cells", cells}}).isError);
  // Smaller than one read's share: the reads take their turns.
  mcp().setReplyBudget(1024 * 1024);
  mcp().setMCPEnabled(true);
  const quint16 port = mcp().server()->port();
  const QByteArray token = mcp().mcpToken().toLatin1();
  const QByteArray read = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"read_notebook"}})";

  auto pool = std::make_unique<BlockedPool>();
  std::vector<std::unique_ptr<RawExchange>> reads;
  for (int i = 0; i < 3; ++i) {
    reads.push_back(std::make_unique<RawExchange>(port));
    reads.back()->send(MCPTest::post(port, read, token, "mcp-session-id: mcp:s1\r\n"));
  }
  ASSERT_TRUE(pumpUntil(executor, [&] { return mcp().replyBudget().reserved() > 0; }));
  RawExchange ping(port);
  ping.send(MCPTest::post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", token));
  ASSERT_TRUE(pumpUntil(executor, [&] { return ping.closed; }));
  EXPECT_EQ(ping.statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(std::count_if(reads.cbegin(), reads.cend(), [](const auto& r) { return r->closed; }), 0);

  pool.reset();
  ASSERT_TRUE(pumpUntil(executor, [&] {
    return std::all_of(reads.cbegin(), reads.cend(), [](const auto& r) { return r->closed; });
  }));
  for (const auto& r : reads) {
    const nlohmann::json reply = nlohmann::json::parse(r->body().toStdString(), nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << r->received.left(200).toStdString();
    EXPECT_EQ(reply["id"], 7);
    const nlohmann::json notebook = nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(notebook["cells"].size(), 4u);
    EXPECT_EQ(notebook["cells"][3]["source"], std::string(150000, 'd'));
  }
  EXPECT_EQ(mcp().replyBudget().peakReserved(), mcp().replyBudget().capacity());
  ASSERT_TRUE(pumpUntil(executor, [&] { return mcp().replyBudget().reserved() == 0; }));
}

TEST_F(MCPModel, WaitForApprovalFollowsTheApprovalOnTheClock) {
  model->approvalsService().mcpApprovalHold = 45s;
  EXPECT_EQ(call("wait_for_approval"), (MCPToolResult{MCPTexts::missingID, true}));
  EXPECT_EQ(call("wait_for_approval", {{"id", "0196f3a0-0000-7000-8000-000000000000"}}).text,
            MCPTexts::approvalNotPending);

  // Another session's approval is not this one's to wait on.
  const QString foreign = askApproval("mcp:other");
  EXPECT_EQ(call("wait_for_approval", {{"id", foreign.toStdString()}}).text, MCPTexts::approvalNotPending);

  // Two minutes old and nobody decides: still pending after the hold, 435 s left.
  const QString id = askApproval();
  clock->advance(120s);
  auto waiting = mcp().runMCPManagementTool("wait_for_approval", {{"id", id.toStdString()}}, "mcp:s1");
  executor.runUntilIdle();
  EXPECT_FALSE(waiting.isDone());
  clock->advance(45s);
  ASSERT_TRUE(pumpUntil(executor, [&] { return waiting.isDone(); }));
  EXPECT_EQ(waiting.result().text, MCPTexts::stillPending(435));

  // A denial ends the wait at once.
  auto denied = mcp().runMCPManagementTool("wait_for_approval", {{"id", id.toStdString()}}, "mcp:s1");
  executor.runUntilIdle();
  model->approvalsService().resolveMCPApproval(id, MCPApprovalDecision::deny);
  ASSERT_TRUE(pumpUntil(executor, [&] { return denied.isDone(); }));
  EXPECT_EQ(denied.result().text, MCPTexts::denied);
  // Replayed once decided: through the link, the URL and the wait, nothing opens.
  EXPECT_FALSE(model->approvalsService().presentMCPApproval(id));
  model->approvalsService().handleApprovalURL(QUrl("wendrift://mcp-approval/" + id));
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get());
  EXPECT_EQ(call("wait_for_approval", {{"id", id.toStdString()}}).text, MCPTexts::approvalNotPending);

  // 599.9 s old it waits; at 600 s it has expired.
  const QString late = askApproval();
  clock->advance(599900ms);
  EXPECT_FALSE(model->approvalsService().expireMCPApprovalIfNeeded(late));
  clock->advance(100ms);
  EXPECT_EQ(call("wait_for_approval", {{"id", late.toStdString()}}).text, MCPTexts::approvalExpired);
  EXPECT_FALSE(model->approvalsService().pendingMCPApprovals->contains(late));
}

TEST_F(MCPModel, SwitchingOffCancelsAHeldCallAndClosesItsConnection) {
  mcp().setMCPEnabled(true);
  const quint16 port = mcp().server()->port();
  const QByteArray token = mcp().mcpToken().toLatin1();
  const QString id = askApproval("mcp:held");
  RawExchange held(port);
  held.send(MCPTest::post(port,
                          QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_for_approval","arguments":{"id":")") +
                              id.toLatin1() + "\"}}}",
                          token, "mcp-session-id: mcp:held\r\n"));
  ASSERT_TRUE(pumpUntil(executor, [&] { return mcp().server()->openConnections() == 1; }));
  pumpUntil(executor, [] { return false; }, 200);
  mcp().setMCPEnabled(false);
  ASSERT_TRUE(pumpUntil(executor, [&] { return held.closed; }));
  EXPECT_TRUE(held.received.isEmpty());
  // The wait ended undecided: the approval is still the user's to decide, and deciding runs nothing.
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(id));
}

TEST_F(MCPModel, TheServerSpeaksJSONRPCOverItsSocket) {
  mcp().setMCPEnabled(true);
  const quint16 port = mcp().server()->port();
  const QByteArray token = mcp().mcpToken().toLatin1();
  RawExchange init(port);
  init.send(MCPTest::post(port, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", token));
  ASSERT_TRUE(pumpUntil(executor, [&] { return init.closed; }));
  const QByteArray session = init.header("Mcp-Session-Id");
  EXPECT_TRUE(MCPDispatch::isWellFormedSessionID(QString::fromLatin1(session)));
  EXPECT_TRUE(model->assistantToolsService().mcpSessions->contains(QString::fromLatin1(session)));

  RawExchange list(port);
  list.send(MCPTest::post(port, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", token,
                          "mcp-session-id: " + session + "\r\n"));
  ASSERT_TRUE(pumpUntil(executor, [&] { return list.closed; }));
  const nlohmann::json tools = nlohmann::json::parse(list.body().toStdString())["result"]["tools"];
  EXPECT_GE(tools.size(), 10u);
  EXPECT_EQ(tools[0]["name"], "list_documents");
}


class MCPInterop : public MCPModel {};

TEST_F(MCPInterop, AWrongTokenAndAForeignOriginAreRefusedThroughTheClient) {
  mcp().setMCPEnabled(true);
  for (const auto& [mode, token] : {std::pair{QString("flow"), QString(64, 'f')},
                                    std::pair{QString("origin"), mcp().mcpToken()}}) {
    SCOPED_TRACE(mode.toStdString());
    const QHash<QString, nlohmann::json> steps =
        MCPTest::runSDKClient(executor, *model, mode, token, "c1", [](const MCPApproval&) {});
    ASSERT_TRUE(steps.contains("error"));
    EXPECT_FALSE(steps.contains("initialize"));
    EXPECT_TRUE(QString::fromStdString(steps["error"]["message"].get<std::string>()).contains(mode == "flow" ? "401" : "403"))
        << steps["error"].dump();
  }
  EXPECT_TRUE(model->assistantToolsService().mcpSessions->isEmpty());
}

}  // namespace
}  // namespace Wendrift
