#include "records/ConnectionPermissions.h"

#include <array>

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 3> kLevelWords = {"auto", "ask", "deny"};
}  // namespace

QString rawValue(ToolPermission level) {
  return WendriftKit::enumWord(kLevelWords, level);
}

std::optional<ToolPermission> toolPermissionFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<ToolPermission>(kLevelWords, text);
}

ConnectionPermissions ConnectionPermissions::defaultPermissions() {
  ConnectionPermissions permissions;
  permissions.tools = {{QStringLiteral("accessSchema"), ToolPermission::automatic},
                       {QStringLiteral("readEditor"), ToolPermission::automatic},
                       {QStringLiteral("writeEditor"), ToolPermission::ask},
                       {QStringLiteral("runQueries"), ToolPermission::automatic}};
  permissions.tableDefault = ToolPermission::ask;
  return permissions;
}

ToolPermission ConnectionPermissions::level(const QString& tool) const {
  if (tool == QLatin1String("runQueries") &&
      tools.value(QStringLiteral("accessSchema"), ToolPermission::automatic) == ToolPermission::deny)
    return ToolPermission::deny;
  const auto found = tools.constFind(tool);
  if (found != tools.cend()) return *found;
  return tool == QLatin1String("writeEditor") ? ToolPermission::deny : ToolPermission::automatic;
}

}  // namespace Wendrift
