#include "model/AppModel+Export.h"

#include "export/ExportService.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"

namespace Wendrift {

void createExportServices(AppModel& model) {
  ExportService::Hooks hooks;
  hooks.tab = [&model](const QString& tabID) { return model.tab(tabID); };
  hooks.profileName = [&model](const QString& tabID) {
    const std::optional<QString> owner = model.profileID(tabID);
    if (!owner) return QString();
    for (const Profile& profile : model.profiles.get()) {
      if (profile.id == *owner) return profile.name;
    }
    return QString();
  };
  hooks.connectionName = [&model](const QString& tabID) -> std::optional<QString> {
    if (const auto connection = model.connection(tabID)) return connection->name;
    return std::nullopt;
  };
  // Through the notifications store, which holds the record by id and fires the desktop banner.
  hooks.post = [&model](const AppNotification& notification) { model.service<NotificationsStore>().post(notification); };
  model.services().emplace<ExportService>(model.documentStore(), model.analysisStore(), model.clock(),
                                          std::move(hooks));
}

}  // namespace Wendrift
