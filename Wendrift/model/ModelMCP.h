#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "mcp/MCPDispatch.h"
#include "mcp/MCPReplyBudget.h"
#include "mcp/MCPServer.h"
#include "records/SessionTab.h"

namespace Wendrift {

class AppModel;

// The model's side of the local agent server, reached as `model.service<ModelMCP>()`: the switch,
// the start with the stored port and the token, the stop, the client set-up snippets, the
// sessions' current documents and the management tools that only outside agents have.
//
// The token: one per process. It is read from the secret store under "mcp:token" once (made and
// stored when there is none) and kept; the server, the settings page and the snippets all use
// that one. A write that fails is shown in `tokenStoreError`, never ignored.
//
// Threads: main thread only.
class ModelMCP final : public QObject, public MCPDispatchHost {
 public:
  explicit ModelMCP(AppModel& model);
  ~ModelMCP() override;

  // ---- Server control ----
  // The settings page's switch: starts or stops the server and persists the setting; switching
  // off leaves the agents' profile when it is active. The same value again does nothing.
  void setMCPEnabled(bool on);
  // The server's state: "running", "stopped" or "failed: …"; none before the first start.
  WendriftKit::Observable<std::optional<QString>> mcpServerStatus;
  // Starts the server unless one runs; `mcpServerStatus` says "running" or "failed: …".
  void startMCPServer();
  // Stops the server, cancelling the requests in hand; the status becomes "stopped".
  void stopMCPServer();
  MCPServer* server() const { return m_server.get(); }

  // ---- Token and snippets ----
  QString mcpToken();
  // 64 lower-case hexadecimal characters from two version-7 UUIDs; stores nothing.
  static QString newMCPToken();
  // A new token, stored first: when the store refuses it nothing changes and the error text
  // (which says the old token still works) is returned. A running server restarts with it.
  std::optional<QString> regenerateMCPToken();
  // Set while the token could not be stored in the keyring (the running server still uses it).
  WendriftKit::Observable<std::optional<QString>> tokenStoreError;
  // The client set-up snippets; `masked` puts dots in place of the token (what the page shows
  // until Reveal), the unmasked text is what Copy puts on the clipboard.
  QString mcpCLICommand(bool masked = false);
  QString mcpJSONConfig(bool masked = false);

  // ---- JSON-RPC and sessions ----
  WendriftKit::Task<MCPServer::Reply> handleMCPRequest(QByteArray body, std::optional<QString> sessionID);
  // Session id → the tab id of its current document; memory only.
  QHash<QString, QString> mcpSessionDocs;
  MCPDispatch& dispatch() { return m_dispatch; }
  // The memory large replies (read_notebook's) may hold at once, from their making until they
  // have left their sockets; tests shrink it.
  MCPReplyBudget& replyBudget() { return *m_replyBudget; }
  void setReplyBudget(qint64 bytes) { m_replyBudget = std::make_shared<MCPReplyBudget>(bytes); }
  static constexpr qint64 kReplyBudgetBytes = 96 * 1024 * 1024;

  // ---- Management tools ----
  WendriftKit::Task<MCPToolResult> runMCPManagementTool(QString name, nlohmann::json arguments, QString sessionID);
  // The session's current document while its tab is still in the profile "mcp".
  std::optional<QString> mcpCurrentDocument(const QString& sessionID) const;
  // Creates the agents' profile when missing; returns "mcp".
  QString ensureMCPProfile();
  QString createMCPDocument(TabKind kind, const QString& title, const QString& connectionID);

  // MCPDispatchHost
  QList<MCPToolEntry> assistantTools(const QString& tabID) const override;
  std::optional<QString> currentDocument(const QString& sessionID) const override {
    return mcpCurrentDocument(sessionID);
  }
  WendriftKit::Task<MCPToolResult> runManagementTool(QString name, nlohmann::json arguments,
                                                     QString sessionID) override;
  QString applicationVersion() const override;

 private:
  WendriftKit::Task<MCPToolResult> waitForApproval(QString id, QString sessionID);
  WendriftKit::Task<MCPToolResult> setQuery(nlohmann::json arguments, QString sessionID);
  WendriftKit::Task<MCPToolResult> readNotebook(QString sessionID);
  WendriftKit::Task<MCPToolResult> setNotebook(nlohmann::json arguments, QString sessionID);
  // Waits until the tab's saved content has been read, so an edit never lands on a document
  // that is still only in the store. False when it could not be read.
  WendriftKit::Task<bool> awaitContent(QString tabID);
  // The session's current document once its content is loaded, when it is of `kind`; else the
  // refusal to answer with.
  struct LoadedDocument {
    std::optional<SessionTab> tab;
    std::optional<MCPToolResult> refusal;
  };
  WendriftKit::Task<LoadedDocument> loadedCurrentDocument(QString sessionID, TabKind kind, QString wrongKind);
  // The reason `parameters` are refused before anything changes, or none.
  std::optional<QString> parameterRefusal(const nlohmann::json& arguments, const QString& tabID) const;
  QString snippetToken(bool masked);

  AppModel& m_model;
  MCPDispatch m_dispatch;
  std::shared_ptr<MCPReplyBudget> m_replyBudget = std::make_shared<MCPReplyBudget>(kReplyBudgetBytes);
  std::unique_ptr<MCPServer> m_server;
  std::optional<QString> m_token;
};

// Makes the service; the initializer calls it, then `startMCPServerIfEnabled`.
void createMCPServices(AppModel& model);
void startMCPServerIfEnabled(AppModel& model);

}  // namespace Wendrift
