#include "mcp/MCPDispatch.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/Executor.h>

#include "mcp/MCPManagementTools.h"
#include "mcp/MCPReplyBudget.h"

namespace Wendrift {

namespace {

using OrderedJSON = nlohmann::ordered_json;

// The request id to echo. A number the parser could only keep as a double (an integer past 64
// bits, a fraction) is echoed as the client wrote it: a rounded one would match no request.
struct EchoedID {
  OrderedJSON value = nullptr;
  std::optional<std::string> lexeme;
};

// Reads the lexeme of the top-level "id" member when it is a floating-point number; the last
// "id" member wins, as it does in the parsed object.
class IDLexemeReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> lexeme;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t& text) override {
    if (atIDValue()) lexeme = text;
    return scalar();
  }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    m_idKey = m_depth == 1 && name == "id";
    if (m_idKey) lexeme.reset();
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool atIDValue() const { return m_depth == 1 && m_idKey; }
  bool scalar() {
    if (m_depth == 1) m_idKey = false;
    return true;
  }
  bool open() {
    if (m_depth == 1) m_idKey = false;
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }
  int m_depth = 0;
  bool m_idKey = false;
};

// {"jsonrpc":"2.0","<member>":<value>,"id":<id>}, the compact text of that object, written
// around the value's own text rather than made from a tree of the whole envelope.
QByteArray envelopeBytes(const char* member, const OrderedJSON& value, const EchoedID& id) {
  try {
    const std::string valueText = value.dump();
    const std::string idText = id.lexeme ? *id.lexeme : id.value.dump();
    QByteArray text;
    text.reserve(qsizetype(valueText.size() + idText.size()) + 40);
    text.append(R"({"jsonrpc":"2.0",")").append(member).append("\":");
    text.append(valueText.data(), qsizetype(valueText.size()));
    text.append(",\"id\":").append(idText.data(), qsizetype(idText.size())).append('}');
    return text;
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be written; the reply is then empty.
    return {};
  }
}

QByteArray resultEnvelope(const EchoedID& id, const OrderedJSON& result) { return envelopeBytes("result", result, id); }

QByteArray errorEnvelope(const EchoedID& id, int code, const QString& message) {
  OrderedJSON error = OrderedJSON::object();
  error["code"] = code;
  error["message"] = message.toStdString();
  return envelopeBytes("error", error, id);
}

OrderedJSON toolEntry(const MCPToolEntry& tool) {
  OrderedJSON schema = OrderedJSON::parse(tool.schemaJSON.toStdString(), nullptr, false);
  if (schema.is_discarded() || !schema.is_object()) schema = OrderedJSON::object();
  return {{"name", tool.name.toStdString()},
          {"description", tool.description.toStdString()},
          {"inputSchema", std::move(schema)}};
}

const QString kNoSession = QStringLiteral("No session — call initialize first");

// Tool texts from this length on are wrapped off the main thread.
constexpr qsizetype kEnvelopeOnPoolChars = 64 * 1024;

QByteArray toolCallEnvelope(const EchoedID& id, const MCPToolResult& result) {
  OrderedJSON content = OrderedJSON::array();
  content.push_back({{"type", "text"}, {"text", result.text.toStdString()}});
  return resultEnvelope(id, {{"content", std::move(content)}, {"isError", result.isError}});
}

}  // namespace

MCPDispatch::MCPDispatch(MCPDispatchHost& host, WendriftKit::Observable<QSet<QString>>& sessions)
    : m_host(host), m_sessions(sessions) {}

bool MCPDispatch::isWellFormedSessionID(const QString& id) {
  if (!id.startsWith(QLatin1String("mcp:"))) return false;
  const qsizetype length = id.size() - 4;
  if (length < 1 || length > 64) return false;
  for (qsizetype i = 4; i < id.size(); ++i) {
    const char16_t c = id[i].unicode();
    const bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<QString> MCPDispatch::mcpSession(const std::optional<QString>& header) {
  if (!header || !isWellFormedSessionID(*header)) return std::nullopt;
  if (!m_sessions->contains(*header)) m_sessions.modify([&](QSet<QString>& set) { set.insert(*header); });
  return header;
}

bool MCPDispatch::nestsDeeperThan(const QByteArray& json, int limit) {
  int depth = 0;
  const char* at = json.constData();
  const char* const end = at + json.size();
  while (at < end) {
    const char c = *at++;
    if (c == '"') {
      // To the string's closing quote: the next quote not escaped by an odd run of backslashes.
      // Strings are most of a large body; memchr crosses them far faster than a byte loop.
      for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(at, '"', std::size_t(end - at)));
        if (!quote) return false;
        const char* back = quote;
        while (back > at && back[-1] == '\\') --back;
        at = quote + 1;
        if ((quote - back) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

WendriftKit::Task<MCPServer::Reply> MCPDispatch::handleMCPRequest(QByteArray body, std::optional<QString> sessionID) {
  const EchoedID nullID;
  if (nestsDeeperThan(body, kMaxJSONDepth))
    co_return MCPServer::Reply{errorEnvelope(nullID, -32600, QStringLiteral("Invalid Request")), sessionID};
  // Parsed in the sorted form: the tools take their arguments as they stand, without a copy.
  nlohmann::json message = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (message.is_discarded())
    co_return MCPServer::Reply{errorEnvelope(nullID, -32700, QStringLiteral("Parse error")), sessionID};

  // The id is echoed when it is one JSON-RPC allows (a string, a number or null).
  EchoedID id;
  if (message.is_object()) {
    if (const auto found = message.find("id");
        found != message.end() && (found->is_string() || found->is_number() || found->is_null())) {
      id.value = OrderedJSON(*found);
      if (found->is_number_float()) {
        IDLexemeReader reader;
        nlohmann::json::sax_parse(body.constData(), body.constData() + body.size(), &reader);
        id.lexeme = std::move(reader.lexeme);
      }
    }
  }
  const auto method = message.is_object() ? message.find("method") : message.end();
  const auto version = message.is_object() ? message.find("jsonrpc") : message.end();
  if (!message.is_object() || method == message.end() || !method->is_string() || version == message.end() ||
      *version != "2.0")
    co_return MCPServer::Reply{errorEnvelope(id, -32600, QStringLiteral("Invalid Request")), sessionID};

  const QString name = QString::fromStdString(method->get<std::string>());
  nlohmann::json params = nlohmann::json::object();
  if (const auto found = message.find("params"); found != message.end() && found->is_object())
    params = std::move(*found);

  if (name.startsWith(QLatin1String("notifications/"))) co_return MCPServer::Reply{std::nullopt, sessionID};

  if (name == QLatin1String("initialize")) {
    const QString session = QStringLiteral("mcp:") + WendriftAI::uuidV7String();
    m_sessions.modify([&](QSet<QString>& set) { set.insert(session); });
    std::string protocol = kProtocolVersion.toStdString();
    if (const auto found = params.find("protocolVersion"); found != params.end() && found->is_string())
      protocol = found->get<std::string>();
    QString appVersion = m_host.applicationVersion();
    if (appVersion.isEmpty()) appVersion = QStringLiteral("dev");
    OrderedJSON result = {{"protocolVersion", protocol},
                          {"capabilities", {{"tools", OrderedJSON::object()}}},
                          {"serverInfo", {{"name", "Wendrift"}, {"version", appVersion.toStdString()}}},
                          {"instructions", instructions().toStdString()}};
    co_return MCPServer::Reply{resultEnvelope(id, std::move(result)), session};
  }
  if (name == QLatin1String("ping")) co_return MCPServer::Reply{resultEnvelope(id, OrderedJSON::object()), sessionID};

  if (name == QLatin1String("tools/list") || name == QLatin1String("tools/call")) {
    const std::optional<QString> session = mcpSession(sessionID);
    if (!session) co_return MCPServer::Reply{errorEnvelope(id, -32000, kNoSession), sessionID};
    if (name == QLatin1String("tools/list")) {
      OrderedJSON tools = OrderedJSON::array();
      for (const MCPToolEntry& tool : mcpManagementTools()) tools.push_back(toolEntry(tool));
      for (const MCPToolEntry& tool : m_host.assistantTools(m_host.currentDocument(*session).value_or(QString()))) {
        if (mcpExcludedToolNames().contains(tool.name) || isMCPManagementTool(tool.name)) continue;
        tools.push_back(toolEntry(tool));
      }
      co_return MCPServer::Reply{resultEnvelope(id, {{"tools", std::move(tools)}}), sessionID};
    }
    const auto toolName = params.find("name");
    if (toolName == params.end() || !toolName->is_string())
      co_return MCPServer::Reply{errorEnvelope(id, -32602, QStringLiteral("Missing tool name")), sessionID};
    nlohmann::json arguments = nlohmann::json::object();
    if (const auto found = params.find("arguments"); found != params.end() && found->is_object())
      arguments = std::move(*found);
    const QString tool = QString::fromStdString(toolName->get<std::string>());
    MCPToolResult result = co_await m_host.runManagementTool(tool, std::move(arguments), *session);
    QByteArray envelope;
    if (result.text.size() < kEnvelopeOnPoolChars) {
      envelope = toolCallEnvelope(id, result);
    } else {
      // A notebook's text takes tens of milliseconds to escape; the reply writers do it from values
      // nothing else touches meanwhile.
      const auto write = [&id, &result] { return toolCallEnvelope(id, result); };
      envelope = co_await mcpReplyWriters().run(write);
    }
    co_return MCPServer::Reply{std::move(envelope), sessionID, std::move(result.hold)};
  }
  co_return MCPServer::Reply{errorEnvelope(id, -32601, QStringLiteral("Method not supported: ") + name), sessionID};
}

const QString& MCPDispatch::instructions() {
  static const QString text = QStringLiteral(
      "Wendrift is a SQL notebook app. You are working inside its dedicated \"MCP profile\" — the only profile you "
      "can see or touch; the user watches your documents there. Workflow: documents are query editors (one SQL "
      "script) or notebooks (cells). Nothing exists until you create it: start with create_query or create_notebook. "
      "One document is \"current\" — create_query/create_notebook/select_document set it; set_query edits a query "
      "editor; read_notebook/set_notebook read and replace a notebook wholesale as JSON ({cells: [{kind: "
      "sql|markdown|chart, source}]}) — recreate the full cell list each time. set_query/set_notebook also take an "
      "optional `parameters` array to define the document's `:name` placeholders "
      "(text/number/boolean/select/date/date-range) — write SQL referencing `:name` and pass the matching parameter "
      "(see those tools' descriptions for the shapes and binding rules). Creating a document requires a connection "
      "id — call list_connections first (set_connection switches it later). run_query executes against the current "
      "document's connection and returns a bounded summary — full results stay in the app for the user. Every "
      "action is logged in the app's Activity view, tagged MCP. If a query needs table approval, run_query waits "
      "~45s for the user to approve and then runs by itself; if it returns an approval link instead, show the link "
      "to the user and loop wait_for_approval with the given id — retry the query once it reports approved. Never "
      "ask the user to tell you to continue; the wait tools do that. Connection setup, port, and the access token "
      "live in the app: Settings → MCP (ask the user, don't hunt for them).");
  return text;
}

}  // namespace Wendrift
