#include "sync/folder/FolderSyncContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/WholeWrite.h"

namespace Wendrift {
namespace {

bool syncFolderNameIsPlain(const QString& name) {
  if (name.isEmpty() || name.size() > 128 || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  }
  return true;
}


// Marks the temporary file of a write in progress: "<name>.json.partial-<random>" (a reader takes
// only "*.json").
constexpr char kSyncTemporaryMark[] = ".partial-";

// A descriptor closed when it goes.
struct SyncDescriptor {
  explicit SyncDescriptor(int opened) : fd(opened) {}
  SyncDescriptor(const SyncDescriptor&) = delete;
  SyncDescriptor& operator=(const SyncDescriptor&) = delete;
  ~SyncDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
  int fd;
};

// A device's folder under the sync folder's descriptor; closed (fd < 0) when it is a link or
// anything but a folder.
SyncDescriptor openSyncDeviceFolder(int root, const QString& device) {
  return SyncDescriptor(::openat(root, QFile::encodeName(device).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

QString syncNotAFolderSentence(const QString& folder, const QString& device) {
  return QStringLiteral("\u201C%1\u201D in the sync folder \u201C%2\u201D is a link or not a folder of yours, so this "
                        "computer's changes weren't written there. Nothing was lost: they stay on this computer. Move "
                        "it away for sync to go on.")
      .arg(device, folder);
}

QString syncUnwritableSentence(const QString& folder, int error) {
  if (error == ENOSPC || error == EDQUOT) {
    return QStringLiteral("The sync folder \u201C%1\u201D is full, so this computer's changes couldn't be written to it. "
                          "Nothing was lost: they stay on this computer and are sent once there is room.")
        .arg(folder);
  }
  return QStringLiteral("The sync folder \u201C%1\u201D couldn't be written (%2). Nothing was lost: this computer's "
                        "changes stay here and are sent by a later pass.")
      .arg(folder, qt_error_string(error));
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
  // Every step goes through descriptors opened without following links: anything in the folder
  // may have been put there by another program, and a link must never carry a write elsewhere.
  // The folder itself may have been replaced since it was chosen (by a link, say).
  if (auto why = refusal(m_folder)) throw SyncFolderError(*why);
  const SyncDescriptor root(::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) throw SyncFolderError(syncUnwritableSentence(m_folder, errno));
  const QByteArray deviceName = QFile::encodeName(device);
  if (::mkdirat(root.fd, deviceName.constData(), 0700) != 0 && errno != EEXIST) {
    throw SyncFolderError(syncUnwritableSentence(m_folder, errno));
  }
  const SyncDescriptor folder = openSyncDeviceFolder(root.fd, device);
  struct stat info {};
  if (!folder || ::fstat(folder.fd, &info) != 0 || info.st_uid != ::geteuid()) {
    throw SyncFolderError(syncNotAFolderSentence(m_folder, device));
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.fd, 0700) != 0) {
    throw SyncFolderError(syncUnwritableSentence(m_folder, errno));
  }
  sweepOwnLeftovers(folder.fd, device);
  const QByteArray finalName = QFile::encodeName(name + QStringLiteral(".json"));
  // A link in the file's place is replaced by the rename (the link itself, never its target), and
  // so is a file with other hard links (they keep the old bytes); anything else is refused.
  struct stat present {};
  if (::fstatat(folder.fd, finalName.constData(), &present, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(present.st_mode) &&
      !S_ISLNK(present.st_mode)) {
    throw SyncFolderError(QStringLiteral("Something that is not a file stands at \u201C%1\u201D in the sync folder, so "
                                         "this change wasn't written. Nothing was lost: it stays on this computer. "
                                         "Move it away for sync to go on.")
                              .arg(device + QLatin1Char('/') + name + QStringLiteral(".json")));
  }
  QByteArray temporary;
  int file = -1;
  for (int attempt = 0; attempt < 8 && file < 0; ++attempt) {
    temporary = finalName + kSyncTemporaryMark + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    file = ::openat(folder.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) throw SyncFolderError(syncUnwritableSentence(m_folder, errno));
  int failure = writeWholeAndSync(file, bytes, m_writeFailure);
  if (::close(file) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::renameat(folder.fd, temporary.constData(), folder.fd, finalName.constData()) != 0) failure = errno;
  if (failure != 0) {
    ::unlinkat(folder.fd, temporary.constData(), 0);
    throw SyncFolderError(syncUnwritableSentence(m_folder, failure));
  }
}

void FolderSyncContainer::sweepOwnLeftovers(int folder, const QString& device) {
  {
    std::lock_guard guard(m_sweptLock);
    if (m_swept.contains(device)) return;
    m_swept.insert(device);
  }
  // The temporary files of writes a killed run never renamed; they are this device's own.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  QList<QByteArray> leftovers;
  while (const dirent* entry = ::readdir(entries)) {
    const QByteArray entryName(entry->d_name);
    if (entryName.contains(kSyncTemporaryMark)) leftovers.append(entryName);
  }
  ::closedir(entries);
  for (const QByteArray& leftover : leftovers) {
    struct stat info {};
    if (::fstatat(folder, leftover.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(folder, leftover.constData(), 0);
    }
  }
}

QList<SyncContainer::File> FolderSyncContainer::readAll(const QString& except) { return readDevices(except, QString()); }

QList<SyncContainer::File> FolderSyncContainer::readOwn(const QString& device) { return readDevices(QString(), device); }

QList<SyncContainer::File> FolderSyncContainer::listAll(const QString& except) { return readDevices(except, QString(), true); }

bool FolderSyncContainer::readBytes(File& file) const {
  if (!syncFolderNameIsPlain(file.device) || !syncFolderNameIsPlain(file.name + QStringLiteral(".json"))) return false;
  // The listing's checks again, on what is opened: another program may have put a link or
  // something larger in the file's (or its device folder's) place since.
  const SyncDescriptor root(::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return false;
  const SyncDescriptor folder = openSyncDeviceFolder(root.fd, file.device);
  if (!folder) return false;
  const int descriptor = ::openat(folder.fd, QFile::encodeName(file.name + QStringLiteral(".json")).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
