#pragma once

#include <QSet>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "sync/folder/SyncContainer.h"

namespace Wendrift {

class SyncFolderError final : public std::runtime_error {
 public:
  explicit SyncFolderError(const QString& sentence) : std::runtime_error(sentence.toStdString()), m_sentence(sentence) {}
  const QString& sentence() const { return m_sentence; }

 private:
  QString m_sentence;
};

// The container in a folder the user chose (a folder another program syncs, for instance):
// "<folder>/<device id>/<name>.json". The folder must belong to the user and be writable by no one
// else: another account that could write it could hand this device rows. Anything in the folder
// may be a link another program put there, so nothing is reached through one: the device folder
// is opened without following links (a link or a non-folder there is refused with its sentence),
// a file is written whole to a fresh temporary file beside it and renamed over its name (which
// replaces a link or a hard link itself, never what it points to), and the temporary files a
// killed run left in this device's folder are removed by the first write. Files over the size
// limit, links and other non-regular files are not read.
class FolderSyncContainer final : public SyncContainer {
 public:
  // The largest record file read.
  static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
  // Throws SyncFolderError when the folder is missing, not a folder, not the user's, or writable
  // by the group or others.
  explicit FolderSyncContainer(QString folder);
  const QString& folder() const { return m_folder; }
  // The refusal's sentence for `folder`, none when it may be used.
  static std::optional<QString> refusal(const QString& folder);

  void write(const QString& device, const QString& name, const QByteArray& bytes) override;
  QList<File> readAll(const QString& except) override;
  QList<File> readOwn(const QString& device) override;
  // The files' names alone; `readBytes` reads each.
  QList<File> listAll(const QString& except) override;
  bool readBytes(File& file) const override;
  // For tests: every write of a file's bytes fails with this errno (0: none), as a full disk would.
  void failWritesWith(int error) { m_writeFailure = error; }

 private:
  // Every device's files when `only` is empty, else that device's; `except` left out. Their bytes
  // are read unless `listOnly`.
  QList<File> readDevices(const QString& except, const QString& only, bool listOnly = false) const;
  void sweepOwnLeftovers(int folder, const QString& device);
  QString m_folder;
  std::atomic<int> m_writeFailure = 0;
  std::mutex m_sweptLock;
  QSet<QString> m_swept;
};

}  // namespace Wendrift
