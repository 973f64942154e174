#pragma once

// The console report that also keeps each run's time per iteration by name, so that a benchmark
// program's main can set each run beside its bare twin.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Wendrift::Bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  // The same runs' CPU time per iteration, for costs that a loaded machine's waits would blur.
  std::map<std::string, double> cpuSeconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      cpuSeconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The named run's time per iteration, 0 when it did not run (filtered out).
  double secondsOf(const std::string& name) const {
    const auto it = seconds.find(name);
    return it == seconds.end() ? 0.0 : it->second;
  }
  // Prints "label  a ÷ b×  (target ≤ t×)"; nothing when either run is missing.
  void printRatio(const char* label, const std::string& a, const std::string& b, double target) const {
    const double x = secondsOf(a), y = secondsOf(b);
    if (x <= 0 || y <= 0) return;
    std::printf("  %-52s %6.2f×  (target ≤ %.1f×)\n", label, x / y, target);
  }
};

}  // namespace Wendrift::Bench
