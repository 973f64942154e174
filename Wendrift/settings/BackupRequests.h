#pragma once

#include <functional>

namespace Wendrift {

// Where the settings page starts the backup flow: the Import row asks for a backup file to
// preview, the Export row for the export sheet. Made empty before the backup service, which fills
// both in as it is made (model/AppModel+Backup.cpp). Reached as `model.service<BackupRequests>()`.
// Main thread only.
struct BackupRequests {
  std::function<void()> beginBackupImport;
  std::function<void()> presentExportSheet;
};

}  // namespace Wendrift
