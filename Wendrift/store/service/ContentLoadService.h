#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "records/SessionTab.h"
#include "records/TabMove.h"

namespace WendriftAI {
class ChatEngine;
}
namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class ChangePersisting;
class DocumentStore;
class Store;
struct StoreDeferred;

// Content loading: the deferred second phase of the launch load, the on-demand reads of the
// documents' cell sources and the chats' messages, their retry after a failed read, and the
// document writes that wait for a pending tab's content.
//
// Threads: main thread only; the store's reads resume here.
//
// Built over the store (none in a session that writes nothing), the clock the retries wait on,
// the document store and chat engine it fills, the `ChangePersisting` that writes a document once
// its content is there, the workspace values it reads (each profile's tabs and active tab), and
// the hook that installs a deferred phase that was read.
class ContentLoadService final : public QObject {
 public:
  struct Workspace {
    const TabsByProfile& tabsByProfile;
    const WendriftKit::Observable<QHash<QString, QString>>& activeTabByProfile;
  };

  ContentLoadService(Store* store, WendriftKit::Clock& clock, DocumentStore& documents, WendriftAI::ChatEngine& chats,
                     ChangePersisting& persisting, Workspace workspace,
                     std::function<void(const StoreDeferred&)> applyDeferredLoad);
  ~ContentLoadService() override;

  ContentLoadService(const ContentLoadService&) = delete;
  ContentLoadService& operator=(const ContentLoadService&) = delete;

  // Starts the deferred second phase of the launch load (nothing without a store).
  void startHydration();
  const std::optional<WendriftKit::Task<void>>& hydrationTask() const { return m_hydrationTask; }
  // Reads the cell sources of the profile's content-pending tabs, the active tab alone and first,
  // then the active tab's chat messages. Tabs another load is reading already are skipped, and a
  // source applies only to a tab that is still pending, so stored text never lands over an edit.
  // A failed read keeps its tabs pending, sets `contentLoadFailure` and is tried again later.
  WendriftKit::Task<void> loadContentIfNeeded(QString profileID);
  // Installs the chat's stored messages once; a failed read keeps the chat pending.
  WendriftKit::Task<void> loadMessages(QString chatID);
  // Set while saved document content could not be read; cleared once a retry has read it.
  WendriftKit::Observable<std::optional<QString>> contentLoadFailure;
  // Reads again what failed to load (the retry job runs it after its wait).
  void retryFailedContentReads();
  // The deferred read failed: it is tried again later.
  void deferredReadFailed();
  // A read succeeded: the failure notice goes once nothing waits for a retry.
  void contentReadSucceeded();

  // A document write for a pending tab waits until its content is there, then writes the whole
  // document once.
  void deferDocumentWrite(const QString& tabID);
  // True (and the write deferred) while the tab is pending.
  bool deferWhilePending(const QString& tabID);
  // Forgets the tab's waiting document write.
  void discardDeferredWrite(const QString& tabID);
  void writeDocumentsAwaitingContent();

 private:
  WendriftKit::Task<bool> loadSources(QStringList tabIDs);
  void contentReadFailed(const std::optional<QString>& profileID, const std::optional<QString>& chatID);

  Store* m_store = nullptr;
  WendriftKit::Clock* m_clock = nullptr;
  DocumentStore& m_documents;
  WendriftAI::ChatEngine& m_chats;
  ChangePersisting& m_persisting;
  Workspace m_workspace;
  std::function<void(const StoreDeferred&)> m_applyDeferredLoad;
  std::optional<WendriftKit::Task<void>> m_hydrationTask;
  QSet<QString> m_contentLoadingTabs;
  QSet<QString> m_messageLoadingChats;
  QSet<QString> m_documentWritesAwaitingContent;
  QSet<QString> m_contentRetryProfiles;
  QSet<QString> m_contentRetryChats;
  bool m_hydrationRetry = false;
  std::chrono::milliseconds m_contentRetryDelay{1000};
  WendriftKit::ScopedTask m_contentRetryTask;
};

}  // namespace Wendrift
