#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "records/QueryResult.h"

namespace Wendrift {

// The result of one statement of a cell run.
struct StatementResult {
  // 1-based, unique within a cell's statements.
  std::int64_t index = 0;
  std::optional<QueryResult> result;
  std::optional<QString> message;
  std::optional<double> duration;  // seconds
  bool isError = false;
  // The saved result table; none until the table is saved.
  std::optional<QString> tableName;
  // The statement keyword ("SELECT", "SQL" …).
  QString kind;

  bool operator==(const StatementResult&) const = default;
};

// The latest output of one cell. An empty output has every optional absent, both flags false and
// no statements.
struct CellOutput {
  std::optional<std::int64_t> executionCount;
  std::optional<QueryResult> result;
  std::optional<QString> message;
  std::optional<double> duration;  // seconds
  std::optional<QString> tableName;
  bool isError = false;
  bool running = false;
  QList<StatementResult> statements;
  // The source the producing run executed; none for restored outputs.
  std::optional<QString> ranSource;

  bool operator==(const CellOutput&) const = default;
};

// The message of a cell whose run the user stopped before it ended.
inline QString runCancelledMessage() { return QStringLiteral("Run cancelled by the user."); }

// One line of a notebook's messages console.
struct ConsoleEntry {
  QString id;
  std::int64_t cellIndex = 0;       // 1-based; 0 for a separator
  std::int64_t statementIndex = 0;  // 1-based; 0 for a separator
  std::optional<std::int64_t> executionCount;
  QString kind;
  // The line's text; for a separator the time it was added.
  QString summary;
  std::optional<double> duration;
  bool isError = false;
  bool isSeparator = false;

  bool operator==(const ConsoleEntry&) const = default;
};

// One run of SQL in a document.
struct RunSession {
  enum class Status { running, stopping };

  QString id;
  QString tabID;
  // The cells the run visits, in run order.
  QStringList cellIDs;
  bool isAll = false;
  QDateTime startedAt;
  Status status = Status::running;
  // 1-based; the query tab's running statement.
  std::optional<std::int64_t> statementIndex;
  std::optional<QString> lastResultCellID;
  std::optional<QString> lastResultTable;
  // The first cell of the run that failed without saving a table.
  std::optional<QString> firstFailedCellID;

  bool operator==(const RunSession&) const = default;
};

}  // namespace Wendrift
