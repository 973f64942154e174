#pragma once
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace Wendrift {

// The tables and indexes of the local store, as the statements that create them.
//
// Threads: plain functions of an open database; call them on the executor that owns it (the
// store's serial executor, or a test's own connection).
namespace StoreSchema {

// The 26 CREATE statements of the current schema in creation order. Each begins with
// "CREATE TABLE " or "CREATE INDEX " so that the baseline can make it tolerate existing objects.
const std::vector<std::string>& baselineStatements();

// `statement` with "CREATE TABLE " / "CREATE INDEX " turned into their "IF NOT EXISTS" forms;
// any other text unchanged.
std::string tolerantForm(const std::string& statement);

// Runs the tolerant form of every baseline statement in order. Throws the SQLite error of the
// first statement that fails; the caller owns the transaction.
void createBaseline(SQLite::Database& db);

}  // namespace StoreSchema
}  // namespace Wendrift
