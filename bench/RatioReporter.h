#pragma once

// The console report that also keeps each run's time per iteration by name, so that a benchmark
// program's main can set each run beside its bare twin.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace Wendrift::Bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace Wendrift::Bench
