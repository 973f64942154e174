#pragma once

namespace Wendrift {

class AppModel;

// Makes the backup service over the model (its host) and fills in the settings page's Import and
// Export rows; once, from the initializer, after the content services and the settings page's
// places.
void createBackupServices(AppModel& model);

}  // namespace Wendrift
