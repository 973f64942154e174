// The backup export and restore: the library's profiles to the bytes of a backup file and back,
// as fresh copies.
#include "backup/BackupService.h"

#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <memory>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/LoggingParts.h>

#include "backup/RestoredProfile.h"
#include "backup/BackupServiceHost.h"
#include "documents/DocumentStore.h"
#include "export/ExportService.h"
#include "platform/Prompter.h"
#include "platform/WholeWrite.h"
#include "records/DocumentStructure.h"
#include "records/ParamConfigJSON.h"
#include "store/CellContentRow.h"
#include "store/ChatMessageRow.h"
#include "store/MetaKeys.h"
#include "store/RecordQueries.h"
#include "store/Store.h"
#include "store/service/ContentLoadService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wendrift {
namespace {

// Lets queued main-thread work (drawing the progress, input) run before the next tab; throws
// CancellationError when the task was cancelled.
WendriftKit::Task<void> backupYield() {
  co_await WendriftKit::Executor::current()->run([] {});
  WendriftKit::checkCancellation();
}

double backupSeconds(const QDateTime& date) { return double(date.toMSecsSinceEpoch()) / 1000.0; }

QString backupCompactJSON(const nlohmann::json& value) {
  try {
    return QString::fromStdString(value.dump());
  } catch (const nlohmann::json::exception&) {
    return QString();
  }
}

QString backupDefaultJSON(const QList<QString>& values) {
  nlohmann::json array = nlohmann::json::array();
  for (const QString& value : values) array.push_back(value.toStdString());
  return backupCompactJSON(array);
}

template <class P>
BackupParameter backupParameterRecord(const P& parameter) {
  BackupParameter record;
  record.name = parameter.name;
  record.type = rawValue(parameter.type);
  record.defaultJSON = backupDefaultJSON(parameter.defaultValue);
  record.configJSON = backupCompactJSON(paramConfigJSON(parameter.config));
  return record;
}

BackupChatMessage backupMessageRecord(const WendriftAI::ChatMessage& message) {
  BackupChatMessage record;
  record.role = rawValue(message.role);
  record.text = message.text;
  record.createdAt = backupSeconds(message.createdAt);
  record.kind = rawValue(message.kind);
  record.toolCallID = message.toolCallID;
  record.toolName = message.toolName;
  record.toolArgs = message.toolArgs;
  record.failed = message.failed;
  record.reasoningDetails = message.reasoningDetails;
  if (message.systemActions) {
    QList<BackupSystemAction> actions;
    for (const auto& action : *message.systemActions) {
      actions.append(BackupSystemAction{action.label, action.action, action.injectedText});
    }
    record.systemActions = std::move(actions);
  }
  record.resolvedAction = message.resolvedAction;
  record.onUserInput = message.onUserInput;
  return record;
}

QString backupTabName(const SessionTab& tab) {
  return tab.title.isEmpty() ? QStringLiteral("an untitled document") : QChar(0x201C) + tab.title + QChar(0x201D);
}

BackupError backupUnreadableTab(const SessionTab& tab) {
  return BackupError(BackupError::Kind::exportFailed,
                     QStringLiteral("The backup wasn't made: the content of %1 can't be read.").arg(backupTabName(tab)));
}

BackupError backupTooManyProfiles(int most) {
  return BackupError(BackupError::Kind::refused,
                     QStringLiteral("This backup can't be restored: the library would hold more than %1 profiles.")
                         .arg(most));
}

BackupError backupWriteFailed(const QString& failure) {
  return BackupError(BackupError::Kind::writeFailed,
                     QStringLiteral("Nothing was restored: the backup couldn't be saved (%1).").arg(failure));
}

}  // namespace

BackupService::BackupService(BackupServiceHost& host, Store* store, DocumentStore& documents,
                             WendriftAI::ChatEngine& chats, ContentLoadService& contentLoad)
    : m_host(host), m_store(store), m_documents(documents), m_chats(chats), m_contentLoad(contentLoad) {}

BackupService::~BackupService() {
  if (m_importTask) m_importTask->cancel();
}

// ---- Export ----

WendriftKit::Task<QList<BackupChat>> BackupService::backupChats(QString tabID) {
  QList<BackupChat> result;
  WendriftAI::ChatEngine& engine = m_chats;
  for (const WendriftAI::Chat& chat : engine.chatsForTab(tabID)) {
    QList<WendriftAI::ChatMessage> messages;
    if (Store* store = m_store) {
      if (auto stored = co_await store->messages(chat.id)) messages = std::move(*stored);
    }
    if (messages.isEmpty()) messages = engine.messages(chat.id);
    if (messages.isEmpty()) continue;
    BackupChat record;
    record.title = chat.title;
    record.icon = chat.icon;
    record.modelID = chat.modelID;
    if (chat.reasoning) record.reasoning = chat.reasoning->encoded();
    record.createdAt = backupSeconds(chat.createdAt);
    record.updatedAt = backupSeconds(chat.updatedAt);
    for (const auto& message : messages) record.messages.append(backupMessageRecord(message));
    result.append(std::move(record));
  }
  co_return result;
}

namespace {

// The number of the version whose id is `baseID`, if any is.
std::optional<std::int64_t> baseVersionNumberOf(const QList<DocumentVersion>& versions, const QString& baseID) {
  for (const DocumentVersion& version : versions) {
    if (version.id == baseID) return version.number;
  }
  return std::nullopt;
}

BackupVersion backupVersionRecord(const DocumentVersion& version) {
  BackupVersion v;
  v.number = version.number;
  v.message = version.message;
  v.createdAt = backupSeconds(version.createdAt);
  v.additions = version.additions;
  v.deletions = version.deletions;
  for (const VersionCell& cell : version.cells) v.cells.append(BackupVersionCell{cell.kind, cell.source, cell.ordinal});
  if (!version.parameters.isEmpty()) {
    QList<BackupParameter> parameters;
    for (const VersionParameter& parameter : version.parameters) parameters.append(backupParameterRecord(parameter));
    v.parameters = std::move(parameters);
  }
  return v;
}

// A document tab's record: its kind, title and setup, its cells, versions and parameters.
void fillBackupTabContent(BackupTab& tabRecord, const SessionTab& tab, const QList<NotebookCell>& cells,
                          const QList<DocumentVersion>& versions, const QList<DocumentParameter>& parameters,
                          const QString& setupSQL) {
  tabRecord.kind = rawValue(tab.kind);
  tabRecord.title = tab.title;
  tabRecord.connectionName = tab.connectionName;
  tabRecord.assistantOpen = tab.assistantOpen;
  tabRecord.setupSQL = setupSQL;
  for (const NotebookCell& cell : cells) {
    tabRecord.cells.append(BackupCell{rawValue(cell.kind), cell.source, cell.ordinal, rawValue(cell.displayMode), {}});
  }
  if (!versions.isEmpty()) {
    QList<BackupVersion> versionRecords;
    for (const DocumentVersion& version : versions) versionRecords.append(backupVersionRecord(version));
    tabRecord.versions = std::move(versionRecords);
  }
  if (!parameters.isEmpty()) {
    QList<BackupParameter> parameterRecords;
    for (const DocumentParameter& parameter : parameters) parameterRecords.append(backupParameterRecord(parameter));
    tabRecord.parameters = std::move(parameterRecords);
  }
}

}  // namespace

WendriftKit::Task<QByteArray> BackupService::exportBackup(QSet<QString> profileIDs, bool includeChats,
                                                          Progress progress) {
  Store* store = m_store;
  if (includeChats && store) co_await store->awaitPending();
  // A document is complete only once the launch load has brought its cells; writing it before
  // would save an empty document as though it were the user's.
  if (auto hydration = m_contentLoad.hydrationTask()) co_await *hydration;

  QList<Profile> selected;
  for (const Profile& profile : m_host.backupProfiles()) {
    if (profileIDs.contains(profile.id)) selected.append(profile);
  }
  std::int64_t total = 0;
  for (const Profile& profile : selected) {
    for (const SessionTab& tab : m_host.backupTabs(profile.id)) total += isDocument(tab.kind) ? 1 : 0;
  }
  std::int64_t done = 0;
  if (progress) progress(0, total);

  DocumentStore& documents = m_documents;
  BackupFile file;
  for (const Profile& profile : selected) {
    BackupProfile record;
    record.name = profile.name;
    record.accentHex = profile.accentHex;
    for (const SessionTab& tab : m_host.backupTabs(profile.id)) {
      if (!isDocument(tab.kind)) continue;
      WendriftKit::checkCancellation();
      const QList<DocumentVersion> versions = documents.versions().versionsByTab->value(tab.id);
      BackupTab tabRecord;
      if (const auto base = documents.versions().baseVersionIDByTab->constFind(tab.id); base != documents.versions().baseVersionIDByTab->cend()) {
        tabRecord.baseVersionNumber = baseVersionNumberOf(versions, *base);
      }
      if (includeChats) {
        QList<BackupChat> chats = co_await backupChats(tab.id);
        if (!chats.isEmpty()) tabRecord.chats = std::move(chats);
      }
      if (documents.damagedTabs->contains(tab.id) || documents.structurePendingTabs->contains(tab.id)) {
        throw backupUnreadableTab(tab);
      }
      QList<NotebookCell> cells = documents.cells(tab.id);
      if (documents.contentPendingTabs->contains(tab.id)) {
        // Not read yet (a tab of a profile not opened this run): read its sources now, without
        // installing them, so the file holds what is stored.
        std::optional<QHash<QString, QString>> sources;
        QStringList documentIDs;
        documentIDs.append(tab.id);
        if (store) sources = co_await store->cellSources(std::move(documentIDs));
        if (!sources) {
          throw backupUnreadableTab(tab);
        }
        // The read resumed later: an edit made meanwhile ended the pending state and wins.
        if (documents.contentPendingTabs->contains(tab.id)) {
          for (NotebookCell& cell : cells) cell.source = sources->value(cell.id, cell.source);
        } else {
          cells = documents.cells(tab.id);
        }
      }
      fillBackupTabContent(tabRecord, tab, cells, versions, documents.parametersByTab->value(tab.id),
                           documents.runs().notebookSetupSQLByTab->value(tab.id));
      record.tabs.append(std::move(tabRecord));
      ++done;
      if (progress) progress(done, total);
      co_await backupYield();
    }
    file.profiles.append(std::move(record));
  }
  auto encode = [&file] { return encodeBackupFile(file); };
  co_return co_await WendriftKit::ThreadPoolExecutor::shared().run(encode);
}

WendriftKit::Task<void> BackupService::saveBackupFile(QByteArray bytes, QString path, std::optional<QString> ledger) {
  auto write = [&bytes, &path, &ledger] {
    // A link at the chosen name is the user's own choice: the file it names is the one replaced.
    const QFileInfo chosen(path);
    const QString target = chosen.isSymLink() && !chosen.canonicalFilePath().isEmpty() ? chosen.canonicalFilePath()
                                                                                        : chosen.absoluteFilePath();
    const QString dir = QFileInfo(target).absolutePath();
    const QString id = ExportService::newLeftoverID();
    // Noted before the temporary file exists: a run killed before the rename leaves a file the
    // next launch's sweep removes, not 20 MB in the user's folder for good.
    if (ledger) ExportService::noteLeftovers(*ledger, id, dir);
    const QByteArray temporary = QFile::encodeName(ExportService::partialPath(dir, id, 1));
    const QByteArray final = QFile::encodeName(target);
    // Only a temporary file this call made is removed.
    const auto fail = [&](int error, bool made) {
      if (made) ::unlink(temporary.constData());
      if (ledger) ExportService::forgetLeftovers(*ledger, id);
      return BackupError(BackupError::Kind::fileUnreadable,
                         QStringLiteral("The backup couldn't be saved: %1").arg(qt_error_string(error)));
    };
    struct stat old {};
    const bool replacing = ::stat(final.constData(), &old) == 0 && S_ISREG(old.st_mode);
    const int file = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) throw fail(errno, false);
    // The file it replaces keeps its permissions.
    int failure = replacing && ::fchmod(file, old.st_mode & 07777) != 0 ? errno : 0;
    if (failure == 0) failure = writeWholeAndSync(file, bytes);
    if (::close(file) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.constData(), final.constData()) != 0) failure = errno;
    if (failure != 0) throw fail(failure, true);
    if (ledger) ExportService::forgetLeftovers(*ledger, id);
  };
  co_await WendriftKit::ThreadPoolExecutor::shared().run(write);
}

// ---- Preview and restore ----

namespace {

BackupPreview backupPreviewOf(const BackupFile& file, const QList<Profile>& local) {
  QSet<QString> localNames;
  for (const Profile& profile : local) localNames.insert(profile.name);
  BackupPreview preview;
  for (qsizetype i = 0; i < file.profiles.size(); ++i) {
    const BackupProfile& profile = file.profiles[i];
    BackupPreview::ProfileInfo info;
    info.id = QString::number(i);
    info.name = profile.name;
    info.documentCount = profile.tabs.size();
    for (const BackupTab& tab : profile.tabs) info.chatCount += tab.chats ? tab.chats->size() : 0;
    info.existsLocally = localNames.contains(profile.name);
    preview.profiles.append(std::move(info));
  }
  return preview;
}


// Every row of the restored profiles, the profiles' list and their active tabs, in the write
// that runs them all.
void writeRestoredProfiles(SQLite::Database& db, const QList<RestoredProfile>& restored, const QList<Profile>& profilesAfter,
                           const QHash<QString, QString>& activeAfter) {
  // Thousands of rows through a few statements: each is prepared once.
  Records::StatementCache statements(db);
  Records::StatementCache::Scope cached(statements);
  Store::writeProfiles(db, profilesAfter, activeAfter);
  for (const RestoredProfile& entry : restored) {
    QList<SessionTab> tabs;
    QHash<QString, QString> setups;
    for (const RestoredTab& tab : entry.tabs) {
      tabs.append(tab.tab);
      setups.insert(tab.tab.id, tab.setupSQL);
    }
    Store::writeTabs(db, entry.profile.id, tabs, setups);
    for (const RestoredTab& tab : entry.tabs) {
      std::int64_t largest = 0;
      for (const NotebookCell& cell : tab.document.cells) largest = std::max(largest, cell.ordinal);
      const QString structure = DocumentStructure::make(tab.document.cells, tab.parameters, largest + 1).jsonString();
      Store::writeDocument(db, tab.tab.id, structure);
      // Every id here was made for this restore, so the rows go straight in: there is no stored
      // row to look for first.
      for (const NotebookCell& cell : tab.document.cells) {
        Records::insert(db, CellContentRow::make(cell.id, tab.tab.id, cell.source));
      }
      for (const DocumentVersion& version : tab.versions) Store::writeVersion(db, version, tab.tab.id);
      Store::writeMeta(db, MetaKey::baseVersion + tab.tab.id, tab.baseVersionID);
      for (const WendriftAI::Chat& chat : tab.chats) {
        Store::writeChat(db, chat);
        // The chat is new, so each message's place is its index: asking the store for the next
        // place reads all the chat's rows again for every message.
        const QList<WendriftAI::ChatMessage> messages = tab.messagesByChat.value(chat.id);
        for (qsizetype i = 0; i < messages.size(); ++i) {
          ChatMessageRow row = ChatMessageRow::make(messages[i]);
          row.seq = i + 1;
          Records::insert(db, row);
        }
      }
    }
  }
}

}  // namespace

BackupPreview BackupService::backupPreview(const QByteArray& data) const {
  return backupPreviewOf(decodeBackupFile(data), m_host.backupProfiles());
}

WendriftKit::Task<void> BackupService::importBackup(QByteArray data, QSet<QString> profileIDs, bool includeChats,
                                                    Progress progress) {
  auto decode = [&data] { return decodeBackupFile(data); };
  const BackupFile file = co_await WendriftKit::ThreadPoolExecutor::shared().run(decode);
  if (includeChats) {
    if (auto hydration = m_contentLoad.hydrationTask()) co_await *hydration;
  }
  QList<const BackupProfile*> selected;
  for (qsizetype i = 0; i < file.profiles.size(); ++i) {
    if (profileIDs.contains(QString::number(i))) selected.append(&file.profiles[i]);
  }
  std::int64_t total = 0;
  for (const BackupProfile* profile : selected) total += restorableTabCount(*profile);
  if (progress) progress(0, total);
  if (m_host.backupProfiles().size() + selected.size() > m_host.backupMaxProfiles()) {
    throw backupTooManyProfiles(m_host.backupMaxProfiles());
  }

  // Every record is made and checked before anything changes.
  QList<RestoredProfile> restored;
  std::int64_t done = 0;
  for (const BackupProfile* profile : selected) {
    WendriftKit::checkCancellation();
    RestoredProfile entry;
    entry.profile = restoredProfileRecord(*profile);
    for (const BackupTab& tab : profile->tabs) {
      WendriftKit::checkCancellation();
      auto restoredTabRecord = restoredTab(*profile, tab, includeChats);
      if (!restoredTabRecord) continue;
      entry.tabs.append(std::move(*restoredTabRecord));
      ++done;
      if (progress) progress(done, total);
      co_await backupYield();
    }
    restored.append(std::move(entry));
  }
  WendriftKit::checkCancellation();

  // One transaction with every row, awaited: a failed write leaves neither the store nor the
  // model with half a profile.
  if (Store* store = m_store; store && !restored.isEmpty()) {
    QList<Profile> profilesAfter = m_host.backupProfiles();
    QHash<QString, QString> activeAfter = m_host.backupActiveTabs();
    for (const RestoredProfile& entry : restored) {
      profilesAfter.append(entry.profile);
      activeAfter.insert(entry.profile.id, entry.tabs.isEmpty() ? QString() : entry.tabs.first().tab.id);
    }
    // A write that failed here is given up: should the queue retry it later, it writes nothing,
    // since the user was told that nothing was added.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto operation = [abandoned, restored, profilesAfter, activeAfter](SQLite::Database& db) {
      if (abandoned->load()) return;
      writeRestoredProfiles(db, restored, profilesAfter, activeAfter);
    };
    WendriftKit::Continuation<std::optional<QString>> written;
    store->enqueueWrite(std::move(operation), [written, abandoned](const std::optional<QString>& failure) {
      if (failure) abandoned->store(true);
      written.resume(failure);
    });
    // Not cancellable from here: the rows are on their way, and the model must match them.
    std::optional<QString> failure;
    {
      WendriftKit::Continuation<std::optional<QString>> waiting = written;
      failure = co_await std::move(waiting);
    }
    if (failure) {
      throw backupWriteFailed(*failure);
    }
  }

  installRestored(restored);
  co_return;
}

// The restored profiles, their documents and chats, into the model.
void BackupService::installRestored(const QList<RestoredProfile>& restored) {
  DocumentStore& documents = m_documents;
  for (const RestoredProfile& entry : restored) {
    QList<SessionTab> tabs;
    for (const RestoredTab& tab : entry.tabs) {
      tabs.append(tab.tab);
      documents.documentsByTab.modify(tab.tab.id, [&](auto& map) { map.insert(tab.tab.id, tab.document); });
      documents.seedNextOrdinal(std::nullopt, tab.document.cells, tab.tab.id);
      if (!tab.setupSQL.isEmpty()) {
        documents.runs().notebookSetupSQLByTab.modify([&](QHash<QString, QString>& map) { map.insert(tab.tab.id, tab.setupSQL); });
      }
      if (!tab.versions.isEmpty()) {
        documents.versions().versionsByTab.modify([&](auto& map) { map.insert(tab.tab.id, tab.versions); });
      }
      if (tab.baseVersionID) {
        documents.versions().baseVersionIDByTab.modify([&](QHash<QString, QString>& map) { map.insert(tab.tab.id, *tab.baseVersionID); });
      }
      if (!tab.parameters.isEmpty()) {
        documents.parametersByTab.modify([&](auto& map) { map.insert(tab.tab.id, tab.parameters); });
      }
      documents.versions().recheckDirty(tab.tab.id);
      if (!tab.chats.isEmpty()) m_chats.addRestoredChats(tab.chats, tab.messagesByChat);
    }
    m_host.addRestoredProfile(entry.profile, tabs, tabs.isEmpty() ? QString() : tabs.first().id);
  }
}

// ---- Choosing a file ----

void BackupService::beginBackupImport() {
  if (m_importTask) m_importTask->cancel();
  m_importTask.emplace(runBackupImport());
}

WendriftKit::Task<void> BackupService::runBackupImport() {
  WendriftKit::Continuation<std::optional<QString>> chosen;
  Prompter::chooseFile(nullptr, QStringLiteral("Import Backup"), QStringLiteral("Backups (*.json)"),
                       [chosen](std::optional<QString> path) { chosen.resume(std::move(path)); });
  std::optional<QString> path;
  {
    WendriftKit::Continuation<std::optional<QString>> waiting = chosen;
    path = co_await std::move(waiting);
  }
  if (!path) co_return;
  std::optional<QString> failure;
  try {
    // Checked as it is read, so a file the limits refuse is never held whole; only a file that
    // passes is then read into the bytes the sheet keeps for the restore, which decodes them again.
    auto check = [&path] { return readBackupFile(*path); };
    const BackupFile file = co_await WendriftKit::ThreadPoolExecutor::shared().run(check);
    BackupPreview preview = backupPreviewOf(file, m_host.backupProfiles());
    auto read = [&path] { return readBackupFileBytes(*path); };
    QByteArray bytes = co_await WendriftKit::ThreadPoolExecutor::shared().run(read);
    backupSheet.set(BackupSheetMode{BackupSheetMode::ImportFile{std::move(bytes), std::move(preview)}});
  } catch (const WendriftKit::UserFacingError& error) {
    failure = error.errorDescription().value_or(WendriftKit::UserFacingError::genericDescription());
  } catch (const std::bad_alloc&) {
    failure = QStringLiteral("The backup file can't be read: there isn't enough memory to read it.");
  }
  if (failure) backupImportError.set(*failure);
}

}  // namespace Wendrift
