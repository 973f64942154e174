// Write operations of the workspace and content tables. Each runs inside the transaction of the
// write queue, on the store executor, and lets the first failure propagate.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "records/ActivityEvent.h"
#include "records/ConnectionPermissions.h"
#include "records/AppNotification.h"
#include "store/CellContentRow.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/ConnectionRow.h"
#include "store/DocumentRow.h"
#include "store/DocumentVersionRow.h"
#include "store/EventRow.h"
#include "store/MetaKeys.h"
#include "store/NotificationRow.h"
#include "store/PermissionRow.h"
#include "store/ProfileRow.h"
#include "store/RecordQueries.h"
#include "store/SchemaCacheRows.h"
#include "store/Store.h"
#include "store/StoreClip.h"
#include "store/StoreError.h"
#include "store/StoreSQL.h"
#include "store/TabRow.h"

namespace Wendrift {

using namespace StoreSQL;

std::optional<double> Store::deletedAt(SQLite::Database& db, const char* table, const QString& id) {
  SQLite::Statement query(db, std::string("SELECT deletedAt FROM \"") + table + "\" WHERE id = ?");
  query.bind(1, id.toStdString());
  if (!query.executeStep()) return std::nullopt;
  return optionalColumnReal(query.getColumn(0));
}

void Store::writeProfiles(SQLite::Database& db, const QList<Profile>& profiles,
                          const QHash<QString, QString>& activeTabByProfile) {
  for (qsizetype i = 0; i < profiles.size(); ++i) {
    const auto& profile = profiles[i];
    const auto active = activeTabByProfile.constFind(profile.id);
    Records::save(db, ProfileRow::make(profile,
                                       active == activeTabByProfile.constEnd() ? std::nullopt : std::optional(*active),
                                       i, deletedAt(db, "profile", profile.id)));
  }
}

void Store::writeTab(SQLite::Database& db, const SessionTab& tab, const QString& profileID, int position,
                     const QString& setup) {
  Records::save(db, TabRow::make(tab, profileID, position, setup, deletedAt(db, "tab", tab.id)));
}

void Store::writeTabs(SQLite::Database& db, const QString& profileID, const QList<SessionTab>& tabs,
                      const QHash<QString, QString>& setupByTab) {
  for (qsizetype i = 0; i < tabs.size(); ++i) {
    auto tab = tabs[i];
    if (!isDocument(tab.kind)) continue;  // the index still counts it
    writeTab(db, tab, profileID, int(i), setupByTab.value(tab.id));
  }
}

void Store::writeConnections(SQLite::Database& db, const QList<Connection>& connections) {
  for (qsizetype i = 0; i < connections.size(); ++i) {
    Records::save(db, ConnectionRow::make(connections[i], i, deletedAt(db, "connection", connections[i].id)));
  }
}

void Store::writeMeta(SQLite::Database& db, const QString& key, const std::optional<QString>& value) {
  if (value) {
    saveRow(db, "meta", {{"key", text(key)}}, {{"value", text(*value)}});
  } else {
    execute(db, "DELETE FROM meta WHERE key = ?", {text(key)});
  }
}

void Store::writeMetaEntries(SQLite::Database& db, const QList<QPair<QString, std::optional<QString>>>& entries) {
  for (const auto& [key, value] : entries) writeMeta(db, key, value);
}

void Store::setActiveTab(SQLite::Database& db, const std::optional<QString>& tabID, const QString& profileID) {
  execute(db, "UPDATE profile SET activeTabID = ? WHERE id = ?", {optionalText(tabID), text(profileID)});
}

void Store::writeNotebookSetup(SQLite::Database& db, const QString& tabID, const QString& setup) {
  execute(db, "UPDATE tab SET notebookSetup = ? WHERE id = ?",
          {text(clipped(setup, TabRow::kNotebookSetupLimit)), text(tabID)});
}

void Store::trashTab(SQLite::Database& db, const QString& id, double at) {
  execute(db, "UPDATE tab SET deletedAt = ? WHERE id = ?", {real(at), text(id)});
}

void Store::restoreTab(SQLite::Database& db, const QString& id, int position, const QString& profileID) {
  execute(db, "UPDATE tab SET deletedAt = NULL, position = ?, profileID = ? WHERE id = ?",
          {integer(position), text(profileID), text(id)});
}

void Store::purgeTab(SQLite::Database& db, const QString& id) {
  const auto t = text(id);
  execute(db, "DELETE FROM tab WHERE id = ?", {t});
  execute(db, "UPDATE profile SET activeTabID = NULL WHERE activeTabID = ?", {t});
  execute(db, "DELETE FROM documentVersion WHERE tabID = ?", {t});
  execute(db, "DELETE FROM document WHERE id = ?", {t});
  execute(db, "DELETE FROM cellContent WHERE documentID = ?", {t});
  execute(db, "DELETE FROM chatMessage WHERE chatID IN (SELECT id FROM chat WHERE tabID = ?)", {t});
  execute(db, "DELETE FROM chat WHERE tabID = ?", {t});
  QList<Value> keys;
  for (const auto& key : perTabMetaKeys(id)) keys.append(key);
  execute(db, "DELETE FROM meta WHERE key IN (" + placeholders(keys.size()) + ")", keys);
  execute(db, "DELETE FROM notification WHERE tabID = ?", {t});
}

void Store::trashProfile(SQLite::Database& db, const QString& id, double at) {
  execute(db, "UPDATE profile SET deletedAt = ? WHERE id = ?", {real(at), text(id)});
}

void Store::restoreProfile(SQLite::Database& db, const QString& id) {
  execute(db, "UPDATE profile SET deletedAt = NULL WHERE id = ?", {text(id)});
}

void Store::purgeProfile(SQLite::Database& db, const QString& id) {
  const auto p = text(id);
  const std::string tabs = "(SELECT id FROM tab WHERE profileID = ?)";
  execute(db, "DELETE FROM chatMessage WHERE chatID IN (SELECT id FROM chat WHERE tabID IN " + tabs + ")", {p});
  execute(db, "DELETE FROM chat WHERE tabID IN " + tabs, {p});
  execute(db, "DELETE FROM documentVersion WHERE tabID IN " + tabs, {p});
  execute(db, "DELETE FROM document WHERE id IN " + tabs, {p});
  execute(db, "DELETE FROM cellContent WHERE documentID IN " + tabs, {p});
  for (const auto& prefix : perTabMetaPrefixes()) {
    execute(db, "DELETE FROM meta WHERE key LIKE ? || '%'\nAND substr(key, ?) IN " + tabs,
            {text(prefix), integer(prefix.size() + 1), p});
  }
  execute(db, "DELETE FROM notification WHERE tabID IN " + tabs, {p});
  execute(db, "DELETE FROM tab WHERE profileID = ?", {p});
  execute(db, "DELETE FROM profile WHERE id = ?", {p});
}

void Store::trashConnection(SQLite::Database& db, const QString& id, double at) {
  execute(db, "UPDATE connection SET deletedAt = ? WHERE id = ?", {real(at), text(id)});
}

void Store::restoreConnection(SQLite::Database& db, const QString& id) {
  execute(db, "UPDATE connection SET deletedAt = NULL WHERE id = ?", {text(id)});
}

void Store::purgeConnection(SQLite::Database& db, const QString& id) {
  execute(db, "DELETE FROM connection WHERE id = ?", {text(id)});
  execute(db, "DELETE FROM permission WHERE connectionID = ?", {text(id)});
  execute(db, "DELETE FROM meta WHERE key = ?", {text(MetaKey::dbinfo + id)});
  execute(db, "DELETE FROM meta WHERE key = ?", {text(MetaKey::connHealthy + id)});
}

void Store::writePermissions(SQLite::Database& db, const QString& connectionID,
                             const std::optional<ConnectionPermissions>& permissions) {
  execute(db, "DELETE FROM permission WHERE connectionID = ?", {text(connectionID)});
  if (!permissions) return;
  for (const auto& row : PermissionRow::rows(connectionID, *permissions)) Records::insert(db, row);
}

// ---- Content rows ----

namespace {

// A structure text that cannot fit its column would fail the same way on every retry.
void checkStructure(const QString& structure) {
  // The column counts code points; UTF-16 length is an upper bound, so only a long text needs
  // the exact count.
  if (structure.size() <= DocumentRow::kStructureJSONLimit) return;
  if (structure.toUcs4().size() > DocumentRow::kStructureJSONLimit) {
    throw StoreValueError(QStringLiteral("The document is too large to save (its structure exceeds 5,000,000 characters)."));
  }
}

}  // namespace

void Store::writeDocument(SQLite::Database& db, const QString& tabID, const QString& structure) {
  checkStructure(structure);
  saveRow(db, "document", {{"id", text(tabID)}}, {{"structureJSON", text(structure)}});
}

void Store::writeCellContent(SQLite::Database& db, const QString& id, const QString& documentID,
                             const QString& source) {
  Records::save(db, CellContentRow::make(id, documentID, source));
}

void Store::writeDocumentAndCell(SQLite::Database& db, const QString& tabID, const QString& structure,
                                 const QString& cellID, const QString& source) {
  writeDocument(db, tabID, structure);
  writeCellContent(db, cellID, tabID, source);
}

void Store::writeDocumentDeletingCell(SQLite::Database& db, const QString& tabID, const QString& structure,
                                      const QString& cellID) {
  writeDocument(db, tabID, structure);
  execute(db, "DELETE FROM cellContent WHERE id = ?", {text(cellID)});
}

void Store::writeDocumentAndCells(SQLite::Database& db, const QString& tabID, const QString& structure,
                                  const QList<QPair<QString, QString>>& cells) {
  writeDocument(db, tabID, structure);
  execute(db, "DELETE FROM cellContent WHERE documentID = ?", {text(tabID)});
  for (const auto& [cellID, source] : cells) writeCellContent(db, cellID, tabID, source);
}

void Store::deleteDocument(SQLite::Database& db, const QString& tabID) {
  execute(db, "DELETE FROM document WHERE id = ?", {text(tabID)});
  execute(db, "DELETE FROM cellContent WHERE documentID = ?", {text(tabID)});
}

void Store::deleteVersion(SQLite::Database& db, const QString& id) {
  execute(db, "DELETE FROM documentVersion WHERE id = ?", {text(id)});
}

void Store::writeVersion(SQLite::Database& db, const DocumentVersion& version, const QString& tabID) {
  Records::save(db, DocumentVersionRow::make(version, tabID));
}

void Store::writeChat(SQLite::Database& db, const WendriftAI::Chat& chat) {
  Records::save(db, ChatRow::make(chat));
}

void Store::upsertMessage(SQLite::Database& db, const WendriftAI::ChatMessage& message) {
  auto row = ChatMessageRow::make(message);
  SQLite::Statement existing(db, "SELECT seq FROM chatMessage WHERE id = ?");
  existing.bind(1, message.id.toStdString());
  if (existing.executeStep()) {
    row.seq = optionalColumnInteger(existing.getColumn(0));
  } else {
    SQLite::Statement next(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM chatMessage WHERE chatID = ?");
    next.bind(1, message.chatID.toStdString());
    row.seq = next.executeStep() ? optionalColumnInteger(next.getColumn(0)).value_or(1) : 1;
  }
  Records::save(db, row);
}

void Store::deleteChat(SQLite::Database& db, const QString& id) {
  execute(db, "DELETE FROM chat WHERE id = ?", {text(id)});
  execute(db, "DELETE FROM chatMessage WHERE chatID = ?", {text(id)});
}

bool Store::deleteMessage(SQLite::Database& db, const QString& id) {
  return execute(db, "DELETE FROM chatMessage WHERE id = ?", {text(id)}) > 0;
}

void Store::clearMessages(SQLite::Database& db, const QString& chatID) {
  execute(db, "DELETE FROM chatMessage WHERE chatID = ?", {text(chatID)});
}

void Store::writeNotification(SQLite::Database& db, const AppNotification& notification) {
  Records::save(db, NotificationRow::make(notification));
}

void Store::insertEvent(SQLite::Database& db, const ActivityEvent& event) {
  Records::insert(db, EventRow::make(event));
}

void Store::deleteNotification(SQLite::Database& db, const QString& id) {
  execute(db, "DELETE FROM notification WHERE id = ?", {text(id)});
}

void Store::deleteEvents(SQLite::Database& db, const QStringList& sessionIDs) {
  if (sessionIDs.isEmpty()) return;
  // Batched so that a long list stays below SQLite's bound-parameter limit.
  for (qsizetype start = 0; start < sessionIDs.size(); start += kCellSourceBatch) {
    QList<Value> ids;
    for (qsizetype i = start; i < std::min(sessionIDs.size(), start + kCellSourceBatch); ++i) {
      ids.append(sessionIDs[i]);
    }
    execute(db, "DELETE FROM event WHERE sessionID IN (" + placeholders(ids.size()) + ")", ids);
  }
}

void Store::writeSchema(SQLite::Database& db, const QString& connectionName, const QList<SchemaTable>& snapshot,
                        const QDateTime& refreshedAt) {
  // A snapshot of a large catalog is tens of thousands of rows through three statements, each
  // prepared once (insertAll); the deletes and the meta row share the cache.
  Records::StatementCache statements(db);
  Records::StatementCache::Scope useStatements(statements);
  writeDeleteSchema(db, connectionName);
  const auto rows = SchemaCacheRows::make(connectionName, snapshot, refreshedAt);
  Records::save(db, rows.meta);
  Records::insertAll(db, rows.tables);
  Records::insertAll(db, rows.columns);
  Records::insertAll(db, rows.indexes);
}

void Store::writeDeleteSchema(SQLite::Database& db, const QString& connectionName) {
  const auto n = text(connectionName);
  execute(db, "DELETE FROM schemaMeta WHERE connectionName = ?", {n});
  execute(db, "DELETE FROM schemaTable WHERE connectionName = ?", {n});
  execute(db, "DELETE FROM schemaColumn WHERE connectionName = ?", {n});
  execute(db, "DELETE FROM schemaIndex WHERE connectionName = ?", {n});
}

// ---- Launch clean-up ----

int Store::deleteOrphans(SQLite::Database& db) {
  int removed = 0;
  for (const auto& prefix : perTabMetaPrefixes()) {
    removed += execute(db, "DELETE FROM meta WHERE key LIKE ? || '%'\nAND substr(key, ?) NOT IN (SELECT id FROM tab)",
                       {text(prefix), integer(prefix.size() + 1)});
  }
  removed += execute(db, "DELETE FROM meta WHERE key LIKE ? || '%'\nAND substr(key, ?) NOT IN (SELECT id FROM connection)",
                     {text(MetaKey::dbinfo), integer(MetaKey::dbinfo.size() + 1)});
  removed += execute(db, "DELETE FROM notification WHERE tabID IS NOT NULL AND tabID NOT IN (SELECT id FROM tab)");
  return removed;
}

QHash<QString, QString> Store::readCellSources(SQLite::Database& db, const QStringList& documentIDs, int* skipped) {
  QHash<QString, QString> sources;
  for (qsizetype start = 0; start < documentIDs.size(); start += kCellSourceBatch) {
    QList<Value> ids;
    for (qsizetype i = start; i < std::min(documentIDs.size(), start + kCellSourceBatch); ++i) {
      ids.append(documentIDs[i]);
    }
    Records::forEachDecoded<CellContentRow>(
        db, "SELECT id, documentID, source FROM cellContent WHERE documentID IN (" + placeholders(ids.size()) + ")", ids,
        [&](CellContentRow row) { sources.insert(std::move(row.id), std::move(row.source)); },
        Records::countSkippedInto(skipped));
  }
  return sources;
}

}  // namespace Wendrift
