// The model's document store and chat engine as the store fills them: the launch state and the
// deferred second phase as it is installed; the reads themselves are the content-load service's.
#include <QPointer>

#include <WendriftAI/AIServicing.h>
#include <WendriftAI/ChatEngine.h>

#include <algorithm>

#include "documents/DocumentStore.h"
#include "records/DocumentStructure.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/service/ContentLoadService.h"

namespace Wendrift {

namespace {

template <class F>
void forEachDocumentMetaEntry(const QHash<QString, QString>& meta, const QString& prefix, F&& apply) {
  for (auto it = meta.cbegin(); it != meta.cend(); ++it) {
    if (it.key().startsWith(prefix)) apply(it.key().mid(prefix.size()), it.value());
  }
}

WendriftKit::Task<void> loadContentOf(QPointer<AppModel> model) {
  if (model) co_await model->contentLoadService().loadContentIfNeeded(model->activeProfileID.get());
}

}  // namespace

void AppModel::createContentServices() {
  m_chatEngine = std::make_unique<WendriftAI::ChatEngine>(std::make_shared<WendriftAI::LiveAIService>(*m_clock), *m_clock);
  m_documentStore = std::make_unique<DocumentStore>();
  m_contentLoadService = std::make_unique<ContentLoadService>(
      m_store.get(), *m_clock, *m_documentStore, *m_chatEngine, *this,
      ContentLoadService::Workspace{tabsByProfile, activeTabByProfile},
      [this](const StoreDeferred& deferred) { applyDeferredLoad(deferred); });
}

void AppModel::restoreDocumentState(const LoadedState& state) {
  DocumentStore& documents = *m_documentStore;
  documents.runs().notebookSetupSQLByTab.set(state.notebookSetupByTab);
  QHash<QString, NotebookRunOptions> runOptions;
  forEachDocumentMetaEntry(state.meta, MetaKey::runOptions, [&](const QString& tabID, const QString& text) {
    if (auto options = NotebookRunOptions::fromJSON(text)) runOptions.insert(tabID, *options);
  });
  documents.runs().runOptionsByTab.set(runOptions);
  documents.versions().versionsByTab.set(state.versionsByTab);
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
  forEachDocumentMetaEntry(state.meta, MetaKey::baseVersion, [&](const QString& tabID, const QString& versionID) {
    baseVersions.insert(tabID, versionID);
  });
  documents.versions().baseVersionIDByTab.set(baseVersions);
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
  m_contentLoadService->writeDocumentsAwaitingContent();
  m_contentLoadService->contentReadSucceeded();
  (void)loadContentOf(QPointer<AppModel>(this));
  // The shown tabs get their outputs back from their results files (after the launch reconcile).
  m_resultsService->startVisibleHydration();
}

void AppModel::recheckDirtyDocuments() {
  for (const auto& tabs : tabsByProfile.get()) {
    for (const SessionTab& tab : tabs) {
      if (isDocument(tab.kind)) m_documentStore->versions().recheckDirty(tab.id);
    }
  }
}

// ---- Runs, exports and parameters ----


QString AppModel::documentStructureJSON(const QString& tabID) const {
  const DocumentStore& documents = *m_documentStore;
  return DocumentStructure::make(documents.cells(tabID), documents.parametersByTab->value(tabID),
                                 documents.nextCellOrdinal(tabID))
      .jsonString();
}

}  // namespace Wendrift
