#include "mcp/views/MCPSettingsRules.h"

#include <algorithm>

namespace Wendrift::MCPSettingsRules {

Status status(bool enabled, const std::optional<QString>& serverStatus) {
  if (enabled && serverStatus && serverStatus->startsWith(QLatin1String("failed")))
    return {StatusKind::failed, QStringLiteral("Failed")};
  if (enabled && serverStatus == QStringLiteral("running")) return {StatusKind::running, QStringLiteral("Running")};
  return {StatusKind::stopped, QStringLiteral("Stopped")};
}

QString clientsLabel(bool enabled, qsizetype sessions) {
  if (!enabled) return QStringLiteral("No clients");
  if (sessions == 0) return QStringLiteral("No clients yet");
  return QString::number(sessions) + QStringLiteral(" client") + (sessions == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(" connected");
}

QString maskedToken(const QString& token) {
  const QChar bullet(0x2022);
  if (token.size() > 16) return token.left(8) + QString(12, bullet) + token.right(6);
  return QString(std::max<qsizetype>(8, token.size()), bullet);
}

QString serverURL(int port) { return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/mcp"); }

}  // namespace Wendrift::MCPSettingsRules
