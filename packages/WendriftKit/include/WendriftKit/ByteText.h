#pragma once

#include <QString>

#include <cstdint>

namespace WendriftKit {

enum class ByteUnits {
  // 1,024 bytes to the kilobyte: "512 KB" and "12.5 MB" below 1 GiB, "1.25 GB" from it; a count
  // below 1 is 0 ("0 KB").
  binary,
  // 1,000 bytes to the kilobyte, two decimals, the locale's SI unit names ("1.50 kB").
  decimal,
};

// A byte count for people. Digits and separators follow the locale. Any thread.
QString byteText(std::int64_t bytes, ByteUnits units = ByteUnits::binary);

}  // namespace WendriftKit
