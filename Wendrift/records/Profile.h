#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace Wendrift {

// A named workspace: its tabs, an accent colour and an optional default connection. The profile
// whose id is "mcp" holds the documents that connected agents create.
struct Profile {
  QString id;
  QString name;
  // 0xRRGGBB.
  std::uint32_t accentHex = 0;
  // Id of a saved connection; none means the application's default connection.
  std::optional<QString> defaultConnection;
  std::optional<QDateTime> lastOpenedAt;

  bool operator==(const Profile&) const = default;
};

// The profile the outside agents' tabs live in: never trashed, no default connection.
inline const QString kMCPProfileID = QStringLiteral("mcp");

}  // namespace Wendrift
