// The model's side of the settings page: the request that opens it on the account section and
// the place where the backup work hooks in the page's Import and Export rows.
#include "model/AppModel.h"
#include "model/SettingsPageServices.h"
#include "settings/BackupRequests.h"

namespace Wendrift {

void AppModel::openAISettings() {
  settingsSection.set(QStringLiteral("Wendrift AI"));
  openTab(TabKind::settings, QStringLiteral("Settings"));
}

void createSettingsPageServices(AppModel& model) {
  model.services().emplace<BackupRequests>();
}

}  // namespace Wendrift
