// Ingest of streamed results into staging tables, and the results registry.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "results/AnalysisEngine.h"
#include "results/AnalysisEngineImpl.h"
#include "results/ResultSQL.h"

namespace Wendrift {

using namespace ResultSQL;

namespace {

using Kind = DuckColumnType::Kind;

constexpr std::size_t kAppenderFlushRows = 16384;
// Wide rows go into the table by size as well: 16,384 rows of a few megabytes each would
// otherwise sit in the appender's buffer, which DuckDB's memory limit does not bound.
constexpr std::size_t kAppenderFlushBytes = std::size_t(8) << 20;

__int128 pow10(int n) {
  __int128 out = 1;
  for (int i = 0; i < n; ++i) out *= 10;
  return out;
}

// Rescales an exact decimal, rounding half away from zero when digits are dropped.
__int128 rescaled(__int128 unscaled, int from, int to) {
  if (to >= from) return unscaled * pow10(to - from);
  const __int128 divisor = pow10(from - to);
  __int128 q = unscaled / divisor;
  const __int128 r = unscaled % divisor;
  if ((r < 0 ? -r : r) * 2 >= divisor) q += unscaled < 0 ? -1 : 1;
  return q;
}

// A plain decimal text ("-12.3400") at `scale`; none for anything else.
std::optional<__int128> decimalFromText(const QString& text, int scale) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+')) {
    negative = t[0] == QLatin1Char('-');
    ++i;
  }
  __int128 value = 0;
  int fraction = -1;
  int significant = 0;
  bool sawDigit = false;
  for (; i < t.size(); ++i) {
    const QChar c = t[i];
    if (c == QLatin1Char('.') && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (c.unicode() < '0' || c.unicode() > '9') return std::nullopt;
    sawDigit = true;
    if (value != 0 || c != QLatin1Char('0')) ++significant;
    if (significant > 38) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
    if (fraction >= 0) ++fraction;
  }
  if (!sawDigit) return std::nullopt;
  const __int128 out = rescaled(value, std::max(fraction, 0), scale);
  return negative ? -out : out;
}

bool isNaNText(const QString& text) { return text.trimmed().compare(QLatin1String("NaN"), Qt::CaseInsensitive) == 0; }

QString decimalText(const DuckDecimal& d) {
  __int128 v = d.unscaled;
  const bool negative = v < 0;
  if (negative) v = -v;
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + int(v % 10)));
    v /= 10;
  } while (v != 0);
  if (d.scale > 0) {
    while (int(digits.size()) <= d.scale) digits.insert(digits.begin(), '0');
    digits.insert(digits.end() - d.scale, '.');
  }
  return QString::fromStdString((negative ? "-" : "") + digits);
}

QString doubleText(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(value, 'g', 17);
}

QString valueText(const DuckValue& value) {
  return std::visit(
      [](const auto& p) -> QString {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, DuckValue::Bool>) return *p.value ? QStringLiteral("true") : QStringLiteral("false");
        else if constexpr (std::is_same_v<P, DuckValue::Int>) return QString::number(qlonglong(*p.value));
        else if constexpr (std::is_same_v<P, DuckValue::Float>) return doubleText(double(*p.value));
        else if constexpr (std::is_same_v<P, DuckValue::Double>) return doubleText(*p.value);
        else if constexpr (std::is_same_v<P, DuckValue::Decimal>) return decimalText(*p.value);
        else return *p.value;
      },
      value.payload);
}

[[noreturn]] void mismatch(const DuckValue& value, const DuckColumnType& type, const QString& column) {
  throw DuckDBError(QStringLiteral("The value ") + valueText(value) + QStringLiteral(" cannot be stored in column ") +
                    column + QStringLiteral(" of type ") + type.sqlName() + QLatin1Char('.'));
}

std::optional<double> asDouble(const DuckValue& value) {
  if (auto* d = std::get_if<DuckValue::Double>(&value.payload)) return *d->value;
  if (auto* f = std::get_if<DuckValue::Float>(&value.payload)) return double(*f->value);
  if (auto* i = std::get_if<DuckValue::Int>(&value.payload)) return double(*i->value);
  if (auto* b = std::get_if<DuckValue::Bool>(&value.payload)) return *b->value ? 1.0 : 0.0;
  if (auto* dec = std::get_if<DuckValue::Decimal>(&value.payload)) return decimalText(*dec->value).toDouble();
  if (auto* t = std::get_if<DuckValue::Text>(&value.payload)) {
    bool ok = false;
    const double v = t->value->trimmed().toDouble(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

template <class T>
T* dataOf(duckdb_vector vector) {
  return static_cast<T*>(duckdb_vector_get_data(vector));
}

// An unscaled decimal in the physical width DuckDB gives its precision.
void storeDecimal(duckdb_vector vector, idx_t row, __int128 unscaled, int precision) {
  if (precision <= 4) {
    dataOf<int16_t>(vector)[row] = int16_t(unscaled);
  } else if (precision <= 9) {
    dataOf<int32_t>(vector)[row] = int32_t(unscaled);
  } else if (precision <= 18) {
    dataOf<int64_t>(vector)[row] = int64_t(unscaled);
  } else {
    duckdb_hugeint h;
    h.lower = uint64_t(static_cast<unsigned __int128>(unscaled));
    h.upper = int64_t(unscaled >> 64);
    dataOf<duckdb_hugeint>(vector)[row] = h;
  }
}

bool matchesColumns(const DuckBatch& batch, const std::vector<DuckColumn>& columns) {
  if (batch.columns().size() != columns.size()) return false;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!(batch.columns()[c].type == columns[c].type)) return false;
  }
  return true;
}

// A typed decimal column's unscaled value at a row (0 for NULL); a value past the column's
// precision fails with the same error as a row value.
__int128 checkedDecimal(const DuckBatch::Column& column, std::size_t row, const QString& name) {
  __int128 unscaled;
  std::memcpy(&unscaled, column.fixed.data() + row * sizeof unscaled, sizeof unscaled);
  const __int128 limit = pow10(column.type.precision);
  if (unscaled >= limit || unscaled <= -limit) {
    mismatch(DuckValue::decimal(DuckDecimal{unscaled, column.type.scale}), column.type, name);
  }
  return unscaled;
}

// Rows [from, from + count) of a typed batch's column into a chunk's vector. The batch holds each
// value in the vector's own form already: fixed-width values are copied as they stand, text
// bytes once into the vector's strings.
void copyColumn(const DuckBatch::Column& column, std::size_t from, idx_t count, duckdb_vector vector,
                const QString& name) {
  const auto valid = [&](std::size_t row) { return (column.validity[row / 64] >> (row % 64)) & 1; };
  if (column.nullCount > 0) {
    duckdb_vector_ensure_validity_writable(vector);
    uint64_t* validity = duckdb_vector_get_validity(vector);
    if (from % 64 == 0) {
      std::memcpy(validity, column.validity.data() + from / 64, (count + 63) / 64 * sizeof(uint64_t));
    } else {
      for (idx_t r = 0; r < count; ++r) {
        if (!valid(from + r)) duckdb_validity_set_row_invalid(validity, r);
      }
    }
  }
  const DuckColumnType& type = column.type;
  switch (type.kind) {
    case Kind::boolean:
    case Kind::bigint:
    case Kind::floatReal:
    case Kind::doublePrecision: {
      const std::size_t width = DuckBatch::valueWidth(type);
      std::memcpy(duckdb_vector_get_data(vector), column.fixed.data() + from * width, count * width);
      return;
    }
    case Kind::decimal: {
      for (idx_t r = 0; r < count; ++r) storeDecimal(vector, r, checkedDecimal(column, from + r, name), type.precision);
      return;
    }
    case Kind::varchar: {
      // The vector points at the batch's bytes, which outlive the append, instead of copying them
      // into a heap of its own: the appender copies them into its buffer in any case, and a value
      // of hundreds of megabytes is then held once less.
      auto* strings = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
      for (idx_t r = 0; r < count; ++r) {
        const std::size_t row = from + r;
        if (!valid(row)) continue;
        const std::string_view bytes = column.textAt(row);
        duckdb_string_t& out = strings[r];
        std::memset(&out, 0, sizeof out);
        out.value.inlined.length = std::uint32_t(bytes.size());
        if (bytes.size() <= sizeof out.value.inlined.inlined) {
          if (!bytes.empty()) std::memcpy(out.value.inlined.inlined, bytes.data(), bytes.size());
        } else {
          std::memcpy(out.value.pointer.prefix, bytes.data(), sizeof out.value.pointer.prefix);
          out.value.pointer.ptr = const_cast<char*>(bytes.data());
        }
      }
      return;
    }
  }
}

// Rows [next, next + count) of a batch into a chunk's vectors, each converted to its column's
// type; throws DuckDBError for a value the column cannot hold.
void fillChunk(IngestState& state, const DuckBatch& rows, std::size_t next, idx_t count, duckdb_data_chunk chunk) {
  const std::size_t columnCount = state.columns.size();
  const bool direct = rows.isTyped() && matchesColumns(rows, state.columns);
  for (std::size_t c = 0; c < columnCount; ++c) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
    const DuckColumnType& type = state.columns[c].type;
    const QString& name = state.names[qsizetype(c)];
    if (direct) {
      copyColumn(rows.columns()[c], next, count, vector, name);
      continue;
    }
    duckdb_vector_ensure_validity_writable(vector);
    uint64_t* validity = duckdb_vector_get_validity(vector);
    for (idx_t r = 0; r < count; ++r) {
      const DuckValue value = rows.value(next + r, c);
      if (value.isNull()) {
        duckdb_validity_set_row_invalid(validity, r);
        continue;
      }
      switch (type.kind) {
        case Kind::boolean: {
          if (auto* b = std::get_if<DuckValue::Bool>(&value.payload)) {
            dataOf<bool>(vector)[r] = *b->value;
          } else if (auto* i = std::get_if<DuckValue::Int>(&value.payload)) {
            dataOf<bool>(vector)[r] = *i->value != 0;
          } else {
            mismatch(value, type, name);
          }
          break;
        }
        case Kind::bigint: {
          if (auto* i = std::get_if<DuckValue::Int>(&value.payload)) {
            dataOf<int64_t>(vector)[r] = *i->value;
          } else if (auto* b = std::get_if<DuckValue::Bool>(&value.payload)) {
            dataOf<int64_t>(vector)[r] = *b->value ? 1 : 0;
          } else if (auto* t = std::get_if<DuckValue::Text>(&value.payload)) {
            const auto parsed = parseInteger(t->value->trimmed());
            if (!parsed) mismatch(value, type, name);
            dataOf<int64_t>(vector)[r] = *parsed;
          } else {
            mismatch(value, type, name);
          }
          break;
        }
        case Kind::floatReal: {
          const auto v = asDouble(value);
          if (!v) mismatch(value, type, name);
          if (auto* f = std::get_if<DuckValue::Float>(&value.payload)) {
            dataOf<float>(vector)[r] = *f->value;
          } else {
            dataOf<float>(vector)[r] = float(*v);
          }
          break;
        }
        case Kind::doublePrecision: {
          const auto v = asDouble(value);
          if (!v) mismatch(value, type, name);
          dataOf<double>(vector)[r] = *v;
          break;
        }
        case Kind::decimal: {
          std::optional<__int128> unscaled;
          bool nan = false;
          if (auto* d = std::get_if<DuckValue::Decimal>(&value.payload)) {
            unscaled = rescaled(d->value->unscaled, d->value->scale, type.scale);
          } else if (auto* i = std::get_if<DuckValue::Int>(&value.payload)) {
            unscaled = __int128(*i->value) * pow10(type.scale);
          } else if (auto* t = std::get_if<DuckValue::Text>(&value.payload)) {
            nan = isNaNText(*t->value);
            if (!nan) unscaled = decimalFromText(*t->value, type.scale);
          } else if (const auto v = asDouble(value)) {
            nan = std::isnan(*v);
            if (!nan && std::isfinite(*v)) unscaled = decimalFromText(QString::number(*v, 'f', type.scale), type.scale);
          }
          if (nan) {
            duckdb_validity_set_row_invalid(validity, r);
            if (state.nanColumns.insert(int(c)).second) {
              state.notices.append(QStringLiteral("NaN values in column ") + name +
                                   QStringLiteral(" were stored as NULL."));
            }
            break;
          }
          const __int128 limit = pow10(type.precision);
          if (!unscaled || *unscaled >= limit || *unscaled <= -limit) mismatch(value, type, name);
          storeDecimal(vector, r, *unscaled, type.precision);
          break;
        }
        case Kind::varchar: {
          const QByteArray utf8 = (std::holds_alternative<DuckValue::Text>(value.payload)
                                       ? *std::get<DuckValue::Text>(value.payload).value
                                       : valueText(value))
                                      .toUtf8();
          duckdb_vector_assign_string_element_len(vector, r, utf8.constData(), idx_t(utf8.size()));
          break;
        }
      }
    }
  }
}

// A batch into the table through the ingest's appender.
void appendThroughAppender(IngestState& state, const DuckBatch& rows, DuckBatch* spent) {
  std::vector<duckdb_logical_type> types;
  types.reserve(state.columns.size());
  for (const DuckColumn& c : state.columns) types.push_back(logicalType(c.type));
  struct TypesGuard {
    std::vector<duckdb_logical_type>& types;
    ~TypesGuard() {
      for (auto& t : types) duckdb_destroy_logical_type(&t);
    }
  } guard{types};
  Duck::DataChunk chunk(types);
  const idx_t capacity = duckdb_vector_size();
  for (std::size_t next = 0; next < rows.size();) {
    const idx_t count = idx_t(std::min<std::size_t>(capacity, rows.size() - next));
    duckdb_data_chunk_reset(chunk.raw());
    fillChunk(state, rows, next, count, chunk.raw());
    duckdb_data_chunk_set_size(chunk.raw(), count);
    state.appender.appendChunk(chunk.raw());
    next += count;
  }
  // The appender's own buffer is outside DuckDB's memory limit: it goes into the table (whose
  // memory the limit bounds) every few batches instead of at the appender's far larger default.
  state.unflushedRows += rows.size();
  state.unflushedBytes += rows.byteSize();
  // The appender has its copy: a value of 100 MB read by the driver is not held a third time
  // while the flush writes it into the table.
  if (spent) spent->clear();
  if (state.firstBatchFlushed &&
      (state.unflushedRows >= kAppenderFlushRows || state.unflushedBytes >= kAppenderFlushBytes)) {
    state.appender.flush();
    state.unflushedRows = 0;
    state.unflushedBytes = 0;
  }
}

// The batches the ingest's feed holds into the table, in one statement.
void insertFed(IngestState& state) {
  state.feed->insert([&state](const DuckBatch& rows, std::size_t from, idx_t count, duckdb_data_chunk chunk) {
    fillChunk(state, rows, from, count, chunk);
  });
}

// Strings compressed the way DuckDB does by default (a dictionary analysis and FSST per segment)
// cost a streamed ingest more than everything else it does together. While one streams, strings
// are stored with the cheaper encodings only, and the registry's comment marks the file: the
// compaction, which writes every table anew, compresses them fully once the tab is idle.
const QString kLightMark = QStringLiteral("strings stored lightly compressed");

bool registryMarkedLight(const Duck::Connection& con) {
  Duck::Result found = con.query(
      QStringLiteral("SELECT comment FROM duckdb_tables() WHERE database_name = current_database() AND schema_name = "
                     "'main' AND table_name = '__results';"));
  const auto rows = found.textRows();
  return !rows.empty() && !rows.front().empty() && rows.front().front() && *rows.front().front() == kLightMark;
}

// Marks the file before the first light ingest of this engine; false when the mark could not be
// written, and the ingest then compresses as usual.
bool markLight(AnalysisEngine& engine, AnalysisEngine::Impl& impl) {
  if (impl.lightMarked) return true;
  try {
    engine.ensureResultsRegistry();
    if (!registryMarkedLight(impl.connection)) {
      impl.connection.execute(QStringLiteral("COMMENT ON TABLE ") + ident(QStringLiteral("__results")) +
                              QStringLiteral(" IS ") + lit(kLightMark) + QLatin1Char(';'));
    }
    impl.lightMarked = true;
  } catch (const DuckDBError&) {
    return false;
  }
  return true;
}

}  // namespace

void holdOneThread(OneThreadHolds& holds, const Duck::Connection& connection) {
  if (holds.holders++ > 0) return;
  holds.threads.clear();
  try {
    Duck::Result found =
        connection.query(QStringLiteral("SELECT CAST(current_setting('threads') AS VARCHAR);"));
    const auto rows = found.textRows();
    if (!rows.empty() && !rows.front().empty() && rows.front().front()) holds.threads = *rows.front().front();
  } catch (const DuckDBError&) {
  }
  if (!holds.threads.isEmpty() && !connection.tryExecute(QStringLiteral("SET threads = 1;")))
    holds.threads.clear();
}

void releaseOneThread(OneThreadHolds& holds, const Duck::Connection& connection) {
  if (holds.holders == 0 || --holds.holders > 0) return;
  if (!holds.threads.isEmpty())
    connection.tryExecute(QStringLiteral("SET threads = ") + holds.threads + QLatin1Char(';'));
}

std::int64_t streamingPoolLimit(const LightIngests& light) {
  if (!light.capsPool) return light.ceilingBytes;
  return light.ceilingBytes >= 1 ? std::min(light.ceilingBytes, AnalysisEngine::kStreamingPoolBytes)
                                  : AnalysisEngine::kStreamingPoolBytes;
}

void applyPoolLimit(const Duck::Connection& connection, const LightIngests& light, std::int64_t bytes) {
  // A lower limit evicts what the pool holds beyond it; one DuckDB cannot meet leaves the old.
  connection.tryExecute(bytes < 1 ? QStringLiteral("RESET max_memory;")
                                  : memoryLimitStatement(QStringLiteral("max_memory"),
                                                         std::max(bytes, light.valueFloorBytes)));
}

namespace {

// A text from this length on sets the pool's value floor; shorter ones fit any pool.
constexpr std::size_t kFloorTextBytes = std::size_t(1) << 20;

// The length of a text in UTF-8, counted without making it (a surrogate pair's four bytes are
// two for each of its units).
std::size_t utf8Length(const QString& text) {
  std::size_t bytes = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    bytes += u < 0x80 ? 1 : u < 0x800 || c.isSurrogate() ? 2 : 3;
  }
  return bytes;
}

// The bytes of the batch's longest text, 0 when none reaches kFloorTextBytes.
std::size_t longestLongText(const DuckBatch& rows) {
  std::size_t longest = 0;
  if (!rows.isTyped()) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (const DuckValue& value : rows.row(r)) {
        const auto* text = std::get_if<DuckValue::Text>(&value.payload);
        // A UTF-16 unit takes at most three bytes in UTF-8.
        if (text && text->value && std::size_t(text->value->size()) * 3 >= kFloorTextBytes)
          longest = std::max(longest, utf8Length(*text->value));
      }
    }
    return longest >= kFloorTextBytes ? longest : 0;
  }
  for (const DuckBatch::Column& c : rows.columns()) {
    for (const DuckBatch::Borrowed& b : c.borrowed) longest = std::max(longest, b.length);
    // A text's bytes end where the next begins; a borrowed row adds none. A column whose texts
    // together are shorter holds no long one.
    if (c.text.size() < kFloorTextBytes) continue;
    for (std::size_t r = 0, begin = 0; r < c.textEnds.size(); begin = c.textEnds[r++])
      longest = std::max(longest, c.textEnds[r] - begin);
  }
  return longest >= kFloorTextBytes ? longest : 0;
}

// Raises the pool's value floor to fit the batch's longest text beside the streaming pool's
// worth of other work, before the value is stored.
void raisePoolForValues(AnalysisEngine::Impl& impl, const DuckBatch& rows) {
  const std::size_t longest = longestLongText(rows);
  LightIngests& light = impl.lightIngests;
  const std::int64_t floor = std::int64_t(longest) + AnalysisEngine::kStreamingPoolBytes;
  if (longest == 0 || floor <= light.valueFloorBytes) return;
  light.valueFloorBytes = floor;
  const std::int64_t standing = light.holders > 0 ? streamingPoolLimit(light) : light.ceilingBytes;
  if (standing >= 1 && standing < floor) applyPoolLimit(impl.connection, light, standing);
}

}  // namespace

LightCompressionHold::LightCompressionHold(LightIngests& light, const Duck::Connection& connection)
    : m_light(&light), m_connection(&connection) {
  if (light.holders++ > 0) return;
  // A locked configuration refuses these: the ingest then runs as any other statement does.
  // A file's engine also stores numbers plainly while one streams: choosing among the numeric
  // encodings costs each row group's writing almost a tenth of the ingest, and the compaction that
  // recompresses the strings recompresses them as well. An engine in memory has no compaction:
  // its numbers are compressed as they come.
  connection.tryExecute(light.capsPool
                            ? QStringLiteral("SET disabled_compression_methods = "
                                             "'fsst,dict_fsst,zstd,bitpacking,rle,alp,alprd,chimp,patas';")
                            : QStringLiteral("SET disabled_compression_methods = 'fsst,dict_fsst';"));
  if (light.capsPool) applyPoolLimit(connection, light, streamingPoolLimit(light));
  // Each flush of the appender is a statement that DuckDB hands to its worker threads while the
  // appending thread polls its task loop for the end; on one thread the appender's own runs it.
  holdOneThread(*light.oneThread, connection);
}

LightCompressionHold::~LightCompressionHold() {
  if (!m_light || --m_light->holders > 0) return;
  m_connection->tryExecute(QStringLiteral("RESET disabled_compression_methods;"));
  if (m_light->capsPool) applyPoolLimit(*m_connection, *m_light, m_light->ceilingBytes);
  releaseOneThread(*m_light->oneThread, *m_connection);
}

void AnalysisEngine::holdOneThreadForRun() {
  holdOneThread(m_impl->oneThread, m_impl->connection);
}

void AnalysisEngine::releaseOneThreadForRun() {
  releaseOneThread(m_impl->oneThread, m_impl->connection);
}

bool AnalysisEngine::lightlyCompressed() {
  try {
    return registryMarkedLight(m_impl->connection);
  } catch (const DuckDBError&) {
    return false;  // no registry to read: nothing was streamed into the file
  }
}

void AnalysisEngine::beginIngest(const std::vector<DuckColumn>& columns, const QString& table,
                                 bool inCallersTransaction) {
  Impl& impl = *m_impl;
  impl.ingests.erase(table);
  QStringList given;
  for (const DuckColumn& c : columns) given.append(c.name);
  const QStringList names = uniqueColumnNames(given);
  QStringList definitions;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    definitions.append(ident(names[qsizetype(i)]) + QLatin1Char(' ') + columns[i].type.sqlName());
  }
  impl.connection.execute(QStringLiteral("CREATE OR REPLACE TABLE ") + ident(table) + QStringLiteral(" (") +
                          definitions.join(QStringLiteral(", ")) + QStringLiteral(");"));
  // A numeric kept as its text says so in its column's comment, which the table keeps when renamed
  // and copied: an export writes its values as numbers.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].type.numericText) continue;
    impl.connection.execute(QStringLiteral("COMMENT ON COLUMN ") + ident(table) + QLatin1Char('.') +
                            ident(names[qsizetype(i)]) + QStringLiteral(" IS ") +
                            lit(QString::fromLatin1(DuckColumnType::kNumericTextComment)) + QLatin1Char(';'));
  }
  IngestState state;
  state.inCallersTransaction = inCallersTransaction;
  if (inCallersTransaction) {
    // The table exists only inside that transaction: another connection would not find it.
    state.appender = Duck::Appender::open(impl.connection, table);
  } else {
    state.connection = Duck::Connection::open(impl.database);
    std::vector<DuckColumnType> types;
    for (const DuckColumn& c : columns) types.push_back(c.type);
    try {
      state.feed = std::make_unique<IngestFeed>(impl.feeds, state.connection, table, types);
    } catch (const DuckDBError&) {
      // A database that refuses the function still takes the rows, through an appender.
      state.appender = Duck::Appender::open(state.connection, table);
    }
  }
  state.columns = columns;
  state.names = names;
  impl.ingests.emplace(table, std::move(state));
}

void AnalysisEngine::appendRows(const DuckBatch& rows, const QString& table) { appendRowsOf(rows, table, nullptr); }

void AnalysisEngine::appendRows(DuckBatch&& rows, const QString& table) { appendRowsOf(rows, table, &rows); }

void AnalysisEngine::appendRowsOf(const DuckBatch& rows, const QString& table, DuckBatch* spent) try {
  auto it = m_impl->ingests.find(table);
  if (it == m_impl->ingests.end() || rows.empty()) return;
  IngestState& state = it->second;
  if (state.transactionDue) {
    state.connection.execute(QStringLiteral("BEGIN TRANSACTION;"));
    state.transactionDue = false;
    state.inTransaction = true;
  }
  if (state.inTransaction && !state.lightAsked) {
    // A result of more than one batch is what streams long: from its second batch on it is stored
    // light. One of a single batch never pays for the settings.
    state.lightAsked = true;
    if (markLight(*this, *m_impl)) state.lightCompression = LightCompressionHold(m_impl->lightIngests, m_impl->connection);
  }
  // The first batch commits in a transaction of its own rather than in its flush: the appender
  // lets go of its copy of the rows as the flush ends, before the commit logs them, where a flush
  // that commits logs them while that copy is still held (a value of 100 MB was held once more).
  const bool commitsFirstBatch = !state.firstBatchFlushed && !state.inCallersTransaction && !state.inTransaction;
  if (commitsFirstBatch) state.connection.execute(QStringLiteral("BEGIN TRANSACTION;"));
  raisePoolForValues(*m_impl, rows);
  if (state.feed) {
    // A batch whose values can fail to convert fails as it comes, as it did through an appender,
    // not with the statement that stores it batches later: a typed batch's decimals are checked
    // here, and any other batch is stored at once (after those waiting, in order).
    const bool direct = rows.isTyped() && matchesColumns(rows, state.columns);
    if (direct) {
      for (std::size_t c = 0; c < rows.columns().size(); ++c) {
        const DuckBatch::Column& column = rows.columns()[c];
        if (column.type.kind != Kind::decimal) continue;
        for (std::size_t r = 0; r < rows.size(); ++r) checkedDecimal(column, r, state.names[qsizetype(c)]);
      }
    }
    // The batch waits in the feed, its values where they are, until the feed's statement reads
    // it: a batch handed over for good is moved there, one still the caller's copied.
    state.feed->add(spent ? std::move(*spent) : DuckBatch(rows));
    if (spent) spent->clear();
    if (!direct || !state.firstBatchFlushed || state.feed->rows() >= kAppenderFlushRows ||
        state.feed->bytes() >= kAppenderFlushBytes) {
      insertFed(state);
    }
  } else {
    appendThroughAppender(state, rows, spent);
  }
  // The first batch is made readable at once, so a view can page it while the rest streams in.
  if (!state.firstBatchFlushed) {
    if (!state.feed) state.appender.flush();
    if (commitsFirstBatch) state.connection.execute(QStringLiteral("COMMIT;"));
    state.unflushedRows = 0;
    state.unflushedBytes = 0;
    state.firstBatchFlushed = true;
    // The rest is one transaction, opened when the next batch comes: DuckDB then writes its row
    // groups to the file as they fill, where committing each flush of the appender on its own
    // would log every row and write it again at the next checkpoint. Readers keep seeing the
    // first batch until the end.
    state.transactionDue = !state.inCallersTransaction;
  }
} catch (const DuckDBError& error) {
  noteWriteFailure(error);
  throw;
}

QStringList AnalysisEngine::finishIngest(const QString& table) try {
  auto it = m_impl->ingests.find(table);
  if (it == m_impl->ingests.end()) return {};
  IngestState state = std::move(it->second);
  m_impl->ingests.erase(it);
  if (state.feed) {
    insertFed(state);
  } else {
    state.appender.flush();
  }
  if (state.inTransaction) state.connection.execute(QStringLiteral("COMMIT;"));
  return state.notices;
} catch (const DuckDBError& error) {
  noteWriteFailure(error);
  throw;
}

void AnalysisEngine::noteWriteFailure(const DuckDBError& error) {
  const QString text = QString::fromUtf8(error.what());
  if (text.contains(QLatin1String("No space left on device")) || text.contains(QLatin1String("File too large"))) {
    m_impl->outOfSpace.store(true);
  }
}

bool AnalysisEngine::takeOutOfSpace() { return m_impl->outOfSpace.exchange(false); }

void AnalysisEngine::abortIngest(const QString& table) noexcept {
  m_impl->ingests.erase(table);
  m_impl->connection.tryExecute(QStringLiteral("ROLLBACK;"));
}

namespace {

// The registry's columns and types as the engine writes them; the last two came later and are
// added to an older registry.
const std::vector<std::pair<QString, QString>> kRegistryColumns = {
    {QStringLiteral("table_name"), QStringLiteral("VARCHAR")},  {QStringLiteral("cell_id"), QStringLiteral("VARCHAR")},
    {QStringLiteral("cell_index"), QStringLiteral("INTEGER")},  {QStringLiteral("statement_index"), QStringLiteral("INTEGER")},
    {QStringLiteral("sql"), QStringLiteral("VARCHAR")},         {QStringLiteral("created_at"), QStringLiteral("TIMESTAMP")},
    {QStringLiteral("duration_ms"), QStringLiteral("DOUBLE")},  {QStringLiteral("row_count"), QStringLiteral("BIGINT")}};
constexpr std::size_t kLaterRegistryColumns = 2;

QString registryDefinition() {
  QStringList columns;
  for (const auto& [name, type] : kRegistryColumns) columns.append(name + QLatin1Char(' ') + type);
  return QStringLiteral("CREATE TABLE ") + ident(QStringLiteral("__results")) + QStringLiteral(" (") +
         columns.join(QStringLiteral(", ")) + QStringLiteral(");");
}

enum class RegistryShape { missing, expected, older, other };

// What stands under "__results": nothing, the expected table, the expected table without the
// later columns, or anything else (a view, other columns or types, constraints).
RegistryShape registryShape(const Duck::Connection& con) {
  Duck::Result found = con.query(
      QStringLiteral("SELECT 'table', CAST(NULL AS VARCHAR), CAST(NULL AS VARCHAR), CAST(NULL AS BOOLEAN) FROM "
                     "duckdb_tables() WHERE database_name = current_database() AND schema_name = 'main' AND "
                     "table_name = '__results'\nUNION ALL SELECT 'view', NULL, NULL, NULL FROM duckdb_views() WHERE "
                     "database_name = current_database() AND schema_name = 'main' AND view_name = '__results'\n"
                     "UNION ALL SELECT 'column', column_name, data_type, CAST(is_nullable AS VARCHAR) FROM duckdb_columns() WHERE "
                     "database_name = current_database() AND schema_name = 'main' AND table_name = '__results';"));
  bool table = false;
  bool view = false;
  std::map<QString, std::pair<QString, bool>> columns;
  for (Duck::TextRow& row : found.textRows()) {
    if (row.size() < 4 || !row[0]) continue;
    if (*row[0] == QLatin1String("table")) table = true;
    if (*row[0] == QLatin1String("view")) view = true;
    if (*row[0] == QLatin1String("column") && row[1] && row[2]) {
      columns[*row[1]] = {*row[2], row[3] && *row[3] == QLatin1String("true")};
    }
  }
  if (view) return RegistryShape::other;
  if (!table) return RegistryShape::missing;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < kRegistryColumns.size(); ++i) {
    const auto it = columns.find(kRegistryColumns[i].first);
    if (it == columns.end()) {
      if (i < kRegistryColumns.size() - kLaterRegistryColumns) return RegistryShape::other;
      continue;
    }
    if (it->second.first != kRegistryColumns[i].second || !it->second.second) return RegistryShape::other;
    ++matched;
  }
  if (matched != columns.size()) return RegistryShape::other;
  return matched == kRegistryColumns.size() ? RegistryShape::expected : RegistryShape::older;
}

// Rebuilds a registry of another shape as the expected table, keeping of its rows what reads as
// a registry row (a table name and a cell id at least).
void rebuildRegistry(AnalysisEngine& engine, const Duck::Connection& con) {
  QStringList rows;
  try {
    const QueryResult old = engine.query(QStringLiteral("SELECT * FROM ") + ident(QStringLiteral("__results")));
    const auto column = [&](const QString& name) { return old.columns.indexOf(name); };
    const qsizetype table = column(QStringLiteral("table_name"));
    const qsizetype cell = column(QStringLiteral("cell_id"));
    for (const QStringList& row : old.rows) {
      if (table < 0 || cell < 0 || row.value(table) == QLatin1String("NULL") || row.value(cell) == QLatin1String("NULL")) {
        continue;
      }
      QStringList values;
      for (const auto& [name, type] : kRegistryColumns) {
        const qsizetype at = column(name);
        const QString text = at < 0 ? QStringLiteral("NULL") : row.value(at);
        values.append(text == QLatin1String("NULL") ? QStringLiteral("NULL")
                                                    : QStringLiteral("TRY_CAST(") + lit(text) + QStringLiteral(" AS ") +
                                                          type + QLatin1Char(')'));
      }
      rows.append(QLatin1Char('(') + values.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
  } catch (const DuckDBError&) {
    // A view over tables that are gone, or anything else that does not read: nothing to keep.
  }
  const QString registry = ident(QStringLiteral("__results"));
  // A failed statement spoils a transaction: the kind of object to drop is asked first.
  Duck::Result views = con.query(
      QStringLiteral("SELECT CAST(count(*) AS VARCHAR) FROM duckdb_views() WHERE database_name = current_database() AND schema_name = "
                     "'main' AND view_name = '__results';"));
  const auto counted = views.textRows();
  const bool isView = !counted.empty() && !counted.front().empty() && counted.front().front() &&
                      *counted.front().front() != QLatin1String("0");
  con.execute(QStringLiteral("BEGIN TRANSACTION;"));
  try {
    con.execute((isView ? QStringLiteral("DROP VIEW ") : QStringLiteral("DROP TABLE ")) + registry + QLatin1Char(';'));
    con.execute(registryDefinition());
    if (!rows.isEmpty()) {
      con.execute(QStringLiteral("INSERT INTO ") + registry + QStringLiteral(" VALUES ") +
                  rows.join(QStringLiteral(",\n")) + QLatin1Char(';'));
    }
    con.execute(QStringLiteral("COMMIT;"));
  } catch (...) {
    con.tryExecute(QStringLiteral("ROLLBACK;"));
    throw;
  }
}

}  // namespace

void AnalysisEngine::ensureResultsRegistry() {
  if (m_impl->registryReady) return;
  const Duck::Connection& con = m_impl->connection;
  const QString registry = ident(QStringLiteral("__results"));
  switch (registryShape(con)) {
    case RegistryShape::expected:
      break;
    case RegistryShape::missing:
      con.execute(registryDefinition());
      break;
    case RegistryShape::older:
      for (std::size_t i = kRegistryColumns.size() - kLaterRegistryColumns; i < kRegistryColumns.size(); ++i) {
        con.execute(QStringLiteral("ALTER TABLE ") + registry + QStringLiteral(" ADD COLUMN IF NOT EXISTS ") +
                    kRegistryColumns[i].first + QLatin1Char(' ') + kRegistryColumns[i].second + QLatin1Char(';'));
      }
      break;
    case RegistryShape::other:
      // Anything else under the name (a view, other columns) would fail every commit for good.
      rebuildRegistry(*this, con);
      break;
  }
  // The database the registry's names stand in, for the catalog lookups of the commits: read
  // again with the registry, since outside SQL may have changed the current database.
  m_impl->catalogName.clear();
  try {
    Duck::Result named = con.query(QStringLiteral("SELECT CAST(current_database() AS VARCHAR);"));
    const auto rows = named.textRows();
    if (!rows.empty() && !rows.front().empty() && rows.front().front()) m_impl->catalogName = *rows.front().front();
  } catch (const DuckDBError&) {
  }
  m_impl->registryReady = true;
}

void AnalysisEngine::checkResultsRegistry() {
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  const QString registry = ident(QStringLiteral("__results"));
  // Rows are trusted only as far as the tables bear them out: a row of a table that is gone (or
  // of a bookkeeping table) goes, and a stored row count the table disagrees with is replaced.
  Duck::Result rows = con.query(
      QStringLiteral("SELECT DISTINCT CAST(r.table_name AS VARCHAR), CAST(r.row_count AS VARCHAR), "
                     "CAST(t.estimated_size AS VARCHAR), CAST(t.table_name IS NOT NULL AS VARCHAR) FROM ") +
      registry +
      QStringLiteral(" r LEFT JOIN duckdb_tables() t ON t.table_name = r.table_name AND t.schema_name = 'main' AND "
                     "t.database_name = current_database();"));
  QStringList gone;
  QStringList recount;
  for (Duck::TextRow& row : rows.textRows()) {
    if (row.size() < 4 || !row[0]) continue;
    const QString& name = *row[0];
    if (!row[3] || *row[3] != QLatin1String("true") || name.contains(QLatin1String("__"))) {
      gone.append(name);
    } else if (!row[1] || !row[2] || *row[1] != *row[2]) {
      recount.append(name);
    }
  }
  if (!gone.isEmpty()) {
    con.execute(QStringLiteral("DELETE FROM ") + registry + QStringLiteral(" WHERE table_name IN (") +
                sqlLiteralList(gone).join(QStringLiteral(", ")) + QStringLiteral(") OR table_name IS NULL;"));
  }
  for (const QString& name : recount) {
    con.execute(QStringLiteral("UPDATE ") + registry + QStringLiteral(" SET row_count = (SELECT count(*) FROM ") +
                ident(name) + QStringLiteral(") WHERE table_name = ") + lit(name) +
                QStringLiteral(" AND row_count IS DISTINCT FROM (SELECT count(*) FROM ") + ident(name) +
                QStringLiteral(");"));
  }
}

namespace {

// What stands under a name a commit is about to take, as the catalog says.
enum class Occupant { none, table, view };

// The statements of one commit, inside a transaction the caller holds, once whatever stood
// under the final name is known.
void writeCommit(AnalysisEngine& engine, const Duck::Connection& con, const AnalysisEngine::ResultCommit& c,
                 Occupant occupant) {
  if (occupant == Occupant::view) con.execute(QStringLiteral("DROP VIEW ") + ident(c.finalName) + QLatin1Char(';'));
  if (c.held) {
    // Made under its final name (the ingest replaces a table of that name).
    engine.beginIngest(c.held->columns, c.finalName, true);
    engine.appendRows(c.held->rows, c.finalName);
    engine.finishIngest(c.finalName);
  } else {
    if (occupant == Occupant::table) con.execute(QStringLiteral("DROP TABLE ") + ident(c.finalName) + QLatin1Char(';'));
    con.execute(QStringLiteral("ALTER TABLE ") + ident(c.staged) + QStringLiteral(" RENAME TO ") + ident(c.finalName) +
                QLatin1Char(';'));
  }
}

QString registryRow(const AnalysisEngine::ResultCommit& c, const QString& cellID) {
  QString duration = QStringLiteral("NULL");
  if (c.durationSeconds && std::isfinite(*c.durationSeconds)) {
    duration = doubleText(*c.durationSeconds * 1000);
    if (!duration.contains(QLatin1Char('.')) && !duration.contains(QLatin1Char('e'))) duration += QStringLiteral(".0");
  }
  return QLatin1Char('(') + lit(c.finalName) + QStringLiteral(", ") + lit(cellID) + QStringLiteral(", ") +
         num(c.cellIndex) + QStringLiteral(", ") + num(c.statementIndex) + QStringLiteral(", ") + lit(c.sql) +
         QStringLiteral(", now()::TIMESTAMP, ") + duration + QStringLiteral(", ") +
         (c.rowCount ? num(*c.rowCount) : QStringLiteral("NULL")) + QLatin1Char(')');
}

}  // namespace

void AnalysisEngine::commitResults(const QString& staged, const QString& finalName, const QString& cellID,
                                   std::int64_t cellIndex, std::int64_t statementIndex, const QString& sql,
                                   std::optional<double> durationSeconds, std::optional<std::int64_t> rowCount) {
  commitResults(ResultCommit{staged, finalName, cellIndex, statementIndex, sql, durationSeconds, rowCount, nullptr},
                cellID);
}

void AnalysisEngine::commitResults(const ResultCommit& commit, const QString& cellID) {
  writeResults({CellResults{cellID, {commit}}}, false);
}

void AnalysisEngine::commitNewResult(const ResultCommit& commit, const QString& cellID) {
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  con.execute(QStringLiteral("BEGIN TRANSACTION;"));
  try {
    writeCommit(*this, con, commit, Occupant::none);
    con.execute(QStringLiteral("INSERT INTO ") + ident(QStringLiteral("__results")) +
                QStringLiteral(" (table_name, cell_id, cell_index, statement_index, sql, created_at, duration_ms, "
                               "row_count)\nVALUES ") +
                registryRow(commit, cellID) + QLatin1Char(';'));
    con.execute(QStringLiteral("COMMIT;"));
  } catch (...) {
    abandonWrite({CellResults{cellID, {commit}}});
    throw;
  }
}

void AnalysisEngine::replaceCellResults(const QString& cellID, const QList<ResultCommit>& commits) {
  writeResults({CellResults{cellID, commits}}, true);
}

void AnalysisEngine::replaceCellsResults(const QList<CellResults>& cells) { writeResults(cells, true); }

void AnalysisEngine::writeResults(const QList<CellResults>& cells, bool replace) {
  if (cells.isEmpty()) return;
  ensureResultsRegistry();
  const Duck::Connection& con = m_impl->connection;
  // Each statement costs the engine a round through its scheduler, so the cells share every
  // statement they can: one read of the registry and the catalog, one DELETE and one INSERT of
  // registry rows; only each table's own making is a statement of its own.
  QStringList cellLiterals;
  QStringList nameLiterals;
  for (const CellResults& cell : cells) {
    cellLiterals.append(lit(cell.cellID));
    for (const ResultCommit& commit : cell.commits) nameLiterals.append(lit(commit.finalName));
  }
  const QString registry = ident(QStringLiteral("__results"));
  const auto within = [](const QStringList& literals) {
    return QStringLiteral(" IN (") + literals.join(QStringLiteral(", ")) + QLatin1Char(')');
  };
  con.execute(QStringLiteral("BEGIN TRANSACTION;"));
  try {
    // What stands under each name comes from the catalog lookup of the transaction; only a name
    // that lookup cannot tell (a view, say) costs a query of the catalog functions, which reads
    // every table and view and took a small cell's commit longer than all its other statements.
    std::map<QString, Occupant> occupants;
    QStringList unclear;
    for (const CellResults& cell : cells) {
      for (const ResultCommit& commit : cell.commits) {
        const auto lookup = m_impl->catalogName.isEmpty()
                                ? Duck::Connection::TableLookup::other
                                : con.lookUpTable(m_impl->catalogName, QStringLiteral("main"), commit.finalName);
        switch (lookup) {
          case Duck::Connection::TableLookup::table: occupants[commit.finalName] = Occupant::table; break;
          case Duck::Connection::TableLookup::none: break;
          case Duck::Connection::TableLookup::other: unclear.append(lit(commit.finalName)); break;
        }
      }
    }
    if (!unclear.isEmpty()) {
      Duck::Result found = con.query(
          QStringLiteral("SELECT 'table', table_name FROM duckdb_tables() WHERE database_name = current_database() AND "
                         "schema_name = 'main' AND table_name") +
          within(unclear) +
          QStringLiteral("\nUNION ALL SELECT 'view', view_name FROM duckdb_views() WHERE database_name = "
                         "current_database() AND schema_name = 'main' AND view_name") +
          within(unclear) + QLatin1Char(';'));
      for (Duck::TextRow& row : found.textRows()) {
        if (row.size() < 2 || !row[0] || !row[1]) continue;
        occupants[*row[1]] = *row[0] == QLatin1String("view") ? Occupant::view : Occupant::table;
      }
    }
    // The registry rows go in one statement that also names the cells' old tables.
    QStringList old;
    if (replace || !nameLiterals.isEmpty()) {
      QStringList conditions;
      if (replace) conditions.append(QStringLiteral("cell_id") + within(cellLiterals));
      if (!nameLiterals.isEmpty()) conditions.append(QStringLiteral("table_name") + within(nameLiterals));
      Duck::Result deleted = con.query(
          QStringLiteral("DELETE FROM ") + registry + QStringLiteral(" WHERE ") +
          conditions.join(QStringLiteral(" OR ")) +
          (replace ? QStringLiteral(" RETURNING CAST(table_name AS VARCHAR), CAST(cell_id") + within(cellLiterals) +
                         QStringLiteral(" AS VARCHAR)")
                   : QString()) +
          QLatin1Char(';'));
      if (replace) {
        for (Duck::TextRow& row : deleted.textRows()) {
          if (row.size() < 2 || !row[0] || !row[1] || *row[1] != QLatin1String("true")) continue;
          if (!old.contains(*row[0])) old.append(*row[0]);
        }
      }
    }
    for (const QString& name : old) {
      con.execute(QStringLiteral("DROP TABLE IF EXISTS ") + ident(name) + QLatin1Char(';'));
      occupants.erase(name);
    }
    QStringList rows;
    QStringList rowNames;
    for (const CellResults& cell : cells) {
      for (const ResultCommit& commit : cell.commits) {
        const auto occupant = occupants.find(commit.finalName);
        writeCommit(*this, con, commit, occupant == occupants.end() ? Occupant::none : occupant->second);
        // A later commit of the same name replaces the table and the registry row of this one.
        occupants[commit.finalName] = Occupant::table;
        if (const qsizetype earlier = rowNames.indexOf(commit.finalName); earlier >= 0) {
          rowNames.removeAt(earlier);
          rows.removeAt(earlier);
        }
        rowNames.append(commit.finalName);
        rows.append(registryRow(commit, cell.cellID));
      }
    }
    if (!rows.isEmpty()) {
      con.execute(QStringLiteral("INSERT INTO ") + registry +
                  QStringLiteral(" (table_name, cell_id, cell_index, statement_index, sql, created_at, duration_ms, "
                                 "row_count)\nVALUES ") +
                  rows.join(QStringLiteral(",\n")) + QLatin1Char(';'));
    }
    con.execute(QStringLiteral("COMMIT;"));
  } catch (...) {
    abandonWrite(cells);
    throw;
  }
}

void AnalysisEngine::abandonWrite(const QList<CellResults>& cells) {
  try {
    throw;
  } catch (const DuckDBError& error) {
    noteWriteFailure(error);
  } catch (...) {
  }
  // A held table's appender belongs to the transaction that goes.
  for (const CellResults& cell : cells) {
    for (const ResultCommit& commit : cell.commits) {
      if (commit.held) m_impl->ingests.erase(commit.finalName);
    }
  }
  m_impl->connection.tryExecute(QStringLiteral("ROLLBACK;"));
}

QList<AnalysisEngine::ResultMeta> AnalysisEngine::resultMetas() {
  ensureResultsRegistry();
  const QueryResult result = query(
      QStringLiteral("SELECT table_name, cell_id, cell_index, statement_index, sql, duration_ms, row_count\nFROM ") +
      ident(QStringLiteral("__results")) + QStringLiteral(" ORDER BY cell_index, statement_index"));
  QList<ResultMeta> metas;
  for (const QStringList& row : result.rows) {
    if (row.size() < 7) continue;
    ResultMeta meta;
    meta.tableName = row[0];
    meta.cellID = row[1];
    meta.cellIndex = parseInteger(row[2]).value_or(0);
    meta.statementIndex = parseInteger(row[3]).value_or(0);
    meta.sql = row[4];
    if (row[5] != QLatin1String("NULL")) {
      bool ok = false;
      const double d = row[5].toDouble(&ok);
      if (ok) meta.durationMS = d;
    }
    if (row[6] != QLatin1String("NULL")) meta.rowCount = parseInteger(row[6]);
    metas.append(std::move(meta));
  }
  return metas;
}

}  // namespace Wendrift
