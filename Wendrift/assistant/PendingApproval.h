#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Wendrift {

// The user's answer to a query that reads tables set to ask.
enum class ApprovalDecision {
  allow,        // run this statement
  alwaysAllow,  // run it and set every asked table to auto on the connection
  deny,         // do not run it
};

// A `run_query` of a chat waiting for the user; one per chat at most, in memory only.
struct PendingApproval {
  // The chat's id and the tool call's, joined by "/": unique across chats.
  QString id;
  QString chatID;
  QString toolCallID;
  // The id under which the connection's permissions are stored.
  QString connection;
  // The statement as the model sent it.
  QString sql;
  // Sorted ascending.
  QStringList askTables;
  // Ends the tool's wait with the decision; any thread; only the first call counts.
  std::function<void(ApprovalDecision)> resume;

  bool operator==(const PendingApproval& other) const {
    return id == other.id && chatID == other.chatID && toolCallID == other.toolCallID &&
           connection == other.connection && sql == other.sql && askTables == other.askTables;
  }
};

}  // namespace Wendrift
