#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "WendriftTest/TestEnvironment.h"

namespace {

TEST(SQLite, OpensAFileInWALModeAndKeepsItAcrossConnections) {
  const auto file = (WendriftTest::makeTempDir("sqlite") / "store.sqlite").string();
  {
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode = WAL").getString(), "wal");
    db.setBusyTimeout(5000);
    db.exec("CREATE TABLE t (id TEXT PRIMARY KEY, body TEXT NOT NULL CHECK (length(body) <= 8))");
    SQLite::Statement insert(db, "INSERT INTO t VALUES (?, ?)");
    insert.bind(1, "a");
    insert.bind(2, "short");
    EXPECT_EQ(insert.exec(), 1);
    SQLite::Statement tooLong(db, "INSERT INTO t VALUES ('b', 'much too long')");
    try {
      tooLong.exec();
      ADD_FAILURE() << "the CHECK constraint did not hold";
    } catch (const SQLite::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT);
      EXPECT_EQ(e.getExtendedErrorCode(), SQLITE_CONSTRAINT_CHECK);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  SQLite::Database reopened(file, SQLite::OPEN_READONLY);
  EXPECT_EQ(reopened.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(reopened.execAndGet("SELECT body FROM t WHERE id = 'a'").getString(), "short");
}

}  // namespace
