#include "store/LegacyCellConversion.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "records/DocumentStructure.h"
#include "store/CellContentRow.h"
#include "store/NotebookCellRow.h"
#include "store/ParameterRow.h"
#include "store/RecordQueries.h"
#include "store/StoreClip.h"
#include "store/StoreMigrations.h"
#include "store/StoreSQL.h"

namespace Wendrift::StoreMigrations {
namespace {

using namespace StoreSQL;

bool tableExists(SQLite::Database& db, const char* table) {
  SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  return query.executeStep();
}

}  // namespace

void convertLegacyCells(SQLite::Database& db) {
  if (!tableExists(db, "notebookCell")) return;
  QHash<QString, QList<NotebookCell>> cellsByTab;
  // Through the row records, so that a row with a missing, NULL or mistyped column ends the
  // migration with its decoding error instead of becoming a cell of empty texts and zeros.
  Records::forEach<NotebookCellRow>(db, {{"position"}, {"id"}}, [&](const NotebookCellRow& row) {
    cellsByTab[row.tabID].append(row.cell());
  });
  QHash<QString, QList<DocumentParameter>> parametersByTab;
  if (tableExists(db, "parameter")) {
    Records::forEach<ParameterRow>(db, {{"position"}, {"id"}}, [&](const ParameterRow& row) {
      parametersByTab[row.tabID].append(row.parameter());
    });
  }
  QStringList tabIDs;
  {
    SQLite::Statement query(db, "SELECT id FROM tab");
    while (query.executeStep()) tabIDs.append(columnText(query.getColumn(0)));
  }
  for (const auto& tabID : tabIDs) {
    const auto cells = cellsByTab.value(tabID);
    const auto structure = DocumentStructure::make(cells, parametersByTab.value(tabID), std::nullopt);
    execute(db, "INSERT OR REPLACE INTO document (id, structureJSON) VALUES (?, ?)",
            {text(tabID), text(structure.jsonString())});
    for (const auto& cell : cells) {
      // Cut like every other cell write, so one over-long legacy cell cannot fail the migration
      // on every launch.
      execute(db, "INSERT OR REPLACE INTO cellContent (id, documentID, source) VALUES (?, ?, ?)",
              {text(cell.id), text(tabID), text(clipped(cell.source, CellContentRow::kSourceLimit))});
    }
  }
}

}  // namespace Wendrift::StoreMigrations
