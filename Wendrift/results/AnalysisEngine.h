#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

#include "records/QueryResult.h"
#include "records/ColumnAggregate.h"
#include "records/DuckTypes.h"
#include "records/ResultGridTypes.h"

namespace Wendrift {

namespace Duck {
class Connection;
}  // namespace Duck

class DuckDBError;

// One tab's local DuckDB database: a results engine (on the tab's results file, or in memory)
// or an assistant engine (in memory, its external access locked to its own spill folder).
//
// Threads: the engine is an actor. Every method marked "engine executor" must run on
// `executor()` (reach it with `co_await engine->executor().run(...)`); the reader operations
// (`fetchPage`, the counts, `seriesRows`) are tasks that run their SQL on the reader's own
// executor and connection, so pages never wait behind ingest or commits. Opening blocks and
// runs on the utility pool (`openAsync`).
//
// Lifetime: shared. Closing (`close`) drops the reader's connection and the appenders; the
// database itself is released, off the calling thread, when the last reference goes. A results
// file may be opened again only after that release: `waitUntilReleased` blocks until it is done.
// Failures are DuckDBError with DuckDB's message unless a method says otherwise.
class AnalysisEngine : public std::enable_shared_from_this<AnalysisEngine> {
 public:
  // The buffer pool a results file's engine keeps while a result streams into it, whatever the
  // memory ceiling: an ingest fills the pool to its limit and needs about 30 MiB beside it (the
  // batches read ahead, the appender's rows); a 10M-row cell grew the app by 156 MiB at 128 MiB
  // a pool, 125 MiB at 96, at the same speed.
  static constexpr std::int64_t kStreamingPoolBytes = 96 * 1048576LL;

  struct Options {
    std::int64_t memoryLimitBytes = 0;  // 0 or less: DuckDB's default
    std::int64_t tempLimitBytes = 0;    // 0 or less: DuckDB's default
    std::optional<QString> filePath;    // none: in memory
    bool restrictExternalAccess = false;
    // A sorted or filtered page ending within this many rows of the order's start is read by
    // DuckDB's top-N (one scan, no kept copy); a deeper one sorts the table once and keeps the
    // order, so that every later page is a row id range.
    std::int64_t directPageRows = 10000;
  };

  // One row of the results registry "__results".
  struct ResultMeta {
    QString tableName;
    QString cellID;
    std::int64_t cellIndex = 0;
    std::int64_t statementIndex = 0;
    QString sql;
    std::optional<double> durationMS;
    std::optional<std::int64_t> rowCount;
    bool operator==(const ResultMeta&) const = default;
  };

  struct SeriesRows {
    std::optional<QStringList> labels;
    std::optional<std::vector<std::optional<double>>> values;
    std::optional<QStringList> groups;
  };

  // (table name, sheet name), in workbook order.
  using SheetRequest = std::pair<QString, QString>;

  // Opens the engine; blocking, on the calling thread (never the main thread). Throws
  // DuckDBError when the file's folder, the database or a connection cannot be had, or when a
  // restricted engine cannot lock its access down; everything opened so far is released.
  static std::shared_ptr<AnalysisEngine> open(const Options& options);
  // The same on the utility pool, resuming at the caller's home.
  static WendriftKit::Task<std::shared_ptr<AnalysisEngine>> openAsync(Options options);
  // Blocks until every released engine on that file has let go of it. Any thread but the main.
  static void waitUntilReleased(const QString& filePath);
  // Blocks, at most `limit`, until no open or release is in flight on any file; the process's
  // normal end waits so too, and an end that skips it calls this first.
  static void waitForAllReleases(std::chrono::milliseconds limit);

  ~AnalysisEngine();
  AnalysisEngine(const AnalysisEngine&) = delete;
  AnalysisEngine& operator=(const AnalysisEngine&) = delete;

  // Set once at opening; any thread.
  WendriftKit::SerialExecutor& executor() const;
  const std::optional<QString>& filePath() const;
  const QString& tempDirectory() const;

  // ---- Probes (never fail) ----
  // Any thread (blocking: call them off the main thread), on a connection of their own, so a
  // poll does not wait for an ingest or a commit.
  std::int64_t memoryBytes();
  std::int64_t tempFileBytes();
  // The blocks a file-backed engine's database counts, in bytes; none in memory or when
  // unreadable.
  struct DatabaseSize {
    std::int64_t usedBytes = 0;
    std::int64_t totalBytes = 0;
    std::int64_t blockBytes = 0;
  };
  std::optional<DatabaseSize> databaseSize();

  // Closes: the reader lets go of its connection, the appenders go, an in-memory engine drops
  // its tables and a file-backed one checkpoints. Never fails. Any executor (it hops).
  WendriftKit::Task<void> close();

  // ---- Statements (engine executor) ----
  // Runs `sql` (trailing semicolons removed) as a subquery and returns every value as text;
  // with a limit, at most that many rows and `truncated` when more exist.
  QueryResult query(const QString& sql, std::optional<std::int64_t> limit = std::nullopt);
  void execute(const QString& sql);
  // The engine's own DuckDB connection, for statements with bound values and transactions.
  const Duck::Connection& connection() const;
  void dropTableIfExists(const QString& name);
  // Sets or resets both limits on the open database; failures ignored.
  void applyLimits(std::int64_t memoryLimitBytes, std::int64_t tempLimitBytes);
  // Writes a copy of every table into a new DuckDB file at `targetPath`, every column compressed
  // anew; the copy no longer carries the light-compression mark.
  void copyDatabase(const QString& targetPath);
  // A streamed ingest stored its strings lightly compressed in this file since its last copy:
  // the compaction's copy would make it smaller. False when unreadable.
  bool lightlyCompressed();
  // Copies every table of the DuckDB file at `path`, which no engine may hold, into an in-memory
  // database of this engine; `writeHeldDatabase` then writes them into a new file at `path`. For a
  // compaction that finds no room on the disk for a copy. Throws DuckDBError.
  void holdDatabase(const QString& path);
  void writeHeldDatabase(const QString& path);
  // A run of cells keeps the engine's work on one thread from its first cell to its end: its
  // statements are small, and DuckDB's workers, woken for each of them, cost the run's other
  // threads more than they give it. Counted with the streamed ingests' share; each hold is given
  // back once. Other queries on the engine meanwhile run on one thread too.
  void holdOneThreadForRun();
  void releaseOneThreadForRun();

  // ---- Ingest and registry (engine executor) ----
  // An ingest streams on a connection of its own (its first batch committed at once, the rest in
  // one transaction). `inCallersTransaction`: the rows go in on the engine's connection instead,
  // inside the transaction its caller holds there, and commit or roll back with it.
  void beginIngest(const std::vector<DuckColumn>& columns, const QString& table, bool inCallersTransaction = false);
  // Rows of a table not in ingest are dropped without error.
  void appendRows(const DuckBatch& rows, const QString& table);
  // The same for rows nothing reads again: the batch is left empty, and what it borrowed goes as
  // soon as the appender holds its own copy, before the rows go into the table.
  void appendRows(DuckBatch&& rows, const QString& table);
  // Flushes; returns the notices the ingest collected (a NaN stored as NULL, once per column).
  QStringList finishIngest(const QString& table);
  void abortIngest(const QString& table) noexcept;
  // Whether an ingest or commit failed for lack of room since the last call (which clears it).
  // Any thread. A failed ingest's blocks stay counted as used in the file until it is compacted.
  bool takeOutOfSpace();
  // Makes "__results" the expected table: created when missing, the later columns added to an
  // older one, rebuilt (keeping the rows that read) when anything else stands under the name.
  void ensureResultsRegistry();
  // At the open of a results file: the registry's shape, then its rows against the tables (rows
  // of tables that are gone go; row counts come from the tables).
  void checkResultsRegistry();
  // Renames the staged table to `finalName` with its registry row in one transaction; on a
  // failure nothing of it stays.
  void commitResults(const QString& staged, const QString& finalName, const QString& cellID, std::int64_t cellIndex,
                     std::int64_t statementIndex, const QString& sql, std::optional<double> durationSeconds,
                     std::optional<std::int64_t> rowCount);
  // A small result kept in memory instead of a staging table: its table is made and filled
  // inside the commit's own transaction, so the whole result costs the file one write.
  struct HeldRows {
    std::vector<DuckColumn> columns;
    DuckBatch rows;
  };
  // One staged table of a cell to commit, as `commitResults` takes it.
  struct ResultCommit {
    QString staged;
    QString finalName;
    std::int64_t cellIndex = 0;
    std::int64_t statementIndex = 0;
    QString sql;
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> rowCount;
    // With held rows `staged` names nothing: the final table is made from them.
    std::shared_ptr<const HeldRows> held;
  };
  // `commitResults` of one commit, which may hold its rows.
  void commitResults(const ResultCommit& commit, const QString& cellID);
  // `commitResults` of a commit whose final name is new (nothing stands under it, no registry row
  // names it), without looking for what it would replace: the fewest statements.
  void commitNewResult(const ResultCommit& commit, const QString& cellID);
  // `deleteResults(cellID)` and then `commitResults` of each staged table, in one transaction
  // (one write to disk for the whole cell); on a failure nothing of it stays.
  void replaceCellResults(const QString& cellID, const QList<ResultCommit>& commits);
  // One cell's commits, as `replaceCellResults` takes them.
  struct CellResults {
    QString cellID;
    QList<ResultCommit> commits;
  };
  // `replaceCellResults` of several cells in one transaction (one write to disk for all of them,
  // the cells sharing their registry statements); on a failure nothing of any of them stays.
  void replaceCellsResults(const QList<CellResults>& cells);
  QList<ResultMeta> resultMetas();

  // ---- Clean-up (engine executor) ----
  QStringList registeredTableNames(const std::optional<QString>& condition = std::nullopt);
  QStringList baseTableNames();
  void deleteResults(const QString& cellID);
  // (cell id, cell index) in the document's order.
  void reconcileResults(const QList<std::pair<QString, std::int64_t>>& indexByCell);
  void dropResultTable(const QString& name);
  void dropAllResults();
  // Drops the registered assistant results past the `keep` newest; staging tables (runs in
  // flight) are not touched.
  void pruneAIResults(std::int64_t keep);
  void pruneParamOptionCache(const QSet<QString>& liveKeys);

  // ---- Reads ----
  // Engine executor.
  QStringList columnNames(const QString& table);
  std::pair<std::int64_t, QList<ColumnAggregate>> columnAggregates(const QString& table);
  // Reader tasks (any executor); ResultReaderClosed after `close`. A page and a filtered count
  // cancelled while their SQL runs interrupt it and end with the cancellation.
  WendriftKit::Task<QList<QStringList>> fetchPage(QString table, std::int64_t offset, std::int64_t limit,
                                                  std::optional<ColumnSort> sort, std::optional<ColumnFilter> filter);
  WendriftKit::Task<std::int64_t> filteredRowCount(QString table, std::optional<ColumnFilter> filter);
  WendriftKit::Task<std::int64_t> rowCount(QString table);
  WendriftKit::Task<std::int64_t> distinctCount(QString table, QString column);
  WendriftKit::Task<SeriesRows> seriesRows(QString table, std::optional<QString> label, std::optional<QString> value,
                                           std::optional<QString> group, std::int64_t limit);

  // ---- Exports (engine executor) ----
  // Brackets each long statement of an export: called with true right before it (answering false
  // stops the export as cancelled before the statement starts) and with false right after it, so
  // a canceller that interrupts only between the two calls reaches the export's own statement and
  // never one that runs before or after it.
  using StatementGate = std::function<bool(bool running)>;
  // Both write exactly `path` (the caller's temporary file) and remove it on any failure; moving
  // it into place is the caller's.
  void exportCSV(const QString& table, const QString& path, const StatementGate& gate = {});
  // One sheet per request, cells typed by column; ExcelExportError before anything is touched when
  // a table does not fit or a sheet name is refused, and when a text is longer than a cell holds;
  // CancellationError when `isCancelled` answers true between chunks.
  void exportXLSX(const QList<SheetRequest>& sheets, const QString& path,
                  const std::function<void(std::int64_t written, std::int64_t total)>& progress = {},
                  const std::function<bool()>& isCancelled = {}, const StatementGate& gate = {});
  // Any thread, while the engine's executor runs a statement: DuckDB's progress of it in percent
  // (negative when there is none), and its interrupt (the statement then fails).
  double queryProgress() const;
  void interrupt() const;

  struct Impl;

 private:
  std::int64_t probeInteger(const QString& sql);
  // appendRows; `spent` (the rows themselves, or none) is cleared once the appender holds them.
  void appendRowsOf(const DuckBatch& rows, const QString& table, DuckBatch* spent);
  // Engine executor: remembers a failure for lack of room (`takeOutOfSpace`).
  void noteWriteFailure(const DuckDBError& error);
  // The cells' commits in one transaction; with `replace`, after the cells' old results are gone.
  void writeResults(const QList<CellResults>& cells, bool replace);
  // Inside the handler of a write's failure: notes lack of room, lets the held tables' appenders
  // go and rolls the transaction back.
  void abandonWrite(const QList<CellResults>& cells);
  explicit AnalysisEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Wendrift
