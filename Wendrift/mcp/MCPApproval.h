#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace Wendrift {

enum class MCPApprovalDecision { allowOnce, alwaysAllow, deny };

// A query of an outside agent held until the user decides on the tables it reads.
struct MCPApproval {
  // A version-7 UUID; the last part of the approval link and URL.
  QString id;
  // The MCP session that ran the query.
  QString sessionID;
  QString connection;
  QString sql;
  // Without duplicates, sorted ascending.
  QStringList askTables;
  // Wall-clock time of the request; the approval expires 600 s after it.
  QDateTime createdAt;

  bool operator==(const MCPApproval&) const = default;
};

}  // namespace Wendrift
