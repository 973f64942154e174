#pragma once

namespace SQLite {
class Database;
}

namespace Wendrift::StoreMigrations {

// Turns the legacy per-tab tables notebookCell and parameter into one document row per tab and
// one cellContent row per legacy cell. Does nothing when notebookCell does not exist. The legacy
// rows are read through NotebookCellRow and ParameterRow, so a row that does not decode throws
// its RowDecodingError. Sources are cut to the cellContent limit so that one over-long legacy cell
// cannot keep the store from opening. Throws the first failing statement's error.
void convertLegacyCells(SQLite::Database& db);

}  // namespace Wendrift::StoreMigrations
