// The store's side of sync: the observation of the synced tables, the path of the metadata file
// older builds kept, and the sweeps' repairs over the sync engine's tables in the store.
#include <QDir>
#include <QFileInfo>

#include <cstring>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>


#include "store/Store.h"
#include "store/StoreError.h"
#include "store/StoreSyncMetadata.h"
#include "store/StoreSyncTap.h"

namespace Wendrift {

// ---- The commit tap ----

// StoreSyncTap::syncedTables() is in SyncRecord.cpp, which the record fuzzer builds alone.

void StoreSyncTap::install(sqlite3* handle) {
  sqlite3_update_hook(handle, &StoreSyncTap::updateHook, this);
  sqlite3_rollback_hook(handle, &StoreSyncTap::rollbackHook, this);
  m_changed.clear();
}

void StoreSyncTap::updateHook(void* self, int, const char* database, const char* table, long long) {
  auto* tap = static_cast<StoreSyncTap*>(self);
  if (std::strcmp(database, "main") != 0) return;
  const QString name = QString::fromUtf8(table);
  if (syncedTables().contains(name)) tap->m_changed.insert(name);
}

void StoreSyncTap::rollbackHook(void* self) { static_cast<StoreSyncTap*>(self)->m_changed.clear(); }

void StoreSyncTap::rolledBack() { m_changed.clear(); }

void StoreSyncTap::committed() {
  if (m_changed.isEmpty()) return;
  const QSet<QString> tables = std::exchange(m_changed, {});
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard guard(m_lock);
    observers = m_observers;
  }
  for (const auto& observer : observers) {
    if (observer->active.load()) observer->onChange(tables);
  }
}

void StoreSyncTap::add(const std::shared_ptr<Observer>& observer) {
  std::lock_guard guard(m_lock);
  m_observers.push_back(observer);
}

void StoreSyncTap::remove(const std::shared_ptr<Observer>& observer) {
  std::lock_guard guard(m_lock);
  std::erase(m_observers, observer);
}

class Store::SyncObservation {
 public:
  SyncObservation(std::weak_ptr<Engine> engine, StoreSyncTap& tap, std::shared_ptr<StoreSyncTap::Observer> observer)
      : m_engine(std::move(engine)), m_tap(tap), m_observer(std::move(observer)) {}
  ~SyncObservation() {
    m_observer->active.store(false);
    // The tap lives as long as the engine; a handle released after the store only stops.
    if (auto engine = m_engine.lock()) m_tap.remove(m_observer);
  }

 private:
  std::weak_ptr<Engine> m_engine;
  StoreSyncTap& m_tap;
  std::shared_ptr<StoreSyncTap::Observer> m_observer;
};

std::shared_ptr<Store::SyncObservation> Store::observeSyncChanges(SyncChangeCallback onChange) {
  auto observer = std::make_shared<StoreSyncTap::Observer>();
  observer->onChange = std::move(onChange);
  syncTap().add(observer);
  return std::make_shared<SyncObservation>(m_engine, syncTap(), observer);
}

// ---- The metadata file ----

QString StoreSyncMetadata::pendingDeletion(const QString& recordName, const QString& zoneName,
                                           const QString& ownerName) {
  const nlohmann::json change = {{"changeType", "deleteRecord"},
                                 {"recordName", recordName.toStdString()},
                                 {"zoneName", zoneName.toStdString()},
                                 {"ownerName", ownerName.toStdString()}};
  return QString::fromStdString(change.dump());
}

void StoreSyncMetadata::createSchema(SQLite::Database& db) {
  db.exec(std::string("CREATE TABLE IF NOT EXISTS main.") + kRecordTable +
          " (recordName TEXT PRIMARY KEY NOT NULL, zoneName TEXT, ownerName TEXT, lastKnownServerRecord TEXT,"
          " _isDeleted INTEGER NOT NULL DEFAULT 0, seq INTEGER, sharedAt REAL, baseTag TEXT, fieldHashes BLOB,"
          " baseHashes BLOB) WITHOUT ROWID");
  db.exec(std::string("CREATE TABLE IF NOT EXISTS main.") + kPendingTable +
          " (id INTEGER PRIMARY KEY AUTOINCREMENT, pendingRecordZoneChange TEXT)");
}

QString Store::syncMetadataDatabasePath() const {
  const QFileInfo store(m_databasePath);
  return store.dir().filePath(QLatin1Char('.') + store.completeBaseName() + QStringLiteral(".metadata-") +
                              QLatin1String(StoreSyncMetadata::kContainerIdentifier) + QStringLiteral(".sqlite"));
}

namespace {

// Whether the sync engine's tables are in the store: none before an engine first attached.
bool storeHasSyncMetadata(SQLite::Database& db) {
  SQLite::Statement query(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, StoreSyncMetadata::kRecordTable);
  return query.executeStep();
}

}  // namespace

WendriftKit::Task<QList<Store::DeleteTombstone>> Store::deleteTombstones() {
  std::function<QList<DeleteTombstone>(SQLite::Database&)> read = [](SQLite::Database& db) {
    QList<DeleteTombstone> tombstones;
    if (!storeHasSyncMetadata(db)) return tombstones;
    SQLite::Statement query(db, std::string("SELECT recordName, COALESCE(zoneName, 'default'), ownerName FROM main.") +
                                    StoreSyncMetadata::kRecordTable + " WHERE _isDeleted = 1 ORDER BY recordName");
    while (query.executeStep()) {
      DeleteTombstone tombstone;
      for (int i = 0; i < 3; ++i) {
        if (query.getColumn(i).getType() != SQLITE_TEXT) {
          throw StoreDatabaseError(QStringLiteral("A sync tombstone lacks its record name, zone or owner."),
                                   SQLITE_MISMATCH, SQLITE_MISMATCH);
        }
      }
      tombstone.recordName = QString::fromStdString(query.getColumn(0).getString());
      tombstone.zoneName = QString::fromStdString(query.getColumn(1).getString());
      tombstone.ownerName = QString::fromStdString(query.getColumn(2).getString());
      tombstones.append(std::move(tombstone));
    }
    return tombstones;
  };
  co_return co_await this->read(std::move(read));
}

WendriftKit::Task<int> Store::requeueDeletes(QList<DeleteTombstone> tombstones) {
  if (tombstones.isEmpty()) co_return 0;
  int count = 0;
  auto write = [&tombstones, &count](SQLite::Database& db) {
    if (!storeHasSyncMetadata(db)) return;
    SQLite::Statement insert(db, std::string("INSERT INTO main.") + StoreSyncMetadata::kPendingTable +
                                     " (pendingRecordZoneChange) VALUES (?)");
    for (const DeleteTombstone& tombstone : tombstones) {
      insert.reset();
      insert.bind(1, StoreSyncMetadata::pendingDeletion(tombstone.recordName, tombstone.zoneName, tombstone.ownerName)
                         .toStdString());
      insert.exec();
      ++count;
    }
  };
  co_await runDirectTransaction(write);
  co_return count;
}

WendriftKit::Task<QHash<QString, int>> Store::rearmUnsyncedRows() {
  QHash<QString, int> touched;
  // One transaction for every table: a failure touches none, and the observation hears one commit.
  auto touch = [&touched](SQLite::Database& db) {
    if (!storeHasSyncMetadata(db)) return;
    QSet<QString> known;
    {
      SQLite::Statement query(db, std::string("SELECT recordName FROM main.") + StoreSyncMetadata::kRecordTable +
                                      " WHERE " + StoreSyncMetadata::kSharedCondition);
      while (query.executeStep()) known.insert(QString::fromStdString(query.getColumn(0).getString()));
    }
    for (const QString& table : StoreSyncTap::syncedTables()) {
      QStringList kept;
      SQLite::Statement ids(db, "SELECT id FROM \"" + table.toStdString() + "\"");
      while (ids.executeStep()) {
        const QString id = QString::fromStdString(ids.getColumn(0).getString());
        if (!known.contains(StoreSyncMetadata::recordName(id, table))) kept.append(id);
      }
      for (qsizetype start = 0; start < kept.size(); start += StoreSyncMetadata::kTouchChunk) {
        const qsizetype count = std::min<qsizetype>(StoreSyncMetadata::kTouchChunk, kept.size() - start);
        std::string sql = "UPDATE \"" + table.toStdString() + "\" SET id = id WHERE id IN (";
        for (qsizetype i = 0; i < count; ++i) sql += i ? ",?" : "?";
        sql += ")";
        SQLite::Statement update(db, sql);
        for (qsizetype i = 0; i < count; ++i) update.bind(int(i + 1), kept[start + i].toStdString());
        update.exec();
      }
      if (!kept.isEmpty()) touched.insert(table, int(kept.size()));
    }
  };
  co_await runDirectTransaction(touch);
  co_return touched;
}

}  // namespace Wendrift
