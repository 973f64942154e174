#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class Store;

// Saving: the debounced saves of tabs, notebook cells and notebook setups, the per-tab save state
// the badge shows, the save-failure flow (the failure, the retry, the retry of writes another
// program's lock held up, the relaunch after the store could be read again) and the shutdown
// flush.
//
// Threads: main thread only; the store's write completions and failure callbacks reach it there.
//
// Built over the store (none in a session that writes nothing), the clock its debounces and
// retries wait on, and the hooks through which the flush reads what it writes from the tabs' and
// documents' owners.
class PersistenceService final : public QObject {
 public:
  // A failure to read or write the local store, as the save-failure dialog shows it. While
  // `saveError` holds one, editing is locked.
  struct SaveFailure {
    enum class Kind { saveFailed, appTooOld };
    QString domain;   // fully qualified type name of the error that occurred
    int code = 0;     // the error's numeric code
    QString message;  // the sentence shown to the user
    Kind kind = Kind::saveFailed;
    bool operator==(const SaveFailure&) const = default;
    // The fully qualified type name of `error` as a reader writes it ("Wendrift::StoreError"),
    // not the compiler's encoded form.
    static QString domainOf(const std::exception& error);
    // The number shown beside the domain: a store error's case, a database error's extended
    // result code, 0 for anything else. One rule, so that a failure reads the same whichever
    // path raised it.
    static int codeOf(const std::exception& error);
  };
  // `failed`: one of the tab's handed-over writes was parked or set aside and no later one has
  // committed yet.
  enum class SaveState { saving, saved, failed };
  struct NotebookCellRef {
    QString tabID;
    QString cellID;
    bool operator==(const NotebookCellRef&) const = default;
    friend size_t qHash(const NotebookCellRef& ref, size_t seed = 0) {
      return ::qHash(ref.cellID, ::qHash(ref.tabID, seed));
    }
  };

  // What the flush writes comes from the owners of the tabs and documents. A hook left empty
  // does nothing (and finds nothing).
  struct Hooks {
    // Writes the tab's row at its place in its profile's list (sync: before returning).
    std::function<void(const QString& tabID, bool sync)> writeTab;
    // True, with the tab's whole document written later, while its content is still being read.
    std::function<bool(const QString& tabID)> deferWhilePending;
    // The cell's source as its document holds it now; none when the document or cell is gone.
    std::function<std::optional<QString>(const NotebookCellRef& ref)> cellSource;
    // The notebook's setup SQL as its document holds it now.
    std::function<QString(const QString& tabID)> notebookSetupSQL;
    // Forgets the tab's document write that waits for its content.
    std::function<void(const QString& tabID)> discardDeferredWrite;
    // Before the shutdown flush: ends the runs and discards the results files that must go.
    std::function<WendriftKit::Task<void>()> endWorkForShutdown;
  };

  PersistenceService(Store* store, WendriftKit::Clock& clock, Hooks hooks);
  ~PersistenceService() override;

  PersistenceService(const PersistenceService&) = delete;
  PersistenceService& operator=(const PersistenceService&) = delete;

  WendriftKit::Observable<std::optional<SaveFailure>> saveError;
  WendriftKit::Observable<QHash<QString, SaveState>> saveStateByTab;
  // The failure's sentence of each tab whose state is `failed`.
  WendriftKit::Observable<QHash<QString, QString>> saveFailureByTab;
  // The completion of a write of the tab's document: "saved" once the tab's last handed-over
  // write has committed, `failed` while one of them is parked or set aside.
  std::function<void(const std::optional<QString>&)> documentWriteCompletion(const QString& tabID);
  WendriftKit::Observable<bool> isRetryingSave{false};
  // The last write the store set aside because it could never succeed; editing stays open.
  WendriftKit::Observable<std::optional<QString>> rejectedWriteNotice;
  // Saved rows a read had to leave out (they stay in the file); editing stays open.
  WendriftKit::Observable<std::optional<QString>> skippedRowsNotice;
  QSet<QString> pendingTabSaves;
  QSet<NotebookCellRef> pendingNotebookCellSaves;
  QSet<QString> pendingNotebookSetupSaves;
  // Opens the default store and runs a full load, throwing when it cannot be read.
  std::function<void()> storeReloadProbe;

  void scheduleNotebookCellSave(const QString& cellID, const QString& tabID);
  void scheduleNotebookSetupSave(const QString& tabID);
  void restartTabSaveTask();
  // Writes pending tab, cell and notebook-setup saves (sync: before returning).
  void flushPendingSaves(bool sync);
  // Shows "saved" for a second; only when a store is open.
  void flashSaveBadge(const QString& tabID);
  void discardPendingNotebookSaves(const QString& tabID);
  void retrySave();
  WendriftKit::Task<void> retryLoadingStore();
  WendriftKit::Task<void> awaitRetryOutcome();
  // Retries failed writes, writes everything pending and waits for the queue.
  WendriftKit::Task<void> shutdownForTermination();
  // Turns a failed store write into `saveError`; no badge says "saved" while writes are parked.
  // A write that found the file locked by another program is retried by itself later.
  void reportWriteFailure(const std::exception& error);
  void reportRejectedWrite(const std::exception& error);
  // Replaceable; by default relaunches this executable once this process has exited.
  std::function<void()>& relaunchForRestore();

 private:
  // While writes are parked, tabs whose badge would say "saved" stay "saving"; they are flashed
  // once a retry has written everything.
  void holdBackSaveBadges();
  void releaseHeldBackSaveBadges();
  void retryBusyWritesLater();
  void documentWriteEnded(const QString& tabID, std::uint64_t number, const std::optional<QString>& failure);

  Store* m_store = nullptr;
  WendriftKit::Clock* m_clock = nullptr;
  Hooks m_hooks;
  std::optional<WendriftKit::Task<void>> m_tabSaveTask;
  QHash<QString, int> m_saveBadgeToken;
  // Per tab: the number of the last document write handed over, and of the last one that failed.
  QHash<QString, std::uint64_t> m_lastDocumentWrite;
  QHash<QString, std::uint64_t> m_failedDocumentWrite;
  std::uint64_t m_documentWriteCounter = 0;
  QSet<QString> m_saveBadgesHeldBack;
  WendriftKit::ScopedTask m_busyRetryTask;
  std::chrono::milliseconds m_busyRetryDelay{1000};
  std::function<void()> m_relaunchForRestore;
};

}  // namespace Wendrift
