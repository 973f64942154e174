#pragma once

// Registration that keeps a program's other figures when one benchmark fails, and the machine's
// load beside every figure.
//
// A benchmark that throws (DuckDB out of memory, a server gone) would end the whole program, and
// the targets its main prints after the runs with it: each body runs in a guard that reports the
// error as that benchmark's skip reason instead. Every row carries the one-minute load average
// read as the benchmark ended ("load1"), and the program prints the load at its start and end,
// so a figure taken on a shared machine says how shared it was.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

namespace Wendrift::Bench {

// The one-minute load average, or -1 when the system does not say.
inline double loadAverage1() {
  double load[1] = {-1};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

inline void printLoadAverage(const char* when) {
  double load[3] = {-1, -1, -1};
  if (getloadavg(load, 3) == 3) {
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
  }
}

template <typename Body>
void runGuarded(benchmark::State& state, Body&& body) {
  try {
    std::forward<Body>(body)(state);
  } catch (const std::exception& error) {
    const std::string message = std::string("failed: ") + error.what();
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!state.error_occurred()) state.SkipWithError(message.c_str());
  } catch (...) {
    if (!state.error_occurred()) state.SkipWithError("failed: an exception of unknown type");
  }
  state.counters["load1"] = loadAverage1();
}

// As benchmark::RegisterBenchmark with a callable, the body guarded.
template <typename Body>
benchmark::internal::Benchmark* registerGuarded(const std::string& name, Body body) {
  return benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { runGuarded(state, body); });
}

// Prints the load when the program starts and once more as it ends.
struct LoadAverageNote {
  LoadAverageNote() { printLoadAverage("at start"); }
  ~LoadAverageNote() { printLoadAverage("at end"); }
  LoadAverageNote(const LoadAverageNote&) = delete;
  LoadAverageNote& operator=(const LoadAverageNote&) = delete;
};
inline const LoadAverageNote kLoadAverageNote;

}  // namespace Wendrift::Bench

#define WENDRIFT_BENCH_CONCAT_(a, b) a##b
#define WENDRIFT_BENCH_CONCAT(a, b) WENDRIFT_BENCH_CONCAT_(a, b)

// As BENCHMARK(fn), with the body guarded; chains like ->Arg(…) work as on BENCHMARK.
#define WENDRIFT_BENCHMARK(fn)                                                                    \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* WENDRIFT_BENCH_CONCAT(              \
      wendriftBenchmark_, __LINE__) = ::benchmark::RegisterBenchmark(#fn, [](::benchmark::State& s) { \
    ::Wendrift::Bench::runGuarded(s, fn);                                                       \
  })

// As BENCHMARK_TEMPLATE(fn, T) for one type argument.
#define WENDRIFT_BENCHMARK_TEMPLATE(fn, T)                                                        \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* WENDRIFT_BENCH_CONCAT(              \
      wendriftBenchmark_, __LINE__) =                                                           \
      ::benchmark::RegisterBenchmark(#fn "<" #T ">", [](::benchmark::State& s) {                 \
        ::Wendrift::Bench::runGuarded(s, fn<T>);                                                \
      })
