#pragma once

#include <QDateTime>
#include <QString>

#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "WendriftTest/TestEnvironment.h"
#include "store/RecordQueries.h"
#include "store/StoreSchema.h"

namespace Wendrift::RowTest {

// A fresh store file in the test's own folder with every table of the current schema, plus the
// two legacy tables that only stores of an earlier release hold (their declarations are free: only
// their column names and kinds of value matter).
inline std::unique_ptr<SQLite::Database> openStore() {
  const auto path = WendriftTest::makeTempDir("rows") / "wendrift.sqlite";
  auto db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The file is thrown away after the test; waiting for the disk buys nothing here.
  db->exec("PRAGMA synchronous = OFF");
  StoreSchema::createBaseline(*db);
  db->exec(R"(CREATE TABLE "notebookCell" ("id" TEXT PRIMARY KEY, "tabID" TEXT NOT NULL,)"
           R"( "kind" TEXT NOT NULL, "source" TEXT NOT NULL, "position" INTEGER NOT NULL,)"
           R"( "ordinal" INTEGER NOT NULL, "displayMode" TEXT NOT NULL))");
  db->exec(R"(CREATE TABLE "parameter" ("id" TEXT PRIMARY KEY, "tabID" TEXT NOT NULL,)"
           R"( "name" TEXT NOT NULL, "type" TEXT NOT NULL, "position" INTEGER NOT NULL,)"
           R"( "defaultJSON" TEXT NOT NULL, "configJSON" TEXT NOT NULL))");
  return db;
}

// The one value a query gives.
inline DatabaseValue scalar(SQLite::Database& db, const std::string& sql) {
  const auto rows = Records::fetchRows(db, sql);
  EXPECT_EQ(rows.size(), 1) << sql;
  return rows.isEmpty() ? DatabaseValue{} : rows.front().values.value(0);
}

inline QDateTime utc(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// Saves each row, reads the whole table back in `order` and expects exactly the rows.
template <class Row>
void expectRoundTrip(SQLite::Database& db, const QList<Row>& rows,
                     std::initializer_list<Records::Order> order) {
  for (const Row& row : rows) Records::insert(db, row);
  EXPECT_EQ(Records::fetchAll<Row>(db, order), rows);
}

// Runs `write` and expects it to fail on the table's CHECK constraint.
template <class Write>
void expectCheckFailure(Write write) {
  try {
    write();
    ADD_FAILURE() << "the write was not refused";
  } catch (const SQLite::Exception& e) {
    EXPECT_EQ(e.getExtendedErrorCode(), SQLITE_CONSTRAINT_CHECK) << e.what();
  }
}

}  // namespace Wendrift::RowTest
