// The model's document store and chat engine as the store fills them: the launch state, the
// deferred second phase, and the on-demand reads of cell sources and chat messages.
#include <QPointer>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Logging.h>

#include <algorithm>

#include "documents/DocumentStore.h"
#include "records/DocumentStructure.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/Store.h"

namespace Wendrift {

namespace {

constexpr std::chrono::milliseconds kFirstContentRetry{1000};
constexpr std::chrono::milliseconds kLongestContentRetry{30000};

template <class F>
void forEachMetaEntry(const QHash<QString, QString>& meta, const QString& prefix, F&& apply) {
  for (auto it = meta.cbegin(); it != meta.cend(); ++it) {
    if (it.key().startsWith(prefix)) apply(it.key().mid(prefix.size()), it.value());
  }
}

WendriftKit::Task<void> hydrate(QPointer<AppModel> model) {
  if (!model || !model->store()) co_return;
  auto deferred = co_await model->store()->readDeferredAsync();
  if (!model) co_return;
  if (deferred) {
    model->applyDeferredLoad(*deferred);
  } else {
    // The documents stay structure-pending (read-only, their writes waiting) until a read works.
    model->deferredReadFailed();
  }
}

WendriftKit::Task<void> loadContentOf(QPointer<AppModel> model) {
  if (model) co_await model->loadContentIfNeeded(model->activeProfileID.get());
}

}  // namespace

WendriftKit::Task<void> AppModel::callLater(std::chrono::milliseconds delay, void (AppModel::*method)()) {
  QPointer<AppModel> self(this);
  WendriftKit::Clock* clock = m_clock;
  try {
    co_await WendriftKit::sleep(*clock, delay);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (self) (self.data()->*method)();
}

void AppModel::createContentServices() {
  m_chatEngine = std::make_unique<WendriftAI::ChatEngine>();
  m_documentStore = std::make_unique<DocumentStore>();
}

void AppModel::restoreDocumentState(const LoadedState& state) {
  DocumentStore& documents = *m_documentStore;
  documents.notebookSetupSQLByTab.set(state.notebookSetupByTab);
  QHash<QString, NotebookRunOptions> runOptions;
  forEachMetaEntry(state.meta, MetaKey::runOptions, [&](const QString& tabID, const QString& text) {
    if (auto options = NotebookRunOptions::fromJSON(text)) runOptions.insert(tabID, *options);
  });
  documents.runOptionsByTab.set(runOptions);
  documents.versionsByTab.set(state.versionsByTab);
  documents.parametersByTab.set(state.parametersByTab);
  markDamagedDocuments(state.damagedDocuments);
  // Trashed tabs too: a tab restored from the trash before the deferred phase must not be saved
  // without the cells that phase brings.
  QSet<QString> structurePending;
  auto addDocuments = [&](const QList<SessionTab>& tabs) {
    for (const SessionTab& tab : tabs) {
      if (isDocument(tab.kind)) structurePending.insert(tab.id);
    }
  };
  for (const auto& tabs : state.tabsByProfile) addDocuments(tabs);
  for (const TrashedTab& trashed : state.trashedTabs) addDocuments({trashed.tab});
  for (const TrashedProfile& profile : state.trashedProfiles) {
    addDocuments(profile.tabs);
    for (const TrashedTab& trashed : profile.trashed) addDocuments({trashed.tab});
  }
  documents.structurePendingTabs.set(structurePending);
  QHash<QString, QString> baseVersions;
  forEachMetaEntry(state.meta, MetaKey::baseVersion,
                   [&](const QString& tabID, const QString& versionID) { baseVersions.insert(tabID, versionID); });
  documents.baseVersionIDByTab.set(baseVersions);
}

// ---- Deferred phase ----

void AppModel::markDamagedDocuments(const QSet<QString>& damaged) {
  DocumentStore& documents = *m_documentStore;
  if (damaged.isEmpty() || documents.damagedTabs->contains(damaged)) return;
  documents.damagedTabs.set(documents.damagedTabs.get() | damaged);
  const QString text = damaged.size() == 1
                           ? QStringLiteral("One saved document couldn’t be read. It is open read-only and stays "
                                            "unchanged in the file.")
                           : QStringLiteral("%1 saved documents couldn’t be read. They are open read-only and stay "
                                            "unchanged in the file.")
                                 .arg(damaged.size());
  m_persistenceService->skippedRowsNotice.set(text);
}

void AppModel::startHydration() { m_hydrationTask = hydrate(QPointer<AppModel>(this)); }

void AppModel::applyDeferredLoad(const StoreDeferred& deferred) {
  m_schemaStore->fillMissingSchemas(deferred.schemaByConnection);
  m_chatEngine->load(deferred.chats, deferred.messageCountsByChat);
  m_chatEngine->restoreActiveChats(m_pendingActiveChats);

  // A live tab's kind wins over a trashed one's.
  QHash<QString, TabKind> kinds;
  auto addKinds = [&](const QList<SessionTab>& tabs) {
    for (const SessionTab& tab : tabs) {
      if (!kinds.contains(tab.id)) kinds.insert(tab.id, tab.kind);
    }
  };
  for (const auto& tabs : tabsByProfile.get()) addKinds(tabs);
  for (const TrashedTab& trashed : trashedTabs.get()) addKinds({trashed.tab});
  for (const TrashedProfile& profile : trashedProfiles.get()) {
    addKinds(profile.tabs);
    for (const TrashedTab& trashed : profile.trashed) addKinds({trashed.tab});
  }

  DocumentStore& documents = *m_documentStore;
  QHash<QString, Document> installed = documents.documentsByTab.get();
  QSet<QString> contentPending;
  for (auto it = deferred.notebookCellsByTab.cbegin(); it != deferred.notebookCellsByTab.cend(); ++it) {
    const bool notebook = kinds.value(it.key(), TabKind::query) == TabKind::notebook;
    installed.insert(it.key(), Document{notebook ? Document::Role::notebook : Document::Role::query, it.value()});
    const auto stored = deferred.nextOrdinalByTab.constFind(it.key());
    documents.seedNextOrdinal(stored == deferred.nextOrdinalByTab.cend() ? std::nullopt : std::optional(*stored),
                              it.value(), it.key());
    contentPending.insert(it.key());
  }
  documents.documentsByTab.set(std::move(installed));
  documents.contentPendingTabs.set(std::move(contentPending));
  documents.structurePendingTabs.set({});
  markDamagedDocuments(deferred.damagedDocuments);
  recheckDirtyDocuments();
  writeDocumentsAwaitingContent();
  contentReadSucceeded();
  (void)loadContentOf(QPointer<AppModel>(this));
  // The shown tabs get their outputs back from their results files (after the launch reconcile).
  m_visibleHydrationTask = hydrateVisibleTabs();
}

void AppModel::recheckDirtyDocuments() {
  for (const auto& tabs : tabsByProfile.get()) {
    for (const SessionTab& tab : tabs) {
      if (isDocument(tab.kind)) m_documentStore->recheckDirty(tab.id);
    }
  }
}

// ---- Content hydration ----

WendriftKit::Task<void> AppModel::loadContentIfNeeded(QString profileID) {
  QPointer<AppModel> self(this);
  if (!m_store) co_return;
  std::optional<QString> active;
  if (const auto it = activeTabByProfile->constFind(profileID); it != activeTabByProfile->cend() && !it->isEmpty()) {
    active = *it;
  }
  QStringList pending;
  for (const SessionTab& tab : tabsByProfile->value(profileID)) {
    if (m_documentStore->contentPendingTabs->contains(tab.id) && !m_contentLoadingTabs.contains(tab.id)) {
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
    if (const auto chat = m_chatEngine->activeChat(*active)) co_await loadMessages(chat->id);
  }
}

WendriftKit::Task<bool> AppModel::loadSources(QStringList tabIDs) {
  QPointer<AppModel> self(this);
  for (const QString& id : tabIDs) m_contentLoadingTabs.insert(id);
  auto sources = co_await m_store->cellSources(tabIDs);
  if (!self) co_return false;
  for (const QString& id : tabIDs) m_contentLoadingTabs.remove(id);
  if (!sources) co_return false;
  for (const QString& id : tabIDs) {
    // Another load (a sync reconcile, say) may have filled the tab meanwhile, and it may be
    // edited since: stored text only goes where nothing newer can be.
    if (m_documentStore->contentPendingTabs->contains(id)) m_documentStore->applyLoadedContent(*sources, id);
  }
  writeDocumentsAwaitingContent();
  contentReadSucceeded();
  co_return true;
}

WendriftKit::Task<void> AppModel::loadMessages(QString chatID) {
  QPointer<AppModel> self(this);
  if (!m_store || !m_chatEngine->isContentPending(chatID) || m_messageLoadingChats.contains(chatID)) co_return;
  m_messageLoadingChats.insert(chatID);
  auto messages = co_await m_store->messages(chatID);
  if (!self) co_return;
  m_messageLoadingChats.remove(chatID);
  if (!messages) {
    // An empty transcript in its place would be a failure shown as an empty chat.
    contentReadFailed(std::nullopt, chatID);
    co_return;
  }
  if (m_chatEngine->isContentPending(chatID)) m_chatEngine->didLoadMessages(*messages, chatID);
  contentReadSucceeded();
}

void AppModel::deferredReadFailed() {
  m_hydrationRetry = true;
  contentReadFailed(std::nullopt, std::nullopt);
}

void AppModel::contentReadFailed(const std::optional<QString>& profileID, const std::optional<QString>& chatID) {
  if (profileID) m_contentRetryProfiles.insert(*profileID);
  if (chatID) m_contentRetryChats.insert(*chatID);
  contentLoadFailure.set(QStringLiteral("Couldn’t read some of your saved documents — they stay read-only until they "
                                        "can be read; trying again."));
  if (m_contentRetryTask.isRunning()) return;
  m_contentRetryTask.replace(callLater(m_contentRetryDelay, &AppModel::retryFailedContentReads));
  m_contentRetryDelay = std::min(m_contentRetryDelay * 2, kLongestContentRetry);
}

void AppModel::contentReadSucceeded() {
  if (!m_contentRetryProfiles.isEmpty() || !m_contentRetryChats.isEmpty() || m_hydrationRetry ||
      m_contentRetryTask.isRunning()) {
    return;
  }
  m_contentRetryDelay = kFirstContentRetry;
  contentLoadFailure.set(std::nullopt);
}

void AppModel::retryFailedContentReads() {
  const auto profiles = std::exchange(m_contentRetryProfiles, {});
  const auto chats = std::exchange(m_contentRetryChats, {});
  m_contentRetryTask.release();
  if (std::exchange(m_hydrationRetry, false)) startHydration();
  for (const QString& profileID : profiles) (void)loadContentIfNeeded(profileID);
  for (const QString& chatID : chats) (void)loadMessages(chatID);
}

// ---- Document writes of pending tabs ----

void AppModel::deferDocumentWrite(const QString& tabID) { m_documentWritesAwaitingContent.insert(tabID); }

void AppModel::writeDocumentsAwaitingContent() {
  const QSet<QString> waiting = m_documentWritesAwaitingContent;
  for (const QString& tabID : waiting) {
    if (m_documentStore->isPending(tabID)) continue;
    m_documentWritesAwaitingContent.remove(tabID);
    persistChange(Persist::NotebookCells{tabID});
  }
}

// ---- Runs, exports and parameters ----

bool AppModel::hasRunningExport(const QString& tabID) const { return runningExportByTab->contains(tabID); }

namespace {

WendriftKit::Task<void> pruneAfterParameterChange(QPointer<AppModel> model, QString tabID) {
  if (!model) co_return;
  co_await model->pruneParameterOptionCaches(tabID);
}

}  // namespace

void AppModel::parametersChanged(const QString& tabID) {
  m_parametersChangedTask = pruneAfterParameterChange(QPointer<AppModel>(this), tabID);
}

QString AppModel::documentStructureJSON(const QString& tabID) const {
  const DocumentStore& documents = *m_documentStore;
  return DocumentStructure::make(documents.cells(tabID), documents.parametersByTab->value(tabID),
                                 documents.nextCellOrdinal(tabID))
      .jsonString();
}

}  // namespace Wendrift
