#include "database/PostgresCatalog.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <WendriftKit/Executor.h>
#include <WendriftKit/TaskGroup.h>

#include "database/DatabaseSession.h"
#include "database/ResultSink.h"

namespace Wendrift::PostgresCatalog {

namespace {

// One row per column of every table in public, read from the catalogs directly: the
// information_schema views join on names and evaluate their privilege and type functions over
// every column of the database before filtering, which took minutes on a few thousand tables.
// The per-table facts are worked out once per table (the OFFSET 0 keeps the planner from pulling
// the key subquery up into the per-column rows) and then joined to pg_attribute by relation. The
// sizes are a query of their own (kTableSizesQuery).
// REAL_DEFAULT stands for whether a column's default is a real default: generated columns (12 and
// later) keep their expression in pg_attrdef too, and report no default.
const char* const kColumnsQuery = R"SQL(SELECT
  t.relname AS table_name,
  a.attname AS column_name,
  COALESCE(bt.typname, ty.typname) AS udt_name,
  CASE WHEN a.attnotnull OR (ty.typtype = 'd' AND ty.typnotnull) THEN 'NO' ELSE 'YES' END AS is_nullable,
  COALESCE(a.attnum = ANY (t.pk_columns), false) AS is_pk,
  COALESCE(a.attnum = ANY (t.fk_columns), false) AS is_fk,
  t.approx_rows,
  CASE WHEN REAL_DEFAULT THEN pg_get_expr(ad.adbin, ad.adrelid) END AS column_default,
  -- Keyed by attnum, which is what comments are stored under; parseSchema reads the table's
  -- comment once, on its first column.
  cd.description AS column_comment,
  t.table_comment
FROM (
  SELECT c.oid, c.relname,
    pg_has_role(c.relowner, 'USAGE') AS owned,
    GREATEST(
      COALESCE(pg_stat_get_live_tuples(c.oid), 0),
      CASE WHEN c.reltuples < 0 THEN 0 ELSE c.reltuples::int8 END
    )::int8 AS approx_rows,
    td.description AS table_comment,
    pk.conkey AS pk_columns,
    (SELECT array_agg(k.attnum) FROM pg_constraint f, unnest(f.conkey) AS k(attnum)
     WHERE f.conrelid = c.oid AND f.contype = 'f') AS fk_columns
  FROM pg_class c
  JOIN pg_namespace n ON n.oid = c.relnamespace
  LEFT JOIN pg_constraint pk ON pk.conrelid = c.oid AND pk.contype = 'p'
  LEFT JOIN pg_description td
    ON td.objoid = c.oid AND td.classoid = 'pg_class'::regclass AND td.objsubid = 0
  WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p')
  OFFSET 0
) t
JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
JOIN pg_type ty ON ty.oid = a.atttypid
LEFT JOIN pg_type bt ON ty.typtype = 'd' AND bt.oid = ty.typbasetype
LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum
LEFT JOIN pg_description cd
  ON cd.objoid = a.attrelid AND cd.classoid = 'pg_class'::regclass AND cd.objsubid = a.attnum
WHERE t.owned OR has_column_privilege(t.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')
ORDER BY t.relname, a.attnum;)SQL";

QString columnsQuery(int serverVersion) {
  return QString::fromUtf8(kColumnsQuery)
      .replace(QLatin1String("REAL_DEFAULT"),
               serverVersion >= 120000 ? QLatin1String("a.attgenerated = ''") : QLatin1String("true"));
}

// The sizes of every table in public. They open each table, its indexes and its TOAST table, which
// on a backend that has not opened them before costs most of a large schema's load, so they run
// beside the other catalog queries where a second session is to be had.
const char* const kTableSizesQuery = R"SQL(SELECT
  c.relname AS table_name,
  pg_relation_size(c.oid)::int8 AS heap_bytes,
  pg_indexes_size(c.oid)::int8 AS index_bytes,
  (pg_table_size(c.oid) - pg_relation_size(c.oid))::int8 AS toast_bytes
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p');)SQL";

const char* const kIndexesQuery = R"SQL(SELECT
  t.relname AS table_name,
  i.relname AS index_name,
  ix.indisunique AS is_unique,
  ix.indisprimary AS is_primary,
  array_to_string(array_agg(a.attname ORDER BY k.ord), ', ') AS columns
FROM pg_index ix
JOIN pg_class i ON i.oid = ix.indexrelid
JOIN pg_class t ON t.oid = ix.indrelid
JOIN pg_namespace n ON n.oid = t.relnamespace
JOIN LATERAL unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) ON true
LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum
WHERE n.nspname = 'public' AND t.relkind IN ('r', 'p')
GROUP BY t.relname, i.relname, ix.indisunique, ix.indisprimary
ORDER BY t.relname, i.relname;)SQL";

const char* const kForeignKeysQuery = R"SQL(SELECT
  t.relname  AS table_name,
  a.attname  AS column_name,
  rt.relname AS ref_table,
  ra.attname AS ref_column
FROM pg_constraint c
JOIN pg_class t ON t.oid = c.conrelid
JOIN pg_namespace n ON n.oid = t.relnamespace
JOIN pg_class rt ON rt.oid = c.confrelid
JOIN LATERAL unnest(c.conkey, c.confkey) WITH ORDINALITY AS k(att, fatt, ord) ON true
JOIN pg_attribute a  ON a.attrelid  = c.conrelid  AND a.attnum  = k.att
JOIN pg_attribute ra ON ra.attrelid = c.confrelid AND ra.attnum = k.fatt
WHERE c.contype = 'f' AND n.nspname = 'public'
ORDER BY t.relname, c.conname, k.ord;)SQL";

const char* const kForestQuery = R"SQL(WITH RECURSIVE forest AS (
  SELECT c.oid, c.relname, c.relkind,
         NULL::oid AS parent_oid,
         -- COLLATE "C" matches pg_get_expr's collation in the recursive term;
         -- without it the recursive CTE errors on a collation mismatch.
         NULL::text COLLATE "C" AS bound,
         pg_get_partkeydef(c.oid) AS partkey,
         GREATEST(COALESCE(s.n_live_tup, 0),
                  CASE WHEN c.reltuples < 0 THEN 0 ELSE c.reltuples::int8 END)::int8 AS approx_rows,
         pg_relation_size(c.oid)::int8 AS heap_bytes,
         pg_indexes_size(c.oid)::int8 AS index_bytes,
         (pg_table_size(c.oid) - pg_relation_size(c.oid))::int8 AS toast_bytes,
         0 AS depth
  FROM pg_class c
  JOIN pg_namespace n ON n.oid = c.relnamespace
  LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid
  WHERE n.nspname = 'public' AND c.relkind = 'p'
    AND NOT EXISTS (SELECT 1 FROM pg_inherits pi WHERE pi.inhrelid = c.oid)
  UNION ALL
  SELECT c.oid, c.relname, c.relkind,
         i.inhparent AS parent_oid,
         pg_get_expr(c.relpartbound, c.oid) AS bound,
         CASE WHEN c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END AS partkey,
         GREATEST(COALESCE(s.n_live_tup, 0),
                  CASE WHEN c.reltuples < 0 THEN 0 ELSE c.reltuples::int8 END)::int8 AS approx_rows,
         pg_relation_size(c.oid)::int8 AS heap_bytes,
         pg_indexes_size(c.oid)::int8 AS index_bytes,
         (pg_table_size(c.oid) - pg_relation_size(c.oid))::int8 AS toast_bytes,
         f.depth + 1
  FROM pg_inherits i
  JOIN pg_class c ON c.oid = i.inhrelid
  LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid
  JOIN forest f ON f.oid = i.inhparent
)
SELECT oid::int8 AS oid, relname, relkind, parent_oid::int8 AS parent_oid,
       bound, partkey, approx_rows, heap_bytes, index_bytes, toast_bytes, depth
FROM forest
ORDER BY depth, relname;)SQL";

const char* const kPartitionIndexesQuery = R"SQL(SELECT t.oid::int8 AS table_oid,
       i.relname AS index_name,
       ix.indisunique AS is_unique,
       ix.indisprimary AS is_primary,
       am.amname AS method,
       (NOT EXISTS (SELECT 1 FROM pg_inherits pi WHERE pi.inhrelid = i.oid)) AS is_local,
       array_to_string(array_agg(a.attname ORDER BY k.ord), ', ') AS columns
FROM pg_index ix
JOIN pg_class i ON i.oid = ix.indexrelid
JOIN pg_class t ON t.oid = ix.indrelid
JOIN pg_namespace n ON n.oid = t.relnamespace
JOIN pg_am am ON am.oid = i.relam
JOIN LATERAL unnest(ix.indkey) WITH ORDINALITY AS k(attnum, ord) ON true
LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum
WHERE n.nspname = 'public' AND t.relispartition
GROUP BY t.oid, i.oid, i.relname, ix.indisunique, ix.indisprimary, am.amname
ORDER BY t.oid, i.relname;)SQL";

const char* const kRoleQuery = R"SQL(SELECT current_user,
       (SELECT rolsuper FROM pg_roles WHERE rolname = current_user),
       current_setting('transaction_read_only'))SQL";

const char* const kFunctionsQuery = R"SQL(SELECT p.proname,
       pg_get_function_identity_arguments(p.oid) AS args,
       pg_get_function_result(p.oid) AS result,
       p.prokind::text
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
WHERE n.nspname IN ('pg_catalog', 'public')
  AND p.prokind IN ('f', 'a', 'w')
  AND COALESCE(pg_get_function_result(p.oid), 'internal')
      NOT IN ('internal', 'cstring', 'trigger', 'language_handler', 'event_trigger')
  AND pg_get_function_identity_arguments(p.oid) NOT LIKE '%internal%'
  AND pg_get_function_identity_arguments(p.oid) NOT LIKE '%cstring%'
ORDER BY p.proname;)SQL";

// A text that many rows repeat (a type's name), made once and shared. A schema uses a few dozen
// types at most, and most columns one of the first few: a short list searched from its front
// costs less than hashing each name; past its length, names are made each time.
class SharedTexts {
 public:
  QString text(std::string_view utf8) {
    for (const auto& [bytes, text] : m_texts)
      if (bytes == utf8) return text;
    QString made = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    constexpr std::size_t kKept = 64;
    if (m_texts.size() < kKept) m_texts.emplace_back(std::string(utf8), made);
    return made;
  }

 private:
  std::vector<std::pair<std::string, QString>> m_texts;
};

using Row = CatalogRows::Row;

SchemaSize sizeOf(const Row& row, int heap, int index, int toast) {
  return {row.integer(heap), row.integer(index), row.integer(toast)};
}

void addSize(SchemaSize& total, const SchemaSize& part) {
  total.table += part.table;
  total.index += part.index;
  total.toast += part.toast;
}

struct Node {
  QString name;
  QString bound;
  QString partkey;
  std::int64_t rows = 0;
  SchemaSize size;
};

struct Partitions {
  QHash<QString, QList<SchemaPartition>> byTable;
  QHash<QString, std::pair<QString, QString>> strategyByTable;
  QSet<QString> partitionNames;
};

// Relations by their oid, which the forest and the partition indexes give as integers.
Partitions parsePartitions(const CatalogRows& forest, const CatalogRows& indexes) {
  Partitions out;
  if (forest.size() == 0) return out;
  QHash<std::int64_t, QList<SchemaIndex>> localIndexes;
  {
    const int tableOID = indexes.column(QLatin1StringView("table_oid"));
    const int name = indexes.column(QLatin1StringView("index_name"));
    const int columns = indexes.column(QLatin1StringView("columns"));
    const int unique = indexes.column(QLatin1StringView("is_unique"));
    const int primary = indexes.column(QLatin1StringView("is_primary"));
    const int method = indexes.column(QLatin1StringView("method"));
    const int local = indexes.column(QLatin1StringView("is_local"));
    indexes.forEach([&](const Row& row) {
      if (!row.boolean(local)) return;
      QString kind = row.text(method);
      kind = kind.isEmpty() || kind == QLatin1String("btree") ? QString() : kind.toUpper();
      localIndexes[row.integer(tableOID)].append(
          SchemaIndex{row.text(name), row.text(columns), row.boolean(unique), row.boolean(primary), kind});
    });
  }
  QHash<std::int64_t, Node> nodes;
  QHash<std::int64_t, QList<std::int64_t>> children;
  QList<std::int64_t> roots;
  {
    const int oid = forest.column(QLatin1StringView("oid"));
    const int name = forest.column(QLatin1StringView("relname"));
    const int bound = forest.column(QLatin1StringView("bound"));
    const int partkey = forest.column(QLatin1StringView("partkey"));
    const int rows = forest.column(QLatin1StringView("approx_rows"));
    const int parent = forest.column(QLatin1StringView("parent_oid"));
    const int depth = forest.column(QLatin1StringView("depth"));
    const int heap = forest.column(QLatin1StringView("heap_bytes"));
    const int index = forest.column(QLatin1StringView("index_bytes"));
    const int toast = forest.column(QLatin1StringView("toast_bytes"));
    forest.forEach([&](const Row& row) {
      const std::int64_t id = row.integer(oid);
      nodes.insert(id, Node{row.text(name), row.nullable(bound), row.nullable(partkey), row.integer(rows),
                            sizeOf(row, heap, index, toast)});
      if (row.text(depth) == QLatin1String("0")) {
        roots.append(id);
      } else {
        children[row.integer(parent)].append(id);
      }
    });
  }
  // The forest is a tree by construction (each relation has one parent), so the walks end.
  std::function<SchemaPartition(std::int64_t)> build = [&](std::int64_t oid) {
    const Node& node = nodes[oid];
    SchemaPartition partition;
    partition.name = node.name;
    partition.bound = node.bound.startsWith(QLatin1String("FOR VALUES ")) ? node.bound.mid(11) : node.bound;
    const QList<std::int64_t> kids = children.value(oid);
    if (!kids.isEmpty()) {
      for (const std::int64_t kid : kids) {
        if (!nodes.contains(kid)) continue;
        SchemaPartition child = build(kid);
        partition.rowCount += child.rowCount;
        addSize(partition.size, child.size);
        partition.children.append(std::move(child));
      }
      partition.subStrategy = partitionStrategy(node.partkey);
    } else {
      partition.rowCount = node.rows;
      partition.size = node.size;
      partition.localIndexes = localIndexes.value(oid);
    }
    return partition;
  };
  std::function<void(std::int64_t)> collect = [&](std::int64_t oid) {
    for (const std::int64_t kid : children.value(oid)) {
      if (!nodes.contains(kid)) continue;
      out.partitionNames.insert(nodes[kid].name);
      collect(kid);
    }
  };
  for (const std::int64_t root : roots) {
    if (!nodes.contains(root)) continue;
    const Node node = nodes[root];
    QList<SchemaPartition> list;
    for (const std::int64_t kid : children.value(root)) {
      if (nodes.contains(kid)) list.append(build(kid));
    }
    out.byTable.insert(node.name, list);
    out.strategyByTable.insert(node.name, {partitionStrategy(node.partkey), node.partkey});
    collect(root);
  }
  return out;
}

WendriftKit::Task<CatalogRows> tolerant(RowsQuery rows, QString sql) {
  try {
    co_return co_await rows(std::move(sql));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return CatalogRows();
  }
}

struct CatalogResults {
  CatalogRows columns;
  CatalogRows indexes;
  CatalogRows foreignKeys;
  CatalogRows forest;
  CatalogRows partitionIndexes;
};

WendriftKit::Task<CatalogResults> fetchCatalog(Query query, RowsQuery rows, int serverVersionNumber) {
  CatalogResults out;
  // Known from the connection's start; asked only of a session that cannot tell.
  if (serverVersionNumber <= 0) {
    const QueryResult version = co_await query(QStringLiteral("SELECT current_setting('server_version_num')"), 1, false);
    serverVersionNumber = version.rows.value(0).value(0).toInt();
  }
  out.columns = co_await rows(columnsQuery(serverVersionNumber));
  out.indexes = co_await rows(QString::fromUtf8(kIndexesQuery));
  out.foreignKeys = co_await tolerant(rows, QString::fromUtf8(kForeignKeysQuery));
  out.forest = co_await tolerant(rows, QString::fromUtf8(kForestQuery));
  out.partitionIndexes = co_await tolerant(rows, QString::fromUtf8(kPartitionIndexesQuery));
  co_return out;
}

// Takes the batches of one streamed statement as they come.
class RowsSink final : public ResultSink {
 public:
  WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) override {
    for (const DuckColumn& column : columns) m_columns.append(column.name);
    co_return;
  }
  WendriftKit::Task<void> append(DuckBatch rows) override {
    m_batches.push_back(std::move(rows));
    co_return;
  }
  WendriftKit::Task<void> finish() override { co_return; }
  WendriftKit::Task<void> abort() override { co_return; }

  CatalogRows take() { return CatalogRows(std::move(m_columns), std::move(m_batches)); }

 private:
  QStringList m_columns;
  std::vector<DuckBatch> m_batches;
};

}  // namespace

CatalogRows::CatalogRows(QStringList columns, std::vector<DuckBatch> batches)
    : m_columns(std::move(columns)), m_batches(std::make_shared<const std::vector<DuckBatch>>(std::move(batches))) {
  for (const DuckBatch& batch : *m_batches) m_size += qsizetype(batch.size());
}

int CatalogRows::column(QLatin1StringView name) const { return int(m_columns.lastIndexOf(name)); }

const DuckBatch::Column* CatalogRows::Row::at(int column) const {
  if (column < 0 || std::size_t(column) >= m_batch.columns().size()) return nullptr;
  return &m_batch.columns()[std::size_t(column)];
}

bool CatalogRows::Row::isNull(int column) const {
  const DuckBatch::Column* cell = at(column);
  return cell && !((cell->validity[m_row / 64] >> (m_row % 64)) & 1);
}

std::string_view CatalogRows::Row::utf8(int column) const {
  const DuckBatch::Column* cell = at(column);
  if (!cell) return {};
  if (isNull(column)) return "NULL";
  return cell->type.kind == DuckColumnType::Kind::varchar ? cell->textAt(m_row) : std::string_view();
}

QString CatalogRows::Row::text(int column) const {
  const DuckBatch::Column* cell = at(column);
  if (!cell) return {};
  if (isNull(column)) return QStringLiteral("NULL");
  switch (cell->type.kind) {
    case DuckColumnType::Kind::varchar: {
      const std::string_view bytes = cell->textAt(m_row);
      return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    case DuckColumnType::Kind::bigint: return QString::number(integer(column));
    case DuckColumnType::Kind::boolean: return boolean(column) ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
  }
}

std::int64_t CatalogRows::Row::integer(int column) const {
  const DuckBatch::Column* cell = at(column);
  if (!cell || isNull(column)) return 0;
  if (cell->type.kind == DuckColumnType::Kind::bigint) {
    std::int64_t value = 0;
    std::memcpy(&value, cell->fixed.data() + m_row * sizeof value, sizeof value);
    return value;
  }
  if (cell->type.kind != DuckColumnType::Kind::varchar) return 0;
  const std::string_view digits = cell->textAt(m_row);
  const bool negative = !digits.empty() && digits.front() == '-';
  const std::size_t first = !digits.empty() && (digits.front() == '-' || digits.front() == '+') ? 1 : 0;
  if (first >= digits.size()) return 0;
  // Summed on the negative side, which holds the one value more.
  std::int64_t value = 0;
  for (std::size_t i = first; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == std::numeric_limits<std::int64_t>::min() ? 0 : -value;
}

bool CatalogRows::Row::boolean(int column) const {
  const DuckBatch::Column* cell = at(column);
  if (!cell || isNull(column)) return false;
  if (cell->type.kind == DuckColumnType::Kind::boolean) return cell->fixed[m_row] != 0;
  return cell->type.kind == DuckColumnType::Kind::varchar && cell->textAt(m_row) == "true";
}

QString CatalogRows::Row::nullable(int column) const {
  if (isNull(column) || utf8(column) == "NULL") return {};
  return text(column);
}

WendriftKit::Task<CatalogRows> readRows(std::shared_ptr<DatabaseSession> session, QString sql) {
  RowsSink sink;
  co_await session->stream(std::move(sql), {}, &sink);
  co_return sink.take();
}

SchemaQueries schemaQueries(int serverVersionNumber) {
  return {{columnsQuery(serverVersionNumber), QString::fromUtf8(kIndexesQuery), QString::fromUtf8(kForeignKeysQuery),
           QString::fromUtf8(kForestQuery), QString::fromUtf8(kPartitionIndexesQuery)},
          QString::fromUtf8(kTableSizesQuery)};
}

InfoQueries infoQueries() {
  return {QStringLiteral("SELECT current_setting('server_version')"),
          QStringLiteral("SELECT extname, extversion FROM pg_extension ORDER BY extname"),
          QStringLiteral("SELECT pg_database_size(current_database())::int8"), QString::fromUtf8(kRoleQuery),
          QString::fromUtf8(kFunctionsQuery)};
}

QString partitionStrategy(const QString& keyDefinition) {
  if (keyDefinition.isEmpty()) return {};
  qsizetype end = keyDefinition.size();
  for (qsizetype i = 0; i < keyDefinition.size(); ++i) {
    if (keyDefinition[i] == QLatin1Char(' ') || keyDefinition[i] == QLatin1Char('(')) {
      end = i;
      break;
    }
  }
  return keyDefinition.left(end).toUpper();
}

namespace {

// The tables of the columns' rows in their order, found by the UTF-8 of their names. The rows of
// one table come together (the statement orders them by table), so a row names the table of the
// row before it but once per table.
class TablesByName {
 public:
  std::vector<SchemaTable> tables;

  // The table `name` names, or -1.
  qsizetype find(std::string_view name) {
    if (m_last >= 0 && name == m_lastName) return m_last;
    const auto it = m_places.constFind(QByteArray::fromRawData(name.data(), qsizetype(name.size())));
    if (it == m_places.cend()) return -1;
    remember(*it, name);
    return m_last;
  }
  // The table `name` names, made by `make` when it is new.
  template <class Make>
  SchemaTable& findOrAdd(std::string_view name, const Make& make) {
    qsizetype place = find(name);
    if (place < 0) {
      place = qsizetype(tables.size());
      tables.push_back(make());
      m_places.insert(QByteArray(name.data(), qsizetype(name.size())), place);
      remember(place, name);
    }
    return tables[std::size_t(place)];
  }

 private:
  void remember(qsizetype place, std::string_view name) {
    m_last = place;
    m_lastName = name;
  }
  QHash<QByteArray, qsizetype> m_places;
  qsizetype m_last = -1;
  // Held by the rows being read, which outlive the parse.
  std::string_view m_lastName;
};

}  // namespace

QList<SchemaTable> parseSchema(const CatalogRows& columns, const CatalogRows& sizes, const CatalogRows& indexes,
                               const CatalogRows& foreignKeys, const CatalogRows& forest,
                               const CatalogRows& partitionIndexes) {
  TablesByName found;
  SharedTexts shared;
  {
    const int table = columns.column(QLatin1StringView("table_name"));
    const int name = columns.column(QLatin1StringView("column_name"));
    const int type = columns.column(QLatin1StringView("udt_name"));
    const int nullable = columns.column(QLatin1StringView("is_nullable"));
    const int primary = columns.column(QLatin1StringView("is_pk"));
    const int foreign = columns.column(QLatin1StringView("is_fk"));
    const int rows = columns.column(QLatin1StringView("approx_rows"));
    const int defaultValue = columns.column(QLatin1StringView("column_default"));
    const int comment = columns.column(QLatin1StringView("column_comment"));
    const int tableComment = columns.column(QLatin1StringView("table_comment"));
    columns.forEach([&](const Row& row) {
      SchemaTable& into = found.findOrAdd(row.utf8(table), [&] {
        SchemaTable made;
        made.name = row.text(table);
        made.rowCount = row.integer(rows);
        made.comment = row.nullable(tableComment);
        return made;
      });
      // Most columns are of a few types: their names are made once.
      const std::string_view typeName = row.utf8(type);
      into.columns.append(SchemaColumn{row.text(name), typeName.empty() ? row.text(type) : shared.text(typeName),
                                       row.boolean(primary), row.boolean(foreign), row.utf8(nullable) == "YES",
                                       row.nullable(defaultValue), row.nullable(comment)});
    });
  }
  {
    const int table = sizes.column(QLatin1StringView("table_name"));
    const int heap = sizes.column(QLatin1StringView("heap_bytes"));
    const int index = sizes.column(QLatin1StringView("index_bytes"));
    const int toast = sizes.column(QLatin1StringView("toast_bytes"));
    sizes.forEach([&](const Row& row) {
      if (const qsizetype place = found.find(row.utf8(table)); place >= 0)
        found.tables[std::size_t(place)].size = sizeOf(row, heap, index, toast);
    });
  }
  {
    const int table = indexes.column(QLatin1StringView("table_name"));
    const int name = indexes.column(QLatin1StringView("index_name"));
    const int unique = indexes.column(QLatin1StringView("is_unique"));
    const int primary = indexes.column(QLatin1StringView("is_primary"));
    const int indexed = indexes.column(QLatin1StringView("columns"));
    indexes.forEach([&](const Row& row) {
      if (const qsizetype place = found.find(row.utf8(table)); place >= 0)
        found.tables[std::size_t(place)].indexes.append(SchemaIndex{
            row.text(name), row.text(indexed), row.boolean(unique), row.boolean(primary), QString()});
    });
  }
  {
    const int table = foreignKeys.column(QLatin1StringView("table_name"));
    const int column = foreignKeys.column(QLatin1StringView("column_name"));
    const int refTable = foreignKeys.column(QLatin1StringView("ref_table"));
    const int refColumn = foreignKeys.column(QLatin1StringView("ref_column"));
    foreignKeys.forEach([&](const Row& row) {
      if (const qsizetype place = found.find(row.utf8(table)); place >= 0)
        found.tables[std::size_t(place)].foreignKeys.append(
            SchemaForeignKey{row.text(column), row.text(refTable), row.text(refColumn)});
    });
  }
  const Partitions partitions = parsePartitions(forest, partitionIndexes);
  QList<SchemaTable> out;
  out.reserve(qsizetype(found.tables.size()));
  for (SchemaTable& table : found.tables) {
    if (partitions.partitionNames.contains(table.name)) continue;
    const auto parts = partitions.byTable.constFind(table.name);
    const auto strategy = partitions.strategyByTable.constFind(table.name);
    if (parts != partitions.byTable.cend() && strategy != partitions.strategyByTable.cend()) {
      table.partitions = *parts;
      table.rowCount = 0;
      table.size = {};
      for (const SchemaPartition& partition : table.partitions) {
        table.rowCount += partition.rowCount;
        addSize(table.size, partition.size);
      }
      table.partitionStrategy = strategy->first;
      table.partitionKey = strategy->second;
    }
    out.append(std::move(table));
  }
  return out;
}

namespace {

// The facts are a nicety: any failure of theirs leaves them out and the tables loaded.
WendriftKit::Task<std::optional<DatabaseInfo>> infoIfAny(Query query) {
  try {
    co_return co_await fetchInfo(std::move(query));
  } catch (...) {
    co_return std::nullopt;
  }
}

struct MainSessionResults {
  CatalogResults catalog;
  std::optional<DatabaseInfo> info;
};

// The main session would sit idle while the sizes run beside it, so the facts go there meanwhile.
WendriftKit::Task<MainSessionResults> catalogThenInfo(Query query, RowsQuery rows, int serverVersionNumber,
                                                      bool withInfo) {
  MainSessionResults out;
  out.catalog = co_await fetchCatalog(query, std::move(rows), serverVersionNumber);
  if (withInfo) out.info = co_await infoIfAny(std::move(query));
  co_return out;
}

WendriftKit::Task<SchemaAndInfo> fetchTables(Query query, SideQuery side, int serverVersionNumber, bool withInfo,
                                             RowsQuery rows) {
  const QString sizesSQL = QString::fromUtf8(kTableSizesQuery);
  std::optional<CatalogRows> sizes;
  MainSessionResults main;
  bool infoAsked = false;
  if (side) {
    auto [both, besides] =
        co_await WendriftKit::whenAll(catalogThenInfo(query, rows, serverVersionNumber, withInfo), side(sizesSQL));
    main = std::move(both);
    sizes = std::move(besides);
    infoAsked = withInfo;
  } else {
    main.catalog = co_await fetchCatalog(query, rows, serverVersionNumber);
  }
  if (!sizes) sizes = co_await rows(sizesSQL);
  if (withInfo && !infoAsked) main.info = co_await infoIfAny(query);
  const CatalogResults& catalog = main.catalog;
  // Some 160 ms for 10,000 tables of 20 columns: on the pool, so that the main thread the load
  // returns to does not stall while the rows become tables. The rows are shared and read only.
  QList<SchemaTable> tables = co_await WendriftKit::ThreadPoolExecutor::shared().run([&catalog, &sizes] {
    return parseSchema(catalog.columns, *sizes, catalog.indexes, catalog.foreignKeys, catalog.forest,
                       catalog.partitionIndexes);
  });
  co_return SchemaAndInfo{std::move(tables), std::move(main.info)};
}

}  // namespace

WendriftKit::Task<QList<SchemaTable>> fetchSchema(Query query, SideQuery side, int serverVersionNumber, RowsQuery rows) {
  co_return (co_await fetchTables(std::move(query), std::move(side), serverVersionNumber, false, std::move(rows))).tables;
}

WendriftKit::Task<SchemaAndInfo> fetchSchemaAndInfo(Query query, SideQuery side, int serverVersionNumber,
                                                    RowsQuery rows) {
  co_return co_await fetchTables(std::move(query), std::move(side), serverVersionNumber, true, std::move(rows));
}

WendriftKit::Task<DatabaseInfo> fetchInfo(Query query) {
  const InfoQueries statements = infoQueries();
  DatabaseInfo info;
  info.kind = QStringLiteral("PostgreSQL");
  const QueryResult version = co_await query(statements.version, 1, false);
  info.version = version.rows.value(0).value(0);
  const QueryResult extensions = co_await query(statements.extensions, 0, true);
  for (const QStringList& row : extensions.rows) {
    if (row.value(0).isEmpty()) continue;
    info.extensions.append(DatabaseInfo::Extension{row.value(0), row.value(1)});
  }
  const QueryResult size = co_await query(statements.size, 1, false);
  info.sizeBytes = size.rows.isEmpty() ? 0 : size.rows[0].value(0).toLongLong();
  std::optional<QueryResult> role;
  try {
    role = co_await query(statements.role, 1, false);
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
  }
  if (role && !role->rows.isEmpty()) {
    const QStringList& row = role->rows[0];
    if (!row.value(0).isEmpty() && row.value(0) != QLatin1String("NULL")) info.role = row.value(0);
    if (row.size() > 1 && row[1] != QLatin1String("NULL")) info.roleSuper = row[1].toLower().startsWith(QLatin1Char('t'));
    if (row.size() > 2 && row[2] != QLatin1String("NULL")) info.readOnly = row[2].toLower() != QLatin1String("off");
  }
  std::optional<QueryResult> functions;
  try {
    functions = co_await query(statements.functions, 0, true);
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
  }
  if (functions) {
    QList<DatabaseInfo::DBFunction> list;
    auto nullable = [](const QString& cell) { return cell == QLatin1String("NULL") ? QString() : cell; };
    for (const QStringList& row : functions->rows) {
      if (row.size() < 4 || row[0].isEmpty() || row[0] == QLatin1String("NULL")) continue;
      list.append(DatabaseInfo::DBFunction{row[0], nullable(row[1]), nullable(row[2]), nullable(row[3])});
    }
    info.functions = list;
  }
  co_return info;
}

}  // namespace Wendrift::PostgresCatalog
