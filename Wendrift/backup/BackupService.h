#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "backup/BackupFile.h"
#include "records/BackupPreview.h"

namespace WendriftAI {
class ChatEngine;
}

namespace Wendrift {

class BackupServiceHost;
class ContentLoadService;
class DocumentStore;
class Store;
struct RestoredProfile;

// The backup export and restore: profiles with their document tabs, cells, setup SQL, versions,
// parameters and, when asked for, chats, to and from one backup file. It reads the library
// through its host and the document store, and adds to them only once a restore is written.
// Reached as `model.service<BackupService>()`.
//
// Threads: main thread only; file reads, writes, the decoding and the encoding run on the pool.
class BackupService {
 public:
  using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

  // `store` may be none (a library without saving); everything passed in outlives the service.
  BackupService(BackupServiceHost& host, Store* store, DocumentStore& documents, WendriftAI::ChatEngine& chats,
                ContentLoadService& contentLoad);
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;
  ~BackupService();

  // The open backup sheet's mode; none when no backup sheet shows.
  WendriftKit::Observable<std::optional<BackupSheetMode>> backupSheet;
  // The sentence of a failed import, shown under the settings page's Import row; none without one.
  WendriftKit::Observable<std::optional<QString>> backupImportError;

  // The bytes of a backup of the profiles with those ids, in library order (unknown ids are
  // ignored), reading the live model so unsaved edits are part of it. Waits first for the launch
  // load and for every document whose content is still being read, so no document is written
  // empty; a document whose content cannot be read fails the export (BackupError exportFailed,
  // naming it). Progress is (0, total), then one step per document tab. Throws CancellationError
  // at the next tab once cancelled; nothing is kept.
  WendriftKit::Task<QByteArray> exportBackup(QSet<QString> profileIDs, bool includeChats, Progress progress = {});
  // The tab's chats, most recently updated first, each with its stored messages (the in-memory
  // ones when none are stored); chats without messages are left out. Never fails.
  WendriftKit::Task<QList<BackupChat>> backupChats(QString tabID);

  // The profiles of a backup file with their counts. Throws what decodeBackupFile throws.
  BackupPreview backupPreview(const QByteArray& data) const;
  // Adds the file's profiles whose preview ids are in `profileIDs` as fresh copies. Everything is
  // mapped and checked first (restoredProfile), then written in one store transaction that is
  // awaited to its end, and only then installed in the model: a refused file, a cancellation
  // before the write, or a failed write (BackupError writeFailed, with the store's sentence)
  // changes nothing. More profiles afterwards than the host's most refuses the file.
  WendriftKit::Task<void> importBackup(QByteArray data, QSet<QString> profileIDs, bool includeChats,
                                       Progress progress = {});

  // Lets the user choose a file ("Backups (*.json)"), reads it on the pool a chunk at a time with
  // the reader's limits (a file past them is refused without being held whole) and previews it;
  // then the host opens the import sheet with the file's bytes, or shows the sentence of any
  // failure. A cancelled chooser changes nothing. The job is kept here; a new one replaces it.
  void beginBackupImport();
  WendriftKit::Task<void> runBackupImport();
  // Writes the bytes to a temporary file beside `path` and renames it over `path`: the old file
  // stays whole until the new one is complete. The temporary file is noted in `ledger` (the
  // export service's leftover ledger) while it exists, so one a killed run left is swept at the
  // next launch. Throws BackupError fileUnreadable with the system's sentence; the pool.
  static WendriftKit::Task<void> saveBackupFile(QByteArray bytes, QString path, std::optional<QString> ledger = std::nullopt);

 private:
  void installRestored(const QList<RestoredProfile>& restored);
  BackupServiceHost& m_host;
  Store* const m_store;
  DocumentStore& m_documents;
  WendriftAI::ChatEngine& m_chats;
  ContentLoadService& m_contentLoad;
  std::optional<WendriftKit::Task<void>> m_importTask;
};

}  // namespace Wendrift
