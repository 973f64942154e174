// Saving: save scheduling, the save badge, the save-failure flow, the shutdown flush and the
// relaunch.
#include "store/service/PersistenceService.h"

#include <QPointer>

#include <SQLiteCpp/Database.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/QtAwaitables.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

#include "store/LoadedState.h"
#include "store/RelaunchCommand.h"
#include "store/Store.h"
#include "store/StoreError.h"

namespace Wendrift {

using namespace std::chrono_literals;

PersistenceService::PersistenceService(Store* store, WendriftKit::Clock& clock, Hooks hooks)
    : m_store(store), m_clock(&clock), m_hooks(std::move(hooks)) {}

PersistenceService::~PersistenceService() = default;

// ---- Save scheduling ----

void PersistenceService::scheduleNotebookCellSave(const QString& cellID, const QString& tabID) {
  pendingNotebookCellSaves.insert({tabID, cellID});
  // "Not saved" stays until a write of the tab has committed.
  if (m_store && saveStateByTab->value(tabID) != SaveState::failed) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
  }
  restartTabSaveTask();
}

void PersistenceService::scheduleNotebookSetupSave(const QString& tabID) {
  pendingNotebookSetupSaves.insert(tabID);
  if (m_store && saveStateByTab->value(tabID) != SaveState::failed) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
  }
  restartTabSaveTask();
}

namespace {

WendriftKit::Task<void> debouncedFlush(QPointer<PersistenceService> service, WendriftKit::Clock* clock) {
  try {
    co_await WendriftKit::sleep(*clock, 600ms);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (service) service->flushPendingSaves(false);
}

WendriftKit::Task<void> clearBadgeLater(QPointer<PersistenceService> service, WendriftKit::Clock* clock,
                                        QString tabID, int token, const QHash<QString, int>* tokens) {
  try {
    co_await WendriftKit::sleep(*clock, 1s);
  } catch (const WendriftKit::CancellationError&) {
  }
  if (!service || tokens->value(tabID) != token) co_return;
  if (service->saveStateByTab->value(tabID) != PersistenceService::SaveState::saved) co_return;
  service->saveStateByTab.modify([&](auto& states) { states.remove(tabID); });
}

}  // namespace

void PersistenceService::restartTabSaveTask() {
  if (m_tabSaveTask) m_tabSaveTask->cancel();
  m_tabSaveTask = debouncedFlush(QPointer<PersistenceService>(this), m_clock);
}

void PersistenceService::flushPendingSaves(bool sync) {
  if (m_tabSaveTask) {
    m_tabSaveTask->cancel();
    m_tabSaveTask.reset();
  }
  QSet<QString> touched;
  const auto tabSaves = std::exchange(pendingTabSaves, {});
  const auto cellSaves = std::exchange(pendingNotebookCellSaves, {});
  const auto setupSaves = std::exchange(pendingNotebookSetupSaves, {});
  touched.unite(tabSaves).unite(setupSaves);
  for (const auto& ref : cellSaves) touched.insert(ref.tabID);

  if (m_store) {
    QSet<QString> completed;
    for (const auto& tabID : tabSaves) {
      if (m_hooks.writeTab) m_hooks.writeTab(tabID, sync);
    }
    for (const auto& ref : cellSaves) {
      if (m_hooks.deferWhilePending && m_hooks.deferWhilePending(ref.tabID)) {
        // Its source in memory may not be the stored one yet; never write that over it. The tab
        // stays "saving" until the whole document is written.
        touched.remove(ref.tabID);
        continue;
      }
      const auto source = m_hooks.cellSource ? m_hooks.cellSource(ref) : std::nullopt;
      if (!source) continue;
      m_store->write(
          sync,
          [ref, source = *source](SQLite::Database& db) {
            Store::writeCellContent(db, ref.cellID, ref.tabID, source);
          },
          documentWriteCompletion(ref.tabID));
      completed.insert(ref.tabID);
    }
    for (const auto& tabID : setupSaves) {
      const auto setup = m_hooks.notebookSetupSQL ? m_hooks.notebookSetupSQL(tabID) : QString();
      m_store->write(
          sync, [tabID, setup](SQLite::Database& db) { Store::writeNotebookSetup(db, tabID, setup); },
          documentWriteCompletion(tabID));
      completed.insert(tabID);
    }
    // Tabs whose document writes report their own outcome are shown by it.
    for (const auto& tabID : touched) {
      if (!completed.contains(tabID)) flashSaveBadge(tabID);
    }
  } else {
    // Nothing was written: a badge must never claim otherwise.
    saveStateByTab.modify([&](auto& states) {
      for (const auto& tabID : touched) states.remove(tabID);
    });
  }
}

void PersistenceService::flashSaveBadge(const QString& tabID) {
  if (!m_store) return;
  if (m_store->failedCount() > 0) {
    // The write waits behind a failed one: nothing is on disk yet.
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
    m_saveBadgesHeldBack.insert(tabID);
    return;
  }
  saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saved); });
  const int token = m_saveBadgeToken.value(tabID) + 1;
  m_saveBadgeToken.insert(tabID, token);
  (void)clearBadgeLater(QPointer<PersistenceService>(this), m_clock, tabID, token, &m_saveBadgeToken);
}

std::function<void(const std::optional<QString>&)> PersistenceService::documentWriteCompletion(
    const QString& tabID) {
  const std::uint64_t number = ++m_documentWriteCounter;
  m_lastDocumentWrite.insert(tabID, number);
  if (saveStateByTab->value(tabID) != SaveState::failed) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
  }
  return
      [service = QPointer<PersistenceService>(this), tabID, number](const std::optional<QString>& failure) {
        if (service) service->documentWriteEnded(tabID, number, failure);
      };
}

void PersistenceService::documentWriteEnded(const QString& tabID, std::uint64_t number,
                                            const std::optional<QString>& failure) {
  if (failure) {
    m_failedDocumentWrite.insert(tabID, std::max(m_failedDocumentWrite.value(tabID), number));
    saveFailureByTab.modify([&](auto& failures) { failures.insert(tabID, *failure); });
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::failed); });
    return;
  }
  // A commit of a write handed over after the last failure clears it; an older one (a parked
  // write's retry included, as its own failure is behind it) clears a failure no later than it.
  const auto failedAt = m_failedDocumentWrite.constFind(tabID);
  if (failedAt != m_failedDocumentWrite.cend() && *failedAt <= number) {
    m_failedDocumentWrite.erase(failedAt);
    saveFailureByTab.modify([&](auto& failures) { failures.remove(tabID); });
  }
  if (m_failedDocumentWrite.contains(tabID)) return;
  if (m_lastDocumentWrite.value(tabID) != number) {
    saveStateByTab.modify([&](auto& states) { states.insert(tabID, SaveState::saving); });
    return;
  }
  flashSaveBadge(tabID);
}

void PersistenceService::discardPendingNotebookSaves(const QString& tabID) {
  pendingNotebookCellSaves.removeIf([&](const NotebookCellRef& ref) { return ref.tabID == tabID; });
  pendingNotebookSetupSaves.remove(tabID);
  if (m_hooks.discardDeferredWrite) m_hooks.discardDeferredWrite(tabID);
}

// ---- Save failure and retry ----

QString PersistenceService::SaveFailure::domainOf(const std::exception& error) {
  const char* encoded = typeid(error).name();
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(encoded, nullptr, nullptr, &status), std::free);
  return QString::fromUtf8(status == 0 && readable ? readable.get() : encoded);
}

int PersistenceService::SaveFailure::codeOf(const std::exception& error) {
  if (const auto* storeError = dynamic_cast<const StoreError*>(&error)) return int(storeError->kind());
  if (const auto* dbError = dynamic_cast<const StoreDatabaseError*>(&error)) return dbError->extendedCode();
  return 0;
}

void PersistenceService::reportWriteFailure(const std::exception& error) {
  SaveFailure failure;
  failure.domain = SaveFailure::domainOf(error);
  failure.code = SaveFailure::codeOf(error);
  failure.message =
      QStringLiteral("Couldn’t save your changes to disk — %1").arg(QString::fromStdString(error.what()));
  failure.kind = SaveFailure::Kind::saveFailed;
  saveError.set(failure);
  holdBackSaveBadges();
  if (isBusyWriteError(error)) retryBusyWritesLater();
}

void PersistenceService::holdBackSaveBadges() {
  // A "saved" shown at the flush may belong to a write that has just failed or parked.
  QSet<QString> saved;
  for (auto it = saveStateByTab->cbegin(); it != saveStateByTab->cend(); ++it) {
    if (it.value() == SaveState::saved) saved.insert(it.key());
  }
  if (saved.isEmpty()) return;
  saveStateByTab.modify([&](auto& states) {
    for (const auto& tabID : saved) states.insert(tabID, SaveState::saving);
  });
  m_saveBadgesHeldBack.unite(saved);
}

void PersistenceService::releaseHeldBackSaveBadges() {
  for (const auto& tabID : std::exchange(m_saveBadgesHeldBack, {})) flashSaveBadge(tabID);
}

void PersistenceService::retryBusyWritesLater() {
  // Another program holding the file's lock usually lets go within seconds; the failure is shown
  // meanwhile, as any other.
  constexpr std::chrono::milliseconds kLongestBusyRetry{30000};
  if (m_busyRetryTask.isRunning()) return;
  m_busyRetryTask.replace(
      WendriftKit::callAfter(*m_clock, m_busyRetryDelay, QPointer<PersistenceService>(this), &PersistenceService::retrySave));
  m_busyRetryDelay = std::min(m_busyRetryDelay * 2, kLongestBusyRetry);
}

void PersistenceService::reportRejectedWrite(const std::exception& error) {
  rejectedWriteNotice.set(QStringLiteral("One change couldn’t be saved and was skipped — ") +
                          QString::fromUtf8(error.what()));
}

namespace {

WendriftKit::Task<void> runRetryOutcome(QPointer<PersistenceService> service) {
  if (service) co_await service->awaitRetryOutcome();
}

WendriftKit::Task<void> runRetryLoadingStore(QPointer<PersistenceService> service) {
  if (service) co_await service->retryLoadingStore();
}

}  // namespace

void PersistenceService::retrySave() {
  if (isRetryingSave.get()) return;
  isRetryingSave.set(true);
  if (m_store) {
    m_store->retryFailedWrites();
    (void)runRetryOutcome(QPointer<PersistenceService>(this));
  } else {
    (void)runRetryLoadingStore(QPointer<PersistenceService>(this));
  }
}

WendriftKit::Task<void> PersistenceService::awaitRetryOutcome() {
  QPointer<PersistenceService> self(this);
  Store* store = m_store;
  if (store) co_await store->awaitPending();
  if (!self) co_return;
  isRetryingSave.set(false);
  if (m_store && m_store->failedCount() == 0) {
    saveError.set(std::nullopt);
    m_busyRetryDelay = std::chrono::milliseconds(1000);
    releaseHeldBackSaveBadges();
  }
}

WendriftKit::Task<void> PersistenceService::retryLoadingStore() {
  try {
    if (storeReloadProbe) {
      storeReloadProbe();
    } else {
      Store::openDefault()->load(false);
    }
    relaunchForRestore()();
  } catch (const std::exception& error) {
    SaveFailure failure;
    failure.domain = SaveFailure::domainOf(error);
    failure.code = SaveFailure::codeOf(error);
    failure.message = QStringLiteral("Still can’t read your saved data — ") + QString::fromUtf8(error.what());
    failure.kind = SaveFailure::Kind::saveFailed;
    saveError.set(failure);
  }
  isRetryingSave.set(false);
  co_return;
}

std::function<void()>& PersistenceService::relaunchForRestore() {
  if (!m_relaunchForRestore) {
    QPointer<PersistenceService> self(this);
    m_relaunchForRestore = [self] {
      if (self) relaunchApplication();
    };
  }
  return m_relaunchForRestore;
}

WendriftKit::Task<void> PersistenceService::shutdownForTermination() {
  QPointer<PersistenceService> self(this);
  // Chat replies are stopped by their service before this point; runs end here, so that their
  // last events are written with everything else.
  if (m_hooks.endWorkForShutdown) co_await m_hooks.endWorkForShutdown();
  if (!self) co_return;
  if (m_tabSaveTask) {
    m_tabSaveTask->cancel();
    m_tabSaveTask.reset();
  }
  if (m_store) {
    if (m_store->failedCount() > 0) m_store->retryFailedWrites();
    co_await m_store->awaitPending();
    if (!self) co_return;
    flushPendingSaves(true);
    co_await m_store->awaitPending();
    if (!self) co_return;
    // The quit tears the windows down next: the closing checkpoint (two syncs) runs beside that.
    m_store->checkpointAhead();
  } else {
    flushPendingSaves(true);
  }
}

}  // namespace Wendrift
