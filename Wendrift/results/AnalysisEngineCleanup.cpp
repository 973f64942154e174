// Removing result tables and registry rows, and pruning the parameter option cache.

#include <QHash>

#include "results/AnalysisEngine.h"
#include "results/AnalysisEngineImpl.h"
#include "results/ResultSQL.h"

namespace Wendrift {

using namespace ResultSQL;

namespace {

const QString kRegistry = QStringLiteral("__results");

QStringList firstColumn(const Duck::Connection& con, const QString& sql) {
  Duck::Result result = con.query(sql);
  QStringList out;
  if (duckdb_column_count(result.raw()) == 0) return out;
  for (Duck::TextRow& row : result.textRows()) {
    if (!row.empty() && row[0]) out.append(*row[0]);
  }
  return out;
}

void dropQuietly(const Duck::Connection& con, const QString& name) {
  con.tryExecute(QStringLiteral("DROP TABLE IF EXISTS ") + ident(name) + QLatin1Char(';'));
}

}  // namespace

QStringList AnalysisEngine::registeredTableNames(const std::optional<QString>& condition) {
  return firstColumn(m_impl->connection, QStringLiteral("SELECT CAST(table_name AS VARCHAR) FROM ") + ident(kRegistry) +
                                             (condition ? QStringLiteral(" WHERE ") + *condition : QString()) +
                                             QLatin1Char(';'));
}

QStringList AnalysisEngine::baseTableNames() {
  return firstColumn(m_impl->connection,
                     QStringLiteral("SELECT CAST(table_name AS VARCHAR) FROM information_schema.tables WHERE "
                                    "table_type = 'BASE TABLE';"));
}

void AnalysisEngine::deleteResults(const QString& cellID) {
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  for (const QString& name : registeredTableNames(QStringLiteral("cell_id = ") + lit(cellID))) dropQuietly(con, name);
  con.execute(QStringLiteral("DELETE FROM ") + ident(kRegistry) + QStringLiteral(" WHERE cell_id = ") + lit(cellID) +
              QLatin1Char(';'));
}

void AnalysisEngine::reconcileResults(const QList<std::pair<QString, std::int64_t>>& indexByCell) {
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  // An empty list keeps every registered result: it is what a caller that does not know the
  // tab's cells would pass, and a file must not lose its tables for that. Dropping them all is
  // `dropAllResults`, asked for by name.
  if (!indexByCell.isEmpty()) {
    QStringList ids;
    for (const auto& entry : indexByCell) ids.append(entry.first);
    const QString condition =
        QStringLiteral("cell_id NOT IN (") + sqlLiteralList(ids).join(QStringLiteral(", ")) + QLatin1Char(')');
    for (const QString& name : registeredTableNames(condition)) dropQuietly(con, name);
    con.execute(QStringLiteral("DELETE FROM ") + ident(kRegistry) + QStringLiteral(" WHERE ") + condition +
                QLatin1Char(';'));
    // One statement for every cell, touching only the rows whose index moved: each statement
    // (and each commit of a write) costs the engine far more than its rows do, and a run that
    // moved no cell writes nothing. A cell named twice takes its last index.
    QHash<QString, std::int64_t> indexByID;
    for (const auto& [cellID, index] : indexByCell) indexByID.insert(cellID, index);
    QStringList pairs;
    for (auto it = indexByID.cbegin(); it != indexByID.cend(); ++it) {
      pairs.append(QLatin1Char('(') + lit(it.key()) + QStringLiteral(", ") + num(it.value()) + QLatin1Char(')'));
    }
    const QString registry = ident(kRegistry);
    con.execute(QStringLiteral("UPDATE ") + registry + QStringLiteral(" SET cell_index = p.position FROM (VALUES ") +
                pairs.join(QStringLiteral(", ")) + QStringLiteral(") AS p(id, position) WHERE ") + registry +
                QStringLiteral(".cell_id = p.id AND ") + registry +
                QStringLiteral(".cell_index IS DISTINCT FROM p.position;"));
  }
  const QStringList registeredList = registeredTableNames();
  const QSet<QString> registered(registeredList.cbegin(), registeredList.cend());
  for (const QString& name : baseTableNames()) {
    // Only the staging forms the writers make: a user's table that merely contains "__s"
    // (an assistant result of "a__sum", say) is not a leftover.
    if (isStagingTableName(name) || (isRunResultName(name) && !registered.contains(name))) dropQuietly(con, name);
  }
}

void AnalysisEngine::dropResultTable(const QString& name) {
  ensureResultsRegistry();
  dropQuietly(m_impl->connection, name);
  m_impl->connection.execute(QStringLiteral("DELETE FROM ") + ident(kRegistry) + QStringLiteral(" WHERE table_name = ") +
                             lit(name) + QLatin1Char(';'));
}

void AnalysisEngine::dropAllResults() {
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  QStringList names = registeredTableNames();
  for (const QString& name : baseTableNames()) {
    if (isRunResultName(name) && !names.contains(name)) names.append(name);
  }
  auto dropAll = [&] {
    for (const QString& name : names) dropQuietly(con, name);
    con.execute(QStringLiteral("DELETE FROM ") + ident(kRegistry) + QLatin1Char(';'));
    con.tryExecute(QStringLiteral("DROP VIEW IF EXISTS ") + ident(QStringLiteral("result")) + QLatin1Char(';'));
  };
  // One transaction, one write to disk, rather than a commit per table; should it fail, the
  // tables go one by one as before.
  if (con.tryExecute(QStringLiteral("BEGIN TRANSACTION;"))) {
    try {
      dropAll();
      con.execute(QStringLiteral("COMMIT;"));
      return;
    } catch (...) {
      con.tryExecute(QStringLiteral("ROLLBACK;"));
    }
  }
  dropAll();
}

void AnalysisEngine::pruneAIResults(std::int64_t keep) {
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  const QString a = QStringLiteral("table_name LIKE 'ai\\_result\\_%' ESCAPE '\\'");
  // The rows go and name their tables in one statement (each costs the engine a round through
  // its scheduler); a table whose drop fails stays unregistered, as before.
  const QStringList pruned = firstColumn(
      con, QStringLiteral("DELETE FROM ") + ident(kRegistry) + QStringLiteral(" WHERE ") + a +
               QStringLiteral(" AND table_name NOT IN (\n    SELECT table_name FROM ") + ident(kRegistry) +
               QStringLiteral(" WHERE ") + a + QStringLiteral("\n    ORDER BY created_at DESC, rowid DESC LIMIT ") +
               num(std::max<std::int64_t>(keep, 0)) + QStringLiteral(")\nRETURNING CAST(table_name AS VARCHAR);"));
  for (const QString& name : pruned) dropQuietly(con, name);
  // Staging tables are left alone: each belongs to a run still streaming or promoting its result,
  // and a run that fails drops its own.
}

void AnalysisEngine::pruneParamOptionCache(const QSet<QString>& liveKeys) {
  if (!baseTableNames().contains(QStringLiteral("__param_options_meta"))) return;
  const Duck::Connection& con = m_impl->connection;
  QStringList stale;
  for (const QString& key :
       firstColumn(con, QStringLiteral("SELECT DISTINCT CAST(key AS VARCHAR) FROM __param_options_meta;"))) {
    if (!liveKeys.contains(key)) stale.append(key);
  }
  if (stale.isEmpty()) return;
  const QString list = sqlLiteralList(stale).join(QStringLiteral(", "));
  con.tryExecute(QStringLiteral("DELETE FROM __param_options WHERE key IN (") + list + QStringLiteral(");"));
  con.tryExecute(QStringLiteral("DELETE FROM __param_options_meta WHERE key IN (") + list + QStringLiteral(");"));
}

}  // namespace Wendrift
