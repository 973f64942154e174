#pragma once

#include <QString>

namespace SQLite {
class Database;
}

namespace Wendrift {

// The sync metadata, kept in the store file itself: one row per synced row ("<id>:<table>") with
// the last record both sides shared, tombstones of rows deleted here, and the pending changes the
// sync engine sends when it next starts. The sync engine owns the tables; the store's sweeps
// repair them.
namespace StoreSyncMetadata {

inline constexpr const char* kContainerIdentifier = "iCloud.com.wendrift.app";
// recordName TEXT PRIMARY KEY, zoneName TEXT, ownerName TEXT, lastKnownServerRecord TEXT (NULL
// while the other side has never acknowledged the record), _isDeleted INTEGER (1: a tombstone).
inline constexpr const char* kRecordTable = "syncRecordMetadata";
// id INTEGER PRIMARY KEY, pendingRecordZoneChange TEXT.
inline constexpr const char* kPendingTable = "syncPendingChanges";
// At most this many ids bound in one touching statement.
inline constexpr int kTouchChunk = 400;

// The row's record name: its id, a colon, the table ("T1:tab"; the id may hold colons itself).
inline QString recordName(const QString& id, const QString& table) { return id + QLatin1Char(':') + table; }
// The pending change of a deletion: a JSON object with "changeType": "deleteRecord" and the
// record's name, zone and owner.
QString pendingDeletion(const QString& recordName, const QString& zoneName, const QString& ownerName);
// Creates both tables when missing (in the main schema of `db`). Throws the database error.
void createSchema(SQLite::Database& db);

}  // namespace StoreSyncMetadata
}  // namespace Wendrift
