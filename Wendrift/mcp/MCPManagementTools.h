#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "mcp/MCPDispatch.h"

namespace Wendrift {

// The ten tools only outside agents have, in the order "tools/list" offers them.
const QList<MCPToolEntry>& mcpManagementTools();
// The assistant tools never offered to outside agents.
const QSet<QString>& mcpExcludedToolNames();
// True for the name of a management tool.
bool isMCPManagementTool(const QString& name);

// Texts the management tools share.
namespace MCPTexts {
inline const QString noCurrentDocument = QStringLiteral(
    "No current document — create_query or create_notebook first (or select_document, see list_documents).");
inline const QString connectionRequired =
    QStringLiteral("“connection” is required — pick an id from list_connections.");
inline const QString noSuchDocument = QStringLiteral("No such document in the MCP profile. Use list_documents.");
inline const QString noSuchConnection = QStringLiteral("No such connection. Use list_connections for the ids.");
inline const QString missingID = QStringLiteral("Missing “id”.");
inline const QString missingSQL = QStringLiteral("Missing “sql”.");
inline const QString notAQueryEditor = QStringLiteral(
    "The current document is a notebook — set_query edits query editors. select_document or create_query first.");
inline const QString notANotebookRead = QStringLiteral("The current document is a query editor — read_query instead.");
inline const QString notANotebookSet = QStringLiteral(
    "The current document is a query editor — set_notebook works on notebooks. create_notebook or select_document "
    "first.");
inline const QString notebookRunning = QStringLiteral("The notebook is currently running — try again when it finishes.");
inline const QString parametersRejected = QStringLiteral("Parameters rejected (nothing changed): ");
inline const QString optionQueryRefused = QStringLiteral(
    "an option query needs the user's review — use static options, or ask the user to add it in the app.");
inline const QString noDocuments = QStringLiteral("No documents yet — create_query or create_notebook to start.");
inline const QString noConnections = QStringLiteral("No connections configured — ask the user to add one in the app.");
inline const QString approvalExpired = QStringLiteral(
    "The approval expired without a decision. Stop waiting — tell the user, and only retry the query if they ask you "
    "to.");
inline const QString approvalNotPending = QStringLiteral(
    "That approval is no longer pending (approved, denied, or expired). If you were waiting to run a query, just "
    "retry it now.");
inline const QString approved = QStringLiteral("Approved — run your query again now.");
inline const QString denied = QStringLiteral("The user denied the request. Don't retry unless they change their mind.");
inline QString stillPending(int seconds) {
  return QStringLiteral("Still pending (expires in ~") + QString::number(seconds) +
         QStringLiteral("s). Call wait_for_approval again; once it expires, stop and check with the user in your own "
                        "conversation.");
}
inline QString notOverMCP(const QString& name) {
  return name + QStringLiteral(" isn't available over MCP — edit directly with set_query or set_notebook instead.");
}
}  // namespace MCPTexts

}  // namespace Wendrift
