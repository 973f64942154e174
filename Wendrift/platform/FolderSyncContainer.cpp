#include "platform/FolderSyncContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

QList<SyncContainer::File> FolderSyncContainer::readDevices(const QString& except, const QString& only) const {
  QList<File> files;
  const QDir root(m_folder);
  for (const QString& device : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    if (device == except || (!only.isEmpty() && device != only) || !syncFolderNameIsPlain(device)) continue;
    const QDir folder(root.filePath(device));
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks)) {
      if (!info.isFile() || info.isSymLink() || info.size() > kMaxFileBytes) continue;
      QFile file(info.filePath());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = file.read(kMaxFileBytes + 1);
      if (bytes.size() > kMaxFileBytes) continue;
      files.append(File{device, info.completeBaseName(), bytes});
    }
  }
  return files;
}

}  // namespace Wendrift
