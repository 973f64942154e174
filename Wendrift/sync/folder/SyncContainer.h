#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <mutex>

namespace Wendrift {

// Where devices meet to sync: every device writes only its own folder "<device id>/", one file per
// row named by the hex SHA-256 of the row's record name, and reads every other device's files.
// Threads: blocking calls from any thread but the main one (the store executor, the pool); an
// implementation guards its own state.
class SyncContainer {
 public:
  struct File {
    QString device;
    QString name;
    QByteArray bytes;
  };
  virtual ~SyncContainer() = default;
  // Replaces the device's file whole (a reader never sees half of it). Throws on failure.
  virtual void write(const QString& device, const QString& name, const QByteArray& bytes) = 0;
  // Every file of every device but `except`. Unreadable files are left out.
  virtual QList<File> readAll(const QString& except) = 0;
  // The files of `device` alone, read the same way.
  virtual QList<File> readOwn(const QString& device) = 0;
  // Every file of every device but `except`, as `readAll` finds them, whose bytes `readBytes` may
  // still have to read: a reader with many files shares the reading out among threads.
  virtual QList<File> listAll(const QString& except) { return readAll(except); }
  // Reads the bytes of a file `listAll` found, from any thread; false when it can no longer be
  // read (it is then left out, as `readAll` leaves it out).
  virtual bool readBytes(File& file) const {
    (void)file;
    return true;
  }
};

// A container in memory, for tests: what one writes, the others read at once.
class MemorySyncContainer final : public SyncContainer {
 public:
  void write(const QString& device, const QString& name, const QByteArray& bytes) override {
    std::lock_guard guard(m_lock);
    m_files[{device, name}] = bytes;
  }
  QList<File> readAll(const QString& except) override {
    std::lock_guard guard(m_lock);
    QList<File> files;
    files.reserve(qsizetype(m_files.size()));
    for (const auto& [key, bytes] : m_files) {
      if (key.first != except) files.append(File{key.first, key.second, bytes});
    }
    return files;
  }
  QList<File> readOwn(const QString& device) override {
    std::lock_guard guard(m_lock);
    QList<File> files;
    for (const auto& [key, bytes] : m_files) {
      if (key.first == device) files.append(File{key.first, key.second, bytes});
    }
    return files;
  }
  // Removes a file as another program would; for tests.
  void remove(const QString& device, const QString& name) {
    std::lock_guard guard(m_lock);
    m_files.erase({device, name});
  }
  // A file put in place as another device (or an attacker) would; for tests.
  void put(const QString& device, const QString& name, const QByteArray& bytes) { write(device, name, bytes); }

 private:
  std::mutex m_lock;
  std::map<std::pair<QString, QString>, QByteArray> m_files;
};

}  // namespace Wendrift
