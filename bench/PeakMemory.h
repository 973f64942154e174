#pragma once

// The process's resident memory as the kernel counts it. A case that reports a peak resets the
// kernel's peak first (resetPeakResident), so the figure is its own whatever ran before it in the
// process: getrusage's ru_maxrss is the peak of the process's whole life and never comes down.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace Wendrift::Bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), 0 when it is missing.
inline std::int64_t procStatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key(field);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

inline std::int64_t residentKiB() { return procStatusKiB("VmRSS:"); }

// The peak resident set since the last reset (or the process's start).
inline std::int64_t peakResidentKiB() { return procStatusKiB("VmHWM:"); }

// Sets the kernel's peak to the present resident set.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace Wendrift::Bench
