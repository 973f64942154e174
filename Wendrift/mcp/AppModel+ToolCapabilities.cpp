#include "model/AppModel.h"

namespace Wendrift {

WendriftAI::Capabilities AppModel::toolCapabilities(const QString& tabID) const {
  const ConnectionPermissions defaults = ConnectionPermissions::defaultPermissions();
  const auto found = tab(tabID);
  const ConnectionPermissions stored =
      found ? permissionsByConnection->value(found->connectionName, defaults) : defaults;
  auto allows = [&](const char* word) {
    const QString key = QString::fromLatin1(word);
    return stored.tools.value(key, defaults.tools.value(key, ToolPermission::deny)) != ToolPermission::deny;
  };
  return {allows("readEditor"), allows("writeEditor"), allows("accessSchema"), allows("runQueries")};
}

}  // namespace Wendrift
