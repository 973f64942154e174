#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <WendriftKit/Executor.h>

#include "mcp/MCPDispatch.h"
#include "mcp/MCPManagementTools.h"
#include "mcp/MCPReplyBudget.h"

namespace Wendrift {
namespace {

class FakeDispatchHost final : public MCPDispatchHost {
 public:
  QList<MCPToolEntry> assistantTools(const QString& tabID) const override {
    askedTools.append(tabID);
    return {{"run_query", "Run", "{\"type\":\"object\"}"},
            {"add_task", "Task", "{}"},
            {"read_notebook", "assistant's own", "{}"},
            {"list_tables", "Tables", "not json"}};
  }
  std::optional<QString> currentDocument(const QString& sessionID) const override { return docs.value(sessionID); }
  WendriftKit::Task<MCPToolResult> runManagementTool(QString name, nlohmann::json arguments, QString sessionID) override {
    calls.append(name + "|" + QString::fromStdString(arguments.dump()) + "|" + sessionID);
    co_return MCPToolResult{QStringLiteral("ran ") + name, name == QLatin1String("bad")};
  }
  QString applicationVersion() const override { return version; }

  mutable QStringList askedTools;
  QHash<QString, QString> docs;
  QStringList calls;
  QString version;
};

class MCPDispatchTest : public ::testing::Test {
 protected:
  struct Answer {
    std::optional<nlohmann::json> json;
    std::optional<QString> session;
  };
  Answer send(const QByteArray& body, std::optional<QString> session = std::nullopt) {
    auto task = dispatch.handleMCPRequest(body, std::move(session));
    executor.runUntilIdle();
    EXPECT_TRUE(task.isDone());
    const MCPServer::Reply reply = task.result();
    Answer answer;
    answer.session = reply.sessionID;
    if (reply.body) answer.json = nlohmann::json::parse(reply.body->toStdString());
    return answer;
  }
  // The reply's body as sent, "none" when there is none.
  std::string replyBody(const QByteArray& request, std::optional<QString> session = std::nullopt) {
    auto task = dispatch.handleMCPRequest(request, std::move(session));
    executor.runUntilIdle();
    EXPECT_TRUE(task.isDone());
    return task.isDone() ? task.result().body.value_or("none").toStdString() : "unfinished";
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  FakeDispatchHost host;
  WendriftKit::Observable<QSet<QString>> sessions;
  MCPDispatch dispatch{host, sessions};
};

TEST_F(MCPDispatchTest, MalformedMessagesGetTheirJSONRPCErrors) {
  struct Case {
    const char* name;
    QByteArray body;
    int code;
    nlohmann::json id;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"empty body", "", -32700, nullptr},
      {"not JSON", "{nope", -32700, nullptr},
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}}])", -32600, nullptr},
      {"no method", R"({"jsonrpc":"2.0","id":1})", -32600, 1},
      {"bare id", R"({"id":1})", -32600, 1},
      {"method not a string", R"({"jsonrpc":"2.0","id":"a","method":7})", -32600, "a"},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":2,"method":"ping"})", -32600, 2},
      {"object id unreadable", R"({"jsonrpc":"2.0","id":{"x":1}})", -32600, nullptr},
      {"100,000 levels deep", QByteArray::fromStdString(deep), -32600, nullptr},
      {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})", -32601, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = send(c.body, QStringLiteral("mcp:keep"));
    ASSERT_TRUE(answer.json);
    EXPECT_EQ((*answer.json)["error"]["code"], c.code);
    EXPECT_EQ((*answer.json)["id"], c.id);
    EXPECT_EQ((*answer.json)["jsonrpc"], "2.0");
    EXPECT_EQ(answer.session, QStringLiteral("mcp:keep"));
  }
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})").json->at("error")["message"],
            "Method not supported: resources/list");
  EXPECT_TRUE(host.calls.isEmpty());
}

// The depth count skips strings: brackets in them, and quotes escaped by an odd run of
// backslashes, do not count; a quote after an even run ends the string.
TEST(MCPDispatchDepth, BracketsInStringsDoNotCount) {
  struct Case {
    const char* name;
    QByteArray json;
    int limit;
    bool deeper;
  };
  const Case cases[] = {
      {"two levels", R"({"a":[1]})", 2, false},
      {"three levels", R"({"a":[{}]})", 2, true},
      {"brackets in a string", R"({"a":"[[[[{{{{"})", 1, false},
      {"an escaped quote", R"({"a":"\"[[[["})", 1, false},
      {"an escaped backslash ends the string", R"({"a":"\\","b":[[]]})", 2, true},
      {"three backslashes and a quote", R"({"a":"\\\"[[","b":1})", 1, false},
      {"an unterminated string", R"({"a":"[[[[)", 1, false},
      {"empty", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MCPDispatch::nestsDeeperThan(c.json, c.limit), c.deeper);
  }
}

TEST_F(MCPDispatchTest, InitializeIssuesASessionAndEchoesTheProtocolVersion) {
  host.version = "1.4.2";
  const Answer first = send(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", QStringLiteral("mcp:ignored"));
  ASSERT_TRUE(first.session);
  EXPECT_TRUE(MCPDispatch::isWellFormedSessionID(*first.session));
  EXPECT_EQ(first.session->size(), 40);
  const nlohmann::json& result = (*first.json)["result"];
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  EXPECT_EQ(result["capabilities"], nlohmann::json({{"tools", nlohmann::json::object()}}));
  EXPECT_EQ(result["serverInfo"], nlohmann::json({{"name", "Wendrift"}, {"version", "1.4.2"}}));
  EXPECT_EQ(result["instructions"], MCPDispatch::instructions().toStdString());

  host.version.clear();
  const Answer second =
      send(R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ((*second.json)["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ((*second.json)["result"]["serverInfo"]["version"], "dev");
  EXPECT_EQ((*second.json)["id"], "x");
  EXPECT_NE(second.session, first.session);
  EXPECT_EQ(sessions->size(), 2);
  EXPECT_EQ((*send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":7}})").json)["result"]
                ["protocolVersion"],
            "2025-06-18");
}

TEST_F(MCPDispatchTest, OnlyWellFormedSessionIDsAreAdopted) {
  const QByteArray list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  struct Case {
    const char* name;
    std::optional<QString> header;
    bool adopted;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"empty", QString(), false},
      {"no prefix", "abc", false},
      {"line break inside", "mcp:x\ry", false},
      {"an in-app chat's id", "0196f3a0-1234-7abc-8def-0123456789ab", false},
      {"prefix alone", "mcp:", false},
      {"65 characters", "mcp:" + QString(65, 'a'), false},
      {"underscore", "mcp:a_b", false},
      {"an earlier run's id", "mcp:0196F3A0-1234-7ABC-8DEF-0123456789AB", true},
      {"64 characters", "mcp:" + QString(64, 'Z'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = send(list, c.header);
    if (c.adopted) {
      EXPECT_TRUE(answer.json->contains("result"));
      EXPECT_TRUE(sessions->contains(*c.header));
    } else {
      EXPECT_EQ((*answer.json)["error"]["code"], -32000);
      EXPECT_EQ((*answer.json)["error"]["message"], "No session — call initialize first");
    }
  }
  EXPECT_EQ(sessions->size(), 2);
}

TEST_F(MCPDispatchTest, ToolsListPutsManagementToolsFirstAndLeavesOutTheExcluded) {
  host.docs.insert("mcp:s1", "tab-1");
  const Answer answer = send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", QStringLiteral("mcp:s1"));
  QStringList names;
  for (const auto& tool : (*answer.json)["result"]["tools"]) names.append(QString::fromStdString(tool["name"]));
  EXPECT_EQ(names, (QStringList{"list_documents", "create_query", "create_notebook", "select_document",
                                "list_connections", "set_connection", "wait_for_approval", "set_query",
                                "read_notebook", "set_notebook", "run_query", "list_tables"}));
  EXPECT_EQ(host.askedTools, QStringList{"tab-1"});
  const auto& tools = (*answer.json)["result"]["tools"];
  EXPECT_EQ(tools[11]["inputSchema"], nlohmann::json::object());
  EXPECT_EQ(tools[0]["inputSchema"], nlohmann::json({{"type", "object"}, {"properties", nlohmann::json::object()}}));
  EXPECT_EQ(tools[7]["inputSchema"]["required"], nlohmann::json({"sql"}));
  EXPECT_TRUE(QString::fromStdString(tools[9]["description"]).endsWith(
      "Write the SQL to reference the marker AND define the matching parameter in the same edit."));
}

TEST_F(MCPDispatchTest, ToolsCallRunsTheToolAndWrapsItsText) {
  const QString session = "mcp:s2";
  const Answer answer =
      send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"bad","arguments":[1]}})", session);
  EXPECT_EQ((*answer.json)["result"],
            nlohmann::json({{"content", {{{"type", "text"}, {"text", "ran bad"}}}}, {"isError", true}}));
  EXPECT_EQ(host.calls, QStringList{"bad|{}|mcp:s2"});
  EXPECT_EQ((*send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":7}})", session).json)["error"]
                ["code"],
            -32602);
  const Answer notification = send(R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})", session);
  EXPECT_FALSE(notification.json);
  EXPECT_EQ(notification.session, session);
  const Answer ping = send(R"({"jsonrpc":"2.0","id":null,"method":"ping"})", session);
  EXPECT_EQ((*ping.json)["result"], nlohmann::json::object());
  EXPECT_TRUE((*ping.json)["id"].is_null());
}

// An id comes back as the client wrote it, whatever the parser could hold exactly; a nested
// "id" or an earlier duplicate does not take its place.
TEST_F(MCPDispatchTest, RequestIDsAreEchoedExactly) {
  struct Case {
    const char* name;
    QByteArray request;
    QByteArray id;
  };
  const Case cases[] = {
      {"integer past 64 bits", R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       "123456789012345678901234567890"},
      {"negative past 64 bits", R"({"jsonrpc":"2.0","id":-99999999999999999999,"method":"ping"})",
       "-99999999999999999999"},
      {"fraction with a trailing zero", R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", "1.50"},
      {"exponent, unknown method", R"({"jsonrpc":"2.0","id":1e5,"method":"nope"})", "1e5"},
      {"largest unsigned", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", "18446744073709551615"},
      {"string", R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})", R"("a\"b")"},
      {"nested id is not the id",
       R"({"jsonrpc":"2.0","params":{"id":2.5},"id":12345678901234567890123,"method":"ping"})",
       "12345678901234567890123"},
      {"last duplicate wins", R"({"jsonrpc":"2.0","id":1.25,"method":"ping","id":7})", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = replyBody(c.request);
    EXPECT_TRUE(body.ends_with(",\"id\":" + c.id.toStdString() + "}")) << body;
    EXPECT_FALSE(nlohmann::json::parse(body, nullptr, false).is_discarded()) << body;
  }
}

// The envelopes' exact bytes: members in the order "jsonrpc", "result" or "error", "id", and
// no space anywhere, as clients that compare replies byte for byte have seen them.
TEST_F(MCPDispatchTest, EnvelopesKeepTheirExactBytes) {
  struct Case {
    const char* name;
    QByteArray request;
    std::string reply;
    std::optional<QString> session = QStringLiteral("mcp:s3");
  };
  const Case cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","result":{},"id":1})"},
      {"ping, id as written", R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})",
       R"({"jsonrpc":"2.0","result":{},"id":1.50})"},
      {"unknown method, string id", R"({"jsonrpc":"2.0","id":"a\"b","method":"nope"})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not supported: nope"},"id":"a\"b"})"},
      {"not JSON", "{nope", R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"},
      {"no session", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"No session — call initialize first"},"id":2})",
       std::nullopt},
      {"tool call", R"({"jsonrpc":"2.0","id":-9,"method":"tools/call","params":{"name":"bad"}})",
       R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"ran bad"}],"isError":true},"id":-9})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replyBody(c.request, c.session), c.reply);
  }
}

// Reservations take their turns in order; one cancelled while it waits gives back what it had
// gathered, and one larger than the whole budget waits for all of it.
TEST(MCPReplyBudgetTurns, ReservationsWaitInOrderAndACancelledOneKeepsNothing) {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  constexpr qint64 kUnit = MCPReplyBudget::kUnitBytes;
  MCPReplyBudget budget(4 * kUnit);
  // A task keeps its result: the holds go with the tasks.
  std::optional<WendriftKit::Task<std::shared_ptr<void>>> first = budget.reserve(2 * kUnit);
  auto second = budget.reserve(3 * kUnit);
  std::optional<WendriftKit::Task<std::shared_ptr<void>>> third = budget.reserve(1);
  executor.runUntilIdle();
  ASSERT_TRUE(first->isDone());
  EXPECT_FALSE(second.isDone());
  EXPECT_FALSE(third->isDone());
  EXPECT_EQ(budget.reserved(), 4 * kUnit);

  second.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(second.isDone());
  EXPECT_THROW(second.result(), WendriftKit::CancellationError);
  ASSERT_TRUE(third->isDone());
  EXPECT_EQ(budget.reserved(), 3 * kUnit);

  auto whole = budget.reserve(100 * kUnit);
  executor.runUntilIdle();
  EXPECT_FALSE(whole.isDone());
  first.reset();
  third.reset();
  executor.runUntilIdle();
  ASSERT_TRUE(whole.isDone());
  EXPECT_EQ(budget.reserved(), budget.capacity());
  EXPECT_EQ(budget.peakReserved(), budget.capacity());
}

}  // namespace
}  // namespace Wendrift
