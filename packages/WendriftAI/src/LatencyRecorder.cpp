#include "WendriftAI/LatencyRecorder.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "WendriftAI/RecordIdentifier.h"

namespace WendriftAI {

namespace {
bool latencyFromEnvironment() {
  const char* value = std::getenv("WENDRIFT_LATENCY");
  return value && std::strcmp(value, "1") == 0;
}
}  // namespace

std::atomic<bool> LatencyRecorder::isEnabled{latencyFromEnvironment()};

LatencyRecorder& LatencyRecorder::shared() {
  static LatencyRecorder* recorder = new LatencyRecorder();
  return *recorder;
}

void LatencyRecorder::record(const QString& stage, double ms, const QString& turnID,
                             const std::optional<QString>& detail) {
  if (!isEnabled.load(std::memory_order_relaxed)) return;
  LatencySample sample{uuidV7String(), stage, ms, turnID, QDateTime::currentDateTimeUtc(), detail};
  std::lock_guard lock(m_lock);
  m_samples.append(std::move(sample));
  if (m_samples.size() > kCap) m_samples.remove(0, m_samples.size() - kCap);
}

QList<LatencySample> LatencyRecorder::snapshot() const {
  std::lock_guard lock(m_lock);
  return m_samples;
}

QList<LatencySample> LatencyRecorder::samples(const QString& turnID) const {
  QList<LatencySample> matching;
  for (const LatencySample& sample : snapshot()) {
    if (sample.turnID == turnID) matching.append(sample);
  }
  return matching;
}

std::optional<QString> LatencyRecorder::lastTurnID() const {
  std::lock_guard lock(m_lock);
  if (m_samples.isEmpty()) return std::nullopt;
  return m_samples.last().turnID;
}

void LatencyRecorder::clear() {
  std::lock_guard lock(m_lock);
  m_samples.clear();
}

double LatencyRecorder::percentile(const QList<double>& sorted, double p) {
  const qsizetype n = sorted.size();
  if (n == 0) return 0;
  qsizetype i = static_cast<qsizetype>(static_cast<double>(n - 1) * (p / 100.0));
  i = std::clamp<qsizetype>(i, 0, n - 1);
  return sorted[i];
}

QList<LatencyStat> LatencyRecorder::stats() const {
  const QList<LatencySample> copy = snapshot();
  QHash<QString, QList<double>> byStage;
  QList<QString> order;
  for (const LatencySample& sample : copy) {
    if (!byStage.contains(sample.stage)) order.append(sample.stage);
    byStage[sample.stage].append(sample.ms);
  }
  QList<LatencyStat> result;
  for (const QString& stage : order) {
    QList<double> values = byStage.value(stage);
    std::sort(values.begin(), values.end());
    double total = 0;
    for (double value : values) total += value;
    result.append(LatencyStat{stage, values.size(), percentile(values, 50), percentile(values, 95), values.last(), total});
  }
  std::stable_sort(result.begin(), result.end(), [](const LatencyStat& a, const LatencyStat& b) { return a.total > b.total; });
  return result;
}

}  // namespace WendriftAI
