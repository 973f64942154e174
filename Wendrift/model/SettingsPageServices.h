#pragma once

namespace Wendrift {

class AppModel;

// The settings page's places in the model's services (settings/BackupRequests.h), made empty by
// the initializer; the backup work fills them in.
void createSettingsPageServices(AppModel& model);

}  // namespace Wendrift
