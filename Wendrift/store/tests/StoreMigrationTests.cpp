#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "StoreTestSupport.h"
#include "records/DocumentStructure.h"
#include "store/RowCodingParts.h"
#include "store/Store.h"
#include "store/StoreMigrations.h"

namespace Wendrift {
namespace {

using namespace StoreTest;

QStringList columnsOf(SQLite::Database& db, const char* table) {
  QStringList names;
  SQLite::Statement query(db, std::string("SELECT name FROM pragma_table_info('") + table + "')");
  while (query.executeStep()) names.append(QString::fromStdString(query.getColumn(0).getString()));
  return names;
}

TEST(StoreMigrations, FreshDatabaseRecordsAllThirteenInOrderAndHasTheSchema) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  StoreMigrations::runPending(db);
  EXPECT_EQ(StoreMigrations::appliedIdentifiers(db), StoreMigrations::registeredIdentifiers());
  EXPECT_EQ(StoreMigrations::registeredIdentifiers().size(), 13);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                          "AND name != 'appliedMigration'")
                .getInt(),
            17);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL").getInt(), 9);
  // A second run finds nothing to do.
  StoreMigrations::runPending(db);
  EXPECT_EQ(StoreMigrations::appliedIdentifiers(db).size(), 13);
}

TEST(StoreMigrations, OldTablesGainTheirMissingColumnsInOrder) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE chatMessage (id TEXT PRIMARY KEY, chatID TEXT NOT NULL, role TEXT NOT NULL, "
          "text TEXT NOT NULL, createdAt DATETIME NOT NULL, kind TEXT NOT NULL DEFAULT 'text', toolCallID TEXT, "
          "toolName TEXT, toolArgs TEXT, failed BOOLEAN NOT NULL DEFAULT 0, seq INTEGER, resolvedAction TEXT)");
  db.exec("CREATE TABLE profile (id TEXT PRIMARY KEY, name TEXT NOT NULL, accentHex INTEGER NOT NULL, "
          "defaultConnection TEXT, activeTabID TEXT, position INTEGER NOT NULL)");
  StoreMigrations::runPending(db);
  const auto message = columnsOf(db, "chatMessage");
  EXPECT_EQ(message.mid(12), (QStringList{"reasoningDetails", "systemActions", "onUserInput"}));
  EXPECT_EQ(columnsOf(db, "profile").mid(6), (QStringList{"deletedAt", "lastOpenedAt"}));
}

TEST(StoreMigrations, LegacyCellsBecomeDocumentsInPositionThenIdOrder) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE tab (id TEXT PRIMARY KEY, profileID TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, "
          "connectionName TEXT NOT NULL, position INTEGER NOT NULL)");
  db.exec("INSERT INTO tab VALUES ('t1', 'p', 'notebook', 'N', '', 0), ('t2', 'p', 'query', 'Q', '', 1)");
  db.exec("CREATE TABLE notebookCell (id TEXT, tabID TEXT, kind TEXT, source TEXT, position INTEGER, "
          "ordinal INTEGER, displayMode TEXT)");
  db.exec("INSERT INTO notebookCell VALUES ('c', 't1', 'markdown', 'C', 2, 3, 'hidden'), "
          "('b', 't1', 'weird', 'B', 1, 2, 'odd'), ('a', 't1', 'sql', 'A', 1, 1, 'visible')");
  // One legacy cell over the cellContent limit must not keep the store from opening.
  db.exec("INSERT INTO notebookCell VALUES ('long', 't2', 'sql', printf('%.*c', 1000005, 'x'), 0, 1, 'visible')");
  db.exec("CREATE TABLE parameter (id TEXT, tabID TEXT, name TEXT, type TEXT, position INTEGER, defaultJSON TEXT, "
          "configJSON TEXT)");
  db.exec("INSERT INTO parameter VALUES ('p1', 't1', 'day', 'DATE', 0, 'not json', '{\"cacheTTLSeconds\": \"x\"}')");
  StoreMigrations::runPending(db);

  SQLite::Statement doc(db, "SELECT structureJSON FROM document WHERE id = 't1'");
  ASSERT_TRUE(doc.executeStep());
  const auto structure = DocumentStructure::fromJSON(QString::fromStdString(doc.getColumn(0).getString()));
  ASSERT_TRUE(structure);
  ASSERT_EQ(structure->cells.size(), 3);
  EXPECT_EQ(structure->cells[0].id, "a");
  EXPECT_EQ(structure->cells[1].id, "b");
  EXPECT_EQ(structure->cells[1].kind, "sql");
  EXPECT_EQ(structure->cells[1].displayMode, "visible");
  EXPECT_EQ(structure->cells[2].id, "c");
  ASSERT_EQ(structure->parameters.size(), 1);
  EXPECT_EQ(structure->parameters[0].type, "text");
  EXPECT_TRUE(structure->parameters[0].defaultValue.isEmpty());
  EXPECT_EQ(structure->parameters[0].config, ParamConfig{});
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM cellContent WHERE documentID = 't1'").getInt(), 3);
  EXPECT_EQ(db.execAndGet("SELECT length(source) FROM cellContent WHERE id = 'long'").getInt(), 1000000);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name IN ('notebookCell', 'parameter')").getInt(), 0);
}

// A legacy row is read through its row record: one that does not decode ends the migration, which
// leaves the store as it was, rather than becoming a cell or parameter of empty texts and zeros.
TEST(StoreMigrations, AnUndecodableLegacyRowFailsTheMigrationAndChangesNothing) {
  struct Case {
    const char* name;
    const char* cell;
    const char* parameter;
  };
  const Case cases[] = {
      {"a cell without source", "('c', 't1', 'sql', NULL, 0, 1, 'visible')", nullptr},
      {"a cell whose ordinal is a word", "('c', 't1', 'sql', 'x', 0, 'one', 'visible')", nullptr},
      {"a parameter without name", "('c', 't1', 'sql', 'x', 0, 1, 'visible')", "('p', 't1', NULL, 'text', 0, '[]', '{}')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE tab (id TEXT PRIMARY KEY, profileID TEXT NOT NULL, kind TEXT NOT NULL, "
            "title TEXT NOT NULL, connectionName TEXT NOT NULL, position INTEGER NOT NULL)");
    db.exec("INSERT INTO tab VALUES ('t1', 'p', 'notebook', 'N', '', 0)");
    db.exec("CREATE TABLE notebookCell (id TEXT, tabID TEXT, kind TEXT, source TEXT, position INTEGER, "
            "ordinal INTEGER, displayMode TEXT)");
    db.exec(std::string("INSERT INTO notebookCell VALUES ") + c.cell);
    if (c.parameter) {
      db.exec("CREATE TABLE parameter (id TEXT, tabID TEXT, name TEXT, type TEXT, position INTEGER, "
              "defaultJSON TEXT, configJSON TEXT)");
      db.exec(std::string("INSERT INTO parameter VALUES ") + c.parameter);
    }
    EXPECT_THROW(StoreMigrations::runPending(db), RowDecodingError);
    EXPECT_TRUE(StoreMigrations::appliedIdentifiers(db).isEmpty());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name IN ('document', 'cellContent')").getInt(), 0);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM notebookCell").getInt(), 1);
  }
}

TEST(StoreMigrations, WithoutLegacyCellTableNoDocumentsAreWritten) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE tab (id TEXT PRIMARY KEY, profileID TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, "
          "connectionName TEXT NOT NULL, position INTEGER NOT NULL)");
  db.exec("INSERT INTO tab VALUES ('t1', 'p', 'notebook', 'N', '', 0)");
  db.exec("CREATE TABLE parameter (id TEXT, tabID TEXT, name TEXT, type TEXT, position INTEGER, defaultJSON TEXT, "
          "configJSON TEXT)");
  StoreMigrations::runPending(db);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM document").getInt(), 0);
}

TEST(StoreMigrations, UnknownAndRefusedIdentifiers) {
  const auto unknown = StoreMigrations::unknownIdentifiers({"v1-baseline", "enumcatalog-v4", "future-x", "enumcatalog-v3",
                                                            "enumcatalog-v1"});
  EXPECT_EQ(unknown, (QStringList{"enumcatalog-v3", "enumcatalog-v4", "future-x"}));
  EXPECT_EQ(StoreMigrations::refusedIdentifiers(unknown), (QStringList{"enumcatalog-v3", "enumcatalog-v4"}));
}

}  // namespace
}  // namespace Wendrift
