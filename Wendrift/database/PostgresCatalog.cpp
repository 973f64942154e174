#include "database/PostgresCatalog.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

#include <WendriftKit/TaskGroup.h>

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

// Cells by column name; a missing column or short row reads as empty text. A column is found by
// comparing the name with the result's few column names in place: a lookup keyed by QString made
// a string of the name for every cell, two million of them for a schema of 10,000 tables.
class Rows {
 public:
  explicit Rows(const QueryResult& result) : m_result(result) {}
  int size() const { return int(m_result.rows.size()); }
  QString text(int row, const char* column) const {
    const qsizetype at = m_result.columns.indexOf(QLatin1StringView(column));
    if (at < 0) return {};
    return m_result.rows[row].value(at);
  }
  std::int64_t integer(int row, const char* column) const {
    bool ok = false;
    QString cell = text(row, column);
    if (cell.startsWith(QLatin1Char('+'))) cell.remove(0, 1);
    const qlonglong value = cell.toLongLong(&ok, 10);
    return ok ? value : 0;
  }
  bool boolean(int row, const char* column) const { return text(row, column) == QLatin1String("true"); }
  QString nullable(int row, const char* column) const {
    const QString cell = text(row, column);
    return cell == QLatin1String("NULL") ? QString() : cell;
  }

 private:
  const QueryResult& m_result;
};

SchemaSize sizeOf(const Rows& rows, int row) {
  return {rows.integer(row, "heap_bytes"), rows.integer(row, "index_bytes"), rows.integer(row, "toast_bytes")};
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

Partitions parsePartitions(const QueryResult& forestResult, const QueryResult& indexResult) {
  Partitions out;
  const Rows forest(forestResult);
  if (forest.size() == 0) return out;
  QHash<QString, QList<SchemaIndex>> localIndexes;
  const Rows indexes(indexResult);
  for (int r = 0; r < indexes.size(); ++r) {
    if (indexes.text(r, "is_local") != QLatin1String("true")) continue;
    QString method = indexes.text(r, "method");
    method = method.isEmpty() || method == QLatin1String("btree") ? QString() : method.toUpper();
    localIndexes[indexes.text(r, "table_oid")].append(SchemaIndex{indexes.text(r, "index_name"), indexes.text(r, "columns"),
                                                                  indexes.boolean(r, "is_unique"),
                                                                  indexes.boolean(r, "is_primary"), method});
  }
  QHash<QString, Node> nodes;
  QHash<QString, QStringList> children;
  QStringList roots;
  for (int r = 0; r < forest.size(); ++r) {
    const QString oid = forest.text(r, "oid");
    nodes.insert(oid, Node{forest.text(r, "relname"), forest.nullable(r, "bound"), forest.nullable(r, "partkey"),
                           forest.integer(r, "approx_rows"), sizeOf(forest, r)});
    if (forest.text(r, "depth") == QLatin1String("0")) {
      roots.append(oid);
    } else {
      children[forest.text(r, "parent_oid")].append(oid);
    }
  }
  // The forest is a tree by construction (each relation has one parent), so the walks end.
  std::function<SchemaPartition(const QString&)> build = [&](const QString& oid) {
    const Node& node = nodes[oid];
    SchemaPartition partition;
    partition.name = node.name;
    partition.bound = node.bound.startsWith(QLatin1String("FOR VALUES ")) ? node.bound.mid(11) : node.bound;
    const QStringList kids = children.value(oid);
    if (!kids.isEmpty()) {
      for (const QString& kid : kids) {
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
  std::function<void(const QString&)> collect = [&](const QString& oid) {
    for (const QString& kid : children.value(oid)) {
      if (!nodes.contains(kid)) continue;
      out.partitionNames.insert(nodes[kid].name);
      collect(kid);
    }
  };
  for (const QString& root : roots) {
    if (!nodes.contains(root)) continue;
    const Node node = nodes[root];
    QList<SchemaPartition> list;
    for (const QString& kid : children.value(root)) {
      if (nodes.contains(kid)) list.append(build(kid));
    }
    out.byTable.insert(node.name, list);
    out.strategyByTable.insert(node.name, {partitionStrategy(node.partkey), node.partkey});
    collect(root);
  }
  return out;
}

WendriftKit::Task<QueryResult> tolerant(Query query, QString sql) {
  try {
    co_return co_await query(std::move(sql), 0, true);
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return QueryResult::empty();
  }
}

struct CatalogResults {
  QueryResult columns;
  QueryResult indexes;
  QueryResult foreignKeys;
  QueryResult forest;
  QueryResult partitionIndexes;
};

WendriftKit::Task<CatalogResults> fetchCatalog(Query query, int serverVersionNumber) {
  CatalogResults out;
  // Known from the connection's start; asked only of a session that cannot tell.
  if (serverVersionNumber <= 0) {
    const QueryResult version = co_await query(QStringLiteral("SELECT current_setting('server_version_num')"), 1, false);
    serverVersionNumber = version.rows.value(0).value(0).toInt();
  }
  out.columns = co_await query(columnsQuery(serverVersionNumber), 0, true);
  out.indexes = co_await query(QString::fromUtf8(kIndexesQuery), 0, true);
  out.foreignKeys = co_await tolerant(query, QString::fromUtf8(kForeignKeysQuery));
  out.forest = co_await tolerant(query, QString::fromUtf8(kForestQuery));
  out.partitionIndexes = co_await tolerant(query, QString::fromUtf8(kPartitionIndexesQuery));
  co_return out;
}

}  // namespace

SchemaQueries schemaQueries(int serverVersionNumber) {
  return {{columnsQuery(serverVersionNumber), QString::fromUtf8(kIndexesQuery), QString::fromUtf8(kForeignKeysQuery),
           QString::fromUtf8(kForestQuery), QString::fromUtf8(kPartitionIndexesQuery)},
          QString::fromUtf8(kTableSizesQuery)};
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

QList<SchemaTable> parseSchema(const QueryResult& columnsResult, const QueryResult& sizesResult,
                               const QueryResult& indexesResult,
                               const QueryResult& foreignKeysResult, const QueryResult& forest,
                               const QueryResult& partitionIndexes) {
  QHash<QString, SchemaSize> sizes;
  const Rows sizeRows(sizesResult);
  sizes.reserve(sizeRows.size());
  for (int r = 0; r < sizeRows.size(); ++r) sizes.insert(sizeRows.text(r, "table_name"), sizeOf(sizeRows, r));
  QStringList order;
  QHash<QString, SchemaTable> tables;
  const Rows columns(columnsResult);
  for (int r = 0; r < columns.size(); ++r) {
    const QString name = columns.text(r, "table_name");
    if (!tables.contains(name)) {
      order.append(name);
      SchemaTable table;
      table.name = name;
      table.rowCount = columns.integer(r, "approx_rows");
      table.size = sizes.value(name);
      table.comment = columns.nullable(r, "table_comment");
      tables.insert(name, table);
    }
    tables[name].columns.append(SchemaColumn{columns.text(r, "column_name"), columns.text(r, "udt_name"),
                                             columns.boolean(r, "is_pk"), columns.boolean(r, "is_fk"),
                                             columns.text(r, "is_nullable") == QLatin1String("YES"),
                                             columns.nullable(r, "column_default"), columns.nullable(r, "column_comment")});
  }
  QHash<QString, QList<SchemaIndex>> indexLists;
  const Rows indexes(indexesResult);
  for (int r = 0; r < indexes.size(); ++r) {
    indexLists[indexes.text(r, "table_name")].append(SchemaIndex{indexes.text(r, "index_name"), indexes.text(r, "columns"),
                                                                 indexes.boolean(r, "is_unique"),
                                                                 indexes.boolean(r, "is_primary"), QString()});
  }
  QHash<QString, QList<SchemaForeignKey>> keyLists;
  const Rows keys(foreignKeysResult);
  for (int r = 0; r < keys.size(); ++r) {
    keyLists[keys.text(r, "table_name")].append(
        SchemaForeignKey{keys.text(r, "column_name"), keys.text(r, "ref_table"), keys.text(r, "ref_column")});
  }
  const Partitions partitions = parsePartitions(forest, partitionIndexes);
  QList<SchemaTable> out;
  for (const QString& name : order) {
    if (partitions.partitionNames.contains(name)) continue;
    SchemaTable table = tables[name];
    if (partitions.byTable.contains(name) && partitions.strategyByTable.contains(name)) {
      table.partitions = partitions.byTable[name];
      table.rowCount = 0;
      table.size = {};
      for (const SchemaPartition& partition : table.partitions) {
        table.rowCount += partition.rowCount;
        addSize(table.size, partition.size);
      }
      table.partitionStrategy = partitions.strategyByTable[name].first;
      table.partitionKey = partitions.strategyByTable[name].second;
    }
    table.indexes = indexLists.value(name);
    table.foreignKeys = keyLists.value(name);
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
WendriftKit::Task<MainSessionResults> catalogThenInfo(Query query, int serverVersionNumber, bool withInfo) {
  MainSessionResults out;
  out.catalog = co_await fetchCatalog(query, serverVersionNumber);
  if (withInfo) out.info = co_await infoIfAny(std::move(query));
  co_return out;
}

WendriftKit::Task<SchemaAndInfo> fetchTables(Query query, SideQuery side, int serverVersionNumber, bool withInfo) {
  const QString sizesSQL = QString::fromUtf8(kTableSizesQuery);
  std::optional<QueryResult> sizes;
  MainSessionResults main;
  bool infoAsked = false;
  if (side) {
    auto [both, besides] =
        co_await WendriftKit::whenAll(catalogThenInfo(query, serverVersionNumber, withInfo), side(sizesSQL));
    main = std::move(both);
    sizes = std::move(besides);
    infoAsked = withInfo;
  } else {
    main.catalog = co_await fetchCatalog(query, serverVersionNumber);
  }
  if (!sizes) sizes = co_await query(sizesSQL, 0, true);
  if (withInfo && !infoAsked) main.info = co_await infoIfAny(query);
  const CatalogResults& catalog = main.catalog;
  co_return SchemaAndInfo{parseSchema(catalog.columns, *sizes, catalog.indexes, catalog.foreignKeys, catalog.forest,
                                      catalog.partitionIndexes),
                          std::move(main.info)};
}

}  // namespace

WendriftKit::Task<QList<SchemaTable>> fetchSchema(Query query, SideQuery side, int serverVersionNumber) {
  co_return (co_await fetchTables(std::move(query), std::move(side), serverVersionNumber, false)).tables;
}

WendriftKit::Task<SchemaAndInfo> fetchSchemaAndInfo(Query query, SideQuery side, int serverVersionNumber) {
  co_return co_await fetchTables(std::move(query), std::move(side), serverVersionNumber, true);
}

WendriftKit::Task<DatabaseInfo> fetchInfo(Query query) {
  DatabaseInfo info;
  info.kind = QStringLiteral("PostgreSQL");
  const QueryResult version = co_await query(QStringLiteral("SELECT current_setting('server_version')"), 1, false);
  info.version = version.rows.value(0).value(0);
  const QueryResult extensions =
      co_await query(QStringLiteral("SELECT extname, extversion FROM pg_extension ORDER BY extname"), 0, true);
  for (const QStringList& row : extensions.rows) {
    if (row.value(0).isEmpty()) continue;
    info.extensions.append(DatabaseInfo::Extension{row.value(0), row.value(1)});
  }
  const QueryResult size = co_await query(QStringLiteral("SELECT pg_database_size(current_database())::int8"), 1, false);
  info.sizeBytes = size.rows.isEmpty() ? 0 : size.rows[0].value(0).toLongLong();
  std::optional<QueryResult> role;
  try {
    role = co_await query(QString::fromUtf8(kRoleQuery), 1, false);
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
    functions = co_await query(QString::fromUtf8(kFunctionsQuery), 0, true);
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
