#pragma once

#include <functional>

namespace Wendrift {

// Where the settings page starts the backup flow: the Import row asks for a backup file to
// preview, the Export row for the export sheet. The backup work fills both in; until then the
// rows do nothing. Reached as `model.service<BackupRequests>()`. Main thread only.
struct BackupRequests {
  std::function<void()> beginBackupImport;
  std::function<void()> presentExportSheet;
};

}  // namespace Wendrift
