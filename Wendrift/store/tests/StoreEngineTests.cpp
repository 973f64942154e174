#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "StoreTestSupport.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "store/StoreError.h"
#include "store/StoreSQL.h"

namespace Wendrift {
namespace {

using namespace StoreTest;

void insertMeta(SQLite::Database& db, const QString& key, const QString& value) {
  StoreSQL::execute(db, "INSERT INTO meta (key, value) VALUES (?, ?)", {key, value});
}

Store::WriteOperation metaWrite(const QString& key, const QString& value) {
  return [key, value](SQLite::Database& db) { Store::writeMeta(db, key, value); };
}

QStringList metaKeys(const QString& path) {
  auto db = openDirect(path);
  QStringList keys;
  SQLite::Statement query(db, "SELECT key FROM meta ORDER BY key");
  while (query.executeStep()) keys.append(QString::fromStdString(query.getColumn(0).getString()));
  return keys;
}

class StoreEngine : public ::testing::Test {
 protected:
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};

  void drain(Store& store) { ASSERT_TRUE(main.runUntil([&] { return !store.hasPending(); })); }
};

// ---- Closing ----

// The checkpoint made ahead of the close puts what the log holds into the file itself while the
// store is still open (a copy of the file alone then has it), and the close after it still ends
// with no log beside the file.
TEST_F(StoreEngine, ACheckpointAheadOfTheCloseLeavesTheFileWhole) {
  const auto dir = WendriftTest::makeTempDir("checkpoint");
  const auto path = QString::fromStdString((dir / "wendrift.sqlite").string());
  const auto copy = QString::fromStdString((dir / "copy.sqlite").string());
  const auto fileAloneHolds = [&] {
    std::filesystem::copy_file(path.toStdString(), copy.toStdString(), std::filesystem::copy_options::overwrite_existing);
    try {
      return metaKeys(copy).contains(QStringLiteral("ahead"));
    } catch (const SQLite::Exception&) {
      return false;  // the tables themselves are still only in the log
    }
  };
  {
    Store store(path);
    store.enqueueWrite(metaWrite(QStringLiteral("ahead"), QStringLiteral("1")));
    drain(store);
    ASSERT_FALSE(fileAloneHolds()) << "the write is still only in the log";
    store.checkpointAhead();
    // A write that changes nothing runs behind the checkpoint and so waits for it.
    store.write(true, [](SQLite::Database&) {});
    EXPECT_TRUE(fileAloneHolds());
    store.enqueueWrite(metaWrite(QStringLiteral("later"), QStringLiteral("2")));
    drain(store);
  }
  EXPECT_FALSE(std::filesystem::exists(path.toStdString() + "-wal"));
  EXPECT_EQ(metaKeys(path), (QStringList{QStringLiteral("ahead"), QStringLiteral("later")}));
}

// ---- Opening ----

TEST_F(StoreEngine, CreatesTheFolderAndAFullyMigratedWALDatabase) {
  const auto path = QString::fromStdString((WendriftTest::makeTempDir("open") / "missing" / "wendrift.sqlite").string());
  Store store(path);
  EXPECT_TRUE(store.unknownAppliedMigrations().isEmpty());
  EXPECT_TRUE(store.syncDesired());
  auto db = openDirect(path);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM appliedMigration").getInt(), 13);
}

TEST_F(StoreEngine, SyncWishIsOffOnlyForTheTextZero) {
  for (const auto& [value, expected] : std::vector<std::pair<QString, bool>>{{"0", false}, {"false", true}, {"", true}}) {
    SCOPED_TRACE(value.toStdString());
    const auto path = freshPath("sync");
    { Store created(path); }
    {
      auto db = openDirect(path);
      insertMeta(db, "iCloudSyncEnabled", value);
    }
    Store store(path);
    EXPECT_EQ(store.syncDesired(), expected);
  }
}

// Each of these must refuse the store and leave the file exactly as it was, with no "-wal" or
// "-shm" file made beside it (the newer store is in WAL mode).
TEST_F(StoreEngine, RefusedFilesAreLeftByteForByteUnchanged) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> prepare;
    std::function<void(const std::exception&)> check;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const QString& path) {
         std::ofstream(path.toStdString(), std::ios::binary) << std::string(8192, 'z') << "not sqlite";
       },
       [](const std::exception& e) {
         ASSERT_NE(dynamic_cast<const StoreDatabaseError*>(&e), nullptr);
       }},
      {"written by a newer build",
       [](const QString& path) {
         { Store created(path); }
         openDirect(path).exec("INSERT INTO appliedMigration VALUES ('enumcatalog-v4'), ('enumcatalog-v3'), ('future-x')");
       },
       [](const std::exception& e) {
         EXPECT_STREQ(e.what(),
                      "Your data was saved by a newer version of Wendrift (enumcatalog-v3, enumcatalog-v4). Update the "
                      "app to open it — nothing has been changed.");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = freshPath("refused");
    c.prepare(path);
    const auto before = fileBytes(path);
    try {
      Store store(path);
      ADD_FAILURE() << "the store opened";
    } catch (const std::exception& e) {
      c.check(e);
    }
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path.toStdString() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path.toStdString() + "-shm"));
  }
}

TEST_F(StoreEngine, AFolderThatCannotBeCreatedFailsEvenForRoot) {
  // A path whose parent is a regular file cannot become a folder, whoever asks.
  const auto blocker = WendriftTest::makeTempDir("unwritable") / "data";
  std::ofstream(blocker) << "a file, not a folder";
  const auto before = fileBytes(QString::fromStdString(blocker.string()));
  const auto path = QString::fromStdString((blocker / "Wendrift" / "wendrift.sqlite").string());
  EXPECT_THROW(Store store(path), StoreDatabaseError);
  EXPECT_EQ(fileBytes(QString::fromStdString(blocker.string())), before);
}

// The app shell's single-instance lock keeps a second instance from opening the store at all; the
// test that the store refuses to open while another process holds that lock comes with the lock.

TEST(StoreFailureCause, NamesWhatTheUserCanActOn) {
  const QString path = QStringLiteral("/data/Wendrift/wendrift.sqlite");
  struct Case {
    const char* name;
    int extendedCode;
    int systemError;
    QString cause;
  };
  for (const auto& c : std::vector<Case>{
           {"no space", SQLITE_IOERR_WRITE, ENOSPC, "the disk is full"},
           {"quota", SQLITE_IOERR_SHMSIZE, EDQUOT, "the disk is full"},
           {"full", SQLITE_FULL, 0, "the disk is full"},
           {"file size", SQLITE_IOERR_WRITE, EFBIG,
            "the file “/data/Wendrift/wendrift.sqlite” has reached the largest size the system allows"},
           {"read-only disk", SQLITE_IOERR_WRITE, EROFS, "the folder “/data/Wendrift” can’t be written"},
           {"constraint", SQLITE_CONSTRAINT_CHECK, 0, ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storeFailureCause(path, c.extendedCode, c.systemError), c.cause);
  }
}

TEST_F(StoreEngine, AFailureRecordedBeforeTheCallbackIsToldOnceWhenOneIsSet) {
  const auto path = freshPath();
  Store store(path);
  bool locked = true;
  store.write(true, [&locked](SQLite::Database&) {
    if (locked) throw StoreDatabaseError("database is locked", SQLITE_BUSY, SQLITE_BUSY);
  });
  store.enqueueWrite(metaWrite("a", "1"));
  drain(store);
  EXPECT_EQ(store.failedCount(), 2);
  QStringList told;
  store.setOnWriteFailure([&](const std::exception& e) { told.append(QString::fromUtf8(e.what())); });
  EXPECT_EQ(told, QStringList{"database is locked"});
  store.setOnWriteFailure([&](const std::exception& e) { told.append(QString::fromUtf8(e.what())); });
  EXPECT_EQ(told.size(), 1);
  locked = false;
  store.retryFailedWrites();
  drain(store);
  EXPECT_EQ(metaKeys(path), QStringList{"a"});
  EXPECT_EQ(told.size(), 1);
}

TEST_F(StoreEngine, OtherUnknownMigrationsAreTolerated) {
  const auto path = freshPath("future");
  { Store created(path); }
  openDirect(path).exec("INSERT INTO appliedMigration VALUES ('future-x')");
  Store store(path);
  EXPECT_EQ(store.unknownAppliedMigrations(), QStringList{"future-x"});
}

// ---- Write queue ----

TEST_F(StoreEngine, QueuedWritesRunInOrder) {
  const auto path = freshPath();
  Store store(path);
  for (int i = 0; i < 50; ++i) {
    store.enqueueWrite([i](SQLite::Database& db) {
      Store::writeMeta(db, "counter", QString::number(i));
      Store::writeMeta(db, "k" + QString::number(i), "x");
    });
  }
  drain(store);
  auto db = openDirect(path);
  EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'counter'").getString(), "49");
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM meta").getInt(), 51);
}

TEST_F(StoreEngine, AFailedWriteParksLaterWritesUntilARetryRunsThemInOrder) {
  const auto path = freshPath();
  Store store(path);
  int failures = 0;
  store.setOnWriteFailure([&](const std::exception&) { ++failures; });
  bool busy = true;  // a transient failure until the "disk" recovers
  store.enqueueWrite([&busy](SQLite::Database& db) {
    Store::writeMeta(db, "a", "1");
    if (busy) throw StoreDatabaseError("database is locked", SQLITE_BUSY, SQLITE_BUSY);
  });
  store.enqueueWrite(metaWrite("b", "2"));
  drain(store);
  store.write(true, metaWrite("c", "3"));
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(store.failedCount(), 3);
  EXPECT_TRUE(metaKeys(path).isEmpty());

  // Retried while still failing: one more report, everything still parked in order.
  store.retryFailedWrites();
  drain(store);
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(store.failedCount(), 3);

  busy = false;
  store.retryFailedWrites();
  finish(main, store.awaitPending());
  EXPECT_EQ(store.failedCount(), 0);
  EXPECT_EQ(metaKeys(path), (QStringList{"a", "b", "c"}));
}

TEST_F(StoreEngine, RetryWithNothingParkedStartsNothing) {
  Store store(freshPath());
  store.retryFailedWrites();
  EXPECT_FALSE(store.hasPending());
  EXPECT_EQ(main.pendingCount(), 0u);
}

TEST_F(StoreEngine, SimulatedFailuresTouchNothingAndAreRetried) {
  const auto path = freshPath();
  Store store(path);
  std::vector<std::string> reports;
  store.setOnWriteFailure([&](const std::exception& e) { reports.push_back(e.what()); });
  store.simulateWriteFailures = true;
  store.enqueueWrite(metaWrite("a", "1"));
  store.simulateWriteFailures = false;
  drain(store);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "the operation couldn’t be completed.");
  EXPECT_TRUE(metaKeys(path).isEmpty());
  store.retryFailedWrites();
  drain(store);
  EXPECT_EQ(metaKeys(path), QStringList{"a"});
}

// A constraint breach repeats on every retry: it is set aside and the writes behind it go on.
TEST_F(StoreEngine, PermanentFailuresAreSetAsideWithoutLockingLaterWrites) {
  const auto path = freshPath();
  Store store(path);
  int failures = 0;
  std::vector<std::string> rejected;
  store.setOnWriteFailure([&](const std::exception&) { ++failures; });
  store.setOnWriteRejected([&](const std::exception& e) { rejected.push_back(e.what()); });
  store.enqueueWrite(metaWrite("before", "1"));
  store.enqueueWrite([](SQLite::Database& db) {
    Store::writeMeta(db, "half", "1");
    StoreSQL::execute(db, "INSERT INTO permission VALUES ('c', 'tool', 'x', 'ask'), ('c', 'tool', 'x', 'ask')");
  });
  store.enqueueWrite([](SQLite::Database& db) {
    Store::writeDocument(db, "t", QString(5000001, QLatin1Char('x')));
  });
  store.enqueueWrite(metaWrite("after", "1"));
  drain(store);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(rejected.size(), 2u);
  EXPECT_EQ(store.failedCount(), 0);
  EXPECT_EQ(store.rejectedCount(), 2);
  EXPECT_EQ(metaKeys(path), (QStringList{"after", "before"}));  // the rejected write left nothing
}

TEST_F(StoreEngine, AQueuedWriteAfterTheStoreIsGoneIsDropped) {
  const auto path = freshPath();
  {
    Store store(path);
    store.enqueueWrite(metaWrite("a", "1"));
    store.enqueueWrite(metaWrite("b", "1"));
    store.enqueueWrite(metaWrite("c", "1"));
  }
  main.runUntilIdle();  // the completion finds no store and does nothing
  // The write under way when the store went is finished; of those behind it, the ones not started
  // by then are dropped, and none ever overtakes another.
  const auto keys = metaKeys(path);
  EXPECT_FALSE(keys.isEmpty());
  EXPECT_EQ(keys, (QStringList{"a", "b", "c"}).mid(0, keys.size()));
}

// Writes queued together cross to the executor together; a failure among them still parks the
// rest in order, and a write queued while failures are simulated fails on its own turn.
TEST_F(StoreEngine, AFailureInsideWritesQueuedTogetherParksTheRestInOrder) {
  const auto path = freshPath();
  Store store(path);
  std::vector<std::string> reports;
  store.setOnWriteFailure([&](const std::exception& e) { reports.push_back(e.what()); });
  store.enqueueWrite(metaWrite("a", "1"));
  store.simulateWriteFailures = true;
  store.enqueueWrite(metaWrite("b", "1"));
  store.simulateWriteFailures = false;
  store.enqueueWrite(metaWrite("c", "1"));
  store.enqueueWrite(metaWrite("d", "1"));
  drain(store);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(metaKeys(path), QStringList{"a"});
  EXPECT_EQ(store.failedCount(), 3);

  bool busy = true;
  store.retryFailedWrites();
  store.enqueueWrite([&busy](SQLite::Database& db) {
    if (busy) throw StoreDatabaseError("disk I/O error", SQLITE_IOERR, SQLITE_IOERR);
    Store::writeMeta(db, "e", "1");
  });
  store.enqueueWrite(metaWrite("f", "1"));
  drain(store);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(metaKeys(path), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(store.failedCount(), 2);
  busy = false;
  store.retryFailedWrites();
  finish(main, store.awaitPending());
  EXPECT_EQ(metaKeys(path), (QStringList{"a", "b", "c", "d", "e", "f"}));
}

// Writes that cross to the executor together commit together: one commit (one sync of the log)
// for the lot, each write still undone alone when it fails, so a rejected one between them takes
// nothing of its neighbours with it, and nothing is told before the commit.
TEST_F(StoreEngine, WritesQueuedTogetherShareOneCommit) {
  const auto path = freshPath();
  Store store(path);
  std::mutex lock;
  std::vector<QSet<QString>> commits;
  auto observation = store.observeSyncChanges([&](const QSet<QString>& tables) {
    std::lock_guard guard(lock);
    commits.push_back(tables);
  });
  int rejected = 0;
  store.setOnWriteRejected([&](const std::exception&) { ++rejected; });
  store.enqueueWrite(metaWrite("first", "1"));  // alone: the queue is empty when it is made
  std::vector<QString> told;
  auto note = [&told](const char* name) {
    return [&told, name](const std::optional<QString>& failure) { told.push_back(name + QString(failure ? "!" : "")); };
  };
  store.enqueueWrite([](SQLite::Database& db) {
    StoreSQL::execute(db, "INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 1, 0)");
  }, note("profile"));
  store.enqueueWrite([](SQLite::Database& db) {
    Store::writeMeta(db, "half", "1");
    StoreSQL::execute(db, "INSERT INTO permission VALUES ('c', 'tool', 'x', 'ask'), ('c', 'tool', 'x', 'ask')");
  }, note("rejected"));
  store.enqueueWrite([](SQLite::Database& db) {
    StoreSQL::execute(db, "INSERT INTO connection (id, name, kind, host, database, port, user, position) "
                          "VALUES ('c1', 'C1', 'postgres', 'h', 'd', '5432', 'u', 0)");
  }, note("connection"));
  store.enqueueWrite(metaWrite("last", "1"), note("meta"));
  EXPECT_TRUE(told.empty());
  drain(store);
  EXPECT_EQ(told, (std::vector<QString>{"profile", "rejected!", "connection", "meta"}));
  EXPECT_EQ(rejected, 1);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(commits, (std::vector<QSet<QString>>{{"profile", "connection"}}));  // "first" changed no synced table
  }
  auto db = openDirect(path);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM profile").getInt(), 1);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM connection").getInt(), 1);
  EXPECT_EQ(metaKeys(path), (QStringList{"first", "last"}));
}

// ---- Reads ----

TEST_F(StoreEngine, CellSourcesAreReadInBatchesBeyondTheParameterLimit) {
  const auto path = freshPath();
  Store store(path);
  QStringList ids;
  store.write(true, [&ids](SQLite::Database& db) {
    for (int i = 0; i < 40000; ++i) {
      const auto id = QStringLiteral("doc%1").arg(i);
      ids.append(id);
      if (i % 1000 == 0) Store::writeCellContent(db, "cell" + id, id, "source " + id);
    }
  });
  const auto sources = finish(main, store.cellSources(ids));
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->size(), 40);
  EXPECT_EQ(sources->value("celldoc39000"), "source doc39000");
  const auto none = finish(main, store.cellSources({}));
  EXPECT_TRUE(none && none->isEmpty());
}

TEST_F(StoreEngine, ACellSourceReadThatFailsSaysSo) {
  const auto path = freshPath();
  Store store(path);
  store.write(true, [](SQLite::Database& db) { db.exec("DROP TABLE cellContent"); });
  EXPECT_EQ(finish(main, store.cellSources({"t"})), std::nullopt);
}

TEST_F(StoreEngine, LaunchLoadOfAnEmptyStore) {
  Store store(freshPath());
  const auto state = store.load(true);
  EXPECT_TRUE(state.profiles.isEmpty());
  EXPECT_TRUE(state.tabsByProfile.isEmpty());
  EXPECT_EQ(state.activeProfileID, "");
  EXPECT_FALSE(state.appDefaultConnectionID);
}

}  // namespace
}  // namespace Wendrift
