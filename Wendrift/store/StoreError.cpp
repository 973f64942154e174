#include "store/StoreError.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Wendrift {

StoreError StoreError::databaseNewerThanApp(const QStringList& identifiers) {
  return StoreError(Kind::databaseNewerThanApp, identifiers,
                    QStringLiteral("Your data was saved by a newer version of Wendrift (") +
                        identifiers.join(QStringLiteral(", ")) +
                        QStringLiteral("). Update the app to open it — nothing has been changed."));
}

StoreError StoreError::simulatedFailure() {
  return StoreError(Kind::simulatedFailure, {}, QStringLiteral("the operation couldn’t be completed."));
}

bool StoreDatabaseError::isPermanent() const {
  switch (m_code & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

bool isPermanentWriteError(const std::exception& error) {
  if (const auto* db = dynamic_cast<const StoreDatabaseError*>(&error)) return db->isPermanent();
  return dynamic_cast<const StoreValueError*>(&error) != nullptr;
}

bool isBusyWriteError(const std::exception& error) {
  const auto* db = dynamic_cast<const StoreDatabaseError*>(&error);
  return db && (db->code() == SQLITE_BUSY || db->code() == SQLITE_LOCKED);
}

namespace {

// As the effective user, which is who opens the files.
bool writable(const QString& path, int mode) {
  return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

bool diskFull(const QString& folder) {
  struct statvfs info {};
  return ::statvfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_bavail == 0;
}

bool fileSizeLimited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

QString storeFailureCause(const QString& path, int extendedCode, int systemError) {
  const QString folder = QFileInfo(path).absolutePath();
  const QString folderText = QStringLiteral("the folder “%1” can’t be written").arg(folder);
  const QString fileText = QStringLiteral("the file “%1” can’t be written").arg(path);
  const QString sizeText = QStringLiteral("the file “%1” has reached the largest size the system allows").arg(path);
  const auto unwritable = [&]() -> QString {
    if (!writable(folder, W_OK | X_OK)) return folderText;
    if (QFileInfo::exists(path) && !writable(path, W_OK)) return fileText;
    return {};
  };
  switch (systemError) {
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("the disk is full");
    case EFBIG:
      return sizeText;
    case EROFS:
      return folderText;
    case EACCES:
    case EPERM:
      return unwritable();
    default:
      break;
  }
  // SQLite does not always keep the errno of a failed write: look at what could have caused it.
  switch (extendedCode & 0xff) {
    case SQLITE_FULL:
      return !diskFull(folder) && fileSizeLimited() ? sizeText : QStringLiteral("the disk is full");
    case SQLITE_READONLY:
      return unwritable();
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      if (auto cause = unwritable(); !cause.isEmpty()) return cause;
      if (diskFull(folder)) return QStringLiteral("the disk is full");
      if (fileSizeLimited()) return sizeText;
      return {};
    default:
      return {};
  }
}

}  // namespace Wendrift
