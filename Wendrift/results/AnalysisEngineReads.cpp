// Pages, counts, series and column profiles.

#include <QHash>

#include <memory>
#include <mutex>
#include <optional>

#include <WendriftKit/CancellationParts.h>

#include "results/AnalysisEngine.h"
#include "results/AnalysisEngineImpl.h"
#include "results/ResultSQL.h"

namespace Wendrift {

using namespace ResultSQL;

namespace {

// Sorted or filtered row orders kept per engine; the oldest goes first.
constexpr std::size_t kKeptRowOrders = 2;

std::int64_t scalarInt(const Duck::Connection& con, const QString& sql) {
  Duck::Result result = con.query(sql);
  if (duckdb_column_count(result.raw()) == 0) return 0;
  const auto rows = result.textRows();
  if (rows.empty() || rows.front().empty() || !rows.front().front()) return 0;
  return parseInteger(*rows.front().front()).value_or(0);
}

QStringList readerColumnNames(const Duck::Connection& con, const QString& table) {
  return con.query(QStringLiteral("SELECT * FROM ") + ident(table) + QStringLiteral(" LIMIT 0")).columnNames();
}

bool tableExists(const Duck::Connection& con, const QString& table) {
  // A direct catalog lookup finds a table of the default schema without planning a query over
  // the information schema, which costs more than a chart's whole count; anything else (a
  // view, another schema or attached database, no such name) is asked of the catalog views.
  const QByteArray name = table.toUtf8();
  if (!name.contains('\0')) {
    duckdb_table_description description = nullptr;
    const bool found = duckdb_table_description_create(con.raw(), nullptr, name.constData(), &description) == DuckDBSuccess;
    duckdb_table_description_destroy(&description);
    if (found) return true;
  }
  Duck::Result result = con.query(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_name = ") +
                                  lit(table) + QStringLiteral(" LIMIT 1;"));
  return duckdb_row_count(result.raw()) > 0;
}

// What identifies a table's current contents: its catalog entry and its size. A table replaced
// by a new result under the same name gets a new entry.
QString tableStamp(const Duck::Connection& con, const QString& table) {
  Duck::Result result = con.query(
      QStringLiteral("SELECT CAST(table_oid AS VARCHAR) || ':' || CAST(estimated_size AS VARCHAR) FROM duckdb_tables() "
                     "WHERE schema_name = 'main' AND table_name = ") +
      lit(table));
  const auto rows = result.textRows();
  return rows.empty() || rows.front().empty() || !rows.front().front() ? QString() : *rows.front().front();
}

// The kept copy of (table, key) when it is still the table's; a stale one is dropped. Reader
// executor.
const RowOrder* freshRowOrder(AnalysisEngine::Impl& impl, const QString& table, const QString& key) {
  const Duck::Connection& con = impl.reader->connection();
  for (auto it = impl.reader->rowOrders.begin(); it != impl.reader->rowOrders.end(); ++it) {
    if (it->table != table || it->key != key) continue;
    const QString stamp = tableStamp(con, table);
    if (it->stamp == stamp && !stamp.isEmpty()) {
      impl.reader->rowOrders.splice(impl.reader->rowOrders.begin(), impl.reader->rowOrders, it);
      return &impl.reader->rowOrders.front();
    }
    con.tryExecute(QStringLiteral("DROP TABLE IF EXISTS temp.") + ident(it->orderTable) + QLatin1Char(';'));
    impl.reader->rowOrders.erase(it);
    return nullptr;
  }
  return nullptr;
}

// Copies the table's rows in the order of `orderBy` (those `where` keeps) into a temporary table
// of the reader. DuckDB keeps the insertion order of a sorted CREATE TABLE AS.
const RowOrder& keepRowOrder(AnalysisEngine::Impl& impl, const QString& table, const QString& key, const QString& where,
                             const QString& orderBy) {
  if (const RowOrder* kept = freshRowOrder(impl, table, key)) return *kept;
  const Duck::Connection& con = impl.reader->connection();
  RowOrder order;
  order.table = table;
  order.key = key;
  order.stamp = tableStamp(con, table);
  order.orderTable = QStringLiteral("__wend_order_") + num(std::int64_t(++impl.reader->nextRowOrder));
  con.execute(QStringLiteral("CREATE TEMP TABLE ") + ident(order.orderTable) + QStringLiteral(" AS SELECT * FROM ") +
              ident(table) + where + orderBy + QLatin1Char(';'));
  order.rows = scalarInt(con, QStringLiteral("SELECT count(*)::VARCHAR FROM temp.") + ident(order.orderTable));
  impl.reader->rowOrders.push_front(std::move(order));
  while (impl.reader->rowOrders.size() > kKeptRowOrders) {
    con.tryExecute(QStringLiteral("DROP TABLE IF EXISTS temp.") + ident(impl.reader->rowOrders.back().orderTable) + QLatin1Char(';'));
    impl.reader->rowOrders.pop_back();
  }
  return impl.reader->rowOrders.front();
}

// Every column as text under its own name, so a page is read from VARCHAR vectors chunk by chunk.
QString textColumns(const QStringList& names) {
  QStringList casts;
  casts.reserve(names.size());
  for (const QString& name : names) {
    casts.append(QStringLiteral("CAST(") + ident(name) + QStringLiteral(" AS VARCHAR) AS ") + ident(name));
  }
  return casts.join(QStringLiteral(", "));
}

// The rows of `source` whose row ids lie in [offset, offset + limit), row id first (the reader
// puts them in row id order), then `columns`.
QString rowidPage(const QString& columns, const QString& source, std::int64_t offset, std::int64_t limit) {
  return QStringLiteral("SELECT rowid, ") + columns + QStringLiteral(" FROM ") + source + QStringLiteral(" WHERE rowid >= ") +
         num(offset) + QStringLiteral(" AND rowid < ") + num(offset + limit);
}

// A name for a helper column that none of `names` takes (DuckDB compares names without regard
// to ASCII case).
QString unusedName(const QStringList& names, const QString& base) {
  QString name = base;
  for (int k = 1; names.contains(name, Qt::CaseInsensitive); ++k) name = base + QLatin1Char('_') + num(k);
  return name;
}

// The reader's connection while one interruptible job runs on it, and none otherwise, so that
// a cancellation interrupts that job's own query and never the next job's.
struct ReaderInterruptGate {
  std::mutex mutex;
  duckdb_connection running = nullptr;
};

// Runs `job` on the reader; cancelling the awaiting task while the job runs interrupts its
// query. A superseded search thus stops scanning at once and frees the reader for the search
// that replaced it, instead of counting every row first. The interrupted job's failure reaches
// the caller as the cancellation it is.
template <class T, class Job>
WendriftKit::Task<T> runInterruptible(ResultReader* reader, Job job) {
  auto gate = std::make_shared<ReaderInterruptGate>();
  const WendriftKit::CancellationHandler onCancel([gate] {
    const std::lock_guard lock(gate->mutex);
    if (gate->running) duckdb_interrupt(gate->running);
  });
  auto guarded = [gate, reader, job = std::move(job)]() -> T {
    {
      const std::lock_guard lock(gate->mutex);
      gate->running = reader->connection().raw();
    }
    struct Leave {
      ReaderInterruptGate& gate;
      ~Leave() {
        const std::lock_guard lock(gate.mutex);
        gate.running = nullptr;
      }
    } leave{*gate};
    WendriftKit::checkCancellation();
    return job();
  };
  std::optional<T> out;
  try {
    out.emplace(co_await reader->executor().run(std::move(guarded)));
  } catch (...) {
    WendriftKit::checkCancellation();
    throw;
  }
  // DuckDB forgets an interrupt that lands before its query begins, so a job cancelled in that
  // gap runs to its end; its answer is still the superseded one, and the caller is told so.
  WendriftKit::checkCancellation();
  co_return std::move(*out);
}

}  // namespace

QStringList AnalysisEngine::columnNames(const QString& table) { return readerColumnNames(m_impl->connection, table); }

WendriftKit::Task<QList<QStringList>> AnalysisEngine::fetchPage(QString table, std::int64_t offset, std::int64_t limit,
                                                                std::optional<ColumnSort> sort,
                                                                std::optional<ColumnFilter> filter) {
  const auto self = shared_from_this();
  WendriftKit::checkCancellation();
  Impl* impl = m_impl.get();
  auto job = [=]() -> QList<QStringList> {
    ResultReader& reader = *impl->reader;
    if (limit <= 0) return {};
    // A plain page needs no column names: every column is cast by one star expression.
    if (!sort && !filter) {
      return reader.rowsInKeyOrder(rowidPage(QStringLiteral("CAST(COLUMNS(*) AS VARCHAR)"), ident(table), offset, limit));
    }
    const QStringList names = reader.columnNames(QStringLiteral("SELECT * FROM ") + ident(table) + QStringLiteral(" LIMIT 0"));
    if (names.isEmpty()) return {};
    const QString where = plainSearchFilterClause(filter, names);
    const bool sorted = sort && names.contains(sort->column);
    // Sorts and filters work on the typed columns (ORDER BY names the table's column); only
    // the rows read come out as text.
    const QString columns = textColumns(names);
    if (where.isEmpty() && !sorted) return reader.rowsInKeyOrder(rowidPage(columns, ident(table), offset, limit));
    // Row id breaks ties (and orders a filtered page), so pages never repeat or lose a row.
    const QString direction = sorted && !sort->ascending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    const QString orderBy = sorted ? QStringLiteral(" ORDER BY ") + ident(table) + QLatin1Char('.') + ident(sort->column) +
                                         direction + QStringLiteral(", rowid ASC")
                                   : QStringLiteral(" ORDER BY rowid ASC");
    const QString key = orderBy + where;
    if (const RowOrder* order = freshRowOrder(*impl, table, key)) {
      return reader.rowsInKeyOrder(rowidPage(columns, QStringLiteral("temp.") + ident(order->orderTable), offset, limit));
    }
    // An early page: DuckDB's top-N on the typed columns, with only its own rows cast to text
    // (the outer query; casting in the inner one would cast every row before the top-N). The
    // outer ORDER BY repeats the inner one over those rows, with the row id carried along.
    const auto direct = [&] {
      const QString rowKey = unusedName(names, QStringLiteral("__wend_rowid"));
      const QString outerOrder = QStringLiteral(" ORDER BY ") +
                                 (sorted ? QStringLiteral("p.") + ident(sort->column) + direction + QStringLiteral(", ")
                                         : QString()) +
                                 QStringLiteral("p.") + ident(rowKey) + QStringLiteral(" ASC");
      return reader.rows(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM (SELECT rowid AS ") + ident(rowKey) +
                         QStringLiteral(", * FROM ") + ident(table) + where + orderBy + QStringLiteral(" LIMIT ") +
                         num(limit) + QStringLiteral(" OFFSET ") + num(offset) + QStringLiteral(") p") + outerOrder);
    };
    if (offset + limit <= impl->options.directPageRows) return direct();
    // A deeper page: the whole order once, kept for every later page.
    const RowOrder* order = nullptr;
    try {
      order = &keepRowOrder(*impl, table, key, where, orderBy);
    } catch (const DuckDBError&) {
      // An interrupted copy is a cancelled read, not a reason to scan again.
      WendriftKit::checkCancellation();
      // No room for the copy (its memory or spill limit): this page is read directly.
      return direct();
    }
    return reader.rowsInKeyOrder(rowidPage(columns, QStringLiteral("temp.") + ident(order->orderTable), offset, limit));
  };
  QList<QStringList> out = co_await runInterruptible<QList<QStringList>>(impl->reader.get(), std::move(job));
  co_return out;
}

WendriftKit::Task<std::int64_t> AnalysisEngine::filteredRowCount(QString table, std::optional<ColumnFilter> filter) {
  const auto self = shared_from_this();
  WendriftKit::checkCancellation();
  Impl* impl = m_impl.get();
  auto job = [=]() -> std::int64_t {
    ResultReader& reader = *impl->reader;
    const QStringList names = reader.columnNames(QStringLiteral("SELECT * FROM ") + ident(table) + QStringLiteral(" LIMIT 0"));
    const QString where = plainSearchFilterClause(filter, names);
    return reader.scalarInt(QStringLiteral("SELECT count(*)::BIGINT AS n FROM ") + ident(table) + where);
  };
  std::int64_t out = co_await runInterruptible<std::int64_t>(impl->reader.get(), std::move(job));
  co_return out;
}

WendriftKit::Task<std::int64_t> AnalysisEngine::rowCount(QString table) {
  const auto self = shared_from_this();
  Impl* impl = m_impl.get();
  auto job = [=]() -> std::int64_t {
    if (!tableExists(impl->reader->connection(), table)) return 0;
    return impl->reader->scalarInt(QStringLiteral("SELECT count(*)::BIGINT FROM ") + ident(table) + QLatin1Char(';'));
  };
  std::int64_t out = co_await impl->reader->executor().run(std::move(job));
  co_return out;
}

WendriftKit::Task<std::int64_t> AnalysisEngine::distinctCount(QString table, QString column) {
  const auto self = shared_from_this();
  Impl* impl = m_impl.get();
  auto job = [=]() -> std::int64_t {
    if (!tableExists(impl->reader->connection(), table)) return 0;
    return impl->reader->scalarInt(QStringLiteral("SELECT count(DISTINCT ") + ident(column) +
                                   QStringLiteral(")::BIGINT FROM ") + ident(table) + QLatin1Char(';'));
  };
  std::int64_t out = co_await impl->reader->executor().run(std::move(job));
  co_return out;
}

WendriftKit::Task<AnalysisEngine::SeriesRows> AnalysisEngine::seriesRows(QString table, std::optional<QString> label,
                                                                         std::optional<QString> value,
                                                                         std::optional<QString> group, std::int64_t limit) {
  const auto self = shared_from_this();
  WendriftKit::checkCancellation();
  Impl* impl = m_impl.get();
  auto job = [=]() -> SeriesRows {
    const Duck::Connection& con = impl->reader->connection();
    SeriesRows out;
    if (!tableExists(con, table)) return out;
    QStringList expressions;
    int labelAt = -1, valueAt = -1, groupAt = -1;
    if (label) {
      labelAt = int(expressions.size());
      expressions.append(QStringLiteral("CAST(") + ident(*label) + QStringLiteral(" AS VARCHAR)"));
    }
    if (value) {
      valueAt = int(expressions.size());
      expressions.append(QStringLiteral("TRY_CAST(") + ident(*value) + QStringLiteral(" AS DOUBLE)"));
    }
    if (group) {
      groupAt = int(expressions.size());
      expressions.append(QStringLiteral("CAST(") + ident(*group) + QStringLiteral(" AS VARCHAR)"));
    }
    if (expressions.isEmpty()) return out;
    ResultReader::TextNumberTextRows read = impl->reader->textNumberTextRows(
        QStringLiteral("SELECT ") + expressions.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + ident(table) +
            QStringLiteral(" LIMIT ") + num(limit) + QLatin1Char(';'),
        labelAt, valueAt, groupAt);
    // The reader keeps one copy of each label and group text.
    out.labels = std::move(read.first);
    out.values = std::move(read.numbers);
    out.groups = std::move(read.second);
    return out;
  };
  SeriesRows out = co_await impl->reader->executor().run(std::move(job));
  co_return out;
}

QString columnCategory(const QString& duckType) {
  const QString t = duckType.toUpper();
  if (t.contains(QLatin1String("TIMESTAMP")) || t.startsWith(QLatin1String("TIME"))) return QStringLiteral("timestamp");
  if (t == QLatin1String("DATE")) return QStringLiteral("date");
  if (t == QLatin1String("BOOLEAN")) return QStringLiteral("bool");
  if (t.startsWith(QLatin1String("DECIMAL")) || t == QLatin1String("DOUBLE") || t == QLatin1String("REAL") ||
      t == QLatin1String("FLOAT")) {
    return QStringLiteral("float");
  }
  if (t.contains(QLatin1String("INT"))) return QStringLiteral("int");
  return QStringLiteral("text");
}

std::pair<std::int64_t, QList<ColumnAggregate>> AnalysisEngine::columnAggregates(const QString& table) {
  const Duck::Connection& con = m_impl->connection;
  // On the connection itself: `query` would take the registry for changed, and the next commit
  // would read the catalog again. The catalog is asked only when the table cannot be described.
  std::optional<Duck::Result> found;
  try {
    found.emplace(con.query(QStringLiteral("DESCRIBE ") + ident(table)));
  } catch (const DuckDBError&) {
    if (!tableExists(con, table)) return {0, {}};
    throw;
  }
  Duck::Result& described = *found;
  QList<ColumnAggregate> columns;
  for (Duck::TextRow& row : described.textRows()) {
    if (row.size() < 2 || !row[1]) continue;
    ColumnAggregate c;
    c.name = row[0].value_or(QString());
    c.category = columnCategory(*row[1]);
    columns.append(std::move(c));
  }
  if (columns.isEmpty()) return {0, {}};
  QStringList expressions{QStringLiteral("CAST(count(*) AS VARCHAR)")};
  for (const ColumnAggregate& c : columns) {
    const QString q = ident(c.name);
    expressions.append(QStringLiteral("CAST(count(") + q + QStringLiteral(") AS VARCHAR)"));
    if (c.category == QLatin1String("text") || c.category == QLatin1String("bool")) {
      expressions.append(QStringLiteral("CAST(count(DISTINCT ") + q + QStringLiteral(") AS VARCHAR)"));
    } else {
      expressions.append(QStringLiteral("CAST(min(") + q + QStringLiteral(") AS VARCHAR)"));
      expressions.append(QStringLiteral("CAST(max(") + q + QStringLiteral(") AS VARCHAR)"));
    }
  }
  Duck::Result result = con.query(QStringLiteral("SELECT ") + expressions.join(QStringLiteral(", ")) +
                                  QStringLiteral(" FROM ") + ident(table) + QLatin1Char(';'));
  const auto rows = result.textRows();
  const Duck::TextRow values = rows.empty() ? Duck::TextRow() : rows.front();
  std::size_t cursor = 0;
  const auto next = [&]() -> std::optional<QString> {
    if (cursor < values.size()) return values[cursor++];
    ++cursor;
    return std::nullopt;
  };
  const auto number = [](const std::optional<QString>& t) { return t ? parseInteger(*t).value_or(0) : 0; };
  const std::int64_t total = number(next());
  for (ColumnAggregate& c : columns) {
    c.nonNull = number(next());
    c.nulls = std::max<std::int64_t>(0, total - c.nonNull);
    if (c.category == QLatin1String("text") || c.category == QLatin1String("bool")) {
      c.distinct = number(next());
      if (*c.distinct >= 1 && *c.distinct <= 8) {
        try {
          const QString q = ident(c.name);
          Duck::Result examples = con.query(QStringLiteral("SELECT DISTINCT CAST(") + q +
                                            QStringLiteral(" AS VARCHAR) AS v FROM ") + ident(table) +
                                            QStringLiteral(" WHERE ") + q + QStringLiteral(" IS NOT NULL ORDER BY v LIMIT 6;"));
          for (Duck::TextRow& row : examples.textRows()) {
            if (!row.empty() && row[0]) c.examples.append(*row[0]);
          }
        } catch (...) {
        }
      }
    } else {
      c.min = next();
      c.max = next();
    }
  }
  return {total, columns};
}

}  // namespace Wendrift
