// Outputs rebuilt from a tab's results registry, and the tab's local schema.

#include <QPointer>

#include "documents/run/DocumentRunHost.h"
#include "documents/run/DocumentRuns.h"
#include "documents/run/DocumentStoreHost.h"
#include "documents/run/DocumentEngine.h"
#include "documents/run/RunNames.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"

namespace Wendrift {

namespace {

// Read on the engine's connection as it stands (one statement, and the results registry it has
// checked stays checked): every column is text.
const QString kCatalogQuery = QStringLiteral(
    "SELECT CAST(c.table_name AS VARCHAR), CAST(c.column_name AS VARCHAR), CAST(c.data_type AS VARCHAR), "
    "CAST(t.estimated_size AS VARCHAR)\n"
    "FROM information_schema.columns c\n"
    "LEFT JOIN duckdb_tables() t ON c.table_name = t.table_name AND t.schema_name = 'main'\n"
    "WHERE c.table_schema = 'main' ORDER BY c.table_name, c.ordinal_position;");

}  // namespace

QList<std::pair<QString, std::int64_t>> DocumentRuns::cellPositions(const QString& tabID) const {
  QList<std::pair<QString, std::int64_t>> positions;
  std::int64_t index = 0;
  for (const NotebookCell& cell : m_document.cells(tabID)) positions.append({cell.id, ++index});
  return positions;
}

WendriftKit::Task<void> DocumentRuns::restoreOutputs(QString tabID) {
  QPointer<DocumentRuns> self(this);
  auto job = [self, tabID]() -> WendriftKit::Task<void> {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->restoreOutputsFromEngine(tabID);
  };
  co_await enqueueRun(tabID, false, std::move(job));
}

WendriftKit::Task<void> DocumentRuns::restoreOutputsFromEngine(QString tabID) {
  QPointer<DocumentRuns> self(this);
  if (hydratedTabs->contains(tabID) || !m_document.hasDocument(tabID)) co_return;
  auto engine = co_await app()->analysisStore().persistedEngine(tabID);
  if (!self || !engine) co_return;
  QHash<QString, NotebookCell> cellByID;
  for (const NotebookCell& cell : m_document.cells(tabID)) cellByID.insert(cell.id, cell);
  // A document still loading does not know its cells yet: its registry is left as it is.
  if (!m_document.isPending(tabID)) {
    const auto positions = cellPositions(tabID);
    DocumentEngine::Work reconcileToCells = [positions](AnalysisEngine& e) { e.reconcileResults(positions); };
    co_await DocumentEngine::call(engine, reconcileToCells);
    if (!self) co_return;
  }
  QList<AnalysisEngine::ResultMeta> metas;
  DocumentEngine::Work readMetas = [&metas](AnalysisEngine& e) { metas = e.resultMetas(); };
  const std::exception_ptr failed = co_await DocumentEngine::attempt(engine, readMetas);
  if (!self) co_return;
  auto markHydrated = [&] { hydratedTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); }); };
  if (failed || metas.isEmpty()) {
    markHydrated();
    co_return;
  }
  const QHash<QString, QList<AnalysisEngine::ResultMeta>> byCell = resultMetasByCell(metas);
  QHash<QString, CellOutput> restored;
  for (auto it = byCell.begin(); it != byCell.end(); ++it) {
    if (!cellByID.contains(it.key()) || cellOutputs.contains(it.key())) continue;
    CellOutput output = co_await DocumentEngine::savedResultsOutput(engine, it.key());
    if (!self) co_return;
    if (output.statements.isEmpty()) continue;
    restored.insert(it.key(), output);
  }
  // Outputs a run wrote during the awaits stay.
  for (auto it = restored.cbegin(); it != restored.cend(); ++it) {
    if (!cellOutputs.contains(it.key())) cellOutputs.set(it.key(), it.value());
  }
  co_await refreshLocalSchema(tabID);
  if (!self) co_return;
  markHydrated();
}

WendriftKit::Task<QList<LocalTable>> DocumentRuns::refreshLocalSchema(QString tabID) {
  QPointer<DocumentRuns> self(this);
  AnalysisStore& analysis = app()->analysisStore();
  auto engine = analysis.analysisEngineByTab().value(tabID);
  if (!engine) {
    analysis.localSchemaByTab.modify([&](QHash<QString, QList<LocalTable>>& all) { all.insert(tabID, {}); });
    co_return QList<LocalTable>();
  }
  // Only cells the store knows decide what stays: a document still loading or damaged (its cells
  // unknown, its list empty) keeps every result of its file; a known document without cells keeps none.
  if (!m_document.isPending(tabID) && m_document.hasDocument(tabID)) {
    const auto positions = cellPositions(tabID);
    DocumentEngine::Work keepCellsResults = [positions](AnalysisEngine& e) {
      if (positions.isEmpty()) {
        e.dropAllResults();
      } else {
        e.reconcileResults(positions);
      }
    };
    co_await DocumentEngine::call(engine, keepCellsResults);
  }
  std::vector<Duck::TextRow> catalog;
  DocumentEngine::Work readCatalog = [&catalog](AnalysisEngine& e) {
    catalog = e.connection().query(kCatalogQuery).textRows();
  };
  const std::exception_ptr failed = co_await DocumentEngine::attempt(engine, readCatalog);
  if (!self) co_return QList<LocalTable>();
  if (failed) co_return analysis.localSchemaByTab->value(tabID);
  QList<LocalTable> tables;
  QHash<QString, qsizetype> indexByName;
  for (const Duck::TextRow& row : catalog) {
    if (row.size() < 4 || !row[0]) continue;
    const QString& name = *row[0];
    if (name.contains(QStringLiteral("__")) || name == QStringLiteral("result")) continue;
    auto found = indexByName.constFind(name);
    if (found == indexByName.cend()) {
      bool ok = false;
      const qlonglong rows = row[3] ? row[3]->toLongLong(&ok) : 0;
      tables.append(LocalTable{name, {}, ok ? rows : 0});
      found = indexByName.insert(name, tables.size() - 1);
    }
    tables[*found].columns.append(LocalColumn{row[1].value_or(QStringLiteral("NULL")), row[2].value_or(QStringLiteral("NULL"))});
  }
  analysis.localSchemaByTab.modify([&](QHash<QString, QList<LocalTable>>& all) { all.insert(tabID, tables); });
  co_return tables;
}

}  // namespace Wendrift
