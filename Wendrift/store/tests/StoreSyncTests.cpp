#include <gtest/gtest.h>

#include <QFile>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <mutex>

#include "StoreTestSupport.h"
#include "results/tests/ResultsTestSupport.h"
#include "store/Store.h"
#include "store/StoreSQL.h"
#include "platform/FolderSyncContainer.h"
#include "platform/SyncContainer.h"
#include "store/StoreSyncMetadata.h"
#include "store/SyncEngine.h"
#include "store/SyncRecord.h"

#include <sys/stat.h>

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


// Two data folders joined by one container.
class TwoDevices : public StoreSync {
 protected:
  void SetUp() override {
    container = std::make_shared<MemorySyncContainer>();
    a = std::make_unique<Store>(freshPath("sync-a"));
    b = std::make_unique<Store>(freshPath("sync-b"));
    write(*a, "INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 0, 0);"
              "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, notebookSetup)"
              " VALUES ('t', 'p', 'notebook', 'Sales', '', 0, 0, '');"
              "INSERT INTO document (id, structureJSON) VALUES ('t', '{\"cells\":[{\"id\":\"c\",\"kind\":\"sql\",\"ordinal\":1,\"displayMode\":\"visible\"}],\"parameters\":[]}');"
              "INSERT INTO cellContent (id, documentID, source) VALUES ('c', 't', 'select 1');"
              "INSERT INTO connection (id, name, kind, host, database, port, user, sslMode, hasRootCA, setupSQL, maxConnections, position)"
              " VALUES ('k', 'prod', 'postgres', 'h', 'd', '5432', 'u', 'disable', 0, '', 5, 0)");
    engineA = std::make_unique<SyncEngine>(*a, SyncEngine::Options{"deviceA", container, {}});
    engineB = std::make_unique<SyncEngine>(*b, SyncEngine::Options{"deviceB", container, {}});
    await(engineA->attach());
    await(engineB->attach());
    EXPECT_TRUE(a->hasSyncEngine());
    passes();
  }
  void passes() {
    await(engineA->runPass());
    await(engineB->runPass());
    await(engineA->runPass());
  }
  QString value(Store& store, const std::string& sql) {
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) {
      SQLite::Statement query(db, sql);
      QStringList rows;
      while (query.executeStep()) rows.append(QString::fromStdString(query.getColumn(0).getString()));
      return rows.join("|");
    };
    return await(store.read<QString>(std::move(reader)));
  }
  void expectSame(const std::string& sql) { EXPECT_EQ(value(*a, sql).toStdString(), value(*b, sql).toStdString()) << sql; }
  std::shared_ptr<MemorySyncContainer> container;
  std::unique_ptr<Store> a, b;
  std::unique_ptr<SyncEngine> engineA, engineB;
};

TEST_F(TwoDevices, EditsOnBothSidesKeepEveryEditInPlaceOrInACopy) {
  EXPECT_EQ(value(*b, "SELECT source FROM cellContent"), "select 1");
  // One cell edited on both sides: the later edit in place, the other in a conflict copy.
  write(*a, "UPDATE cellContent SET source = 'select 2' WHERE id = 'c'");
  write(*b, "UPDATE cellContent SET source = 'select 3' WHERE id = 'c'");
  // Title against cell: two fields, both kept.
  write(*a, "UPDATE tab SET title = 'Revenue' WHERE id = 't'");
  // Delete against edit: the edit stays.
  write(*a, "DELETE FROM connection WHERE id = 'k'");
  write(*b, "UPDATE connection SET name = 'production' WHERE id = 'k'");
  passes();
  await(engineB->runPass());
  EXPECT_EQ(value(*a, "SELECT source FROM cellContent WHERE id = 'c'"), "select 3");
  EXPECT_EQ(value(*a, "SELECT title FROM tab WHERE id = 't'"), "Revenue");
  EXPECT_EQ(value(*a, "SELECT title FROM tab WHERE id <> 't'"), "Revenue (conflict)");
  EXPECT_EQ(value(*a, "SELECT c.source FROM cellContent c JOIN tab t ON t.id = c.documentID WHERE t.id <> 't'"), "select 2");
  EXPECT_EQ(value(*a, "SELECT name FROM connection"), "production");
  for (const char* sql : {"SELECT id || title FROM tab ORDER BY id", "SELECT id || source FROM cellContent ORDER BY id",
                          "SELECT id || name FROM connection ORDER BY id", "SELECT id || structureJSON FROM document ORDER BY id"}) {
    expectSame(sql);
  }
  // One side offline for a while: its edits arrive when it comes back.
  write(*b, "UPDATE tab SET title = 'Offline edit' WHERE id = 't'");
  await(engineA->runPass());
  await(engineA->runPass());
  passes();
  EXPECT_EQ(value(*a, "SELECT title FROM tab WHERE id = 't'"), "Offline edit");
}

TEST_F(TwoDevices, RecordFilesThatDoNotCheckAreSkipped) {
  SyncRecord good;
  good.table = "profile";
  good.device = "evil";
  good.seq = 1;
  good.modifiedAt = 1;
  auto record = [&](const QString& id, const QString& name) {
    SyncRecord r = good;
    r.id = id;
    r.fields = {{"id", id}, {"name", name}, {"accentHex", std::int64_t(0)}, {"position", std::int64_t(9)}};
    return r;
  };
  auto put = [&](const SyncRecord& r) { container->put("evil", SyncRecord::fileName(r.recordName()), r.encode()); };
  put(record("../x", "dots"));
  put(record("big", QString(10 * 1024 * 1024, 'x')));
  put(record("long", QString(200, 'y')));  // over the name's CHECK limit of 128
  container->put("evil", SyncRecord::fileName("bad:profile"), QByteArray("{\"formatVersion\":1,\"table\":\"profile\",\"id\":\"\xff\"}"));
  SyncRecord other = record("ok", "fine");
  other.table = "meta";
  put(other);
  const SyncEngine::PassResult result = await(engineA->runPass());
  EXPECT_EQ(result.skipped, 5);
  EXPECT_EQ(value(*a, "SELECT id FROM profile ORDER BY id"), "p");
  put(record("ok", "fine"));
  EXPECT_EQ(await(engineA->runPass()).applied, 1);
  EXPECT_EQ(value(*a, "SELECT name FROM profile WHERE id = 'ok'"), "fine");
}

TEST(FolderSyncContainerTest, RefusesFoldersOthersCanWriteAndRoundTrips) {
  const QString folder = QString::fromStdString(WendriftTest::makeTempDir("sync-folder").string());
  ::chmod(folder.toLocal8Bit().constData(), 0777);
  EXPECT_TRUE(FolderSyncContainer::refusal(folder));
  EXPECT_THROW(FolderSyncContainer{folder}, SyncFolderError);
  ::chmod(folder.toLocal8Bit().constData(), 0700);
  FolderSyncContainer container(folder);
  container.write("devA", "abc", "{}");
  EXPECT_THROW(container.write("../devA", "abc", "{}"), SyncFolderError);
  EXPECT_TRUE(container.readAll("devA").isEmpty());
  const auto files = container.readAll("devB");
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files[0].name, "abc");
  EXPECT_EQ(files[0].bytes, QByteArray("{}"));
}

}  // namespace
}  // namespace Wendrift
