// CSV and Excel exports of result tables.

#include <xlsxwriter.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <system_error>

#include <WendriftKit/Cancellation.h>

#include "results/AnalysisEngine.h"
#include "results/AnalysisEngineImpl.h"
#include "results/ResultSQL.h"

namespace Wendrift {

using namespace ResultSQL;

namespace {

constexpr std::int64_t kSheetRows = 1048576;
constexpr std::int64_t kSheetColumns = 16384;

// A file beside the target that takes the target's place only when complete.
class PartialFile {
 public:
  explicit PartialFile(const QString& target)
      : m_target(target),
        m_path(QFileInfo(target).absolutePath() + QLatin1Char('/') + QLatin1Char('.') + QFileInfo(target).fileName() +
               QStringLiteral(".partial-") + QUuid::createUuid().toString(QUuid::Id128)) {}
  ~PartialFile() {
    if (!m_done) {
      std::error_code ignored;
      std::filesystem::remove(m_path.toStdString(), ignored);
    }
  }
  const QString& path() const { return m_path; }
  void commit() {
    std::error_code error;
    std::filesystem::rename(m_path.toStdString(), m_target.toStdString(), error);
    if (error) {
      throw DuckDBError(QStringLiteral("Couldn’t save ") + m_target + QStringLiteral(": ") +
                        QString::fromStdString(error.message()) + QLatin1Char('.'));
    }
    m_done = true;
  }

 private:
  QString m_target;
  QString m_path;
  bool m_done = false;
};

QString pathLiteral(const QString& path) { return lit(path); }

std::optional<QString> sheetNameProblem(const QString& name, const QStringList& earlier) {
  if (name.isEmpty() || name.size() > 31) return QStringLiteral("must be 1 to 31 characters long");
  for (const QChar c : name) {
    if (QStringLiteral("[]:*?/\\").contains(c)) return QStringLiteral("cannot contain [ ] : * ? / or \\");
  }
  if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\''))) {
    return QStringLiteral("cannot begin or end with an apostrophe");
  }
  for (const QString& other : earlier) {
    if (other.compare(name, Qt::CaseInsensitive) == 0) return QStringLiteral("is used by another sheet");
  }
  return std::nullopt;
}

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) {
    throw DuckDBError(QStringLiteral("Couldn’t write the workbook: ") + QString::fromUtf8(lxw_strerror(error)) +
                      QLatin1Char('.'));
  }
}

bool isNumeric(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER: case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT: case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER: case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_FLOAT: case DUCKDB_TYPE_DOUBLE: case DUCKDB_TYPE_DECIMAL: case DUCKDB_TYPE_HUGEINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void AnalysisEngine::exportCSV(const QString& table, const QString& path) {
  PartialFile partial(path);
  m_impl->connection.execute(QStringLiteral("COPY (SELECT * FROM ") + ident(table) + QStringLiteral(") TO ") +
                             pathLiteral(partial.path()) + QStringLiteral(" (FORMAT CSV, HEADER);"));
  partial.commit();
}

void AnalysisEngine::exportXLSX(const QList<SheetRequest>& sheets, const QString& path,
                                const std::function<void(std::int64_t, std::int64_t)>& progress,
                                const std::function<bool()>& isCancelled) {
  const Duck::Connection& con = m_impl->connection;
  const QLocale locale;
  std::vector<std::int64_t> rowCounts;
  QStringList names;
  for (const auto& [table, sheet] : sheets) {
    if (const auto problem = sheetNameProblem(sheet, names)) {
      throw ExcelExportError(QStringLiteral("The sheet name “") + sheet + QStringLiteral("” ") + *problem +
                             QStringLiteral(" in Excel."));
    }
    names.append(sheet);
    const std::int64_t columns = columnNames(table).size();
    const QueryResult counted = query(QStringLiteral("SELECT COUNT(*) FROM ") + ident(table));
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
    rowCounts.push_back(rows);
  }
  std::int64_t total = 0;
  for (std::int64_t r : rowCounts) total += r;

  PartialFile partial(path);
  const QByteArray file = partial.path().toUtf8();
  const QByteArray tmpdir = QDir::tempPath().toUtf8();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(tmpdir.constData());
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(file.constData(), &options);
  if (!workbook) throw DuckDBError(QStringLiteral("Couldn’t create the workbook ") + path + QLatin1Char('.'));
  bool closed = false;
  struct CloseOnFailure {
    lxw_workbook* workbook;
    bool& closed;
    ~CloseOnFailure() {
      if (!closed) workbook_close(workbook);
    }
  } closeOnFailure{workbook, closed};

  std::int64_t written = 0;
  for (qsizetype i = 0; i < sheets.size(); ++i) {
    const QString& table = sheets[i].first;
    const QByteArray sheetName = sheets[i].second.toUtf8();
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheetName.constData());
    if (!worksheet) throw DuckDBError(QStringLiteral("Couldn’t add the sheet “") + sheets[i].second + QStringLiteral("”."));
    Duck::Result probe = con.query(QStringLiteral("SELECT * FROM ") + ident(table) + QStringLiteral(" LIMIT 0"));
    const QStringList columns = probe.columnNames();
    std::vector<bool> numeric;
    QStringList select;
    for (qsizetype c = 0; c < columns.size(); ++c) {
      const bool n = isNumeric(duckdb_column_type(probe.raw(), idx_t(c)));
      numeric.push_back(n);
      select.append(n ? QStringLiteral("CAST(") + ident(columns[c]) + QStringLiteral(" AS DOUBLE)")
                      : QStringLiteral("CAST(") + ident(columns[c]) + QStringLiteral(" AS VARCHAR)"));
      const QByteArray header = columns[c].toUtf8();
      check(worksheet_write_string(worksheet, 0, lxw_col_t(c), header.constData(), nullptr));
    }
    if (columns.isEmpty()) continue;
    Duck::Result result = con.query(QStringLiteral("SELECT ") + select.join(QStringLiteral(", ")) +
                                    QStringLiteral(" FROM ") + ident(table) + QStringLiteral(" ORDER BY rowid"));
    lxw_row_t row = 1;
    for (;;) {
      if (isCancelled && isCancelled()) throw WendriftKit::CancellationError();
      duckdb_data_chunk chunk = duckdb_fetch_chunk(*result.raw());
      if (!chunk) break;
      struct ChunkGuard {
        duckdb_data_chunk& chunk;
        ~ChunkGuard() { duckdb_destroy_data_chunk(&chunk); }
      } chunkGuard{chunk};
      const idx_t size = duckdb_data_chunk_get_size(chunk);
      // Constant-memory workbooks take their cells row by row.
      std::vector<uint64_t*> validity(std::size_t(columns.size()));
      std::vector<void*> data(std::size_t(columns.size()));
      for (qsizetype c = 0; c < columns.size(); ++c) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, idx_t(c));
        validity[std::size_t(c)] = duckdb_vector_get_validity(vector);
        data[std::size_t(c)] = duckdb_vector_get_data(vector);
      }
      for (idx_t r = 0; r < size; ++r) {
        for (std::size_t c = 0; c < data.size(); ++c) {
          if (validity[c] && !duckdb_validity_row_is_valid(validity[c], r)) continue;
          if (numeric[c]) {
            check(worksheet_write_number(worksheet, row + lxw_row_t(r), lxw_col_t(c), static_cast<double*>(data[c])[r], nullptr));
          } else {
            const QByteArray text = Duck::stringAt(static_cast<duckdb_string_t*>(data[c]), r).toUtf8();
            check(worksheet_write_string(worksheet, row + lxw_row_t(r), lxw_col_t(c), text.constData(), nullptr));
          }
        }
      }
      row += lxw_row_t(size);
      written += std::int64_t(size);
      if (progress) progress(written, total);
    }
  }
  closed = true;
  check(workbook_close(workbook));
  partial.commit();
}

}  // namespace Wendrift
