#pragma once

#include <algorithm>
#include <cstdint>

namespace Wendrift {

// The one range of each integer setting that the settings page shows. A setter clamps what it is
// handed into the range; a decoder reads a stored value outside it as unreadable (the entry's
// missing value), so a value edited by hand or damaged can neither take effect nor be written
// back. Intervals of background loops have a floor well above a second: at 1 s every connection
// would be probed, or every catalogue reloaded, each second.
struct SettingRange {
  std::int64_t lowest;
  std::int64_t highest;
  // 0 stands outside [lowest, highest] as a value of its own ("On start", "No limit", off).
  bool zeroAllowed = false;

  constexpr bool contains(std::int64_t v) const { return (zeroAllowed && v == 0) || (v >= lowest && v <= highest); }
  // Below the range: 0 when 0 is allowed and v ≤ 0, else the lowest value.
  constexpr std::int64_t clamp(std::int64_t v) const {
    if (zeroAllowed && v <= 0) return 0;
    return std::clamp(v, lowest, highest);
  }
};

namespace SettingRanges {

inline constexpr std::int64_t kGiB = 1073741824LL;

inline constexpr SettingRange connectTimeout{1, 60};
inline constexpr SettingRange healthCheckInterval{60, 86400, true};
inline constexpr SettingRange schemaRefreshInterval{60, 604800, true};
inline constexpr SettingRange assistantQueryTimeout{10, 3600};
// In whole GiB, as the setters take them; the stored values are bytes (see the byte ranges).
inline constexpr SettingRange duckdbMemoryLimitGiB{1, 1024, true};
inline constexpr SettingRange duckdbTempLimitGiB{1, 1024};
inline constexpr SettingRange duckdbMemoryLimitBytes{kGiB, 1024 * kGiB, true};
inline constexpr SettingRange duckdbTempLimitBytes{kGiB, 1024 * kGiB};
inline constexpr SettingRange fontSizeStep{0, 4};
inline constexpr SettingRange notebookDensity{0, 4};
inline constexpr SettingRange highlightColorHex{0, 0xFFFFFF};

}  // namespace SettingRanges

}  // namespace Wendrift
