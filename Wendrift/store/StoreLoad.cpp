// The launch load, the deferred phase and the asynchronous full load.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include "documents/DocumentStructure.h"
#include "schema/DatabaseInfo.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/DocumentVersionRow.h"
#include "store/EventRow.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/NotificationRow.h"
#include "store/PermissionRow.h"
#include "store/RecordQueries.h"
#include "store/SchemaCacheRows.h"
#include "store/Store.h"
#include "store/StoreSQL.h"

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

QHash<QString, DocumentStructure> readStructures(SQLite::Database& db) {
  QHash<QString, DocumentStructure> structures;
  SQLite::Statement query(db, "SELECT id, structureJSON FROM document");
  while (query.executeStep()) {
    structures.insert(columnText(query.getColumn(0)),
                      DocumentStructure::fromJSON(columnText(query.getColumn(1))).value_or(DocumentStructure{}));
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

// Every row of the table in `order`, each decoded and handed on at once, so that a large table
// is never held twice (as rows and as model values).
template <RowRecord Row, class F>
void forEachStoredRow(SQLite::Database& db, std::initializer_list<Records::Order> order, F&& onRow) {
  std::optional<RowDecoder<Row>> decoder;
  Records::forEachRow(db, Records::detail::selectAllSQL(Row::databaseTableName) + Records::detail::orderClause(order),
                      {}, [&](const QStringList& names, const QList<DatabaseValue>& values) {
                        if (!decoder) decoder.emplace(names);
                        onRow(decoder->decode(values));
                      });
}

QList<WendriftAI::Chat> readChats(SQLite::Database& db) {
  QList<WendriftAI::Chat> chats;
  forEachStoredRow<ChatRow>(db, {{"updatedAt", true}}, [&](const ChatRow& row) { chats.append(row.chat()); });
  return chats;
}

// The columns a message is read from; its place comes from the ORDER BY alone.
constexpr const char* kMessageSelect =
    "SELECT id, chatID, role, text, createdAt, kind, toolCallID, toolName, toolArgs, failed, reasoningDetails, "
    "systemActions, resolvedAction, onUserInput FROM chatMessage";

template <class F>
void forEachMessage(SQLite::Database& db, const std::string& sql, const QList<DatabaseValue>& values, F&& onMessage) {
  std::optional<RowDecoder<ChatMessageRow>> decoder;
  Records::forEachRow(db, sql, values, [&](const QStringList& names, const QList<DatabaseValue>& row) {
    if (!decoder) decoder.emplace(names);
    onMessage(decoder->decode(row).message());
  });
}

template <class T>
void sortByDeletionNewestFirst(QList<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.deletedAt > b.deletedAt; });
}

}  // namespace

LoadedState Store::readLoadedState(SQLite::Database& db, bool deferring) {
  LoadedState state;

  // 1. Meta.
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

  // 2-4. Profiles, tabs, trashed profiles.
  struct ProfileData {
    Profile profile;
    std::optional<QString> activeTabID;
    std::optional<double> deletedAt;
  };
  QList<ProfileData> profileRows;
  {
    SQLite::Statement query(db,
                            "SELECT id, name, accentHex, defaultConnection, activeTabID, deletedAt, lastOpenedAt "
                            "FROM profile ORDER BY position ASC");
    while (query.executeStep()) {
      ProfileData row;
      row.profile.id = columnText(query.getColumn(0));
      row.profile.name = columnText(query.getColumn(1));
      row.profile.accentHex = std::uint32_t(query.getColumn(2).getInt64());
      row.profile.defaultConnection = optionalColumnText(query.getColumn(3));
      row.activeTabID = optionalColumnText(query.getColumn(4));
      row.deletedAt = optionalColumnReal(query.getColumn(5));
      if (auto opened = optionalColumnReal(query.getColumn(6))) row.profile.lastOpenedAt = dateFromSecondsSince1970(*opened);
      profileRows.append(std::move(row));
    }
  }
  QList<TabRowData> tabRows;
  {
    SQLite::Statement query(db,
                            "SELECT id, profileID, kind, title, connectionName, assistantOpen, notebookSetup, deletedAt "
                            "FROM tab ORDER BY position ASC");
    while (query.executeStep()) {
      TabRowData row;
      row.tab.id = columnText(query.getColumn(0));
      row.profileID = columnText(query.getColumn(1));
      const auto kind = tabKindFromRawValue(columnText(query.getColumn(2)));
      row.isDocument = kind && isDocument(*kind);
      if (kind) row.tab.kind = *kind;
      row.tab.title = columnText(query.getColumn(3));
      row.tab.connectionName = columnText(query.getColumn(4));
      row.tab.assistantOpen = query.getColumn(5).getInt64() != 0;
      row.notebookSetup = columnText(query.getColumn(6));
      row.deletedAt = optionalColumnReal(query.getColumn(7));
      tabRows.append(std::move(row));
    }
  }
  QHash<QString, QDateTime> trashedProfileTimes;
  for (const auto& row : profileRows) {
    if (row.deletedAt) trashedProfileTimes.insert(row.profile.id, dateFromSecondsSince1970(*row.deletedAt));
  }

  // 5. Connections.
  struct ConnectionData {
    Connection connection;
    std::optional<double> deletedAt;
  };
  QList<ConnectionData> connectionRows;
  {
    SQLite::Statement query(db,
                            "SELECT id, name, host, database, port, user, sslMode, hasRootCA, setupSQL, "
                            "maxConnections, deletedAt FROM connection ORDER BY position ASC");
    while (query.executeStep()) {
      ConnectionData row;
      auto& c = row.connection;
      c.id = columnText(query.getColumn(0));
      c.name = columnText(query.getColumn(1));
      c.host = columnText(query.getColumn(2));
      c.database = columnText(query.getColumn(3));
      c.port = columnText(query.getColumn(4));
      c.user = columnText(query.getColumn(5));
      c.sslMode = sslModeFromRawValue(columnText(query.getColumn(6))).value_or(SSLMode::require);
      c.hasRootCA = query.getColumn(7).getInt64() != 0;
      c.setupSQL = columnText(query.getColumn(8));
      c.maxConnections = query.getColumn(9).getInt64();
      row.deletedAt = optionalColumnReal(query.getColumn(10));
      connectionRows.append(std::move(row));
    }
  }

  // 6, 11. Events.
  forEachStoredRow<EventRow>(db, {{"seq"}}, [&](const EventRow& row) { state.events.append(row.event()); });

  // 7, 13. Schema refresh times.
  {
    SQLite::Statement query(db, "SELECT connectionName, refreshedAt FROM schemaMeta");
    while (query.executeStep()) {
      if (auto at = dateFromDatabaseText(columnText(query.getColumn(1)))) {
        state.schemaRefreshTimes.insert(columnText(query.getColumn(0)), *at);
      }
    }
  }

  // 8. Tab assembly.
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

  // 9. Profile assembly.
  for (auto& row : profileRows) {
    if (row.deletedAt) {
      TrashedProfile trashed;
      trashed.profile = row.profile;
      trashed.tabs = tabsOfTrashedProfile.value(row.profile.id);
      trashed.trashed = trashedTabsOfTrashedProfile.value(row.profile.id);
      trashed.deletedAt = trashedProfileTimes.value(row.profile.id);
      state.trashedProfiles.append(std::move(trashed));
    } else {
      state.activeTabByProfile.insert(row.profile.id, row.activeTabID.value_or(QString()));
      state.profiles.append(std::move(row.profile));
    }
  }
  sortByDeletionNewestFirst(state.trashedProfiles);

  // 10. Connection assembly.
  for (auto& row : connectionRows) {
    if (row.deletedAt) {
      state.trashedConnections.append({std::move(row.connection), dateFromSecondsSince1970(*row.deletedAt)});
    } else {
      state.connections.append(std::move(row.connection));
    }
  }
  sortByDeletionNewestFirst(state.trashedConnections);

  // 12, 14, 16. Schema caches, chats and message counts (full read only).
  if (!deferring) {
    state.schemaByConnection = readSchemaCache(db);
    state.chats = readChats(db);
    state.messageCountsByChat = readMessageCounts(db);
  }

  // 15. Notifications of a known kind.
  forEachStoredRow<NotificationRow>(db, {{"createdAt", true}}, [&](const NotificationRow& row) {
    if (auto notification = row.notification()) state.notifications.append(std::move(*notification));
  });

  // 17, 18, 22. Documents.
  const auto structures = readStructures(db);
  for (auto it = structures.cbegin(); it != structures.cend(); ++it) {
    if (!deferring) state.notebookCellsByTab.insert(it.key(), it.value().notebookCells());
    if (!it.value().parameters.isEmpty()) state.parametersByTab.insert(it.key(), it.value().documentParameters());
  }

  // 19. Notebook setups of every tab row.
  for (const auto& row : tabRows) {
    if (!row.notebookSetup.isEmpty()) state.notebookSetupByTab.insert(row.tab.id, row.notebookSetup);
  }

  // 20. Permissions.
  state.permissionsByConnection = PermissionRow::fold(Records::fetchAll<PermissionRow>(db));

  // 21. Versions.
  forEachStoredRow<DocumentVersionRow>(db, {{"number"}}, [&](const DocumentVersionRow& row) {
    state.versionsByTab[row.tabID].append(row.version());
  });

  // 23, 24.
  if (auto active = state.meta.constFind(MetaKey::activeProfileID); active != state.meta.cend()) {
    state.activeProfileID = *active;
  } else if (!state.profiles.isEmpty()) {
    state.activeProfileID = state.profiles.first().id;
  }
  if (auto def = state.meta.constFind(MetaKey::appDefaultConnection); def != state.meta.cend()) {
    state.appDefaultConnectionID = *def;
  }
  return state;
}

StoreDeferred Store::readDeferred(SQLite::Database& db) {
  StoreDeferred deferred;
  deferred.schemaByConnection = readSchemaCache(db);
  const auto structures = readStructures(db);
  for (auto it = structures.cbegin(); it != structures.cend(); ++it) {
    deferred.notebookCellsByTab.insert(it.key(), it.value().notebookCells());
    if (it.value().nextOrdinal) deferred.nextOrdinalByTab.insert(it.key(), *it.value().nextOrdinal);
  }
  deferred.chats = readChats(db);
  deferred.messageCountsByChat = readMessageCounts(db);
  return deferred;
}

QHash<QString, QList<SchemaTable>> Store::readSchemaCache(SQLite::Database& db) {
  return SchemaCacheRows::snapshots(Records::fetchAll<SchemaTableRow>(db, {{"position"}}),
                                    Records::fetchAll<SchemaColumnRow>(db, {{"position"}}),
                                    Records::fetchAll<SchemaIndexRow>(db, {{"position"}}));
}

QList<WendriftAI::ChatMessage> Store::readMessages(SQLite::Database& db, const QString& chatID) {
  QList<WendriftAI::ChatMessage> messages;
  forEachMessage(db, std::string(kMessageSelect) + " WHERE chatID = ? ORDER BY seq, createdAt", {chatID},
                 [&](WendriftAI::ChatMessage message) { messages.append(std::move(message)); });
  return messages;
}

QHash<QString, QList<WendriftAI::ChatMessage>> Store::readAllMessages(SQLite::Database& db) {
  QHash<QString, QList<WendriftAI::ChatMessage>> messages;
  forEachMessage(db, std::string(kMessageSelect) + " ORDER BY seq, createdAt", {},
                 [&](WendriftAI::ChatMessage message) { messages[message.chatID].append(std::move(message)); });
  return messages;
}

LoadedState Store::load(bool deferring) {
  cleanupOrphans();
  return readBlocking<LoadedState>([deferring](SQLite::Database& db) { return readLoadedState(db, deferring); });
}

// Readers are named locals, never temporaries of an awaited expression: g++ 12 destroys such
// temporaries twice.
WendriftKit::Task<LoadedState> Store::loadAsync() {
  cleanupOrphans();
  std::function<LoadedState(SQLite::Database&)> stateReader = [](SQLite::Database& db) {
    return readLoadedState(db, false);
  };
  auto state = co_await read<LoadedState>(std::move(stateReader));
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
