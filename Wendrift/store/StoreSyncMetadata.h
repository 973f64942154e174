#pragma once

#include <QString>

namespace SQLite {
class Database;
}

namespace Wendrift {

// The sync metadata, kept in the store file itself: one row per synced row ("<id>:<table>") with
// the last version both sides shared, tombstones of rows deleted here, and the pending changes the
// sync engine sends when it next starts. The sync engine owns the tables; the store's sweeps
// repair them.
namespace StoreSyncMetadata {

inline constexpr const char* kContainerIdentifier = "iCloud.com.wendrift.app";
// One row per synced row, WITHOUT ROWID: recordName TEXT PRIMARY KEY, zoneName TEXT (NULL:
// "default"), ownerName TEXT (the device whose version it is), lastKnownServerRecord TEXT (only
// the whole version an older build kept, until the sync engine converts the row at its next
// attach), _isDeleted INTEGER (1: a tombstone), seq INTEGER (the version's sequence number; NULL
// while no version was ever shared; 0 a version whose tag was lost), sharedAt REAL (the version's
// time), baseTag TEXT ("<device>:<seq>" of the version this device's version was made from),
// fieldHashes BLOB and baseHashes BLOB (one 64-bit hash of each column and its value, of the
// version and of its base: enough to tell which side changed a field, a fraction of the row's
// size).
inline constexpr const char* kRecordTable = "syncRecordMetadata";
// id INTEGER PRIMARY KEY, pendingRecordZoneChange TEXT.
inline constexpr const char* kPendingTable = "syncPendingChanges";
// Whether a row of kRecordTable stands for a version both sides shared (SQL over its columns).
inline constexpr const char* kSharedCondition = "(seq IS NOT NULL OR lastKnownServerRecord IS NOT NULL)";
// At most this many ids bound in one touching statement.
inline constexpr int kTouchChunk = 400;

// The row's record name: its id, a colon, the table ("T1:tab"; the id may hold colons itself).
inline QString recordName(const QString& id, const QString& table) { return id + QLatin1Char(':') + table; }
// The pending change of a deletion: a JSON object with "changeType": "deleteRecord" and the
// record's name, zone and owner.
QString pendingDeletion(const QString& recordName, const QString& zoneName, const QString& ownerName);
// Creates both tables when missing (in the main schema of `db`), kRecordTable in its current form.
// Throws the database error.
void createSchema(SQLite::Database& db);

}  // namespace StoreSyncMetadata
}  // namespace Wendrift
