// The launch load, the deferred phase and the asynchronous full load.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <future>
#include <string>
#include <string_view>
#include <utility>

#include "records/ActivitySessionCut.h"
#include "records/DocumentStructure.h"
#include "records/DatabaseInfo.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/ConnectionRow.h"
#include "store/DocumentVersionRow.h"
#include "store/EventRow.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/NotificationRow.h"
#include "store/PermissionRow.h"
#include "store/ProfileRow.h"
#include "store/RecordQueries.h"
#include "store/SchemaCacheRows.h"
#include "store/Store.h"
#include "store/StoreSQL.h"
#include "store/TabRow.h"

namespace Wendrift {

using namespace StoreSQL;

namespace {

struct TabRowData {
  SessionTab tab;
  QString profileID;
  std::optional<double> deletedAt;
  QString notebookSetup;
  bool isDocument = false;
};

// Two cells of one structure sharing an ordinal (a structure edited by hand) would share their
// result tables, one cell showing the other's rows. In file order, the first keeps the ordinal and
// each repeat takes the next one past every ordinal in use; the next ordinal moves past them.
void makeOrdinalsUnique(DocumentStructure& structure) {
  std::int64_t largest = structure.nextOrdinal.value_or(1) - 1;
  for (const CellStub& cell : structure.cells) largest = std::max(largest, cell.ordinal);
  QSet<std::int64_t> seen;
  bool renumbered = false;
  for (CellStub& cell : structure.cells) {
    if (seen.contains(cell.ordinal)) {
      cell.ordinal = ++largest;
      renumbered = true;
    }
    seen.insert(cell.ordinal);
  }
  if (renumbered) structure.nextOrdinal = largest + 1;
}

// A structure that does not read is taken as empty and its document named in `damaged`: the row
// keeps its text, and the document is never written over it.
QHash<QString, DocumentStructure> readStructures(SQLite::Database& db, QSet<QString>& damaged) {
  QHash<QString, DocumentStructure> structures;
  SQLite::Statement query(db, "SELECT id, structureJSON FROM document");
  while (query.executeStep()) {
    const QString id = columnText(query.getColumn(0));
    // Parsed from the column's own bytes; text that is not valid UTF-8 goes through QString,
    // which replaces what does not decode, as it always did.
    const SQLite::Column json = query.getColumn(1);
    const QByteArrayView bytes(json.isNull() ? "" : json.getText(), json.isNull() ? 0 : json.getBytes());
    auto structure = bytes.isValidUtf8()
                         ? DocumentStructure::fromUTF8JSON(std::string_view(bytes.data(), size_t(bytes.size())))
                         : DocumentStructure::fromJSON(columnText(json));
    if (!structure) damaged.insert(id);
    if (structure) makeOrdinalsUnique(*structure);
    structures.insert(id, std::move(structure).value_or(DocumentStructure{}));
  }
  return structures;
}

QHash<QString, std::int64_t> readMessageCounts(SQLite::Database& db) {
  QHash<QString, std::int64_t> counts;
  SQLite::Statement query(db, "SELECT chatID, COUNT(*) AS n FROM chatMessage GROUP BY chatID");
  while (query.executeStep()) {
    if (auto n = optionalColumnInteger(query.getColumn(1))) counts.insert(columnText(query.getColumn(0)), *n);
  }
  return counts;
}

// Chats and messages that do not decode are left out, counted in `skipped` (when given), and stay
// in the file as they are.
QList<WendriftAI::Chat> readChats(SQLite::Database& db, int* skipped) {
  QList<WendriftAI::Chat> chats;
  Records::forEachDecoded<ChatRow>(
      db, Records::detail::selectAllSQL(ChatRow::databaseTableName) + Records::detail::orderClause({{"updatedAt", true}}),
      {}, [&](const ChatRow& row) { chats.append(row.chat()); }, Records::countSkippedInto(skipped));
  return chats;
}

// The columns a message is read from; its place comes from the ORDER BY alone.
constexpr const char* kMessageSelect =
    "SELECT id, chatID, role, text, createdAt, kind, toolCallID, toolName, toolArgs, failed, reasoningDetails, "
    "systemActions, resolvedAction, onUserInput FROM chatMessage";

// The messages `tail` (a WHERE and ORDER BY) selects. The text is put together in a reserved string:
// GCC 12 at -O3 takes `std::string(literal) + literal` for an overflow of the small-string buffer.
template <class F>
void forEachMessage(SQLite::Database& db, std::string_view tail, const QList<DatabaseValue>& values, int* skipped,
                    F&& onMessage) {
  const std::string_view head = kMessageSelect;
  std::string sql;
  sql.reserve(head.size() + tail.size());
  sql.append(head).append(tail);
  Records::forEachDecoded<ChatMessageRow>(
      db, sql, values, [&](const ChatMessageRow& row) { onMessage(row.message()); }, Records::countSkippedInto(skipped));
}

// The meta map with the server facts decoded from it, and the notifications: what the orphan
// clean-up may remove, so the load reads them again when it did.
void readMeta(SQLite::Database& db, LoadedState& state) {
  state.meta.clear();
  state.databaseInfoByConnection.clear();
  {
    SQLite::Statement query(db, "SELECT key, value FROM meta");
    while (query.executeStep()) state.meta.insert(columnText(query.getColumn(0)), columnText(query.getColumn(1)));
  }
  // A server-facts text that does not read is skipped: the next schema load writes it again.
  for (auto it = state.meta.cbegin(); it != state.meta.cend(); ++it) {
    if (!it.key().startsWith(MetaKey::dbinfo)) continue;
    if (auto info = DatabaseInfo::fromJSON(it.value())) {
      state.databaseInfoByConnection.insert(it.key().mid(MetaKey::dbinfo.size()), std::move(*info));
    }
  }
}

void readNotifications(SQLite::Database& db, LoadedState& state) {
  state.notifications.clear();
  Records::forEach<NotificationRow>(db, {{"createdAt", true}}, [&](const NotificationRow& row) {
    if (auto notification = row.notification()) state.notifications.append(std::move(*notification));
  });
}

template <class T>
void sortByDeletionNewestFirst(QList<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.deletedAt > b.deletedAt; });
}

QList<TabRowData> readTabRows(SQLite::Database& db) {
  QList<TabRowData> tabRows;
  Records::forEach<TabRow>(db, {{"position"}}, [&](const TabRow& row) {
    TabRowData data;
    const auto tab = row.tab();
    data.isDocument = tab && isDocument(tab->kind);
    if (tab) data.tab = *tab;
    data.tab.id = row.id;
    data.profileID = row.profileID;
    data.deletedAt = row.deletedAt;
    data.notebookSetup = row.notebookSetup;
    tabRows.append(std::move(data));
  });
  return tabRows;
}

QHash<QString, QDateTime> trashedProfileTimesOf(const QList<ProfileRow>& profileRows) {
  QHash<QString, QDateTime> trashedProfileTimes;
  for (const auto& row : profileRows) {
    if (row.deletedAt) trashedProfileTimes.insert(row.id, dateFromSecondsSince1970(*row.deletedAt));
  }
  return trashedProfileTimes;
}

struct LoadedConnectionRow {
  Connection connection;
  std::optional<double> deletedAt;
};

QList<LoadedConnectionRow> readConnectionRows(SQLite::Database& db) {
  QList<LoadedConnectionRow> connectionRows;
  Records::forEach<ConnectionRow>(db, {{"position"}}, [&](const ConnectionRow& row) {
    connectionRows.append({row.connection(), row.deletedAt});
  });
  return connectionRows;
}

// Room for all the events first, so the list is never copied as it grows.
void readEventRows(SQLite::Database& db, LoadedState& state) {
  {
    SQLite::Statement count(db, "SELECT COUNT(*) FROM event");
    if (count.executeStep()) state.events.reserve(qsizetype(count.getColumn(0).getInt64()));
  }
  Records::forEach<EventRow>(db, {{"seq"}}, [&](const EventRow& row) { state.events.append(row.event()); });
}

void readSchemaRefreshTimes(SQLite::Database& db, LoadedState& state) {
  SQLite::Statement query(db, "SELECT connectionName, refreshedAt FROM schemaMeta");
  while (query.executeStep()) {
    if (auto at = dateFromDatabaseText(columnText(query.getColumn(1)))) {
      state.schemaRefreshTimes.insert(columnText(query.getColumn(0)), *at);
    }
  }
}

// The tabs by profile and in the trash, then the profiles, live and trashed (each with its tabs).
void assembleTabsAndProfiles(LoadedState& state, const QList<ProfileRow>& profileRows, const QList<TabRowData>& tabRows,
                             const QHash<QString, QDateTime>& trashedProfileTimes) {
  QHash<QString, QList<SessionTab>> tabsOfTrashedProfile;
  QHash<QString, QList<TrashedTab>> trashedTabsOfTrashedProfile;
  for (const auto& row : tabRows) {
    if (!row.isDocument) continue;
    const bool profileTrashed = trashedProfileTimes.contains(row.profileID);
    if (row.deletedAt) {
      TrashedTab trashed{row.tab, row.profileID, dateFromSecondsSince1970(*row.deletedAt)};
      if (profileTrashed) {
        trashedTabsOfTrashedProfile[row.profileID].append(std::move(trashed));
      } else {
        state.trashedTabs.append(std::move(trashed));
      }
    } else if (profileTrashed) {
      tabsOfTrashedProfile[row.profileID].append(row.tab);
    } else {
      state.tabsByProfile[row.profileID].append(row.tab);
    }
  }
  sortByDeletionNewestFirst(state.trashedTabs);

  for (const auto& row : profileRows) {
    if (row.deletedAt) {
      TrashedProfile trashed;
      trashed.profile = row.profile();
      trashed.tabs = tabsOfTrashedProfile.value(row.id);
      trashed.trashed = trashedTabsOfTrashedProfile.value(row.id);
      trashed.deletedAt = trashedProfileTimes.value(row.id);
      state.trashedProfiles.append(std::move(trashed));
    } else {
      state.activeTabByProfile.insert(row.id, row.activeTabID.value_or(QString()));
      state.profiles.append(row.profile());
    }
  }
  sortByDeletionNewestFirst(state.trashedProfiles);
}

void assembleConnections(LoadedState& state, QList<LoadedConnectionRow> connectionRows) {
  for (auto& row : connectionRows) {
    if (row.deletedAt) {
      state.trashedConnections.append({std::move(row.connection), dateFromSecondsSince1970(*row.deletedAt)});
    } else {
      state.connections.append(std::move(row.connection));
    }
  }
  sortByDeletionNewestFirst(state.trashedConnections);
}

// The documents' cells (full read only) and parameters, and every tab row's notebook setup.
void readDocumentParts(SQLite::Database& db, LoadedState& state, const QList<TabRowData>& tabRows, bool deferring) {
  const auto structures = readStructures(db, state.damagedDocuments);
  for (auto it = structures.cbegin(); it != structures.cend(); ++it) {
    if (!deferring) state.notebookCellsByTab.insert(it.key(), it.value().notebookCells());
    if (!it.value().parameters.isEmpty()) state.parametersByTab.insert(it.key(), it.value().documentParameters());
  }
  for (const auto& row : tabRows) {
    if (!row.notebookSetup.isEmpty()) state.notebookSetupByTab.insert(row.tab.id, row.notebookSetup);
  }
}

// The active profile (the first when none is stored) and the app's default connection.
void settleActiveChoices(LoadedState& state) {
  if (auto active = state.meta.constFind(MetaKey::activeProfileID); active != state.meta.cend()) {
    state.activeProfileID = *active;
  } else if (!state.profiles.isEmpty()) {
    state.activeProfileID = state.profiles.first().id;
  }
  if (auto def = state.meta.constFind(MetaKey::appDefaultConnection); def != state.meta.cend()) {
    state.appDefaultConnectionID = *def;
  }
}


}  // namespace

LoadedState Store::readLoadedState(SQLite::Database& db, bool deferring) {
  LoadedState state;

  // 1. Meta.
  readMeta(db, state);

  // 2-4. Profiles, tabs, trashed profiles. Read through their row records: a row whose values
  // do not convert ends the load, so that nothing decides on a value it did not read.
  QList<ProfileRow> profileRows;
  Records::forEach<ProfileRow>(db, {{"position"}}, [&](ProfileRow row) { profileRows.append(std::move(row)); });
  const QList<TabRowData> tabRows = readTabRows(db);
  const QHash<QString, QDateTime> trashedProfileTimes = trashedProfileTimesOf(profileRows);

  // 5. Connections.
  QList<LoadedConnectionRow> connectionRows = readConnectionRows(db);

  // 6, 11. Events.
  readEventRows(db, state);

  // 7, 13. Schema refresh times.
  readSchemaRefreshTimes(db, state);

  // 8, 9. Tab and profile assembly.
  assembleTabsAndProfiles(state, profileRows, tabRows, trashedProfileTimes);

  // 10. Connection assembly.
  assembleConnections(state, std::move(connectionRows));

  // 12, 14, 16. Schema caches, chats and message counts (full read only).
  if (!deferring) {
    state.schemaByConnection = readSchemaCache(db);
    state.chats = readChats(db, nullptr);
    state.messageCountsByChat = readMessageCounts(db);
  }

  // 15. Notifications of a known kind.
  readNotifications(db, state);

  // 17, 18, 19, 22. Documents and notebook setups.
  readDocumentParts(db, state, tabRows, deferring);

  // 20. Permissions.
  state.permissionsByConnection = PermissionRow::fold(Records::fetchAll<PermissionRow>(db));

  // 21. Versions.
  Records::forEach<DocumentVersionRow>(db, {{"number"}}, [&](const DocumentVersionRow& row) {
    state.versionsByTab[row.tabID].append(row.version());
  });

  // 23, 24.
  settleActiveChoices(state);
  return state;
}

StoreDeferred Store::readDeferred(SQLite::Database& db) {
  StoreDeferred deferred;
  deferred.schemaByConnection = readSchemaCache(db);
  const auto structures = readStructures(db, deferred.damagedDocuments);
  for (auto it = structures.cbegin(); it != structures.cend(); ++it) {
    deferred.notebookCellsByTab.insert(it.key(), it.value().notebookCells());
    if (it.value().nextOrdinal) deferred.nextOrdinalByTab.insert(it.key(), *it.value().nextOrdinal);
  }
  deferred.chats = readChats(db, &deferred.skippedChats);
  deferred.messageCountsByChat = readMessageCounts(db);
  return deferred;
}

QHash<QString, QList<SchemaTable>> Store::readSchemaCache(SQLite::Database& db) {
  return SchemaCacheRows::snapshots(Records::fetchAll<SchemaTableRow>(db, {{"position"}}),
                                    Records::fetchAll<SchemaColumnRow>(db, {{"position"}}),
                                    Records::fetchAll<SchemaIndexRow>(db, {{"position"}}));
}

QList<WendriftAI::ChatMessage> Store::readMessages(SQLite::Database& db, const QString& chatID, int* skipped) {
  QList<WendriftAI::ChatMessage> messages;
  forEachMessage(db, " WHERE chatID = ? ORDER BY seq, createdAt", {chatID}, skipped,
                 [&](WendriftAI::ChatMessage message) { messages.append(std::move(message)); });
  return messages;
}

QHash<QString, QList<WendriftAI::ChatMessage>> Store::readAllMessages(SQLite::Database& db, int* skipped) {
  QHash<QString, QList<WendriftAI::ChatMessage>> messages;
  forEachMessage(db, " ORDER BY seq, createdAt", {}, skipped,
                 [&](WendriftAI::ChatMessage message) { messages[message.chatID].append(std::move(message)); });
  return messages;
}

LoadedState Store::load(bool deferring) {
  if (deferring && (m_loadedAhead || m_loadAheadError)) {
    if (auto error = std::exchange(m_loadAheadError, nullptr)) std::rethrow_exception(error);
    LoadedState ahead = std::move(*m_loadedAhead);
    m_loadedAhead.reset();
    return ahead;
  }
  auto state = readBlocking<LoadedState>([deferring](SQLite::Database& db) { return readLoadedState(db, deferring); });
  cleanUpAfterLoad(state);
  return state;
}

void Store::loadAhead() {
  try {
    auto state = readBlocking<LoadedState>([](SQLite::Database& db) { return readLoadedState(db, true); });
    // The history's cut is the activity log's own rule, which the model would otherwise run on
    // the main thread before the first window; here it runs while the executor cleans up, which
    // reads and writes neither the events nor anything else the cut touches.
    auto cut = std::async(std::launch::async, [&state] { return dropOldestSessions(state.events); });
    try {
      cleanUpAfterLoad(state);
    } catch (...) {
      cut.wait();
      throw;
    }
    state.prunedSessions = cut.get();
    m_loadedAhead = std::make_unique<LoadedState>(std::move(state));
  } catch (...) {
    m_loadAheadError = std::current_exception();
  }
}

void Store::cleanUpAfterLoad(LoadedState& state) {
  // Only after a load that read everything: a load that fails leaves the file as it was.
  if (cleanupOrphans() == 0) return;
  // What the clean-up removed must not come back through this load.
  readBlocking<bool>([&state](SQLite::Database& db) {
    readMeta(db, state);
    readNotifications(db, state);
    return true;
  });
}

// Readers are named locals, never temporaries of an awaited expression: g++ 12 destroys such
// temporaries twice.
WendriftKit::Task<LoadedState> Store::loadAsync() {
  std::function<LoadedState(SQLite::Database&)> stateReader = [](SQLite::Database& db) {
    return readLoadedState(db, false);
  };
  auto state = co_await read<LoadedState>(std::move(stateReader));
  cleanUpAfterLoad(state);
  std::function<QHash<QString, QString>(SQLite::Database&)> sourceReader =
      [ids = state.notebookCellsByTab.keys()](SQLite::Database& db) { return readCellSources(db, ids); };
  auto sources = co_await read<QHash<QString, QString>>(std::move(sourceReader));
  for (auto& cells : state.notebookCellsByTab) {
    for (auto& cell : cells) {
      if (auto found = sources.constFind(cell.id); found != sources.cend()) cell.source = *found;
    }
  }
  std::function<QHash<QString, QList<WendriftAI::ChatMessage>>(SQLite::Database&)> messageReader =
      [](SQLite::Database& db) { return readAllMessages(db); };
  state.messagesByChat = co_await read<QHash<QString, QList<WendriftAI::ChatMessage>>>(std::move(messageReader));
  co_return state;
}

}  // namespace Wendrift
