#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include <WendriftKit/Clock.h>

namespace WendriftAI {

struct LatencySample {
  QString id;
  QString stage;
  double ms = 0;
  QString turnID;
  QDateTime at;
  std::optional<QString> detail;
};

struct LatencyStat {
  QString stage;
  std::int64_t count = 0;
  double p50 = 0;
  double p95 = 0;
  double max = 0;
  double total = 0;
};

// A process-wide log of timing samples of assistant turns (configuration, tools, the wire
// client's stages), the newest 4000, summarised per stage. Recording is off unless the process
// starts with WENDRIFT_LATENCY=1 (or a test switches it on); while off, `record` returns at once.
//
// Threads: any thread; the samples are guarded by a mutex, the switch is atomic.
class LatencyRecorder {
 public:
  static constexpr qsizetype kCap = 4000;

  static LatencyRecorder& shared();
  static std::atomic<bool> isEnabled;

  void record(const QString& stage, double ms, const QString& turnID, const std::optional<QString>& detail = {});
  QList<LatencySample> snapshot() const;
  QList<LatencySample> samples(const QString& turnID) const;
  std::optional<QString> lastTurnID() const;
  QList<LatencyStat> stats() const;
  void clear();
  // v[(n − 1) × p / 100, truncated], 0 for an empty list; `sorted` is ascending.
  static double percentile(const QList<double>& sorted, double p);

  // Milliseconds since it was made, on the given clock's monotonic reading.
  class Stopwatch {
   public:
    explicit Stopwatch(const WendriftKit::Clock& clock) : m_clock(clock), m_t0(clock.now()) {}
    double elapsedMs() const { return static_cast<double>((m_clock.now() - m_t0).count()) / 1e6; }

   private:
    const WendriftKit::Clock& m_clock;
    WendriftKit::Clock::Duration m_t0;
  };

 private:
  mutable std::mutex m_lock;
  QList<LatencySample> m_samples;
};

}  // namespace WendriftAI
