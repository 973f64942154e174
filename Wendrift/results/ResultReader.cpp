#include "results/ResultReader.h"

#include "results/AnalysisEngineImpl.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Wendrift {

namespace {

QString cellText(Duck::TextCell& cell) { return cell ? std::move(*cell) : QStringLiteral("NULL"); }

bool allText(Duck::Result& result) {
  const idx_t columns = duckdb_column_count(result.raw());
  for (idx_t c = 0; c < columns; ++c) {
    if (duckdb_column_type(result.raw(), c) != DUCKDB_TYPE_VARCHAR) return false;
  }
  return true;
}

QList<QStringList> rowLists(std::vector<Duck::TextRow>& read, const std::vector<std::size_t>* order = nullptr) {
  QList<QStringList> rows;
  rows.reserve(qsizetype(read.size()));
  for (std::size_t i = 0; i < read.size(); ++i) {
    Duck::TextRow& row = read[order ? (*order)[i] : i];
    QStringList cells;
    cells.reserve(qsizetype(row.size()));
    for (auto& cell : row) cells.append(cellText(cell));
    rows.append(std::move(cells));
  }
  return rows;
}

}  // namespace

ResultReader::ResultReader(const Duck::Database& database, bool restrictExternalAccess)
    : m_connection(Duck::Connection::open(database)), m_open(true) {
  if (restrictExternalAccess) {
    // The switch may be refused (a configuration locked after restricting); what counts is that
    // external access is off for this connection.
    m_connection.tryExecute(QStringLiteral("SET enable_external_access = false;"));
    Duck::Result setting =
        m_connection.query(QStringLiteral("SELECT CAST(current_setting('enable_external_access') AS VARCHAR);"));
    const auto rows = setting.textRows();
    const bool off = !rows.empty() && !rows.front().empty() && rows.front().front() &&
                     rows.front().front()->compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    if (!off) {
      m_connection.reset();
      throw DuckDBError(QStringLiteral("The results reader could not switch off external access."));
    }
  }
  m_executor = std::make_unique<WendriftKit::SerialExecutor>("duckdb-reader");
}

ResultReader::~ResultReader() { m_executor->close(); }

const Duck::Connection& ResultReader::connection() const {
  if (!m_open) throw ResultReaderClosed();
  return m_connection;
}

void ResultReader::close() {
  rowOrders.clear();
  m_open = false;
  m_connection.reset();
}

QStringList ResultReader::columnNames(const QString& sql) const { return connection().query(sql).columnNames(); }

QList<QStringList> ResultReader::rows(const QString& sql) const {
  Duck::Result result = connection().query(sql);
  std::vector<Duck::TextRow> read = allText(result) ? result.textRows() : result.renderedRows();
  return rowLists(read);
}

QList<QStringList> ResultReader::rowsInKeyOrder(const QString& sql) const {
  Duck::Result result = connection().query(sql);
  std::vector<std::int64_t> keys;
  std::vector<Duck::TextRow> read = result.keyedTextRows(keys);
  if (std::is_sorted(keys.begin(), keys.end())) return rowLists(read);
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return rowLists(read, &order);
}

namespace {

// One copy of each text of a read: labels and groups repeat, and a chart of 20,000 rows keeps
// them all. Looked up by the UTF-8 bytes of the vector, so a repeat costs no conversion. The
// bytes are hashed by the standard library: Qt's seeded hash of a byte array under 16 bytes was
// measured at some 400 ns a text on AVX-512 machines (the standard hash takes some 25), which made
// the lookups cost more than the query that produced the texts.
class TextPool {
 public:
  QString take(const char* data, qsizetype size) {
    const std::string_view probe(data, std::size_t(size));
    auto it = m_texts.find(probe);
    if (it != m_texts.end()) return it->second;
    QString text = QString::fromUtf8(data, size);
    m_texts.emplace(std::string(probe), text);
    return text;
  }
  QString take(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return take(bytes.constData(), bytes.size());
  }

 private:
  struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
  };
  std::unordered_map<std::string, QString, BytesHash, std::equal_to<>> m_texts;
};

}  // namespace

ResultReader::TextNumberTextRows ResultReader::textNumberTextRows(const QString& sql, int firstText, int number,
                                                                  int secondText) const {
  Duck::Result result = connection().query(sql);
  const int columns = int(duckdb_column_count(result.raw()));
  TextNumberTextRows out;
  auto wanted = [columns](int at) { return at >= 0 && at < columns; };
  if (wanted(firstText)) out.first.emplace();
  if (wanted(number)) out.numbers.emplace();
  if (wanted(secondText)) out.second.emplace();
  TextPool pool;
  const auto typeOf = [&](int at) { return duckdb_column_type(result.raw(), idx_t(at)); };
  const bool direct = (!out.first || typeOf(firstText) == DUCKDB_TYPE_VARCHAR) &&
                      (!out.numbers || typeOf(number) == DUCKDB_TYPE_DOUBLE) &&
                      (!out.second || typeOf(secondText) == DUCKDB_TYPE_VARCHAR);
  if (direct) {
    // The usual shape (VARCHAR, DOUBLE, VARCHAR), read straight from the chunks' vectors.
    const auto readTexts = [&pool](duckdb_data_chunk chunk, int at, idx_t size, QStringList& into) {
      duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, idx_t(at));
      uint64_t* validity = duckdb_vector_get_validity(vector);
      auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
      for (idx_t r = 0; r < size; ++r) {
        if (validity && !duckdb_validity_row_is_valid(validity, r)) {
          into.append(pool.take("NULL", 4));
        } else {
          into.append(pool.take(duckdb_string_t_data(&data[r]), qsizetype(duckdb_string_t_length(data[r]))));
        }
      }
    };
    const idx_t rowCount = duckdb_row_count(result.raw());
    if (out.first) out.first->reserve(qsizetype(rowCount));
    if (out.numbers) out.numbers->reserve(rowCount);
    if (out.second) out.second->reserve(qsizetype(rowCount));
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(*result.raw())) {
      const idx_t size = duckdb_data_chunk_get_size(chunk);
      if (out.first) readTexts(chunk, firstText, size, *out.first);
      if (out.numbers) {
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, idx_t(number));
        uint64_t* validity = duckdb_vector_get_validity(vector);
        const auto* data = static_cast<const double*>(duckdb_vector_get_data(vector));
        for (idx_t r = 0; r < size; ++r) {
          if (validity && !duckdb_validity_row_is_valid(validity, r)) {
            out.numbers->push_back(std::nullopt);
          } else {
            out.numbers->push_back(data[r]);
          }
        }
      }
      if (out.second) readTexts(chunk, secondText, size, *out.second);
      duckdb_destroy_data_chunk(&chunk);
    }
    return out;
  }
  std::vector<Duck::TextRow> read = allText(result) ? result.textRows() : result.renderedRows();
  for (Duck::TextRow& row : read) {
    if (out.first) out.first->append(pool.take(cellText(row[firstText])));
    if (out.numbers) {
      std::optional<double> value;
      if (row[number]) {
        bool ok = false;
        const double d = row[number]->toDouble(&ok);
        if (ok) value = d;
      }
      out.numbers->push_back(value);
    }
    if (out.second) out.second->append(pool.take(cellText(row[secondText])));
  }
  return out;
}

std::int64_t ResultReader::scalarInt(const QString& sql) const {
  Duck::Result result = connection().query(sql);
  if (duckdb_column_count(result.raw()) == 0 || duckdb_row_count(result.raw()) == 0) return 0;
  if (duckdb_value_is_null(result.raw(), 0, 0)) return 0;
  return duckdb_value_int64(result.raw(), 0, 0);
}

}  // namespace Wendrift
