#include "StoreBenchFixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "store/StoreMigrations.h"

namespace Wendrift::StoreBench {

void fillLargeStore(const QString& path, const StoreShape& shape) {
  SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = WAL");
  StoreMigrations::runPending(db);
  SQLite::Transaction t(db);
  SQLite::Statement profile(db, "INSERT INTO profile (id, name, accentHex, position) VALUES (?, ?, 3355443, ?)");
  for (int p = 0; p < shape.profiles; ++p) {
    profile.reset();
    profile.bind(1, "p" + std::to_string(p));
    profile.bind(2, "Profile " + std::to_string(p));
    profile.bind(3, p);
    profile.exec();
  }
  SQLite::Statement tab(db, "INSERT INTO tab (id, profileID, kind, title, connectionName, position) VALUES (?, ?, ?, ?, '', ?)");
  SQLite::Statement doc(db, "INSERT INTO document (id, structureJSON) VALUES (?, ?)");
  SQLite::Statement cell(db, "INSERT INTO cellContent (id, documentID, source) VALUES (?, ?, ?)");
  for (int i = 0; i < shape.tabs; ++i) {
    const auto id = "t" + std::to_string(i);
    tab.reset();
    tab.bind(1, id);
    tab.bind(2, "p" + std::to_string(i % shape.profiles));
    tab.bind(3, i % 2 ? "notebook" : "query");
    tab.bind(4, "Tab " + id);
    tab.bind(5, i / shape.profiles);
    tab.exec();
    std::string cells;
    for (int c = 0; c < 10; ++c) {
      const auto cellID = id + "c" + std::to_string(c);
      if (c) cells.append(",");
      cells.append(R"({"id":")").append(cellID).append(R"(","kind":"sql","ordinal":)");
      cells.append(std::to_string(c + 1)).append(R"(,"displayMode":"visible"})");
      cell.reset();
      cell.bind(1, cellID);
      cell.bind(2, id);
      cell.bind(3, "SELECT " + std::to_string(c) + " FROM some_table WHERE id = " + std::to_string(i));
      cell.exec();
    }
    doc.reset();
    doc.bind(1, id);
    std::string structure = R"({"cells":[)";
    structure.append(cells).append(R"(],"parameters":[],"nextOrdinal":11})");
    doc.bind(2, structure);
    doc.exec();
  }
  SQLite::Statement version(db, "INSERT INTO documentVersion VALUES (?, ?, 1, 'v', 1700000000.5, 3, 1, '[]', '[]')");
  for (int i = 0; i < shape.tabs; ++i) {
    version.reset();
    version.bind(1, "v" + std::to_string(i));
    version.bind(2, "t" + std::to_string(i));
    version.exec();
  }
  SQLite::Statement event(db, "INSERT INTO event (id, type, at, sessionID, tabID, sql) VALUES (?, 'queryCompleted', "
                              "'2024-01-01 00:00:00.000', ?, ?, 'SELECT 1')");
  for (int i = 0; i < shape.events; ++i) {
    event.reset();
    event.bind(1, "e" + std::to_string(i));
    event.bind(2, "s" + std::to_string(i / 4));
    event.bind(3, "t" + std::to_string(i % shape.tabs));
    event.exec();
  }
  t.commit();
}

}  // namespace Wendrift::StoreBench
