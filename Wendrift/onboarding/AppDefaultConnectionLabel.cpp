#include "onboarding/AppDefaultConnectionLabel.h"

#include "model/AppModel.h"

namespace Wendrift {

QString appDefaultConnectionLabel(const AppModel& model) {
  const std::optional<Connection> connection = model.appDefaultConnection();
  return QStringLiteral("App default (%1)").arg(connection ? connection->name : QStringLiteral("none"));
}

}  // namespace Wendrift
