#include "platform/FolderSyncContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wendrift {
namespace {

bool syncFolderNameIsPlain(const QString& name) {
  if (name.isEmpty() || name.size() > 128 || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<QString> FolderSyncContainer::refusal(const QString& folder) {
  struct stat info {};
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return QStringLiteral("The sync folder \u201C%1\u201D doesn't exist or isn't a folder.").arg(folder);
  }
  if (info.st_uid != ::geteuid()) {
    return QStringLiteral("The sync folder \u201C%1\u201D belongs to another user.").arg(folder);
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) {
    return QStringLiteral("The sync folder \u201C%1\u201D can be written by other users.").arg(folder);
  }
  return std::nullopt;
}

FolderSyncContainer::FolderSyncContainer(QString folder) : m_folder(std::move(folder)) {
  if (auto why = refusal(m_folder)) throw SyncFolderError(*why);
}

void FolderSyncContainer::write(const QString& device, const QString& name, const QByteArray& bytes) {
  if (!syncFolderNameIsPlain(device) || !syncFolderNameIsPlain(name)) {
    throw SyncFolderError(QStringLiteral("A sync file name is not plain."));
  }
  QDir root(m_folder);
  if (!root.exists(device) && !root.mkdir(device)) {
    throw SyncFolderError(QStringLiteral("The sync folder can't be written."));
  }
  QFile::setPermissions(root.filePath(device), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QSaveFile file(root.filePath(device + QLatin1Char('/') + name + QStringLiteral(".json")));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw SyncFolderError(QStringLiteral("A sync file couldn't be written: %1").arg(file.errorString()));
  }
}

QList<SyncContainer::File> FolderSyncContainer::readAll(const QString& except) { return readDevices(except, QString()); }

QList<SyncContainer::File> FolderSyncContainer::readOwn(const QString& device) { return readDevices(QString(), device); }

QList<SyncContainer::File> FolderSyncContainer::listAll(const QString& except) { return readDevices(except, QString(), true); }

bool FolderSyncContainer::readBytes(File& file) const {
  if (!syncFolderNameIsPlain(file.device) || !syncFolderNameIsPlain(file.name + QStringLiteral(".json"))) return false;
  const QByteArray path = QFile::encodeName(QDir(m_folder).filePath(file.device + QLatin1Char('/') + file.name + QStringLiteral(".json")));
  // The listing's checks again, on what is opened: another program may have put a link or
  // something larger in the file's place since.
  const int descriptor = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat info {};
  bool read = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileBytes;
  if (read) {
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(descriptor, bytes.data() + filled, std::size_t(bytes.size() - filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += got;
    }
    // A file growing while it is read is left out this time, as one that cannot be read.
    read = filled <= info.st_size;
    bytes.truncate(filled);
    file.bytes = std::move(bytes);
  }
  ::close(descriptor);
  return read;
}

QList<SyncContainer::File> FolderSyncContainer::readDevices(const QString& except, const QString& only, bool listOnly) const {
  QList<File> files;
  const QDir root(m_folder);
  for (const QString& device : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    if (device == except || (!only.isEmpty() && device != only) || !syncFolderNameIsPlain(device)) continue;
    const QDir folder(root.filePath(device));
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks)) {
      if (!info.isFile() || info.isSymLink() || info.size() > kMaxFileBytes) continue;
      File file{device, info.completeBaseName(), {}};
      if (!listOnly && !readBytes(file)) continue;
      files.append(std::move(file));
    }
  }
  return files;
}

}  // namespace Wendrift
