// The sync record reader: any file another device could leave in the folder is either refused with
// a reason or accepted, and an accepted record encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sync/engine/SyncRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  QString why;
  const std::optional<Wendrift::SyncRecord> record = Wendrift::SyncRecord::decode(bytes, &why);
  if (!record) {
    if (why.isEmpty()) std::abort();
    return 0;
  }
  const std::optional<Wendrift::SyncRecord> again = Wendrift::SyncRecord::decode(record->encode());
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
