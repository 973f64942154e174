#pragma once

#include <QString>

#include <optional>

namespace Wendrift {

// What the MCP settings page computes, as plain functions beside it.
namespace MCPSettingsRules {

enum class StatusKind { failed, running, stopped };
struct Status {
  StatusKind kind = StatusKind::stopped;
  QString label;
};
// "Failed" when on and the status begins with "failed", "Running" when on and "running",
// "Stopped" otherwise.
Status status(bool enabled, const std::optional<QString>& serverStatus);
// "No clients" when off, "No clients yet" without sessions, else "<n> client(s) connected".
QString clientsLabel(bool enabled, qsizetype sessions);
// The first 8 and last 6 characters around 12 bullets when longer than 16; else bullets only,
// at least 8.
QString maskedToken(const QString& token);
QString serverURL(int port);

}  // namespace MCPSettingsRules

}  // namespace Wendrift
