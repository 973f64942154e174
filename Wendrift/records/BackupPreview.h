#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <variant>

namespace Wendrift {

// What a backup file holds, as the backup sheet lists it before a restore.
struct BackupPreview {
  struct ProfileInfo {
    // The profile's place in the file's "profiles" array in decimal ("0" first); the restore
    // selects profiles by it.
    QString id;
    QString name;
    // Tab records of the profile, of any kind.
    std::int64_t documentCount = 0;
    // Chats over the profile's tabs.
    std::int64_t chatCount = 0;
    // The library already has a profile of exactly this name.
    bool existsLocally = false;
    bool operator==(const ProfileInfo&) const = default;
  };
  // In file order.
  QList<ProfileInfo> profiles;
  bool operator==(const BackupPreview&) const = default;
};

// The mode of the open backup sheet: exporting local profiles, or importing from a file that was
// read and previewed (its bytes are decoded again by the restore).
struct BackupSheetMode {
  struct Export {
    bool operator==(const Export&) const = default;
  };
  struct ImportFile {
    QByteArray data;
    BackupPreview preview;
    bool operator==(const ImportFile&) const = default;
  };
  std::variant<Export, ImportFile> value;
  bool isExport() const { return std::holds_alternative<Export>(value); }
  bool operator==(const BackupSheetMode&) const = default;
};

}  // namespace Wendrift
