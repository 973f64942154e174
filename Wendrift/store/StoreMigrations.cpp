#include "store/StoreMigrations.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <optional>
#include <set>

#include <sqlite3.h>

#include "store/LegacyCellConversion.h"
#include "store/StoreSchema.h"

namespace Wendrift::StoreMigrations {
namespace {

bool tableExists(SQLite::Database& db, const std::string& table) {
  SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  return query.executeStep();
}

std::set<std::string> columnNames(SQLite::Database& db, const std::string& table) {
  // pragma_table_info yields no rows for a missing table; the callers only ask about tables the
  // baseline guarantees, except where they check for the table first.
  SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?)");
  query.bind(1, table);
  std::set<std::string> names;
  while (query.executeStep()) names.insert(query.getColumn(0).getString());
  if (names.empty()) throw SQLite::Exception("no such table: " + table, SQLITE_ERROR);
  return names;
}

// Adds each "<name> <type>" entry whose column the table lacks, in list order.
void addMissingColumns(SQLite::Database& db, const std::string& table, std::initializer_list<const char*> entries) {
  const auto present = columnNames(db, table);
  for (const std::string entry : entries) {
    const auto name = entry.substr(0, entry.find(' '));
    if (present.count(name) == 0) db.exec("ALTER TABLE " + table + " ADD COLUMN " + entry);
  }
}

void documentStructure(SQLite::Database& db) {
  const auto& baseline = StoreSchema::baselineStatements();
  for (std::size_t i = 23; i < 26; ++i) db.exec(StoreSchema::tolerantForm(baseline[i]));
  convertLegacyCells(db);
}

}  // namespace

std::vector<Migration> migrator() {
  std::vector<Migration> list;
  list.push_back({"v1-baseline", [](SQLite::Database& db) { StoreSchema::createBaseline(db); }});
  for (int n : {1, 2}) {
    list.push_back({std::string(kRefusedPrefix) + std::to_string(n), [](SQLite::Database&) {}});
  }
  list.push_back({"document-structure-v1", documentStructure});
  list.push_back({"drop-legacy-cells-v1", [](SQLite::Database& db) {
                    db.exec("DROP TABLE IF EXISTS notebookCell");
                    db.exec("DROP TABLE IF EXISTS parameter");
                  }});
  list.push_back({"profile-connection-deletedAt", [](SQLite::Database& db) {
                    addMissingColumns(db, "profile", {"deletedAt DOUBLE"});
                    addMissingColumns(db, "connection", {"deletedAt DOUBLE"});
                  }});
  list.push_back({"profile-lastOpenedAt",
                  [](SQLite::Database& db) { addMissingColumns(db, "profile", {"lastOpenedAt DOUBLE"}); }});
  list.push_back({"event-profile-snapshot", [](SQLite::Database& db) {
                    addMissingColumns(db, "event", {"profileID TEXT", "profileName TEXT", "profileAccentHex INTEGER"});
                  }});
  list.push_back({"aiEnabledModel-contextLength", [](SQLite::Database& db) {
                    if (!tableExists(db, "aiEnabledModel")) return;
                    addMissingColumns(db, "aiEnabledModel", {"contextLength INTEGER NOT NULL DEFAULT 200000"});
                  }});
  list.push_back({"drop-ai-providers", [](SQLite::Database& db) {
                    db.exec("DROP TABLE IF EXISTS aiEnabledModel");
                    db.exec("DROP TABLE IF EXISTS aiProvider");
                  }});
  list.push_back({"chatMessage-reasoningDetails",
                  [](SQLite::Database& db) { addMissingColumns(db, "chatMessage", {"reasoningDetails TEXT"}); }});
  list.push_back({"chatMessage-systemBubble", [](SQLite::Database& db) {
                    addMissingColumns(db, "chatMessage", {"systemActions TEXT", "resolvedAction TEXT", "onUserInput TEXT"});
                  }});
  list.push_back({"chat-reasoning", [](SQLite::Database& db) { addMissingColumns(db, "chat", {"reasoning TEXT"}); }});
  return list;
}

QStringList registeredIdentifiers() {
  QStringList ids;
  for (const auto& migration : migrator()) ids.append(QString::fromStdString(migration.identifier));
  return ids;
}

QStringList appliedIdentifiers(SQLite::Database& db) {
  QStringList ids;
  if (!tableExists(db, kBookkeepingTable)) return ids;
  SQLite::Statement query(db, std::string("SELECT identifier FROM ") + kBookkeepingTable);
  while (query.executeStep()) ids.append(QString::fromStdString(query.getColumn(0).getString()));
  return ids;
}

QStringList unknownIdentifiers(const QStringList& applied) {
  const auto registered = registeredIdentifiers();
  QStringList unknown;
  for (const auto& id : applied) {
    if (!registered.contains(id) && !unknown.contains(id)) unknown.append(id);
  }
  std::sort(unknown.begin(), unknown.end());
  return unknown;
}

QStringList refusedIdentifiers(const QStringList& unknown) {
  QStringList refused;
  for (const auto& id : unknown) {
    if (id.startsWith(QLatin1String(kRefusedPrefix))) refused.append(id);
  }
  return refused;
}

void runPending(SQLite::Database& db) {
  const auto applied = appliedIdentifiers(db);
  // The pending migrations commit together: a new store runs every one of them, and one commit
  // is one sync of the log where a commit each cost a sync each before the first window. A
  // migration that fails leaves the store as it was, and the next open migrates from there.
  std::optional<SQLite::Transaction> transaction;
  for (const auto& migration : migrator()) {
    if (applied.contains(QString::fromStdString(migration.identifier))) continue;
    if (!transaction) {
      transaction.emplace(db, SQLite::TransactionBehavior::IMMEDIATE);
      db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kBookkeepingTable + " (identifier TEXT NOT NULL PRIMARY KEY)");
    }
    migration.apply(db);
    SQLite::Statement record(db, std::string("INSERT INTO ") + kBookkeepingTable + " (identifier) VALUES (?)");
    record.bind(1, migration.identifier);
    record.exec();
  }
  if (transaction) transaction->commit();
}

}  // namespace Wendrift::StoreMigrations
