// CSV and Excel exports of result tables.

#include "results/XlsxLibrary.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <WendriftKit/CancellationParts.h>

#include "records/DuckTypes.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisEngineImpl.h"
#include "results/ResultSQL.h"

namespace Wendrift {

using namespace ResultSQL;

namespace {

constexpr std::int64_t kSheetRows = 1048576;
constexpr std::int64_t kSheetColumns = 16384;
constexpr qsizetype kCellCharacters = 32767;
// Excel keeps 15 significant digits of a number.
constexpr int kExcelDigits = 15;

using UInt128 = unsigned __int128;

// |value| without overflow at the type's minimum.
// Integers beyond 2^53 lose digits as an Excel number (a double).
constexpr UInt128 kExactIntegerLimit = UInt128(1) << 53;

UInt128 magnitudeOf(__int128 value) { return value < 0 ? UInt128(-(value + 1)) + 1 : UInt128(value); }

// Removes the file at `path` unless the export reached its end, whatever way it left.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(const QString& path) : m_path(path) {}
  ~RemoveUnlessKept() {
    if (!m_kept) QFile::remove(m_path);
  }
  void keep() { m_kept = true; }

 private:
  QString m_path;
  bool m_kept = false;
};

// Brackets one long statement with the caller's gate, so that an outside interrupt can only land
// on this statement; a gate that answers false at the start means the export was cancelled.
class GatedStatement {
 public:
  explicit GatedStatement(const AnalysisEngine::StatementGate& gate) : m_gate(gate) {
    if (m_gate && !m_gate(true)) throw WendriftKit::CancellationError();
  }
  ~GatedStatement() {
    if (m_gate) m_gate(false);
  }
  GatedStatement(const GatedStatement&) = delete;
  GatedStatement& operator=(const GatedStatement&) = delete;

 private:
  const AnalysisEngine::StatementGate& m_gate;
};

// Keeps DuckDB's progress of the statements run meanwhile on the connection readable from another
// thread (AnalysisEngine::queryProgress), and off again afterwards.
class TrackedProgress {
 public:
  explicit TrackedProgress(const Duck::Connection& connection) : m_connection(connection) {
    m_on = m_connection.tryExecute(QStringLiteral("SET enable_progress_bar = true;"));
  }
  ~TrackedProgress() {
    if (m_on) m_connection.tryExecute(QStringLiteral("SET enable_progress_bar = false;"));
  }
  TrackedProgress(const TrackedProgress&) = delete;
  TrackedProgress& operator=(const TrackedProgress&) = delete;

 private:
  const Duck::Connection& m_connection;
  bool m_on = false;
};

std::optional<QString> sheetNameProblem(const QString& name, const QStringList& earlier) {
  if (name.isEmpty() || name.size() > 31) return QStringLiteral("must be 1 to 31 characters long");
  for (const QChar c : name) {
    if (QStringLiteral("[]:*?/\\").contains(c)) return QStringLiteral("cannot contain [ ] : * ? / or \\");
  }
  if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\''))) {
    return QStringLiteral("cannot begin or end with an apostrophe");
  }
  // Excel tells sheet names apart without regard to case, in every script.
  const QString folded = name.toCaseFolded();
  for (const QString& other : earlier) {
    if (other.toCaseFolded() == folded) return QStringLiteral("is used by another sheet");
  }
  return std::nullopt;
}

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) {
    // The library's own sentence, which ends in its full stop; the export names the workbook.
    throw DuckDBError(QString::fromUtf8(lxw_strerror(error)));
  }
}

// How a column's cells go onto the sheet.
enum class CellKind {
  boolean,     // BOOLEAN read as is
  number,      // narrow integers and exact-enough decimals, read as DOUBLE
  floating,    // DOUBLE read as is: NaN and the infinities become texts
  real,        // FLOAT read as its shortest text, so 0.1 stays 0.1 (as DOUBLE it reads 0.100000001…)
  numericText, // a numeric kept as its exact text (its column's comment says so): a number when
               // a double holds it exactly (15 significant digits or fewer), else that text
  bigint,      // BIGINT read as is: beyond 2^53 its exact text
  ubigint,     // UBIGINT read as is
  hugeint,     // HUGEINT read as is
  uhugeint,    // UHUGEINT read as is
  wideDecimal, // DECIMAL over 15 digits, read as text: a number only when no digit is lost
  date,        // DATE read as is, with its text beside it
  timestamp,   // every timestamp read as TIMESTAMP (TIMESTAMPTZ in the engine's zone), text beside
  text,        // VARCHAR read as is
  rendered     // anything else: DuckDB's text of it
};

CellKind cellKind(duckdb_logical_type type) {
  switch (duckdb_get_type_id(type)) {
    case DUCKDB_TYPE_BOOLEAN: return CellKind::boolean;
    case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_UTINYINT: case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER:
      return CellKind::number;
    case DUCKDB_TYPE_FLOAT: return CellKind::real;
    case DUCKDB_TYPE_DOUBLE: return CellKind::floating;
    case DUCKDB_TYPE_BIGINT: return CellKind::bigint;
    case DUCKDB_TYPE_UBIGINT: return CellKind::ubigint;
    case DUCKDB_TYPE_HUGEINT: return CellKind::hugeint;
    case DUCKDB_TYPE_UHUGEINT: return CellKind::uhugeint;
    case DUCKDB_TYPE_DECIMAL:
      return duckdb_decimal_width(type) <= kExcelDigits ? CellKind::number : CellKind::wideDecimal;
    case DUCKDB_TYPE_DATE: return CellKind::date;
    case DUCKDB_TYPE_TIMESTAMP: case DUCKDB_TYPE_TIMESTAMP_S: case DUCKDB_TYPE_TIMESTAMP_MS:
    case DUCKDB_TYPE_TIMESTAMP_NS: case DUCKDB_TYPE_TIMESTAMP_TZ:
      return CellKind::timestamp;
    case DUCKDB_TYPE_VARCHAR: return CellKind::text;
    default: return CellKind::rendered;
  }
}

// The projections that read a column of that kind: the value, and for dates and timestamps
// their text for the values Excel cannot hold as dates.
QStringList projections(CellKind kind, const QString& column) {
  const QString c = ident(column);
  switch (kind) {
    case CellKind::number: case CellKind::floating: return {QStringLiteral("CAST(") + c + QStringLiteral(" AS DOUBLE)")};
    case CellKind::wideDecimal: case CellKind::real: case CellKind::rendered:
      return {QStringLiteral("CAST(") + c + QStringLiteral(" AS VARCHAR)")};
    case CellKind::date: return {c, QStringLiteral("CAST(") + c + QStringLiteral(" AS VARCHAR)")};
    case CellKind::timestamp:
      return {QStringLiteral("CAST(") + c + QStringLiteral(" AS TIMESTAMP)"), QStringLiteral("CAST(") + c + QStringLiteral(" AS VARCHAR)")};
    default: return {c};
  }
}

QByteArray int128Text(UInt128 magnitude, bool negative) {
  char digits[48];
  int n = 0;
  do {
    digits[n++] = char('0' + int(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  QByteArray out;
  if (negative) out.append('-');
  while (n > 0) out.append(digits[--n]);
  return out;
}

// The significant digits of a decimal text: from the first non-zero digit to the last one.
int significantDigits(const char* text, std::size_t size) {
  int first = -1, last = -1, index = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') continue;
    if (c != '0') {
      if (first < 0) first = index;
      last = index;
    }
    ++index;
  }
  return first < 0 ? 0 : last - first + 1;
}

// The cells of one sheet, written row by row as a constant-memory workbook takes them.
class SheetWriter {
 public:
  SheetWriter(lxw_worksheet* sheet, lxw_format* dateFormat, lxw_format* timestampFormat, const QString& sheetName)
      : m_sheet(sheet), m_dateFormat(dateFormat), m_timestampFormat(timestampFormat), m_sheetName(sheetName) {}

  void number(lxw_row_t row, lxw_col_t col, double value) {
    check(worksheet_write_number(m_sheet, row, col, value, nullptr));
  }
  void text(lxw_row_t row, lxw_col_t col, const char* bytes, std::size_t size, const QString& column) {
    // UTF-8 bytes are never fewer than UTF-16 units, so only long texts need counting.
    if (qsizetype(size) > kCellCharacters && QString::fromUtf8(bytes, qsizetype(size)).size() > kCellCharacters) {
      throw ExcelExportError(QStringLiteral("“") + m_sheetName +
                             QStringLiteral("” has a value longer than Excel’s ") +
                             QLocale().toString(qlonglong(kCellCharacters)) +
                             QStringLiteral(" characters in column ") + column +
                             QStringLiteral(". Export it as CSV instead."));
    }
    m_buffer.assign(bytes, size);
    check(worksheet_write_string(m_sheet, row, col, m_buffer.c_str(), nullptr));
  }
  void text(lxw_row_t row, lxw_col_t col, const QByteArray& bytes, const QString& column) {
    text(row, col, bytes.constData(), std::size_t(bytes.size()), column);
  }
  void boolean(lxw_row_t row, lxw_col_t col, bool value) {
    check(worksheet_write_boolean(m_sheet, row, col, value ? 1 : 0, nullptr));
  }
  // False when Excel cannot show the moment as a date (before 1900, after 9999).
  bool moment(lxw_row_t row, lxw_col_t col, duckdb_date_struct date, const duckdb_time_struct* time) {
    if (date.year < 1900 || date.year > 9999) return false;
    lxw_datetime value{int(date.year), int(date.month), int(date.day), 0, 0, 0.0};
    if (time) {
      value.hour = time->hour;
      value.min = time->min;
      value.sec = double(time->sec) + double(time->micros) / 1e6;
    }
    check(worksheet_write_datetime(m_sheet, row, col, &value, time ? m_timestampFormat : m_dateFormat));
    return true;
  }

 private:
  lxw_worksheet* m_sheet;
  lxw_format* m_dateFormat;
  lxw_format* m_timestampFormat;
  QString m_sheetName;
  std::string m_buffer;
};

void writeSpecialOrNumber(SheetWriter& writer, lxw_row_t row, lxw_col_t col, double value, const QString& column) {
  if (std::isnan(value)) {
    writer.text(row, col, QByteArrayLiteral("NaN"), column);
  } else if (std::isinf(value)) {
    writer.text(row, col, value > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity"), column);
  } else {
    writer.number(row, col, value);
  }
}

void writeInteger(SheetWriter& writer, lxw_row_t row, lxw_col_t col, UInt128 magnitude, bool negative,
                  const QString& column) {
  if (magnitude <= kExactIntegerLimit) {
    const double value = double(magnitude);
    writer.number(row, col, negative ? -value : value);
  } else {
    writer.text(row, col, int128Text(magnitude, negative), column);
  }
}

// A plain decimal text ("-12.50", "0.0000001"): sign, digits and at most one point, nothing else.
bool isPlainDecimal(const char* text, std::size_t size) {
  std::size_t i = size > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool digit = false, point = false;
  for (; i < size; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// An exact decimal's text as a number cell when a double holds it exactly (15 significant digits or
// fewer read back as written), else the text itself.
void writeExactDecimal(SheetWriter& writer, lxw_row_t row, lxw_col_t col, const char* bytes, std::size_t length,
                       const QString& column) {
  if (isPlainDecimal(bytes, length) && significantDigits(bytes, length) <= kExcelDigits) {
    writer.number(row, col, std::strtod(std::string(bytes, length).c_str(), nullptr));
  } else {
    writer.text(row, col, bytes, length, column);
  }
}

// A streamed read of one table, so that no more than a chunk of it is in memory at once.
class StreamedRead {
 public:
  StreamedRead(const Duck::Connection& con, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    if (duckdb_prepare(con.raw(), text.constData(), &m_prepared) != DuckDBSuccess) {
      const char* error = duckdb_prepare_error(m_prepared);
      throw DuckDBError(error ? QString::fromUtf8(error) : QStringLiteral("DuckDB could not prepare the statement."));
    }
    const duckdb_state state = duckdb_execute_prepared_streaming(m_prepared, &m_result);
    m_valid = true;
    if (state != DuckDBSuccess) fail();
  }
  ~StreamedRead() {
    if (m_valid) duckdb_destroy_result(&m_result);
    duckdb_destroy_prepare(&m_prepared);
  }
  StreamedRead(const StreamedRead&) = delete;
  StreamedRead& operator=(const StreamedRead&) = delete;

  duckdb_result& result() { return m_result; }
  // The next chunk, or null at the end; an interrupted or failed read throws.
  duckdb_data_chunk next() {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(m_result);
    if (!chunk && duckdb_result_error(&m_result)) fail();
    return chunk;
  }

 private:
  [[noreturn]] void fail() {
    const char* error = duckdb_result_error(&m_result);
    throw DuckDBError(error ? QString::fromUtf8(error) : QStringLiteral("DuckDB could not run the statement."));
  }
  duckdb_prepared_statement m_prepared = nullptr;
  duckdb_result m_result{};
  bool m_valid = false;
};

}  // namespace

double AnalysisEngine::queryProgress() const {
  return duckdb_query_progress(m_impl->connection.raw()).percentage;
}

void AnalysisEngine::interrupt() const {
  if (m_impl->connection) duckdb_interrupt(m_impl->connection.raw());
}

void AnalysisEngine::exportCSV(const QString& table, const QString& path, const StatementGate& gate) {
  RemoveUnlessKept partial(path);
  {
    TrackedProgress tracked(m_impl->connection);
    GatedStatement running(gate);
    m_impl->connection.execute(QStringLiteral("COPY (SELECT * FROM ") + ident(table) + QStringLiteral(") TO ") +
                               lit(path) + QStringLiteral(" (FORMAT CSV, HEADER);"));
  }
  partial.keep();
}

namespace {

// Every sheet's name and size are checked before a byte is written; returns the rows all sheets hold.
std::int64_t checkedRowTotal(AnalysisEngine& engine, const QList<AnalysisEngine::SheetRequest>& sheets) {
  const QLocale locale;
  std::int64_t total = 0;
  QStringList names;
  for (const auto& [table, sheet] : sheets) {
    if (const auto problem = sheetNameProblem(sheet, names)) {
      throw ExcelExportError(QStringLiteral("The sheet name “") + sheet + QStringLiteral("” ") + *problem +
                             QStringLiteral(" in Excel."));
    }
    names.append(sheet);
    const std::int64_t columns = engine.columnNames(table).size();
    const QueryResult counted = engine.query(QStringLiteral("SELECT COUNT(*) FROM ") + ident(table));
    const std::int64_t rows = counted.rows.isEmpty() || counted.rows.first().isEmpty()
                                  ? 0
                                  : parseInteger(counted.rows.first().first()).value_or(0);
    if (const auto notice = excelLimitNotice(rows, columns)) {
      throw ExcelExportError(QStringLiteral("“") + sheet + QStringLiteral("” has ") + *notice +
                             QStringLiteral(", which exceeds Excel’s per-sheet limit of ") +
                             locale.toString(qlonglong(kSheetRows)) + QStringLiteral(" rows × ") +
                             locale.toString(qlonglong(kSheetColumns)) +
                             QStringLiteral(" columns. Export it as CSV instead."));
    }
    total += rows;
  }
  return total;
}

// A constant-memory workbook on the path, with the formats its dates and timestamps take; closed
// on the way out of a failed export.
class OpenWorkbook {
 public:
  explicit OpenWorkbook(const QString& path) : m_file(path.toUtf8()), m_tmpdir(QDir::tempPath().toUtf8()) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(m_tmpdir.constData());
    options.use_zip64 = LXW_TRUE;
    m_workbook = workbook_new_opt(m_file.constData(), &options);
    if (!m_workbook) throw DuckDBError(QStringLiteral("Couldn’t create the workbook ") + path + QLatin1Char('.'));
    dateFormat = workbook_add_format(m_workbook);
    format_set_num_format(dateFormat, "yyyy-mm-dd");
    timestampFormat = workbook_add_format(m_workbook);
    format_set_num_format(timestampFormat, "yyyy-mm-dd hh:mm:ss");
  }
  ~OpenWorkbook() {
    if (!m_closed) workbook_close(m_workbook);
  }
  OpenWorkbook(const OpenWorkbook&) = delete;
  OpenWorkbook& operator=(const OpenWorkbook&) = delete;

  lxw_worksheet* addSheet(const QString& name) {
    const QByteArray sheetName = name.toUtf8();
    lxw_worksheet* worksheet = workbook_add_worksheet(m_workbook, sheetName.constData());
    if (!worksheet) throw DuckDBError(QStringLiteral("Couldn’t add the sheet “") + name + QStringLiteral("”."));
    return worksheet;
  }
  void close() {
    m_closed = true;
    check(workbook_close(m_workbook));
  }

  lxw_format* dateFormat = nullptr;
  lxw_format* timestampFormat = nullptr;

 private:
  const QByteArray m_file;
  const QByteArray m_tmpdir;
  lxw_workbook* m_workbook = nullptr;
  bool m_closed = false;
};

// A table's columns as the sheet reads them: each column's kind, the projections that read it and
// the first of those in the select list.
struct SheetColumns {
  QStringList names;
  std::vector<CellKind> kinds;
  std::vector<idx_t> firstVector;
  QStringList select;
};

SheetColumns sheetColumns(AnalysisEngine& engine, const Duck::Connection& con, const QString& table) {
  SheetColumns columns;
  Duck::Result probe = con.query(QStringLiteral("SELECT * FROM ") + ident(table) + QStringLiteral(" LIMIT 0"));
  columns.names = probe.columnNames();
  QSet<QString> numericTexts;
  for (const QStringList& marked :
       engine
           .query(QStringLiteral("SELECT column_name FROM duckdb_columns() WHERE database_name = current_database() AND "
                                 "schema_name = 'main' AND table_name = ") +
                  lit(table) + QStringLiteral(" AND comment = ") +
                  lit(QString::fromLatin1(DuckColumnType::kNumericTextComment)))
           .rows)
    if (!marked.isEmpty()) numericTexts.insert(marked.first());
  for (qsizetype c = 0; c < columns.names.size(); ++c) {
    duckdb_logical_type type = duckdb_column_logical_type(probe.raw(), idx_t(c));
    CellKind kind = cellKind(type);
    if (kind == CellKind::text && numericTexts.contains(columns.names[c])) kind = CellKind::numericText;
    duckdb_destroy_logical_type(&type);
    columns.kinds.push_back(kind);
    columns.firstVector.push_back(idx_t(columns.select.size()));
    columns.select.append(projections(kind, columns.names[c]));
  }
  return columns;
}

// One cell of row r, read from the column's first vector v (and v + 1, its text, where a date or
// timestamp has no cell of its own).
void writeCell(SheetWriter& writer, lxw_row_t at, lxw_col_t col, CellKind kind, void* const* data, std::size_t v,
               idx_t r, const QString& name) {
  auto textOf = [&](std::size_t vector) {
    duckdb_string_t& s = static_cast<duckdb_string_t*>(data[vector])[r];
    writer.text(at, col, duckdb_string_t_data(&s), duckdb_string_t_length(s), name);
  };
  switch (kind) {
    case CellKind::boolean: writer.boolean(at, col, static_cast<bool*>(data[v])[r]); break;
    case CellKind::number: writer.number(at, col, static_cast<double*>(data[v])[r]); break;
    case CellKind::floating: writeSpecialOrNumber(writer, at, col, static_cast<double*>(data[v])[r], name); break;
    case CellKind::bigint: {
      const std::int64_t value = static_cast<std::int64_t*>(data[v])[r];
      writeInteger(writer, at, col, magnitudeOf(value), value < 0, name);
      break;
    }
    case CellKind::ubigint:
      writeInteger(writer, at, col, static_cast<std::uint64_t*>(data[v])[r], false, name);
      break;
    case CellKind::hugeint: {
      const duckdb_hugeint h = static_cast<duckdb_hugeint*>(data[v])[r];
      const __int128 value = (__int128(h.upper) << 64) | __int128(h.lower);
      writeInteger(writer, at, col, magnitudeOf(value), value < 0, name);
      break;
    }
    case CellKind::uhugeint: {
      const duckdb_uhugeint h = static_cast<duckdb_uhugeint*>(data[v])[r];
      writeInteger(writer, at, col, (UInt128(h.upper) << 64) | h.lower, false, name);
      break;
    }
    case CellKind::wideDecimal: case CellKind::numericText: {
      duckdb_string_t& s = static_cast<duckdb_string_t*>(data[v])[r];
      writeExactDecimal(writer, at, col, duckdb_string_t_data(&s), duckdb_string_t_length(s), name);
      break;
    }
    case CellKind::real: {
      // The float's shortest text, which reads back as the same float: as a double it is
      // the value the user saw. NaN and the infinities become texts, as for DOUBLE.
      duckdb_string_t& s = static_cast<duckdb_string_t*>(data[v])[r];
      const std::string text(duckdb_string_t_data(&s), duckdb_string_t_length(s));
      writeSpecialOrNumber(writer, at, col, std::strtod(text.c_str(), nullptr), name);
      break;
    }
    case CellKind::date: {
      const duckdb_date date = static_cast<duckdb_date*>(data[v])[r];
      if (!duckdb_is_finite_date(date) || !writer.moment(at, col, duckdb_from_date(date), nullptr)) textOf(v + 1);
      break;
    }
    case CellKind::timestamp: {
      const duckdb_timestamp stamp = static_cast<duckdb_timestamp*>(data[v])[r];
      bool done = false;
      if (duckdb_is_finite_timestamp(stamp)) {
        const duckdb_timestamp_struct parts = duckdb_from_timestamp(stamp);
        done = writer.moment(at, col, parts.date, &parts.time);
      }
      if (!done) textOf(v + 1);
      break;
    }
    case CellKind::text: case CellKind::rendered: textOf(v); break;
  }
}

// A chunk's rows from the sheet's row `row` on; validity and data are the chunk's vectors, kept
// between chunks so that no chunk allocates.
void writeChunk(SheetWriter& writer, duckdb_data_chunk chunk, lxw_row_t row, const SheetColumns& columns,
                std::vector<uint64_t*>& validity, std::vector<void*>& data) {
  const idx_t size = duckdb_data_chunk_get_size(chunk);
  for (qsizetype v = 0; v < columns.select.size(); ++v) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, idx_t(v));
    validity[std::size_t(v)] = duckdb_vector_get_validity(vector);
    data[std::size_t(v)] = duckdb_vector_get_data(vector);
  }
  for (idx_t r = 0; r < size; ++r) {
    const lxw_row_t at = row + lxw_row_t(r);
    for (std::size_t c = 0; c < columns.kinds.size(); ++c) {
      const std::size_t v = columns.firstVector[c];
      if (validity[v] && !duckdb_validity_row_is_valid(validity[v], r)) continue;
      writeCell(writer, at, lxw_col_t(c), columns.kinds[c], data.data(), v, r, columns.names[qsizetype(c)]);
    }
  }
}

// In constant-memory mode the library writes each sheet's rows to a temporary file and checks
// none of those writes: a full disk would give a workbook cut short, reported as written.
void checkRowFiles(const std::vector<lxw_worksheet*>& worksheets) {
  for (lxw_worksheet* worksheet : worksheets) {
    FILE* rows = worksheet->optimize_tmpfile;
    if (!rows) continue;
    errno = 0;
    if (std::fflush(rows) != 0 || std::ferror(rows)) {
      const int error = errno ? errno : EIO;
      throw DuckDBError(QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.'));
    }
  }
}

}  // namespace

void AnalysisEngine::exportXLSX(const QList<SheetRequest>& sheets, const QString& path,
                                const std::function<void(std::int64_t, std::int64_t)>& progress,
                                const std::function<bool()>& isCancelled, const StatementGate& gate) {
  const Duck::Connection& con = m_impl->connection;
  const std::int64_t total = checkedRowTotal(*this, sheets);
  // The caller hands a path of its own; what is there is an earlier attempt's.
  QFile::remove(path);
  RemoveUnlessKept partial(path);
  OpenWorkbook workbook(path);
  std::int64_t written = 0;
  std::vector<lxw_worksheet*> worksheets;
  for (const auto& [table, sheet] : sheets) {
    if (isCancelled && isCancelled()) throw WendriftKit::CancellationError();
    worksheets.push_back(workbook.addSheet(sheet));
    SheetWriter writer(worksheets.back(), workbook.dateFormat, workbook.timestampFormat, sheet);
    const SheetColumns columns = sheetColumns(*this, con, table);
    for (qsizetype c = 0; c < columns.names.size(); ++c) {
      writer.text(0, lxw_col_t(c), columns.names[c].toUtf8(), columns.names[c]);
    }
    if (columns.names.isEmpty()) continue;
    GatedStatement running(gate);
    // A plain scan keeps the insertion order (DuckDB's preserve_insertion_order) and streams; an
    // ORDER BY would sort, and so hold, the whole table first.
    StreamedRead read(con, QStringLiteral("SELECT ") + columns.select.join(QStringLiteral(", ")) +
                               QStringLiteral(" FROM ") + ident(table));
    lxw_row_t row = 1;
    std::vector<uint64_t*> validity(columns.select.size());
    std::vector<void*> data(columns.select.size());
    for (;;) {
      if (isCancelled && isCancelled()) throw WendriftKit::CancellationError();
      duckdb_data_chunk chunk = read.next();
      if (!chunk) break;
      struct ChunkGuard {
        duckdb_data_chunk& chunk;
        ~ChunkGuard() { duckdb_destroy_data_chunk(&chunk); }
      } chunkGuard{chunk};
      writeChunk(writer, chunk, row, columns, validity, data);
      const idx_t size = duckdb_data_chunk_get_size(chunk);
      row += lxw_row_t(size);
      written += std::int64_t(size);
      if (progress) progress(written, total);
    }
  }
  checkRowFiles(worksheets);
  workbook.close();
  partial.keep();
}

}  // namespace Wendrift
