#include "results/DuckDB.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace Wendrift::Duck {

namespace {

QString errorText(const char* text, const char* fallback) {
  return QString::fromUtf8(text && *text ? text : fallback);
}

// A failed commit reports the memory error it met as a transaction error, keeping only its text,
// which names what could not be held and the limit ("… of size 940.0 KiB (7.4 MiB/8.0 MiB used)").
bool duckIsOutOfMemory(duckdb_error_type type, const QString& text) {
  static const QRegularExpression memoryText(
      QStringLiteral("Out of Memory Error|(failed to pin block|could not allocate block|failed to allocate data) of size"));
  return type == DUCKDB_ERROR_OUT_OF_MEMORY || memoryText.match(text).hasMatch();
}

[[noreturn]] void throwDuckResultError(duckdb_result* result) {
  const QString text = errorText(duckdb_result_error(result), "DuckDB could not run the statement.");
  throw DuckDBError(text, duckIsOutOfMemory(duckdb_result_error_type(result), text));
}

}  // namespace

QString stringAt(duckdb_string_t* data, idx_t row) {
  duckdb_string_t& s = data[row];
  return QString::fromUtf8(duckdb_string_t_data(&s), qsizetype(duckdb_string_t_length(s)));
}

QStringList Result::columnNames() {
  QStringList names;
  const idx_t count = duckdb_column_count(&m_result);
  names.reserve(qsizetype(count));
  for (idx_t i = 0; i < count; ++i) names.append(QString::fromUtf8(duckdb_column_name(&m_result, i)));
  return names;
}

std::vector<TextRow> Result::textRows() { return readTextChunks(nullptr); }

std::vector<TextRow> Result::keyedTextRows(std::vector<std::int64_t>& keys) {
  keys.clear();
  return readTextChunks(&keys);
}

std::vector<TextRow> Result::readTextChunks(std::vector<std::int64_t>* keys) {
  std::vector<TextRow> rows;
  const idx_t columns = duckdb_column_count(&m_result);
  const idx_t first = keys && columns > 0 ? 1 : 0;
  const bool bigintKeys = first == 1 && duckdb_column_type(&m_result, 0) == DUCKDB_TYPE_BIGINT;
  std::vector<bool> isText(columns);
  for (idx_t c = first; c < columns; ++c) isText[c] = duckdb_column_type(&m_result, c) == DUCKDB_TYPE_VARCHAR;
  for (;;) {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(m_result);
    if (!chunk) break;
    const idx_t size = duckdb_data_chunk_get_size(chunk);
    const std::size_t start = rows.size();
    rows.resize(start + size, TextRow(columns - first));
    if (keys) {
      keys->resize(start + size, 0);
      if (bigintKeys) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, 0);
        uint64_t* validity = duckdb_vector_get_validity(vector);
        const auto* data = static_cast<const std::int64_t*>(duckdb_vector_get_data(vector));
        for (idx_t r = 0; r < size; ++r) {
          if (!validity || duckdb_validity_row_is_valid(validity, r)) (*keys)[start + r] = data[r];
        }
      }
    }
    for (idx_t c = first; c < columns; ++c) {
      // Only VARCHAR columns are read; callers cast every column they read in SQL.
      if (!isText[c]) continue;
      duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
      uint64_t* validity = duckdb_vector_get_validity(vector);
      auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
      for (idx_t r = 0; r < size; ++r) {
        if (validity && !duckdb_validity_row_is_valid(validity, r)) continue;
        rows[start + r][c - first] = stringAt(data, r);
      }
    }
    duckdb_destroy_data_chunk(&chunk);
  }
  return rows;
}

std::vector<TextRow> Result::renderedRows(std::size_t skipColumns) {
  const idx_t columns = duckdb_column_count(&m_result);
  const idx_t count = duckdb_row_count(&m_result);
  std::vector<TextRow> rows(count);
  for (idx_t r = 0; r < count; ++r) {
    TextRow& row = rows[r];
    row.resize(columns > skipColumns ? columns - skipColumns : 0);
    for (idx_t c = skipColumns; c < columns; ++c) {
      if (duckdb_value_is_null(&m_result, c, r)) continue;
      duckdb_string text = duckdb_value_string(&m_result, c, r);
      row[c - skipColumns] = QString::fromUtf8(text.data, qsizetype(text.size));
      duckdb_free(text.data);
    }
  }
  return rows;
}

Database Database::open(const std::optional<QString>& path, const std::vector<std::pair<QString, QString>>& config) {
  duckdb_config cfg = nullptr;
  if (duckdb_create_config(&cfg) != DuckDBSuccess) {
    duckdb_destroy_config(&cfg);
    throw DuckDBError(QStringLiteral("DuckDB could not create a configuration."));
  }
  for (const auto& [name, value] : config) {
    if (duckdb_set_config(cfg, name.toUtf8().constData(), value.toUtf8().constData()) != DuckDBSuccess) {
      duckdb_destroy_config(&cfg);
      throw DuckDBError(QStringLiteral("DuckDB refused the setting ") + name + QLatin1Char('.'));
    }
  }
  Database db;
  char* error = nullptr;
  const QByteArray file = path ? path->toUtf8() : QByteArray();
  const duckdb_state state = duckdb_open_ext(path ? file.constData() : nullptr, db.m_db.out(), cfg, &error);
  duckdb_destroy_config(&cfg);
  if (state != DuckDBSuccess) {
    const QString message = errorText(error, "DuckDB could not open the database.");
    if (error) duckdb_free(error);
    db.m_db.release();
    throw DuckDBError(message);
  }
  return db;
}

Connection Connection::open(const Database& database) {
  Connection con;
  if (duckdb_connect(database.raw(), con.m_con.out()) != DuckDBSuccess) {
    con.m_con.release();
    throw DuckDBError(QStringLiteral("DuckDB could not open a connection."));
  }
  return con;
}

Result Connection::query(const QString& sql) const {
  Result result;
  const duckdb_state state = duckdb_query(m_con.get(), sql.toUtf8().constData(), result.raw());
  result.markValid();
  if (state != DuckDBSuccess) throwDuckResultError(result.raw());
  return result;
}

void Connection::execute(const QString& sql) const { (void)query(sql); }

Connection::TableLookup Connection::lookUpTable(const QString& catalog, const QString& schema,
                                                const QString& name) const {
  const QByteArray c = catalog.toUtf8();
  const QByteArray s = schema.toUtf8();
  const QByteArray n = name.toUtf8();
  if (c.contains('\0') || s.contains('\0') || n.contains('\0')) return TableLookup::other;
  duckdb_table_description description = nullptr;
  const duckdb_state state =
      duckdb_table_description_create_ext(m_con.get(), c.constData(), s.constData(), n.constData(), &description);
  TableLookup found = TableLookup::table;
  if (state != DuckDBSuccess) {
    // The one answer that means the name is free; a view under it, or anything else, is told
    // apart from a missing table only in the text, so all but that text is left to the catalog.
    const char* error = description ? duckdb_table_description_error(description) : nullptr;
    found = error && std::strcmp(error, "No table with that schema+name could be located") == 0 ? TableLookup::none
                                                                                                 : TableLookup::other;
  }
  duckdb_table_description_destroy(&description);
  return found;
}

namespace {

// How many statement texts a connection keeps prepared.
constexpr std::size_t kKeptStatements = 8;

// A failed prepare still leaves a statement holding the error text; the handle releases it.
PreparedHandle prepareStatement(duckdb_connection con, const char* sql) {
  PreparedHandle prepared;
  if (duckdb_prepare(con, sql, prepared.out()) != DuckDBSuccess) {
    throw DuckDBError(errorText(duckdb_prepare_error(prepared.get()), "DuckDB could not prepare the statement."));
  }
  return prepared;
}

Result runPrepared(duckdb_prepared_statement statement, const std::vector<BindValue>& binds) {
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const idx_t index = i + 1;
    const duckdb_state state = std::visit(
        [&](const auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, QString>) {
            const QByteArray bytes = value.toUtf8();
            return duckdb_bind_varchar_length(statement, index, bytes.constData(), idx_t(bytes.size()));
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return duckdb_bind_int64(statement, index, value);
          } else if constexpr (std::is_same_v<V, double>) {
            return duckdb_bind_double(statement, index, value);
          } else {
            return duckdb_bind_null(statement, index);
          }
        },
        binds[i]);
    if (state != DuckDBSuccess) throw DuckDBError(QStringLiteral("DuckDB could not bind a statement value."));
  }
  Result result;
  const duckdb_state state = duckdb_execute_prepared(statement, result.raw());
  result.markValid();
  if (state != DuckDBSuccess) throwDuckResultError(result.raw());
  return result;
}

}  // namespace

Result Connection::query(const QString& sql, const std::vector<BindValue>& binds) const {
  const PreparedHandle prepared = prepareStatement(m_con.get(), sql.toUtf8().constData());
  return runPrepared(prepared.get(), binds);
}

Result Connection::queryKept(const QString& sql, const std::vector<BindValue>& binds) const {
  const QByteArray text = sql.toUtf8();
  for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
    if (kept->sql != text) continue;
    std::rotate(kept, kept + 1, m_kept.end());
    return runPrepared(m_kept.back().statement.get(), binds);
  }
  PreparedHandle prepared = prepareStatement(m_con.get(), text.constData());
  if (m_kept.size() >= kKeptStatements) m_kept.erase(m_kept.begin());
  m_kept.push_back({text, std::move(prepared)});
  return runPrepared(m_kept.back().statement.get(), binds);
}

void Connection::execute(const QString& sql, const std::vector<BindValue>& binds) const { (void)query(sql, binds); }

Statement Statement::prepare(const Connection& connection, const QString& sql) {
  Statement statement;
  statement.m_statement = prepareStatement(connection.raw(), sql.toUtf8().constData());
  return statement;
}

void Statement::execute() const { (void)runPrepared(m_statement.get(), {}); }

bool Connection::tryExecute(const QString& sql) const noexcept {
  try {
    execute(sql);
    return true;
  } catch (...) {
    return false;
  }
}

Appender Appender::open(const Connection& connection, const QString& table) {
  Appender appender;
  if (duckdb_appender_create(connection.raw(), nullptr, table.toUtf8().constData(), appender.m_appender.out()) !=
      DuckDBSuccess) {
    appender.fail();
  }
  return appender;
}

void Appender::fail() {
  duckdb_error_data error = m_appender ? duckdb_appender_error_data(m_appender.get()) : nullptr;
  const QString message = errorText(error ? duckdb_error_data_message(error) : nullptr, "DuckDB could not write the rows.");
  const duckdb_error_type type = error ? duckdb_error_data_error_type(error) : DUCKDB_ERROR_INVALID;
  if (error) duckdb_destroy_error_data(&error);
  throw DuckDBError(message, duckIsOutOfMemory(type, message));
}

void Appender::appendChunk(duckdb_data_chunk chunk) {
  if (duckdb_append_data_chunk(m_appender.get(), chunk) != DuckDBSuccess) fail();
}

void Appender::flush() {
  if (duckdb_appender_flush(m_appender.get()) != DuckDBSuccess) fail();
}

}  // namespace Wendrift::Duck
