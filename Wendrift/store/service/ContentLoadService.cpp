// Content loading: the deferred phase, the on-demand reads of cell sources and chat messages,
// their retries, and the document writes waiting for a tab's content.
#include "store/service/ContentLoadService.h"

#include <QPointer>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/QtAwaitables.h>

#include <algorithm>
#include <utility>

#include "documents/DocumentStore.h"
#include "store/LoadedState.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {

namespace {

constexpr std::chrono::milliseconds kFirstContentRetry{1000};
constexpr std::chrono::milliseconds kLongestContentRetry{30000};

WendriftKit::Task<void> hydrate(QPointer<ContentLoadService> service, Store* store,
                                std::function<void(const StoreDeferred&)> apply) {
  if (!service || !store) co_return;
  auto deferred = co_await store->readDeferredAsync();
  if (!service) co_return;
  if (deferred) {
    if (apply) apply(*deferred);
  } else {
    // The documents stay structure-pending (read-only, their writes waiting) until a read works.
    service->deferredReadFailed();
  }
}

}  // namespace

ContentLoadService::ContentLoadService(Store* store, WendriftKit::Clock& clock, DocumentStore& documents,
                                       WendriftAI::ChatEngine& chats, ChangePersisting& persisting,
                                       Workspace workspace, std::function<void(const StoreDeferred&)> applyDeferredLoad)
    : m_store(store),
      m_clock(&clock),
      m_documents(documents),
      m_chats(chats),
      m_persisting(persisting),
      m_workspace(workspace),
      m_applyDeferredLoad(std::move(applyDeferredLoad)) {}

ContentLoadService::~ContentLoadService() = default;

void ContentLoadService::startHydration() {
  m_hydrationTask = hydrate(QPointer<ContentLoadService>(this), m_store, m_applyDeferredLoad);
}

// ---- Content hydration ----

WendriftKit::Task<void> ContentLoadService::loadContentIfNeeded(QString profileID) {
  QPointer<ContentLoadService> self(this);
  if (!m_store) co_return;
  const auto& activeTabByProfile = m_workspace.activeTabByProfile;
  std::optional<QString> active;
  if (const auto it = activeTabByProfile->constFind(profileID); it != activeTabByProfile->cend() && !it->isEmpty()) {
    active = *it;
  }
  QStringList pending;
  for (const SessionTab& tab : m_workspace.tabsByProfile->value(profileID)) {
    if (m_documents.contentPendingTabs->contains(tab.id) && !m_contentLoadingTabs.contains(tab.id)) {
      pending.append(tab.id);
    }
  }
  bool failed = false;
  if (active && pending.contains(*active)) {
    pending.removeAll(*active);
    const QStringList activeOnly(*active);
    const bool read = co_await loadSources(activeOnly);
    if (!self) co_return;
    failed = !read;
  }
  if (!pending.isEmpty()) {
    const bool read = co_await loadSources(pending);
    if (!self) co_return;
    failed = failed || !read;
  }
  if (failed) contentReadFailed(profileID, std::nullopt);
  if (active) {
    if (const auto chat = m_chats.activeChat(*active)) co_await loadMessages(chat->id);
  }
}

WendriftKit::Task<bool> ContentLoadService::loadSources(QStringList tabIDs) {
  QPointer<ContentLoadService> self(this);
  for (const QString& id : tabIDs) m_contentLoadingTabs.insert(id);
  auto sources = co_await m_store->cellSources(tabIDs);
  if (!self) co_return false;
  for (const QString& id : tabIDs) m_contentLoadingTabs.remove(id);
  if (!sources) co_return false;
  for (const QString& id : tabIDs) {
    // Another load (a sync reconcile, say) may have filled the tab meanwhile, and it may be
    // edited since: stored text only goes where nothing newer can be.
    if (m_documents.contentPendingTabs->contains(id)) m_documents.applyLoadedContent(*sources, id);
  }
  writeDocumentsAwaitingContent();
  contentReadSucceeded();
  co_return true;
}

WendriftKit::Task<void> ContentLoadService::loadMessages(QString chatID) {
  QPointer<ContentLoadService> self(this);
  if (!m_store || !m_chats.isContentPending(chatID) || m_messageLoadingChats.contains(chatID)) co_return;
  m_messageLoadingChats.insert(chatID);
  auto messages = co_await m_store->messages(chatID);
  if (!self) co_return;
  m_messageLoadingChats.remove(chatID);
  if (!messages) {
    // An empty transcript in its place would be a failure shown as an empty chat.
    contentReadFailed(std::nullopt, chatID);
    co_return;
  }
  if (m_chats.isContentPending(chatID)) m_chats.didLoadMessages(*messages, chatID);
  contentReadSucceeded();
}

void ContentLoadService::deferredReadFailed() {
  m_hydrationRetry = true;
  contentReadFailed(std::nullopt, std::nullopt);
}

void ContentLoadService::contentReadFailed(const std::optional<QString>& profileID,
                                           const std::optional<QString>& chatID) {
  if (profileID) m_contentRetryProfiles.insert(*profileID);
  if (chatID) m_contentRetryChats.insert(*chatID);
  contentLoadFailure.set(
      QStringLiteral("Couldn’t read some of your saved documents — they stay read-only until they "
                     "can be read; trying again."));
  if (m_contentRetryTask.isRunning()) return;
  m_contentRetryTask.replace(WendriftKit::callAfter(*m_clock, m_contentRetryDelay, QPointer<ContentLoadService>(this),
                                                    &ContentLoadService::retryFailedContentReads));
  m_contentRetryDelay = std::min(m_contentRetryDelay * 2, kLongestContentRetry);
}

void ContentLoadService::contentReadSucceeded() {
  if (!m_contentRetryProfiles.isEmpty() || !m_contentRetryChats.isEmpty() || m_hydrationRetry ||
      m_contentRetryTask.isRunning()) {
    return;
  }
  m_contentRetryDelay = kFirstContentRetry;
  contentLoadFailure.set(std::nullopt);
}

void ContentLoadService::retryFailedContentReads() {
  const auto profiles = std::exchange(m_contentRetryProfiles, {});
  const auto chats = std::exchange(m_contentRetryChats, {});
  m_contentRetryTask.release();
  if (std::exchange(m_hydrationRetry, false)) startHydration();
  for (const QString& profileID : profiles) (void)loadContentIfNeeded(profileID);
  for (const QString& chatID : chats) (void)loadMessages(chatID);
}

// ---- Document writes of pending tabs ----

void ContentLoadService::deferDocumentWrite(const QString& tabID) { m_documentWritesAwaitingContent.insert(tabID); }

bool ContentLoadService::deferWhilePending(const QString& tabID) {
  if (!m_documents.isPending(tabID)) return false;
  // Until its cells and sources are read, the document in memory is not the whole document:
  // writing it would store a structure without its cells. The whole document is written once
  // its content is there.
  deferDocumentWrite(tabID);
  return true;
}

void ContentLoadService::discardDeferredWrite(const QString& tabID) { m_documentWritesAwaitingContent.remove(tabID); }

void ContentLoadService::writeDocumentsAwaitingContent() {
  const QSet<QString> waiting = m_documentWritesAwaitingContent;
  for (const QString& tabID : waiting) {
    if (m_documents.isPending(tabID)) continue;
    m_documentWritesAwaitingContent.remove(tabID);
    m_persisting.persistChange(Persist::NotebookCells{tabID});
  }
}

}  // namespace Wendrift
