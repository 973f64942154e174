// The store's side of sync: the observation of the synced tables, the metadata file's path, and
// the sweeps' repairs over that file.
#include <QDir>
#include <QFileInfo>

#include <cstring>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <WendriftKit/Executor.h>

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
  db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kRecordTable +
          " (recordName TEXT PRIMARY KEY NOT NULL, zoneName TEXT, ownerName TEXT, lastKnownServerRecord TEXT,"
          " _isDeleted INTEGER NOT NULL DEFAULT 0)");
  db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kPendingTable +
          " (id INTEGER PRIMARY KEY AUTOINCREMENT, pendingRecordZoneChange TEXT)");
}

QString Store::syncMetadataDatabasePath() const {
  const QFileInfo store(m_databasePath);
  return store.dir().filePath(QLatin1Char('.') + store.completeBaseName() + QStringLiteral(".metadata-") +
                              QLatin1String(StoreSyncMetadata::kContainerIdentifier) + QStringLiteral(".sqlite"));
}

namespace {

// The metadata file, opened on a connection of this call's own without a busy wait: a lock the
// sync engine holds fails the call at once. None when there is no file.
std::unique_ptr<SQLite::Database> openSyncMetadata(const QString& path, bool writable) {
  if (!QFileInfo::exists(path)) return nullptr;
  return std::make_unique<SQLite::Database>(path.toStdString(),
                                            writable ? SQLite::OPEN_READWRITE : SQLite::OPEN_READONLY);
}

template <class F>
auto syncTranslated(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const SQLite::Exception& e) {
    throw StoreDatabaseError(QString::fromUtf8(e.what()), e.getErrorCode(), e.getExtendedErrorCode());
  }
}

}  // namespace

WendriftKit::Task<QList<Store::DeleteTombstone>> Store::deleteTombstones() {
  const QString path = syncMetadataDatabasePath();
  auto read = [&path] {
    return syncTranslated([&] {
      QList<DeleteTombstone> tombstones;
      auto db = openSyncMetadata(path, false);
      if (!db) return tombstones;
      SQLite::Statement query(*db, std::string("SELECT recordName, zoneName, ownerName FROM ") +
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
    });
  };
  co_return co_await WendriftKit::ThreadPoolExecutor::shared().run(read);
}

WendriftKit::Task<int> Store::requeueDeletes(QList<DeleteTombstone> tombstones) {
  if (tombstones.isEmpty()) co_return 0;
  const QString path = syncMetadataDatabasePath();
  auto write = [&path, &tombstones] {
    return syncTranslated([&] {
      auto db = openSyncMetadata(path, true);
      if (!db) return 0;
      SQLite::Transaction transaction(*db);
      int count = 0;
      for (const DeleteTombstone& tombstone : tombstones) {
        SQLite::Statement insert(*db, std::string("INSERT INTO ") + StoreSyncMetadata::kPendingTable +
                                          " (pendingRecordZoneChange) VALUES (?)");
        insert.bind(1, StoreSyncMetadata::pendingDeletion(tombstone.recordName, tombstone.zoneName, tombstone.ownerName)
                           .toStdString());
        insert.exec();
        ++count;
      }
      transaction.commit();
      return count;
    });
  };
  co_return co_await WendriftKit::ThreadPoolExecutor::shared().run(write);
}

WendriftKit::Task<QHash<QString, int>> Store::rearmUnsyncedRows() {
  const QString path = syncMetadataDatabasePath();
  auto readKnown = [&path] {
    return syncTranslated([&]() -> std::optional<QSet<QString>> {
      auto db = openSyncMetadata(path, false);
      if (!db) return std::nullopt;
      QSet<QString> known;
      SQLite::Statement query(*db, std::string("SELECT recordName FROM ") + StoreSyncMetadata::kRecordTable +
                                       " WHERE lastKnownServerRecord IS NOT NULL");
      while (query.executeStep()) known.insert(QString::fromStdString(query.getColumn(0).getString()));
      return known;
    });
  };
  const std::optional<QSet<QString>> known = co_await WendriftKit::ThreadPoolExecutor::shared().run(readKnown);
  QHash<QString, int> touched;
  if (!known) co_return touched;
  // One transaction for every table: a failure touches none, and the observation hears one commit.
  auto touch = [&known, &touched](SQLite::Database& db) {
    for (const QString& table : StoreSyncTap::syncedTables()) {
      QStringList kept;
      SQLite::Statement ids(db, "SELECT id FROM \"" + table.toStdString() + "\"");
      while (ids.executeStep()) {
        const QString id = QString::fromStdString(ids.getColumn(0).getString());
        if (!known->contains(StoreSyncMetadata::recordName(id, table))) kept.append(id);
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
