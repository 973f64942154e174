#include "store/LegacyCellConversion.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "records/DocumentStructure.h"
#include "records/ParamConfigJSON.h"
#include "store/CellContentRow.h"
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

DocumentParameter legacyParameter(SQLite::Statement& row) {
  DocumentParameter parameter;
  parameter.id = columnText(row.getColumn("id"));
  parameter.name = columnText(row.getColumn("name"));
  parameter.type = paramTypeFromRawValue(columnText(row.getColumn("type"))).value_or(ParamType::text);
  parameter.defaultValue = decodeStringArrayJSON(columnText(row.getColumn("defaultJSON"))).value_or(QStringList());
  const auto config = nlohmann::json::parse(columnText(row.getColumn("configJSON")).toStdString(), nullptr, false);
  parameter.config = paramConfigFromJSON(config).value_or(ParamConfig{});
  return parameter;
}

}  // namespace

void convertLegacyCells(SQLite::Database& db) {
  if (!tableExists(db, "notebookCell")) return;
  QHash<QString, QList<NotebookCell>> cellsByTab;
  {
    SQLite::Statement query(db, "SELECT * FROM notebookCell ORDER BY position ASC, id ASC");
    while (query.executeStep()) {
      NotebookCell cell;
      cell.id = columnText(query.getColumn("id"));
      cell.kind = notebookCellKindFromRawValue(columnText(query.getColumn("kind"))).value_or(NotebookCellKind::sql);
      cell.source = columnText(query.getColumn("source"));
      cell.ordinal = query.getColumn("ordinal").getInt64();
      cell.displayMode =
          cellDisplayModeFromRawValue(columnText(query.getColumn("displayMode"))).value_or(CellDisplayMode::visible);
      cellsByTab[columnText(query.getColumn("tabID"))].append(std::move(cell));
    }
  }
  QHash<QString, QList<DocumentParameter>> parametersByTab;
  if (tableExists(db, "parameter")) {
    SQLite::Statement query(db, "SELECT * FROM parameter ORDER BY position ASC, id ASC");
    while (query.executeStep()) {
      parametersByTab[columnText(query.getColumn("tabID"))].append(legacyParameter(query));
    }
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
