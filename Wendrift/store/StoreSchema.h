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

// Column limits (characters; writers cut by UTF-16 units, which never exceeds them).
inline constexpr int kProfileNameLimit = 128;
inline constexpr int kTabTitleLimit = 256;
inline constexpr int kNotebookSetupLimit = 100000;
inline constexpr int kConnectionNameLimit = 256;
inline constexpr int kConnectionHostLimit = 512;
inline constexpr int kConnectionDatabaseLimit = 256;
inline constexpr int kConnectionPortLimit = 8;
inline constexpr int kConnectionUserLimit = 256;
inline constexpr int kConnectionSetupSQLLimit = 100000;
inline constexpr int kChatTitleLimit = 512;
inline constexpr int kChatModelIDLimit = 256;
inline constexpr int kChatReasoningLimit = 256;
inline constexpr int kChatMessageTextLimit = 5000000;
inline constexpr int kVersionMessageLimit = 4096;
inline constexpr int kStructureJSONLimit = 5000000;
inline constexpr int kCellSourceLimit = 1000000;

}  // namespace StoreSchema
}  // namespace Wendrift
