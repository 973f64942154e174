#include "results/MemoryRecords.h"

#include <algorithm>

#include <WendriftKit/Observable.h>

#include "results/AnalysisStore.h"

namespace Wendrift {

void appendMemorySample(QList<MemorySample>& history, std::int64_t bytes, const QDateTime& now) {
  history.append({now, bytes});
  if (history.size() > kMemoryHistoryCap) history.remove(0, history.size() - kMemoryHistoryCap);
}

void sortMemoryRows(QList<DBMemoryRow>& rows) {
  WendriftKit::detail::assertMainThread("sortMemoryRows");
  std::stable_sort(rows.begin(), rows.end(), [](const DBMemoryRow& a, const DBMemoryRow& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.tempBytes > b.tempBytes;
  });
}

void sortPersistedDatabases(QList<PersistedDatabase>& rows) {
  WendriftKit::detail::assertMainThread("sortPersistedDatabases");
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PersistedDatabase& a, const PersistedDatabase& b) { return a.bytes > b.bytes; });
}

void sortTabIDsByLastUse(QStringList& tabIDs, const AnalysisStore& store) {
  WendriftKit::detail::assertMainThread("sortTabIDsByLastUse");
  std::stable_sort(tabIDs.begin(), tabIDs.end(),
                   [&store](const QString& a, const QString& b) { return store.lastUsedEarlier(a, b); });
}

}  // namespace Wendrift
