// The backup reader with the restore's checks: any input is either refused with a BackupError or
// accepted, and an accepted file encodes and decodes back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "backup/BackupFile.h"
#include "backup/RestoredProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  Wendrift::BackupFile file;
  try {
    file = Wendrift::decodeBackupFile(bytes);
  } catch (const Wendrift::BackupError&) {
    return 0;
  }
  for (const Wendrift::BackupProfile& profile : file.profiles) {
    try {
      Wendrift::restoredProfile(profile, true);
    } catch (const Wendrift::BackupError&) {
    }
  }
  if (!(Wendrift::decodeBackupFile(Wendrift::encodeBackupFile(file)) == file)) std::abort();
  return 0;
}
