#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace Wendrift {

// The named migrations that bring a store's schema up to date, in registration (= run) order.
//
// Threads: every function takes an open database and must run on the executor that owns it.
namespace StoreMigrations {

// Name of the bookkeeping table: one row per applied migration, column "identifier".
inline constexpr const char* kBookkeepingTable = "appliedMigration";
// Applied identifiers of this prefix that this build does not register mark a newer store.
inline constexpr const char* kRefusedPrefix = "enumcatalog-v";

struct Migration {
  std::string identifier;
  std::function<void(SQLite::Database&)> apply;  // throws the first failing statement's error
};

// A new list of the 13 registered migrations on each call.
std::vector<Migration> migrator();
// Their identifiers, in order.
QStringList registeredIdentifiers();

// The applied identifiers recorded in the database; empty when the bookkeeping table does not
// exist yet. Reads only. Throws the SQLite error of a failed read (also for a file that is not a
// database).
QStringList appliedIdentifiers(SQLite::Database& db);

// `applied` minus the registered identifiers, sorted ascending.
QStringList unknownIdentifiers(const QStringList& applied);
// The identifiers of `unknown` that begin with "enumcatalog-v", in list order.
QStringList refusedIdentifiers(const QStringList& unknown);

// Runs every registered migration that is not applied, in order, each in its own transaction
// that also records its identifier. A failing migration is rolled back whole, later ones do not
// run, and its error is thrown. Unknown applied identifiers are ignored.
void runPending(SQLite::Database& db);

}  // namespace StoreMigrations
}  // namespace Wendrift
