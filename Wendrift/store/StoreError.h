#pragma once
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

#include <WendriftKit/UserFacingError.h>

namespace Wendrift {

// The store's own failures. what() is the user-facing sentence.
class StoreError : public WendriftKit::UserFacingError {
 public:
  enum class Kind { databaseNewerThanApp, simulatedFailure };

  // The store records migrations of a newer build; names them in ascending order.
  static StoreError databaseNewerThanApp(const QStringList& identifiers);
  // A write failed because failures were being simulated. Starts with a lower-case letter: the
  // model appends it to its own sentence.
  static StoreError simulatedFailure();

  Kind kind() const { return m_kind; }
  const QStringList& identifiers() const { return m_identifiers; }

 private:
  StoreError(Kind kind, QStringList identifiers, const QString& message)
      : WendriftKit::UserFacingError(message), m_kind(kind), m_identifiers(std::move(identifiers)) {}

  Kind m_kind;
  QStringList m_identifiers;
};

// A failed SQLite call, with its result codes. what() is the user-facing sentence (SQLite's own
// message). `isPermanent()` is true for failures that repeat every time the same write runs (a
// broken constraint, a value too large for a column); busy, locked, I/O, full-disk and other
// failures are transient and worth retrying.
class StoreDatabaseError : public WendriftKit::UserFacingError {
 public:
  StoreDatabaseError(const QString& message, int code, int extendedCode)
      : WendriftKit::UserFacingError(message), m_code(code), m_extendedCode(extendedCode) {}

  int code() const { return m_code; }
  int extendedCode() const { return m_extendedCode; }
  bool isPermanent() const;

 private:
  int m_code;
  int m_extendedCode;
};

// A value that a write refused before touching the database because it cannot fit its column
// (for example a document structure over its length limit). Permanent.
class StoreValueError : public WendriftKit::UserFacingError {
 public:
  explicit StoreValueError(const QString& message) : WendriftKit::UserFacingError(message) {}
};

// True when `error` is a failure that a retry of the same write would repeat.
bool isPermanentWriteError(const std::exception& error);

// True for a failure because another connection holds the file's lock (busy or locked).
bool isBusyWriteError(const std::exception& error);

// The cause of a failed SQLite call on the store file at `path` in words a user can act on ("the
// disk is full", "the folder “…” can’t be written", "the file “…” can’t be written", "the file
// “…” has reached the largest size the system allows"), from the failing system call's errno
// (`systemError`, 0 when unknown) and SQLite's extended result code; where those leave it open,
// from the folder's and the file's permissions, the free space and the process's file-size limit.
// Empty when nothing tells a cause. Touches the file system: call where the store's files are
// touched (the store executor).
QString storeFailureCause(const QString& path, int extendedCode, int systemError);

}  // namespace Wendrift
