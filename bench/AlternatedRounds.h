#pragma once

// A case timed in turn with its twin, round after round, so that a change in the machine's load
// reaches both alike: the figure is the median of the per-round ratios, by wall time and by the
// process's CPU time (on a shared machine the wall time carries the waits for a core, which the
// CPU time leaves out).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace Wendrift::Bench {

// A run's wall time and the process's CPU time over it, in seconds.
struct Spent {
  double wall = 0;
  double cpu = 0;
};

inline double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <class F>
Spent spentOn(F&& run) {
  const double cpu = processCPUSeconds();
  const auto start = std::chrono::steady_clock::now();
  run();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), processCPUSeconds() - cpu};
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians of per-round ratios, by wall and by CPU time.
struct Ratios {
  std::vector<double> wall, cpu;
  void add(Spent ours, Spent twin, double scale = 1) {
    wall.push_back(ours.wall / twin.wall * scale);
    cpu.push_back(ours.cpu / twin.cpu * scale);
  }
  void print(const char* what, double target) const {
    const double byWall = median(wall), byCPU = median(cpu);
    std::printf("%s: %.2fx by wall time, %.2fx by CPU time (median of %zu alternated rounds; target %.2gx): %s\n", what,
                byWall, byCPU, wall.size(), target,
                byWall <= target && byCPU <= target ? "met" : byCPU <= target ? "met by CPU time" : "MISSED");
  }
};

// `rounds` rounds, each timing `calls` calls of `ours` and then as many of `twin`.
template <class Ours, class Twin>
Ratios inTurns(int rounds, int calls, Ours&& ours, Twin&& twin) {
  Ratios ratios;
  for (int round = 0; round < rounds; ++round) {
    const Spent a = spentOn([&] {
      for (int call = 0; call < calls; ++call) ours();
    });
    const Spent b = spentOn([&] {
      for (int call = 0; call < calls; ++call) twin();
    });
    ratios.add(a, b);
  }
  return ratios;
}

}  // namespace Wendrift::Bench
