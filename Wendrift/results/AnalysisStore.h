#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/LocalTable.h"

namespace Wendrift {

class AnalysisEngine;

// The one owner of the results engines: per tab at most one results engine (on
// "<tab id>.duckdb" in the results root, or in memory without a root) and one assistant engine
// (always in memory). Engines open lazily on the utility pool; callers asking while an open is
// in flight join it. A results file DuckDB reports as damaged or not a database is set aside
// ("<tab id>.duckdb.unreadable-<UTC time>", its log beside it) and the tab starts empty. A file
// refused for any other reason (read-only, locked by another program, no file handles left,
// written by a newer version) is left untouched: the tab gets an engine in memory and
// `unopenedFiles` says why.
//
// Threads: main thread only; every call into an engine hops to its executor and back.
// A tab id that is not of the id generator's form (8-4-4-4-12 hexadecimal digits) never becomes
// a path: such a tab gets an in-memory engine and no file.
class AnalysisStore final : public QObject {
 public:
  using EnginePtr = std::shared_ptr<AnalysisEngine>;

  // `clock` (not owned) stamps the last use of each tab; it must outlive the store.
  explicit AnalysisStore(WendriftKit::Clock& clock);
  ~AnalysisStore() override;

  // ---- Observable ----
  // The tables of each tab's results engine as the document store last listed them.
  WendriftKit::Observable<QHash<QString, QList<LocalTable>>> localSchemaByTab;
  // Smallest results file worth compacting, and the share of free blocks that makes it worth it.
  WendriftKit::Observable<std::int64_t> compactionFloorBytes{67108864};
  WendriftKit::Observable<double> compactionFreeFraction{0.1};
  // Per tab whose results file was refused but left in place, the sentence saying why; the entry
  // goes once the file opens.
  WendriftKit::Observable<QHash<QString, QString>> unopenedFiles;

  // How DuckDB refused to open a file, read from its message; only `damaged` sets a file aside.
  // foreignLog: the log beside the file was written by another database; the open removes it
  // and opens the file alone.
  enum class OpenRefusal { damaged, inUse, newerVersion, foreignLog, other };
  static OpenRefusal openRefusal(const QString& duckdbMessage);
  // The sentence shown for a refusal that leaves the file in place.
  static QString refusalSentence(OpenRefusal refusal, const QString& duckdbMessage);

  // ---- State ----
  const QHash<QString, EnginePtr>& analysisEngineByTab() const { return m_analysisEngines; }
  const QHash<QString, EnginePtr>& aiEngineByTab() const { return m_aiEngines; }
  const QSet<QString>& compactingFiles() const { return m_compacting; }
  // True while an open of the tab's results engine runs.
  bool isOpening(const QString& tabID) const { return m_opening.contains(tabID); }

  // Limits every engine opens with; `applyLimits` pushes them into the open ones. 0 or less:
  // DuckDB's default (no limit).
  std::int64_t engineMemoryLimitBytes() const { return m_memoryLimit; }
  std::int64_t engineTempLimitBytes() const { return m_tempLimit; }
  void setEngineMemoryLimitBytes(std::int64_t bytes) { m_memoryLimit = bytes; }
  void setEngineTempLimitBytes(std::int64_t bytes) { m_tempLimit = bytes; }

  // The folder of the results files; none keeps every results engine in memory.
  const std::optional<QString>& resultsDiskRoot() const { return m_root; }
  void setResultsDiskRoot(std::optional<QString> root) { m_root = std::move(root); }
  // "<root>/<tab id>.duckdb"; none without a root or for a tab id of another form.
  std::optional<QString> resultsFilePath(const QString& tabID) const;
  static bool isValidTabID(const QString& tabID);

  // ---- Getters (each stamps the tab's last use) ----
  // The tab's results engine, opened (and its file created) when needed; joins an open in
  // flight. None while the tab's file is compacting or when the open failed even after setting
  // an unopenable file aside.
  WendriftKit::Task<EnginePtr> engineForTab(QString tabID);
  // The same, but opens only a results file that exists: none when there is no file.
  WendriftKit::Task<EnginePtr> persistedEngine(QString tabID);
  // The tab's assistant engine (in memory, external access locked); none when it fails to open.
  WendriftKit::Task<EnginePtr> aiEngineForTab(QString tabID);
  // The assistant's engines hold results a model or an outside agent asked for, of any size:
  // they keep at most this much in memory and spill the rest to their temporary folder (within
  // its limit), whatever larger limit the engines of the user's own results have.
  static constexpr std::int64_t kAIEngineMemoryBytes = std::int64_t(128) << 20;
  static std::int64_t aiEngineMemoryLimit(std::int64_t engineLimit);

  // ---- Closing ----
  // Closes the results engine and deletes the tab's results file and its log. An open in flight
  // is waited for and its engine released unstored.
  WendriftKit::Task<void> clearResults(QString tabID);
  // Closes both engines; the results file stays. An open in flight stores nothing.
  WendriftKit::Task<void> closeEngines(QString tabID);
  // Drops the tab's engines unclosed; an open in flight stores nothing.
  void forgetTab(const QString& tabID);
  // Deletes "<tab id>.duckdb" and its ".wal", once no released engine holds the file; failures
  // are ignored.
  WendriftKit::Task<void> removeResultsFile(QString tabID);

  // ---- Limits and figures ----
  WendriftKit::Task<void> applyLimits();
  WendriftKit::Task<QHash<QString, std::int64_t>> memoryBytesByTab();
  WendriftKit::Task<QHash<QString, std::int64_t>> tempFileBytesByTab();
  // Whether `a` was last used before `b`; a tab never used counts as the distant past.
  bool lastUsedEarlier(const QString& a, const QString& b) const;

  // Which results files `compactResultsFile` rewrites. `ifWorthIt`: one of at least the floor
  // whose free blocks reach the share. `ifWasteful`: the same share at any size, and any file
  // holding blocks its database no longer counts (what an ingest cut short by a kill or a full
  // disk leaves), through memory when the disk has no room for a copy. `always`: whatever it
  // holds, as after a failed ingest. A file of the older storage format is rewritten in every case.
  enum class Compaction { ifWorthIt, ifWasteful, always };
  // Rewrites the tab's results file into a fresh one as `when` says. Runs only for a tab with no
  // results engine stored, none opening and no compaction running; never fails towards the caller.
  WendriftKit::Task<void> compactResultsFile(QString tabID, Compaction when = Compaction::ifWorthIt);

 private:
  // Rewrites the released file at `path` through an in-memory database: what it holds is copied to
  // memory, the file removed and written anew. The failure's words, empty on success.
  WendriftKit::Task<QString> rewriteThroughMemory(QString path);
  // Copies what `engine` (open on `path`) holds into a fresh file, closes it and puts the copy in
  // the file's place: whether the disk had no room for the copy, and the failure's words, empty on
  // success.
  WendriftKit::Task<std::pair<bool, QString>> copyAndSwap(EnginePtr engine, QString path);
  WendriftKit::Task<EnginePtr> openResults(QString tabID, bool onlyExisting);
  // Before the tab's engine opens the file at `path`: drops a log that names no database and
  // rewrites a file of the older storage format in the current one (left as it is when that fails).
  WendriftKit::Task<void> prepareFile(QString tabID, QString path);
  WendriftKit::Task<EnginePtr> joinOpen(QString tabID);
  WendriftKit::Task<EnginePtr> resultsEngine(QString tabID, bool onlyExisting);
  void touch(const QString& tabID);
  // Makes the tab's current open, if any, store nothing when it ends.
  void detachOpen(const QString& tabID);

  WendriftKit::Clock& m_clock;
  QHash<QString, EnginePtr> m_analysisEngines;
  QHash<QString, EnginePtr> m_aiEngines;
  QHash<QString, WendriftKit::Clock::Duration> m_lastUsed;
  std::int64_t m_memoryLimit = 0;
  std::int64_t m_tempLimit = 0;
  std::optional<QString> m_root;
  QHash<QString, WendriftKit::Task<EnginePtr>> m_opening;
  QHash<QString, WendriftKit::Task<EnginePtr>> m_aiOpening;
  // Raised by every close, clear and forget: an open that finds it changed stores nothing.
  QHash<QString, std::uint64_t> m_epochs;
  QSet<QString> m_compacting;
};

}  // namespace Wendrift
