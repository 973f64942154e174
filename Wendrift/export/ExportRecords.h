#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Wendrift {

enum class ExportFormat { csv, xlsx };
// "csv" or "xlsx": the raw value and the file extension.
inline QString rawValue(ExportFormat format) {
  return format == ExportFormat::csv ? QStringLiteral("csv") : QStringLiteral("xlsx");
}

// For xlsx: every chosen result a sheet of one workbook, or one workbook each. A CSV export
// writes one file per result whatever the layout says.
enum class ExcelLayout { oneWorkbook, separateFiles };

// One result table of a tab that can be exported.
struct ExportableResult {
  QString table;        // its table in the tab's results engine
  QString label;        // "Query 2", "Cell 3 · Query 2"
  QString defaultName;  // proposed file or sheet name, already safe for file names
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  bool operator==(const ExportableResult&) const = default;
};

// A chosen result with the name exactly as typed (not trimmed).
struct ExportChoice {
  ExportableResult result;
  QString name;
  bool operator==(const ExportChoice&) const = default;
};

// A chosen result that does not fit on an Excel sheet: its label and "1,048,576 rows".
struct ExportLimitItem {
  QString label;
  QString detail;
  bool operator==(const ExportLimitItem&) const = default;
};

// The share of the current file written, as the results engine last reported it.
//
// Threads: shared by the engine's executor (which writes it) and the main thread (which reads it).
class ExportProgressRelay {
 public:
  double fraction() const {
    const std::lock_guard lock(m_mutex);
    return m_fraction;
  }
  void setFraction(double fraction) {
    const std::lock_guard lock(m_mutex);
    m_fraction = fraction;
  }

 private:
  mutable std::mutex m_mutex;
  double m_fraction = 0;
};

// The user's cancel of one job, and the statement of the job that runs on its engine right now.
// A cancel interrupts that statement and nothing else: while the job still waits behind the tab's
// earlier runs, their statements run on the same connection and must not fail.
//
// Threads: the main thread cancels; the engine's executor reads the flag and marks its statements.
// The mark and the interrupt happen under one lock, so an interrupt never lands after the job's
// statement has ended.
class ExportCancelFlag {
 public:
  bool isCancelled() const {
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
  }
  // Engine executor, right before the job's statement: false (and nothing marked) when the job
  // was cancelled already, so the statement does not start.
  bool enterStatement(std::function<void()> interrupt) {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled) return false;
    m_interrupt = std::move(interrupt);
    return true;
  }
  // Engine executor, right after it.
  void leaveStatement() {
    const std::lock_guard lock(m_mutex);
    m_interrupt = nullptr;
  }
  bool statementRunning() const {
    const std::lock_guard lock(m_mutex);
    return m_interrupt != nullptr;
  }
  // Main thread: sets the flag, then interrupts the job's statement when one runs.
  void cancel() {
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_interrupt) m_interrupt();
  }
  // Interrupts again a cancelled job's statement that still runs: DuckDB forgets an interrupt
  // that arrives before its query has begun.
  void repeatInterrupt() {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled && m_interrupt) m_interrupt();
  }

 private:
  mutable std::mutex m_mutex;
  bool m_cancelled = false;
  std::function<void()> m_interrupt;
};

// One export from the choice of its destination until it is finished.
struct ExportJob {
  QString id;     // upper-case UUID
  QString tabID;
  QString dir;    // the folder that receives the files
  QString scopedURL;  // what the user picked: the folder, or the workbook file
  // No access grants to keep on this platform: always false, so nothing is released at the end.
  bool scoped = false;
  std::int64_t total = 0;  // chosen results
  QStringList files;       // files completely written and in place, in writing order
  bool cancelRequested = false;
  std::shared_ptr<ExportCancelFlag> cancelFlag = std::make_shared<ExportCancelFlag>();
  // One workbook: the finished temporary file, which the finishing step moves over `scopedURL`.
  std::optional<QString> pendingWorkbook;
};

// A display record of an export's result.
struct ExportActivity {
  struct File {
    QString id;    // the path
    QString name;  // its last component
    bool operator==(const File&) const = default;
  };
  QList<File> files;
  QString destination;
  QString sourceLabel;
  std::optional<QString> errorMessage;
  bool operator==(const ExportActivity&) const = default;
};

// How a job ended; `failed` carries the sentence for the user.
struct ExportOutcome {
  enum class Kind { failed, done, cancelled };
  Kind kind = Kind::cancelled;
  QString message;

  static ExportOutcome failed(QString message) { return {Kind::failed, std::move(message)}; }
  static ExportOutcome done() { return {Kind::done, {}}; }
  static ExportOutcome cancelled() { return {Kind::cancelled, {}}; }
  bool operator==(const ExportOutcome&) const = default;
};

// The history entry of a finished job.
struct ExportRecord {
  using Outcome = ExportOutcome;
  QString id;
  QString name;  // the tab's title, or the folder's name when the tab is gone
  std::optional<QString> connection;
  QString destination;
  QList<ExportActivity::File> files;
  QString sourceLabel;  // "From “name”"
  Outcome outcome;
  QDateTime at;
  bool operator==(const ExportRecord&) const = default;
};

}  // namespace Wendrift
