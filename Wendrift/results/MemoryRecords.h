#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>

namespace Wendrift {

class AnalysisStore;

// One point of a memory history.
struct MemorySample {
  QDateTime at;
  std::int64_t bytes = 0;
  bool operator==(const MemorySample&) const = default;
};

// What one tab's engines use, as the memory view lists it.
struct DBMemoryRow {
  QString tabID;
  QString title;
  bool isNotebook = false;
  std::int64_t bytes = 0;
  std::int64_t tempBytes = 0;
  bool operator==(const DBMemoryRow&) const = default;
};

// One eviction of a tab's engines.
struct EvictionEntry {
  QUuid id;
  QDateTime at;
  QString title;
  std::int64_t bytes = 0;
  bool operator==(const EvictionEntry&) const = default;
};

// One results file on disk, as the Storage view lists it.
struct PersistedDatabase {
  QString tabID;
  QString title;
  bool isNotebook = false;
  std::int64_t bytes = 0;
  bool tabExists = false;
  bool isPersisted = false;
  // A copy of the tab's file set aside because DuckDB found it damaged: its name in the results
  // folder ("<tab id>.duckdb.unreadable-<UTC time>"); empty for the tab's own results file.
  QString setAsideFile;
  bool operator==(const PersistedDatabase&) const = default;
};

// The most samples a history keeps.
constexpr qsizetype kMemoryHistoryCap = 1440;

// Appends a sample stamped `now` and drops the oldest beyond the cap. Main thread.
void appendMemorySample(QList<MemorySample>& history, std::int64_t bytes, const QDateTime& now);
// More memory first, then more spill first; stable.
void sortMemoryRows(QList<DBMemoryRow>& rows);
// Larger files first; stable.
void sortPersistedDatabases(QList<PersistedDatabase>& rows);
// Least recently used first (never used first of all); stable.
void sortTabIDsByLastUse(QStringList& tabIDs, const AnalysisStore& store);

}  // namespace Wendrift
