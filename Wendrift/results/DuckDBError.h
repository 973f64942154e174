#pragma once

#include <QString>

#include <WendriftKit/UserFacingError.h>

namespace Wendrift {

// A failure DuckDB reported (a statement, an open, an appender), or a results file the engine
// could not prepare; the sentence is DuckDB's own message.
class DuckDBError : public WendriftKit::UserFacingError {
 public:
  explicit DuckDBError(const QString& message, bool outOfMemory = false)
      : UserFacingError(message), m_message(message), m_outOfMemory(outOfMemory) {}
  const QString& message() const { return m_message; }
  // DuckDB ran out of the memory its limit allows, also where a commit reports it as its own
  // failure (a transaction error whose text is the memory error's).
  bool outOfMemory() const { return m_outOfMemory; }

 private:
  QString m_message;
  bool m_outOfMemory = false;
};

// Every reader operation fails with this once its engine was closed.
class ResultReaderClosed : public WendriftKit::UserFacingError {
 public:
  ResultReaderClosed() : UserFacingError(QStringLiteral("The results of this tab were closed.")) {}
};

// A table does not fit one Excel sheet; the sentence is the whole message for the user.
class ExcelExportError : public WendriftKit::UserFacingError {
 public:
  explicit ExcelExportError(const QString& message) : UserFacingError(message) {}
};

}  // namespace Wendrift
