#pragma once

// The console reporter that also keeps each benchmark's mean real time (and its mean CPU time,
// for a machine that others share), so a summary in Finalize can set two of them side by side.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MeanReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        m_means[run.benchmark_name()] = run.GetAdjustedRealTime();
        m_cpuMeans[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
  }
  // The mean of the benchmark `name` (or of its first argument run); -1 when it did not run.
  double value(const std::string& name) const { return find(m_means, name); }
  double cpuValue(const std::string& name) const { return find(m_cpuMeans, name); }

 private:
  static double find(const std::map<std::string, double>& means, const std::string& name) {
    for (const auto& [key, mean] : means) {
      if (key == name || key.rfind(name + "/", 0) == 0) return mean;
    }
    return -1;
  }
  std::map<std::string, double> m_means;
  std::map<std::string, double> m_cpuMeans;
};
