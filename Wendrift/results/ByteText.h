#pragma once

#include <QString>

#include <cstdint>

namespace Wendrift {

// A byte count for people, 1,024 bytes to the kilobyte: "512 KB" and "12.5 MB" below 1 GiB,
// "1.25 GB" from it; a count below 1 is 0 ("0 KB"). Digits and separators follow the locale.
QString byteText(std::int64_t bytes);

}  // namespace Wendrift
