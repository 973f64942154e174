#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <random>

#include "store/tests/StoreTestSupport.h"
#include "SyncCopier.h"
#include "results/tests/ResultsTestSupport.h"
#include "store/Store.h"
#include "store/StoreSQL.h"
#include "sync/folder/FolderSyncContainer.h"
#include "sync/folder/SyncContainer.h"
#include "store/StoreSyncMetadata.h"
#include "store/StoreSyncTap.h"
#include "sync/engine/SyncEngine.h"
#include "sync/engine/SyncRecord.h"

#include <signal.h>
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
  // The engine's metadata tables in the store, and rows given as (record name, known to the
  // server, deleted).
  void seedMetadata(Store& store, const QList<std::tuple<QString, bool, bool>>& rows) {
    store.enqueueWrite([rows](SQLite::Database& db) {
      StoreSyncMetadata::createSchema(db);
      for (const auto& [name, known, deleted] : rows) {
        StoreSQL::execute(db, std::string("INSERT INTO ") + StoreSyncMetadata::kRecordTable +
                                  " (recordName, zoneName, ownerName, lastKnownServerRecord, _isDeleted) VALUES (?, 'z', 'o', ?, ?)",
                          {StoreSQL::text(name), known ? StoreSQL::text("{}") : StoreSQL::Value(), StoreSQL::integer(deleted ? 1 : 0)});
      }
    });
    drain(store);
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

TEST_F(StoreSync, RepairsBeforeAnyEngineAttachedWriteNothing) {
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
  std::function<std::string(SQLite::Database&)> firstPending = [](SQLite::Database& db) {
    SQLite::Statement pending(db, std::string("SELECT pendingRecordZoneChange FROM ") + StoreSyncMetadata::kPendingTable);
    return pending.executeStep() ? pending.getColumn(0).getString() : std::string();
  };
  EXPECT_NE(await(store.read(firstPending)).find("\"changeType\":\"deleteRecord\""), std::string::npos);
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
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) { return firstColumns(db, sql); };
    return await(store.read<QString>(std::move(reader)));
  }
  // Another device's version of cell `id` of document t, put in the container.
  SyncRecord putCell(const QString& id, const QString& device, std::int64_t seq, const QString& source, double at,
                     const QString& base = {}) {
    SyncRecord r;
    r.table = "cellContent";
    r.id = id;
    r.fields = {{"id", id}, {"documentID", "t"}, {"source", source}};
    r.device = device;
    r.seq = seq;
    r.base = base;
    r.modifiedAt = at;
    container->put(r.device, SyncRecord::fileName(r.recordName()), r.encode());
    return r;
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

// A pass that meets two versions of one row, a third device's made from the second's, takes the
// later in place and keeps the earlier for seen: neither comes back in a later pass.
TEST_F(TwoDevices, TwoVersionsOfARowInOnePassAreBothSeen) {
  const SyncRecord second = putCell("n", "deviceB", 900, "select 20", 1.0e9);
  putCell("n", "deviceC", 5, "select 30", 1.0e9 + 1, second.versionTag());
  EXPECT_EQ(await(engineA->runPass()).applied, 2);
  const SyncEngine::PassResult again = await(engineA->runPass());
  EXPECT_EQ(again.applied + again.merged + again.conflicts, 0);
  EXPECT_EQ(value(*a, "SELECT source FROM cellContent WHERE id = 'n'"), "select 30");
}

// A pass over more files than one slice of its work: each row's two versions, one of each device,
// are taken in earliest first wherever the listing puts them, so the later one stays (here the
// second device's version is the earlier one for every other row).
TEST_F(TwoDevices, ManyRowsWithAVersionOfEachOfTwoDevicesKeepTheLaterOne) {
  constexpr int kRows = 300;
  QStringList expected;
  for (int i = 0; i < kRows; ++i) {
    const QString id = QString("g%1").arg(i, 3, 10, QChar('0'));
    putCell(id, "deviceB", i + 1, "b", 1.0e9 + i);
    putCell(id, "deviceC", i + 1, "c", i % 2 == 0 ? 1.0e9 - 1000 + i : 1.0e9 + 1000 + i);
    expected.append(id + (i % 2 == 0 ? "=b" : "=c"));
  }
  EXPECT_EQ(await(engineA->runPass()).applied, 2 * kRows);
  EXPECT_EQ(value(*a, "SELECT id || '=' || source FROM cellContent WHERE id LIKE 'g%' ORDER BY id"), expected.join("|"));
  const SyncEngine::PassResult again = await(engineA->runPass());
  EXPECT_EQ(again.applied + again.merged + again.conflicts, 0);
}

// A pass that takes in more rows than one statement writes versions for: every version is kept
// with its own row (its tag and its fields), so a later attach finds nothing to send and the next
// version of the author applies as it comes.
TEST_F(TwoDevices, ManyRowsTakenInOnePassEachKeepTheirVersion) {
  constexpr int kCells = 150;
  for (int i = 0; i < kCells; ++i) putCell(QString("m%1").arg(i), "deviceC", i + 1, QString("select %1").arg(i), 1.0e9 + i);
  EXPECT_EQ(await(engineA->runPass()).applied, kCells);
  EXPECT_EQ(value(*a, "SELECT count(*) FROM syncRecordMetadata WHERE ownerName = 'deviceC' AND recordName = 'm' || (seq - 1) || ':cellContent'"),
            QString::number(kCells));
  engineA.reset();
  engineA = std::make_unique<SyncEngine>(*a, SyncEngine::Options{"deviceA", container, {}});
  await(engineA->attach());
  EXPECT_EQ(await(engineA->runPass()).uploaded, 0);
  putCell("m77", "deviceC", kCells + 1, "select 'again'", 2.0e9, "deviceC:78");
  const SyncEngine::PassResult next = await(engineA->runPass());
  EXPECT_EQ(next.applied, 1);
  EXPECT_EQ(next.merged + next.conflicts + next.uploaded, 0);
  EXPECT_EQ(value(*a, "SELECT source FROM cellContent WHERE id = 'm77'"), "select 'again'");
}

// A version the store refuses is left out, the pass going on: a merge it wins is undone whole,
// its version with it, even after another device's version of the same row was taken in earlier
// in the pass (that one stays the version shared); one that loses leaves out its conflict copy
// alone (before, that copy failed every pass).
TEST_F(TwoDevices, AVersionTheStoreRefusesIsLeftOutAndThePassGoesOn) {
  write(*a, "UPDATE cellContent SET source = 'select 2' WHERE id = 'c'");
  putCell("c", "deviceC", 5, "select 3", 1.0e9);
  const QString overLimit(1500000, 'x');  // over the column's CHECK limit
  // Later than the edit here: it wins the merge, whose row the store then refuses.
  putCell("c", "deviceD", 7, overLimit, 4.0e9);
  const SyncEngine::PassResult result = await(engineA->runPass());
  EXPECT_EQ(result.merged, 1);
  EXPECT_EQ(result.skipped, 1);
  // The edit here went up made from deviceC's version, the one this side took in.
  EXPECT_EQ(value(*a, "SELECT ownerName || '/' || baseTag FROM syncRecordMetadata WHERE recordName = 'c:cellContent'"),
            "deviceA/deviceC:5");
  EXPECT_EQ(value(*a, "SELECT source FROM cellContent WHERE id = 'c'"), "select 2");

  // Earlier than the edit here: it loses, and its copy is what the store refuses.
  write(*a, "UPDATE cellContent SET source = 'select 4' WHERE id = 'c'");
  putCell("c", "deviceD", 8, overLimit, 1.0e9 + 1);
  const SyncEngine::PassResult lost = await(engineA->runPass());
  EXPECT_EQ(lost.merged, 1);
  EXPECT_EQ(lost.skipped, 1);
  EXPECT_EQ(value(*a, "SELECT source FROM cellContent WHERE id = 'c'"), "select 4");
  EXPECT_EQ(value(*a, "SELECT ownerName || '/' || baseTag FROM syncRecordMetadata WHERE recordName = 'c:cellContent'"),
            "deviceA/deviceD:8");
}

// A store an older build synced kept each shared version whole in its metadata. The current build
// converts it at attach and keeps every meaning: rows unchanged are not sent again, an edit made
// while no engine ran goes up, and two edits of one row made from a version the older form kept
// (the record taken in, or the base of a version sent) merge field by field with no conflict.
TEST_F(TwoDevices, AStoreTheOlderFormOfTheMetadataKeptSyncsOnAndLosesNothing) {
  const QList<SyncContainer::File> firstOfA = container->readOwn("deviceA");
  // b sends a title made from a's first version; a, not yet seeing it, sends a connection name
  // made from the same first version.
  write(*b, "UPDATE tab SET title = 'B title' WHERE id = 't'");
  ASSERT_EQ(await(engineB->runPass()).uploaded, 1);
  const QList<SyncContainer::File> sentByB = container->readOwn("deviceB");
  ASSERT_EQ(sentByB.size(), 1);
  container->remove("deviceB", sentByB[0].name);
  write(*a, "UPDATE tab SET connectionName = 'prod' WHERE id = 't'");
  ASSERT_EQ(await(engineA->runPass()).uploaded, 1);
  container->put("deviceB", sentByB[0].name, sentByB[0].bytes);

  // b's store as the older build left it, then edited by a build that does not sync.
  const std::string pathB = b->databasePath().toStdString();
  engineB.reset();
  b.reset();
  {
    QHash<QString, QByteArray> fileOf;  // record name -> the file of that version
    QHash<QString, nlohmann::json> firstFields;
    for (const SyncContainer::File& file : firstOfA) {
      const auto record = SyncRecord::decode(file.bytes);
      ASSERT_TRUE(record);
      fileOf.insert(record->recordName(), file.bytes);
      firstFields.insert(record->recordName(), SyncRecord::fieldsToJSON(record->fields));
    }
    const auto sent = SyncRecord::decode(sentByB[0].bytes);
    ASSERT_TRUE(sent);
    SQLite::Database db(pathB, SQLite::OPEN_READWRITE);
    QList<std::tuple<std::string, std::string, std::string>> older;  // name, owner, whole version
    {
      SQLite::Statement rows(db, "SELECT recordName, ownerName, sharedAt, baseTag FROM syncRecordMetadata");
      while (rows.executeStep()) {
        const QString name = QString::fromStdString(rows.getColumn(0).getString());
        const std::string owner = rows.getColumn(1).getString();
        std::string whole;
        if (owner == "deviceB") {
          ASSERT_EQ(name, sent->recordName());
          whole = nlohmann::json{{"tag", sent->versionTag().toStdString()}, {"at", rows.getColumn(2).getDouble()},
                                 {"fields", SyncRecord::fieldsToJSON(sent->fields)}, {"baseTag", rows.getColumn(3).getString()},
                                 {"baseFields", firstFields.value(name)}}
                      .dump();
        } else {
          ASSERT_TRUE(fileOf.contains(name)) << name.toStdString();
          whole = fileOf.value(name).toStdString();
        }
        older.append({name.toStdString(), owner, whole});
      }
    }
    ASSERT_EQ(older.size(), 5);
    db.exec("DROP TABLE syncRecordMetadata");
    db.exec("CREATE TABLE syncRecordMetadata (recordName TEXT PRIMARY KEY NOT NULL, zoneName TEXT, ownerName TEXT,"
            " lastKnownServerRecord TEXT, _isDeleted INTEGER NOT NULL DEFAULT 0)");
    SQLite::Statement insert(db, "INSERT INTO syncRecordMetadata VALUES (?, 'default', ?, ?, 0)");
    for (const auto& [name, owner, whole] : older) {
      insert.reset();
      insert.bind(1, name);
      insert.bind(2, owner);
      insert.bind(3, whole);
      insert.exec();
    }
    db.exec("UPDATE cellContent SET source = 'select 7' WHERE id = 'c'");
  }
  b = std::make_unique<Store>(QString::fromStdString(pathB));
  engineB = std::make_unique<SyncEngine>(*b, SyncEngine::Options{"deviceB", container, {}});
  await(engineB->attach());
  EXPECT_EQ(value(*b, "SELECT COUNT(*) FROM syncRecordMetadata WHERE lastKnownServerRecord IS NULL AND seq > 0"), "5");
  const SyncEngine::PassResult first = await(engineB->runPass());
  EXPECT_EQ(first.merged, 1);
  EXPECT_EQ(first.conflicts, 0);
  EXPECT_EQ(first.uploaded, 2);  // the merged tab and the cell edited while no engine ran
  passes();
  EXPECT_EQ(value(*b, "SELECT title || '/' || connectionName FROM tab"), "B title/prod");
  EXPECT_EQ(value(*a, "SELECT title || '/' || connectionName FROM tab"), "B title/prod");
  EXPECT_EQ(value(*a, "SELECT source FROM cellContent"), "select 7");
  for (const char* sql : {"SELECT id || title FROM tab ORDER BY id", "SELECT id || source FROM cellContent ORDER BY id",
                          "SELECT id || name FROM connection ORDER BY id", "SELECT id || name FROM profile ORDER BY id"}) {
    expectSame(sql);
  }
  EXPECT_EQ(await(engineB->runPass()).uploaded, 0);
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
  // Enough files that they are read in slices on several threads: each refused for its own fault.
  for (int i = 0; i < 400; ++i) {
    SyncRecord r = record(QString("n%1").arg(i), "n");
    if (i % 2) {
      r.fields.insert("nope", std::int64_t(1));
      put(r);
    } else {
      container->put("evil", SyncRecord::fileName(QString("n%1:tab").arg(i)), r.encode());
    }
  }
  const SyncEngine::PassResult result = await(engineA->runPass());
  EXPECT_EQ(result.skipped, 405);
  EXPECT_EQ(value(*a, "SELECT id FROM profile ORDER BY id"), "p");
  put(record("ok", "fine"));
  EXPECT_EQ(await(engineA->runPass()).applied, 1);
  EXPECT_EQ(value(*a, "SELECT name FROM profile WHERE id = 'ok'"), "fine");
}

// A record file is read in one pass without a document: what JSON allows (escapes, repeated keys,
// keys of no meaning with any value, numbers of every form) reads as a document would, and every
// file that is not JSON or not of the record's shape is refused with its reason.
TEST(SyncRecordFile, ReadsWhatJSONAllowsAndRefusesEveryOtherShape) {
  const auto head = [](const QByteArray& rest) {
    return QByteArray(R"({"formatVersion":1,"table":"cellContent","id":"c","device":"d","base":"","deleted":false,)") + rest;
  };
  struct Case {
    QByteArray bytes;
    const char* why;  // empty: read
    QMap<QString, DatabaseValue> fields = {};
    std::int64_t seq = 0;
    double at = 0;
  };
  const QString escaped = QString::fromUtf8("a\"\\/\b\f\n\r\t\u00e9\U0001F600");
  const Case cases[] = {
      {head(R"("seq":7,"modifiedAt":1.5,"fields":{"id":"c","source":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":-0,)"
            R"("big":18446744073709551615,"f":2e3,"z":null,"t":true}})"),
       "", {{"id", "c"}, {"source", escaped}, {"n", std::int64_t(0)}, {"big", 18446744073709551615.0}, {"f", 2000.0},
            {"z", std::monostate()}, {"t", std::int64_t(1)}}, 7, 1.5},
      // Repeated keys: the last wins, fields too. Keys of no meaning may hold anything.
      {head(R"("seq":1,"seq":9,"modifiedAt":3,"x":{"y":[1,{"z":[]}]},"fields":{"id":"no"},"fields":{"id":"c","id":"c"}})"),
       "", {{"id", "c"}}, 9, 3},
      {head(R"("seq":9223372036854775807,"modifiedAt":0,"fields":{"id":"c","u":1e-400,"m":-9223372036854775809}})"), "",
       {{"id", "c"}, {"u", 0.0}, {"m", -9223372036854775809.0}}, INT64_MAX, 0},
      {"", "not JSON"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c"}} x)"), "not JSON"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c\ud800"}})"), "not JSON"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c\udc00"}})"), "not JSON"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c","n":01}})"), "not JSON"},
      {head("\"seq\":1,\"modifiedAt\":1,\"x\":" + QByteArray(600, '[') + QByteArray(600, ']') + ",\"fields\":{\"id\":\"c\"}}"),
       "not JSON"},
      {head("\"seq\":1,\"modifiedAt\":1,\"fields\":{\"id\":\"\xff\"}}"), "not JSON"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c",}})"), "not JSON"},
      {R"([{"formatVersion":1}])", "not an object"},
      {R"({"formatVersion":1.0})", "an unknown format"},
      {R"({"formatVersion":"1"})", "an unknown format"},
      {head(R"("seq":0,"modifiedAt":1,"fields":{"id":"c"}})"), "no sequence number"},
      {head(R"("seq":9223372036854775808,"modifiedAt":1,"fields":{"id":"c"}})"), "no sequence number"},
      {head(R"("seq":1.0,"modifiedAt":1,"fields":{"id":"c"}})"), "no sequence number"},
      {head(R"("seq":1,"modifiedAt":1e400,"fields":{"id":"c"}})"), "not JSON"},  // past a double
      {head(R"("seq":1,"modifiedAt":"1","fields":{"id":"c"}})"), "no date"},
      {head(R"("seq":1,"modifiedAt":1,"fields":[]})"), "no fields"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c"},"fields":"x"})"), "no fields"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c","s":{"a":1}}})"), "a field of another type"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c","s":[]}})"), "a field of another type"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c","s-x":1}})"), "a column name that is not plain"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c","\u00e9":1}})"), "a column name that is not plain"},
      {head(R"("seq":1,"modifiedAt":1,"fields":{"id":"other"}})"), "fields of another row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.toStdString());
    QString why;
    const std::optional<SyncRecord> record = SyncRecord::decode(c.bytes, &why);
    if (*c.why) {
      EXPECT_FALSE(record);
      EXPECT_EQ(why, QString::fromLatin1(c.why));
      continue;
    }
    ASSERT_TRUE(record) << why.toStdString();
    EXPECT_EQ(record->fields, c.fields);
    EXPECT_EQ(record->seq, c.seq);
    EXPECT_EQ(record->modifiedAt, c.at);
    EXPECT_EQ(SyncRecord::decode(record->encode()), record);
  }
  // A text over the field limit is refused, counted in UTF-16 units.
  const QByteArray atLimit = QByteArray(SyncRecord::kMaxFieldUnits, 'x');
  for (const auto& [text, read] : {std::pair(atLimit, true), std::pair(atLimit + "x", false)}) {
    QString why;
    EXPECT_EQ(SyncRecord::decode(head(R"("seq":1,"modifiedAt":1,"fields":{"id":"c","s":")") + text + "\"}}", &why).has_value(), read);
    if (!read) {
      EXPECT_EQ(why, "a field over its limit");
    }
  }
}

// Two stores, each with a sync folder of its own, joined by a copier that can hold files back,
// damage them and delete them.
class TwoFolders : public StoreSync {
 protected:
  void SetUp() override {
    engineA.reset();
    engineB.reset();
    folderA = folder("sync-folder-a");
    folderB = folder("sync-folder-b");
    pathA = freshPath("sync-a");
    pathB = freshPath("sync-b");
    a = std::make_unique<Store>(pathA);
    b = std::make_unique<Store>(pathB);
    write(*a, kSeed);
    copier = std::make_unique<SyncCopier>(folderA, "deviceA", folderB, "deviceB", 7);
    attachA();
    attachB();
    converge();
  }
  static constexpr const char* kSeed =
      "INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 0, 0);"
      "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, notebookSetup)"
      " VALUES ('t', 'p', 'notebook', 'Sales', '', 0, 0, '');"
      "INSERT INTO document (id, structureJSON) VALUES ('t', '{\"cells\":[{\"id\":\"c\",\"kind\":\"sql\",\"ordinal\":1,"
      "\"displayMode\":\"visible\"},{\"id\":\"d\",\"kind\":\"sql\",\"ordinal\":2,\"displayMode\":\"visible\"}],\"parameters\":[]}');"
      "INSERT INTO cellContent (id, documentID, source) VALUES ('c', 't', 'select 1');"
      "INSERT INTO cellContent (id, documentID, source) VALUES ('d', 't', 'select 10');";
  static QString folder(const std::string& hint) {
    const QString path = QString::fromStdString(WendriftTest::makeTempDir(hint).string());
    ::chmod(path.toLocal8Bit().constData(), 0700);
    return path;
  }
  void attachA() {
    engineA = std::make_unique<SyncEngine>(*a, SyncEngine::Options{"deviceA", std::make_shared<FolderSyncContainer>(folderA), {}});
    await(engineA->attach());
  }
  void attachB() {
    engineB = std::make_unique<SyncEngine>(*b, SyncEngine::Options{"deviceB", std::make_shared<FolderSyncContainer>(folderB), {}});
    await(engineB->attach());
  }
  // Repair sweeps, passes and faithful copies until a whole round moves nothing.
  void converge() {
    for (int round = 0; round < 20; ++round) {
      int moved = await(engineA->repairOwnFiles()) + await(engineB->repairOwnFiles());
      for (SyncEngine* engine : {engineA.get(), engineB.get()}) {
        const SyncEngine::PassResult pass = await(engine->runPass());
        moved += pass.applied + pass.merged + pass.uploaded;
        copier->flush();
      }
      if (moved == 0) return;
    }
    ADD_FAILURE() << "the two sides never settled";
  }
  QString value(Store& store, const std::string& sql) {
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) { return allColumns(db, sql); };
    return await(store.read<QString>(std::move(reader)));
  }
  // Every synced row of a store, in one text.
  QString everything(Store& store) {
    QStringList tables;
    for (const QString& table : StoreSyncTap::syncedTables())
      tables.append(table + ": " + value(store, "SELECT * FROM \"" + table.toStdString() + "\" ORDER BY id"));
    return tables.join("\n");
  }
  void expectSame() { EXPECT_EQ(everything(*a).toStdString(), everything(*b).toStdString()); }

  QString folderA, folderB, pathA, pathB;
  std::unique_ptr<Store> a, b;
  std::unique_ptr<SyncEngine> engineA, engineB;
  std::unique_ptr<SyncCopier> copier;
};

// Each side sends its edit before the other's file has arrived: both see the same conflict, keep
// the later edit in place and the earlier in one copy, and a copy holds one side's title and cells.
TEST_F(TwoFolders, EditsSentBeforeEitherArrivesAreOneConflictOnBothSides) {
  struct Case {
    const char* name;
    const char* editA;
    const char* editB;
    const char* original;  // the tab's title and cells afterwards
    const char* copy;      // the copy's title and cells
  };
  const Case cases[] = {
      {"one cell", "UPDATE cellContent SET source = 'from a' WHERE id = 'c'",
       "UPDATE cellContent SET source = 'from b' WHERE id = 'c'", "Sales:from b,select 10", "Sales (conflict):from a,select 10"},
      {"a cell and the title", "UPDATE cellContent SET source = 'from a' WHERE id = 'c'; UPDATE tab SET title = 'A-final' WHERE id = 't'",
       "UPDATE cellContent SET source = 'from b' WHERE id = 'c'; UPDATE tab SET title = 'B-final' WHERE id = 't'",
       "B-final:from b,select 10", "A-final (conflict):from a,select 10"},
      {"different cells merge", "UPDATE cellContent SET source = 'from a' WHERE id = 'c'",
       "UPDATE cellContent SET source = 'from b' WHERE id = 'd'", "Sales:from a,from b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    write(*a, c.editA);
    await(engineA->runPass());
    write(*b, c.editB);
    await(engineB->runPass());
    converge();
    expectSame();
    auto document = [&](const std::string& where) {
      const QString tab = value(*a, "SELECT id FROM tab WHERE " + where);
      if (tab.isEmpty()) return QString();
      return value(*a, "SELECT title FROM tab WHERE id = '" + tab.toStdString() + "'") + ":" +
             value(*a, "SELECT source FROM cellContent WHERE documentID = '" + tab.toStdString() + "' ORDER BY source").replace('|', ',');
    };
    EXPECT_EQ(document("id = 't'"), c.original);
    EXPECT_EQ(document("id <> 't'"), c.copy);
    EXPECT_EQ(value(*a, "SELECT count(*) FROM tab"), *c.copy ? "2" : "1");
  }
}

// The repair sweep writes again what is missing from this device's folder or does not read back:
// a device that joins later gets every row.
TEST_F(TwoFolders, FilesDamagedOrRemovedInTheFolderAreWrittenAgain) {
  const QDir own(QDir(folderA).filePath("deviceA"));
  const QString cell = own.filePath(SyncRecord::fileName("c:cellContent") + ".json");
  ASSERT_TRUE(QFile::exists(cell));
  {
    QFile file(cell);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.resize(file.size() / 2);
  }
  ASSERT_TRUE(QFile::remove(own.filePath(SyncRecord::fileName("t:tab") + ".json")));
  EXPECT_EQ(await(engineA->repairOwnFiles()), 2);
  EXPECT_EQ(await(engineA->runPass()).uploaded, 2);
  EXPECT_EQ(await(engineA->repairOwnFiles()), 0);

  // Emptied by another program, then a new device joins.
  ASSERT_TRUE(QDir(own).removeRecursively());
  EXPECT_EQ(await(engineA->repairOwnFiles()), 5);
  await(engineA->runPass());
  engineB.reset();
  b = std::make_unique<Store>(freshPath("sync-new-device"));
  folderB = folder("sync-folder-new");
  copier = std::make_unique<SyncCopier>(folderA, "deviceA", folderB, "deviceB", 7);
  attachB();
  converge();
  expectSame();
  EXPECT_EQ(value(*b, "SELECT source FROM cellContent ORDER BY id"), "select 1|select 10");
}

// An edit is sent however the session ends: a store closed before the pass, an edit made while
// no engine ran, a pass that failed on a folder it could not write.
TEST_F(TwoFolders, EveryEditIsSentAfterAQuitAFailedPassOrWhileNoEngineRan) {
  write(*a, "UPDATE cellContent SET source = 'before quit' WHERE id = 'c'");
  engineA.reset();
  a.reset();
  a = std::make_unique<Store>(pathA);
  write(*a, "UPDATE cellContent SET source = 'without engine' WHERE id = 'd'");
  attachA();
  converge();
  EXPECT_EQ(value(*b, "SELECT source FROM cellContent ORDER BY id"), "before quit|without engine");

  write(*a, "UPDATE tab SET title = 'Unwritable' WHERE id = 't'");
  // The device's folder replaced by a file: no record can be written.
  const QString own = QDir(folderA).filePath("deviceA");
  ASSERT_TRUE(QDir(own).removeRecursively());
  {
    QFile blocker(own);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  EXPECT_ANY_THROW(await(engineA->runPass()));
  ASSERT_TRUE(QFile::remove(own));
  converge();
  EXPECT_EQ(value(*b, "SELECT title FROM tab"), "Unwritable");
  expectSame();
}

// A metadata file an older build kept beside the store is taken in and removed: what it knew
// stays known, so nothing is sent again as new.
TEST_F(TwoFolders, AnOlderBuildsMetadataFileIsTakenInOnce) {
  const QString legacy = a->syncMetadataDatabasePath();
  {
    SQLite::Database meta(legacy.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    meta.exec("CREATE TABLE syncRecordMetadata (recordName TEXT PRIMARY KEY NOT NULL, zoneName TEXT, ownerName TEXT,"
              " lastKnownServerRecord TEXT, _isDeleted INTEGER NOT NULL DEFAULT 0)");
    meta.exec("CREATE TABLE syncSeen (device TEXT NOT NULL, recordName TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (device, recordName))");
    meta.exec("INSERT INTO syncSeen VALUES ('old', 'x:tab', 5)");
    meta.exec("INSERT INTO syncRecordMetadata (recordName, ownerName, lastKnownServerRecord, _isDeleted) VALUES ('x:tab', 'old', '{}', 1)");
  }
  attachA();
  EXPECT_FALSE(QFile::exists(legacy));
  EXPECT_EQ(value(*a, "SELECT seq FROM syncSeen WHERE device = 'old'"), "5");
  EXPECT_EQ(await(engineA->runPass()).uploaded, 0);
}

// Random edits on both sides over a copier that holds back, damages and deletes files: once the
// copier carries faithfully again, both sides hold the same rows, and a cell only one side edited
// holds that side's last text.
TEST_F(TwoFolders, FaultyCopiesConvergeToTheSameRows) {
  std::mt19937 random(11);
  const SyncCopier::Faults faults{0.4, 0.1, 0.05};
  QHash<QString, QString> lastOnlyA;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int pick = std::uniform_int_distribution<int>(0, 5)(random);
    const std::string n = std::to_string(round);
    switch (pick) {
      case 0: write(*a, "UPDATE cellContent SET source = 'a" + n + "' WHERE id = 'c'"); break;
      case 1: write(*b, "UPDATE cellContent SET source = 'b" + n + "' WHERE id = 'c'"); break;
      case 2: write(*a, "UPDATE tab SET title = 'A" + n + "' WHERE id = 't'"); break;
      case 3: write(*b, "UPDATE tab SET title = 'B" + n + "' WHERE id = 't'"); break;
      case 4: write(*a, "UPDATE cellContent SET source = 'only a " + n + "' WHERE id = 'd'"); lastOnlyA["d"] = QString::fromStdString("only a " + n); break;
      default: write(*b, "INSERT INTO profile (id, name, accentHex, position) VALUES ('q" + n + "', 'Q', 0, " + n + ")"); break;
    }
    if (random() % 2) await(engineA->runPass());
    if (random() % 2) await(engineB->runPass());
    if (random() % 5 == 0) await(engineA->repairOwnFiles());
    if (random() % 5 == 0) await(engineB->repairOwnFiles());
    copier->round(faults);
  }
  converge();
  expectSame();
  if (lastOnlyA.contains("d")) {
    EXPECT_EQ(value(*b, "SELECT source FROM cellContent WHERE id = 'd'"), lastOnlyA["d"]);
  }
}

// Side a runs in a child killed at random (between an edit and its pass, or within a pass) while
// side b edits rows of its own. Once both settle, they hold the same rows, every edit a reported
// as committed is there (or a later one of the same row), and no conflict was made of edits that
// never met.
TEST_F(TwoFolders, KilledPassesAndEditsLoseNothingOnceBothSidesSettle) {
  std::mt19937 random(3);
  QHash<int, int> lastA;  // row -> the last edit a reported
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    engineA.reset();
    a.reset();
    QProcess child;
    child.start(QStringLiteral(WENDRIFT_SYNC_KILL_CHILD), {pathA, folderA, "deviceA", QString::number(round + 1), "a"});
    ASSERT_TRUE(child.waitForStarted());
    const int target = std::uniform_int_distribution<int>(3, 60)(random);
    int lines = 0;
    QByteArray output;
    auto take = [&] {
      output += child.readAllStandardOutput();
      qsizetype newline;
      while ((newline = output.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = output.left(newline).split(' ');
        output.remove(0, newline + 1);
        ++lines;
        EXPECT_NE(words.value(1), "failed") << "the child's edit failed";
        if (words.size() == 3 && words[0] == "edit") lastA[words[1].toInt()] = std::max(lastA.value(words[1].toInt()), words[2].toInt());
      }
    };
    while (lines < target) {
      ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child stopped";
      take();
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    take();
    write(*b, "INSERT INTO cellContent (id, documentID, source) VALUES ('b" + std::to_string(round % 3) + "', 't', 'b:" +
                  std::to_string(round) + "') ON CONFLICT(id) DO UPDATE SET source = excluded.source");
    if (random() % 2) await(engineB->runPass());
    copier->round(SyncCopier::Faults{0.3, 0, 0});
  }
  {
    SQLite::Database db(pathA.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }
  a = std::make_unique<Store>(pathA);
  attachA();
  converge();
  expectSame();
  EXPECT_EQ(value(*b, "SELECT count(*) FROM tab"), "1") << "edits that never met made a conflict copy";
  for (auto it = lastA.cbegin(); it != lastA.cend(); ++it) {
    const QString row = value(*b, "SELECT source FROM cellContent WHERE id = 'a" + std::to_string(it.key()) + "'");
    EXPECT_GE(row.section(':', 1).toInt(), it.value()) << "row a" << it.key() << " holds " << row.toStdString();
  }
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

  // Listed first and read later (by the pass's threads): what is opened then is checked again, so
  // a file replaced by a link since, or removed, is left out.
  container.write("devA", "linked", "{}");
  container.write("devA", "gone", "{}");
  QList<SyncContainer::File> listed = container.listAll("devB");
  ASSERT_EQ(listed.size(), 3);
  const QString secret = QString::fromStdString(WendriftTest::makeTempDir("sync-secret").string()) + "/secret.json";
  ASSERT_TRUE(QFile(secret).open(QIODevice::WriteOnly));
  for (SyncContainer::File& file : listed) {
    const QString path = folder + "/devA/" + file.name + ".json";
    if (file.name == "linked") {
      QFile::remove(path);
      ASSERT_TRUE(QFile::link(secret, path));
    } else if (file.name == "gone") {
      QFile::remove(path);
    }
    EXPECT_EQ(container.readBytes(file), file.name == "abc") << file.name.toStdString();
    if (file.name == "abc") {
      EXPECT_EQ(file.bytes, QByteArray("{}"));
    }
  }
}

}  // namespace
}  // namespace Wendrift
