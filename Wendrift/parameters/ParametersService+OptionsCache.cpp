#include <QPointer>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <WendriftKit/TextUtilities.h>

#include "documents/DocumentStore.h"
#include "parameters/ParametersService.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "results/ResultSQL.h"

namespace Wendrift {

namespace {

using Binds = std::vector<Duck::BindValue>;

// "key = $1" and, for a search, "AND value ILIKE $2": the key and the pattern are bound, never
// written into the statement. `%` and `_` in the search stay wildcards.
struct OptionsFilter {
  QString condition;
  Binds binds;
};

OptionsFilter parameterOptionsFilter(const QString& key, const QString& search) {
  OptionsFilter filter{QStringLiteral("key = $1"), {key}};
  const QString trimmed = WendriftKit::trimmedSpacesAndTabs(search);
  if (!trimmed.isEmpty()) {
    filter.condition += QStringLiteral(" AND value ILIKE $2");
    filter.binds.emplace_back(u'%' + trimmed + u'%');
  }
  return filter;
}

void ensureParameterOptionTables(const Duck::Connection& connection) {
  connection.tryExecute(QStringLiteral("CREATE TABLE IF NOT EXISTS __param_options (key VARCHAR, ord BIGINT, value VARCHAR)"));
  connection.tryExecute(
      QStringLiteral("CREATE TABLE IF NOT EXISTS __param_options_meta (key VARCHAR, fetched_at DOUBLE, ttl DOUBLE)"));
}

std::optional<double> readDouble(const std::optional<QString>& cell) {
  if (!cell || cell->isEmpty()) return std::nullopt;
  const QByteArray bytes = cell->toLatin1();
  double value = 0;
  const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
  if (error != std::errc() || end != bytes.constData() + bytes.size()) return std::nullopt;
  return value;
}

std::int64_t readCount(const std::vector<Duck::TextRow>& rows) {
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
  bool ok = false;
  const std::int64_t count = rows[0][0]->toLongLong(&ok);
  return ok ? count : 0;
}

double secondsSince1970(WendriftKit::Clock& clock) {
  return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace

std::optional<QString> ParametersService::parameterOptionsCacheKey(const DocumentParameter& parameter,
                                                          const QString& tabID) const {
  if (parameter.config.optionSource != ParamConfig::OptionSource::query) return std::nullopt;
  const auto tabConnection = m_hooks.connection(tabID);
  if (!tabConnection) return std::nullopt;
  return tabConnection->id + QChar(0x0001) + WendriftKit::trimmedWhiteSpaceAndNewlines(parameter.config.querySQL);
}

WendriftKit::Task<std::int64_t> ParametersService::cacheParameterOptions(QString rawTable, QString key, QString tabID,
                                                                std::int64_t ttlSeconds) {
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysis.engineForTab(tabID);
  if (!engine) co_return 0;
  const double now = secondsSince1970(m_clock);
  const double ttl = double(std::max<std::int64_t>(ttlSeconds, 0));
  co_return co_await engine->executor().run([&]() -> std::int64_t {
    const Duck::Connection& connection = engine->connection();
    ensureParameterOptionTables(connection);
    const QStringList columns = engine->columnNames(rawTable);
    if (columns.isEmpty()) throw DuckDBError(QStringLiteral("The option query's result has no column."));
    const QString column = ResultSQL::ident(columns.first());
    std::int64_t count = 0;
    // One transaction: a failure anywhere leaves the previous list and its meta row as they were,
    // and no reader ever sees a list half replaced.
    connection.inTransaction([&] {
      connection.execute(QStringLiteral("DELETE FROM __param_options WHERE key = $1"), {key});
      connection.execute(QStringLiteral("INSERT INTO __param_options\nSELECT $1, row_number() OVER (ORDER BY rowid) - 1, "
                                        "CAST(%1 AS VARCHAR)\nFROM %2\nWHERE %1 IS NOT NULL AND CAST(%1 AS VARCHAR) <> ''")
                             .arg(column, ResultSQL::ident(rawTable)),
                         {key});
      connection.execute(QStringLiteral("DROP TABLE IF EXISTS ") + ResultSQL::ident(rawTable));
      connection.execute(QStringLiteral("DELETE FROM __param_options_meta WHERE key = $1"), {key});
      connection.execute(QStringLiteral("INSERT INTO __param_options_meta VALUES ($1, $2, $3)"), {key, now, ttl});
      count = readCount(
          connection.query(QStringLiteral("SELECT CAST(count(*) AS VARCHAR) FROM __param_options WHERE key = $1"), {key}).textRows());
    });
    return count;
  });
}

WendriftKit::Task<bool> ParametersService::parameterOptionsAreFresh(QString key, QString tabID) {
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysis.engineForTab(tabID);
  if (!engine) co_return false;
  const double now = secondsSince1970(m_clock);
  co_return co_await engine->executor().run([&] {
    std::vector<Duck::TextRow> rows;
    try {
      rows = engine->connection()
                 .query(QStringLiteral("SELECT CAST(fetched_at AS VARCHAR), CAST(ttl AS VARCHAR) FROM "
                                       "__param_options_meta WHERE key = $1 LIMIT 1"),
                        {key})
                 .textRows();
    } catch (const DuckDBError&) {
      return false;
    }
    if (rows.empty() || rows[0].size() < 2) return false;
    const auto fetchedAt = readDouble(rows[0][0]);
    const auto ttl = readDouble(rows[0][1]);
    return fetchedAt && ttl && *ttl > now - *fetchedAt;
  });
}

WendriftKit::Task<void> ParametersService::refreshParameterOptionsIfStale(QString tabID, DocumentParameter parameter) {
  const auto key = parameterOptionsCacheKey(parameter, tabID);
  if (!key) co_return;
  QPointer<ParametersService> self(this);
  const bool fresh = co_await parameterOptionsAreFresh(*key, tabID);
  if (fresh || !self) co_return;
  co_await runParameterOptionQuery(parameter, tabID);
}

WendriftKit::Task<QStringList> ParametersService::parameterOptionsPage(QString tabID, DocumentParameter parameter, QString search,
                                                              std::int64_t offset, std::int64_t limit) {
  offset = std::max<std::int64_t>(offset, 0);
  limit = std::max<std::int64_t>(limit, 0);
  if (parameter.config.optionSource != ParamConfig::OptionSource::query) {
    const QStringList options = inlineOptions(parameter, search);
    if (offset >= options.size()) co_return QStringList();
    co_return options.mid(qsizetype(offset), qsizetype(std::min<std::int64_t>(limit, options.size() - offset)));
  }
  const auto key = parameterOptionsCacheKey(parameter, tabID);
  if (!key) co_return QStringList();
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysis.engineForTab(tabID);
  if (!engine) co_return QStringList();
  const QString cacheKey = *key;
  co_return co_await engine->executor().run([&] {
    OptionsFilter filter = parameterOptionsFilter(cacheKey, search);
    QString sql;
    if (filter.binds.size() == 1) {
      // A key's ords are 0, 1, 2, … (one transaction writes the whole list, numbered by
      // row_number), so an unsearched page is a range of ords: DuckDB filters the scan by it
      // instead of ordering every row of the list up to the offset.
      filter.binds.emplace_back(offset);
      filter.binds.emplace_back(limit > std::numeric_limits<std::int64_t>::max() - offset ? std::numeric_limits<std::int64_t>::max()
                                                                                         : offset + limit);
      sql = QStringLiteral("SELECT value FROM __param_options WHERE key = $1 AND ord >= $2 AND ord < $3 ORDER BY ord");
    } else {
      const qsizetype next = qsizetype(filter.binds.size()) + 1;
      filter.binds.emplace_back(limit);
      filter.binds.emplace_back(offset);
      sql = QStringLiteral("SELECT value FROM __param_options WHERE ") + filter.condition +
            QStringLiteral(" ORDER BY ord LIMIT $%1 OFFSET $%2").arg(next).arg(next + 1);
    }
    QStringList page;
    try {
      for (const Duck::TextRow& row : engine->connection().queryKept(sql, filter.binds).textRows()) {
        if (!row.empty() && row[0]) page.append(*row[0]);
      }
    } catch (const DuckDBError&) {
      return QStringList();
    }
    return page;
  });
}

WendriftKit::Task<std::int64_t> ParametersService::parameterOptionsCount(QString tabID, DocumentParameter parameter,
                                                                QString search) {
  if (parameter.config.optionSource != ParamConfig::OptionSource::query)
    co_return std::int64_t(inlineOptions(parameter, search).size());
  const auto key = parameterOptionsCacheKey(parameter, tabID);
  if (!key) co_return 0;
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysis.engineForTab(tabID);
  if (!engine) co_return 0;
  const QString cacheKey = *key;
  co_return co_await engine->executor().run([&]() -> std::int64_t {
    const OptionsFilter filter = parameterOptionsFilter(cacheKey, search);
    try {
      return readCount(engine->connection()
                           .queryKept(QStringLiteral("SELECT CAST(count(*) AS VARCHAR) FROM __param_options WHERE ") + filter.condition,
                                  filter.binds)
                           .textRows());
    } catch (const DuckDBError&) {
      return 0;
    }
  });
}

QStringList ParametersService::inlineOptions(const DocumentParameter& parameter, const QString& search) {
  QStringList options = inlineOptionValues(parameter.config.csvValues);
  if (search.isEmpty()) return options;
  QStringList kept;
  const QLocale locale;
  const QString needle = locale.toLower(search);
  for (const QString& option : std::as_const(options)) {
    if (locale.toLower(option).contains(needle)) kept.append(option);
  }
  return kept;
}

WendriftKit::Task<void> ParametersService::pruneParameterOptionCaches(QString tabID) {
  QPointer<ParametersService> self(this);
  const std::shared_ptr<AnalysisEngine> engine = co_await m_analysis.engineForTab(tabID);
  if (!engine || !self) co_return;
  QSet<QString> keys;
  for (const DocumentParameter& parameter : m_documents.parametersByTab->value(tabID)) {
    if (const auto key = parameterOptionsCacheKey(parameter, tabID)) keys.insert(*key);
  }
  co_await engine->executor().run([&] {
    try {
      engine->pruneParamOptionCache(keys);
    } catch (const DuckDBError&) {
      // Left for the next prune.
    }
  });
}

}  // namespace Wendrift
