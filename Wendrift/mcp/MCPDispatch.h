#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "mcp/MCPServer.h"

namespace Wendrift {

// One tool as "tools/list" offers it; `schemaJSON` is a JSON Schema object as text.
struct MCPToolEntry {
  QString name;
  QString description;
  QString schemaJSON;
};

// Every tool call answers with one text and whether it failed.
struct MCPToolResult {
  QString text;
  bool isError = false;
  // What a large reply holds of the reply budget (MCPReplyBudget); it travels with the reply until
  // the reply has left its socket.
  std::shared_ptr<void> hold = nullptr;
  bool operator==(const MCPToolResult& other) const { return text == other.text && isError == other.isError; }
};

// What the JSON-RPC layer needs of the app: the assistant's tools offered on a document, a
// session's current document, the tool calls and the app's version.
class MCPDispatchHost {
 public:
  virtual ~MCPDispatchHost() = default;
  // The assistant tools the permissions of the tab's connection allow, in registry order.
  virtual QList<MCPToolEntry> assistantTools(const QString& tabID) const = 0;
  virtual std::optional<QString> currentDocument(const QString& sessionID) const = 0;
  // `arguments` is a JSON object. Never throws: failures are texts.
  virtual WendriftKit::Task<MCPToolResult> runManagementTool(QString name, nlohmann::json arguments,
                                                             QString sessionID) = 0;
  // The version "initialize" reports; "dev" when empty.
  virtual QString applicationVersion() const = 0;
};

// The JSON-RPC 2.0 layer of the local agent server and the keeper of its sessions: one message per
// POST body, the methods "initialize", "ping", "tools/list", "tools/call" and the notifications.
// Every problem is a JSON-RPC error reply; nothing throws.
//
// A body that is not JSON is -32700; JSON that is not one request object (a batch, no string
// "method", "jsonrpc" other than "2.0") or is nested past 64 levels is -32600 and runs nothing.
// Sessions: "initialize" issues "mcp:" + a version-7 UUID; a presented id is adopted only in
// that form ("mcp:" + 1–64 of [0-9A-Za-z-]), so a client cannot take an in-app chat's id or
// smuggle a line break into the echoed header.
//
// Threads: main thread only. The envelope of a long tool text is written by the reply writers
// (`mcpReplyWriters`), so the main thread goes on with other requests meanwhile.
class MCPDispatch {
 public:
  static constexpr int kMaxJSONDepth = 64;
  // The protocol version answered when the client names none.
  static inline const QString kProtocolVersion = QStringLiteral("2025-06-18");

  MCPDispatch(MCPDispatchHost& host, WendriftKit::Observable<QSet<QString>>& sessions);

  WendriftKit::Task<MCPServer::Reply> handleMCPRequest(QByteArray body, std::optional<QString> sessionID);
  // The session of an "mcp-session-id" header, adopted into the set when well formed; else none.
  std::optional<QString> mcpSession(const std::optional<QString>& header);
  static bool isWellFormedSessionID(const QString& id);
  // True when the JSON text nests arrays and objects deeper than `limit` (strings are skipped).
  static bool nestsDeeperThan(const QByteArray& json, int limit);

  static const QString& instructions();

 private:
  MCPDispatchHost& m_host;
  WendriftKit::Observable<QSet<QString>>& m_sessions;
};

}  // namespace Wendrift
