#include <gtest/gtest.h>

#include <QFile>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <mutex>

#include "StoreTestSupport.h"
#include "results/tests/ResultsTestSupport.h"
#include "store/Store.h"
#include "store/StoreSQL.h"
#include "store/StoreSyncMetadata.h"

namespace Wendrift {
namespace {

using namespace StoreTest;

class StoreSync : public ::testing::Test {
 protected:
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(main, std::move(task));
  }
  void drain(Store& store) { ASSERT_TRUE(main.runUntil([&] { return !store.hasPending(); })); }
  void write(Store& store, const std::string& sql) {
    store.enqueueWrite([sql](SQLite::Database& db) { db.exec(sql); });
    drain(store);
  }
  // The metadata file with its tables, and rows given as (record name, known to the server, deleted).
  void seedMetadata(Store& store, const QList<std::tuple<QString, bool, bool>>& rows) {
    SQLite::Database db(store.syncMetadataDatabasePath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    StoreSyncMetadata::createSchema(db);
    for (const auto& [name, known, deleted] : rows) {
      StoreSQL::execute(db, std::string("INSERT INTO ") + StoreSyncMetadata::kRecordTable +
                                " (recordName, zoneName, ownerName, lastKnownServerRecord, _isDeleted) VALUES (?, 'z', 'o', ?, ?)",
                        {StoreSQL::text(name), known ? StoreSQL::text("{}") : StoreSQL::Value(), StoreSQL::integer(deleted ? 1 : 0)});
    }
  }
};

TEST_F(StoreSync, EachCommitThatChangesSyncedTablesIsToldOnceWithThem) {
  Store store(freshPath("sync-observe"));
  std::mutex lock;
  QList<QSet<QString>> told;
  {
    auto observation = store.observeSyncChanges([&](const QSet<QString>& tables) {
      std::lock_guard guard(lock);
      told.append(tables);
    });
    write(store, "INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 0, 0);"
                 "INSERT INTO chat (id, tabID, title, icon, contextTokens, createdAt, updatedAt) VALUES ('c', 't', 'C', 'i', 0, 0, 0)");
    write(store, "INSERT INTO meta (key, value) VALUES ('k', 'v')");
    // A broken constraint rolls the write back (and sets it aside, so the next one runs).
    store.enqueueWrite([](SQLite::Database& db) {
      db.exec("UPDATE profile SET name = 'Q'");
      db.exec("INSERT INTO profile (id, name, accentHex, position) VALUES ('x', NULL, 0, 0)");
    });
    drain(store);
    write(store, "UPDATE profile SET name = 'R'");
  }
  write(store, "UPDATE profile SET name = 'S'");  // after the handle went
  std::lock_guard guard(lock);
  ASSERT_EQ(told.size(), 2);
  EXPECT_EQ(told[0], (QSet<QString>{"profile", "chat"}));
  EXPECT_EQ(told[1], QSet<QString>{"profile"});
}

TEST_F(StoreSync, MetadataPathAndRepairsWithoutAFileOpenNothing) {
  const QString path = freshPath("sync-path");
  Store store(path);
  EXPECT_TRUE(store.syncMetadataDatabasePath().endsWith("/.wendrift.metadata-iCloud.com.wendrift.app.sqlite"));
  EXPECT_TRUE(await(store.deleteTombstones()).isEmpty());
  EXPECT_EQ(await(store.requeueDeletes({{"a:tab", "z", "o"}})), 0);
  EXPECT_TRUE(await(store.rearmUnsyncedRows()).isEmpty());
  EXPECT_FALSE(QFile::exists(store.syncMetadataDatabasePath()));
}

TEST_F(StoreSync, RearmTouchesOnlyRowsTheServerNeverSawIn400s) {
  Store store(freshPath("sync-rearm"));
  store.enqueueWrite([](SQLite::Database& db) {
    for (int i = 0; i < 401; ++i) {
      StoreSQL::execute(db, "INSERT INTO profile (id, name, accentHex, position) VALUES (?, 'P', 0, ?)",
                        {StoreSQL::text(QString("p%1").arg(i)), StoreSQL::integer(i)});
    }
    StoreSQL::execute(db, "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, notebookSetup)"
                          " VALUES ('a:b', 'p0', 'query', '', '', 0, 0, '')", {});
  });
  drain(store);
  seedMetadata(store, {{"a:b:tab", true, false}, {"gone:tab", false, true}, {"old:tab", false, true}});
  int commits = 0;
  auto observation = store.observeSyncChanges([&](const QSet<QString>&) { ++commits; });
  const QHash<QString, int> touched = await(store.rearmUnsyncedRows());
  EXPECT_EQ(touched, (QHash<QString, int>{{"profile", 401}}));
  EXPECT_EQ(commits, 1);

  const QList<Store::DeleteTombstone> tombstones = await(store.deleteTombstones());
  ASSERT_EQ(tombstones.size(), 2);
  EXPECT_EQ(tombstones[0].recordName, "gone:tab");
  EXPECT_EQ(tombstones[1].recordName, "old:tab");
  EXPECT_EQ(await(store.requeueDeletes({})), 0);
  EXPECT_EQ(await(store.requeueDeletes(tombstones)), 2);
  SQLite::Database meta(store.syncMetadataDatabasePath().toStdString());
  SQLite::Statement pending(meta, std::string("SELECT pendingRecordZoneChange FROM ") + StoreSyncMetadata::kPendingTable);
  ASSERT_TRUE(pending.executeStep());
  EXPECT_NE(pending.getColumn(0).getString().find("\"changeType\":\"deleteRecord\""), std::string::npos);
}

}  // namespace
}  // namespace Wendrift
