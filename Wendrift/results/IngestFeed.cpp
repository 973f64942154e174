#include "results/IngestFeed.h"

#include <QRandomGenerator>

#include <algorithm>
#include <utility>

#include "results/ResultSQL.h"

namespace Wendrift {

duckdb_logical_type logicalType(const DuckColumnType& type) {
  using Kind = DuckColumnType::Kind;
  switch (type.kind) {
    case Kind::boolean: return duckdb_create_logical_type(DUCKDB_TYPE_BOOLEAN);
    case Kind::bigint: return duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
    case Kind::floatReal: return duckdb_create_logical_type(DUCKDB_TYPE_FLOAT);
    case Kind::doublePrecision: return duckdb_create_logical_type(DUCKDB_TYPE_DOUBLE);
    case Kind::decimal: return duckdb_create_decimal_type(uint8_t(type.precision), uint8_t(type.scale));
    case Kind::varchar: return duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  }
  return duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
}

namespace {

using Registry = std::weak_ptr<IngestFeeds>;

void forgetRegistry(void* registry) { delete static_cast<Registry*>(registry); }

// The function's columns are the feed's, its bind data the feed itself: the feed outlives every
// plan of its own statement, which goes first.
void bindFeed(duckdb_bind_info info) {
  const std::shared_ptr<IngestFeeds> feeds = static_cast<Registry*>(duckdb_bind_get_extra_info(info))->lock();
  duckdb_value key = duckdb_bind_get_parameter(info, 0);
  const auto named = std::uint64_t(duckdb_get_int64(key));
  duckdb_destroy_value(&key);
  IngestFeed* feed = feeds ? feeds->find(named) : nullptr;
  if (!feed) {
    duckdb_bind_set_error(info, "No ingest reads through this function.");
    return;
  }
  for (std::size_t c = 0; c < feed->types().size(); ++c) {
    duckdb_logical_type type = logicalType(feed->types()[c]);
    duckdb_bind_add_result_column(info, ("c" + std::to_string(c)).c_str(), type);
    duckdb_destroy_logical_type(&type);
  }
  duckdb_bind_set_bind_data(info, feed, nullptr);
}

// The rows come in the order they were read, on the statement's own thread.
void initFeed(duckdb_init_info info) { duckdb_init_set_max_threads(info, 1); }

void feedRows(duckdb_function_info info, duckdb_data_chunk output) {
  auto* feed = static_cast<IngestFeed*>(duckdb_function_get_bind_data(info));
  if (!feed->next(output)) duckdb_function_set_error(info, "The rows could not be stored.");
}

}  // namespace

const char* IngestFeeds::functionName() { return "wendrift_ingest_feed"; }

void IngestFeeds::registerOn(const Duck::Connection& connection) {
  const std::lock_guard lock(m_mutex);
  if (m_registered) return;
  duckdb_table_function function = duckdb_create_table_function();
  duckdb_table_function_set_name(function, functionName());
  duckdb_logical_type bigint = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
  duckdb_table_function_add_parameter(function, bigint);
  duckdb_destroy_logical_type(&bigint);
  duckdb_table_function_set_extra_info(function, new Registry(weak_from_this()), forgetRegistry);
  duckdb_table_function_set_bind(function, bindFeed);
  duckdb_table_function_set_init(function, initFeed);
  duckdb_table_function_set_function(function, feedRows);
  const bool registered = duckdb_register_table_function(connection.raw(), function) == DuckDBSuccess;
  duckdb_destroy_table_function(&function);
  if (!registered) throw DuckDBError(QStringLiteral("DuckDB refused the ingest's feed function."));
  m_registered = true;
}

std::uint64_t IngestFeeds::add(IngestFeed* feed) {
  const std::lock_guard lock(m_mutex);
  std::uint64_t key = 0;
  // Positive, so that the statement names it as a plain literal.
  while (key == 0 || m_feeds.contains(key)) key = QRandomGenerator::system()->generate64() >> 2;
  m_feeds.emplace(key, feed);
  return key;
}

void IngestFeeds::remove(std::uint64_t key) {
  const std::lock_guard lock(m_mutex);
  m_feeds.erase(key);
}

IngestFeed* IngestFeeds::find(std::uint64_t key) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_feeds.find(key);
  return it == m_feeds.end() ? nullptr : it->second;
}

IngestFeed::IngestFeed(std::shared_ptr<IngestFeeds> feeds, const Duck::Connection& connection, const QString& table,
                       const std::vector<DuckColumnType>& types)
    : m_feeds(std::move(feeds)), m_types(types) {
  m_feeds->registerOn(connection);
  m_key = m_feeds->add(this);
  try {
    m_statement = Duck::Statement::prepare(
        connection, QStringLiteral("INSERT INTO ") + ResultSQL::ident(table) + QStringLiteral(" SELECT * FROM ") +
                        QString::fromLatin1(IngestFeeds::functionName()) + QLatin1Char('(') +
                        QString::number(qulonglong(m_key)) + QStringLiteral(");"));
  } catch (...) {
    m_feeds->remove(m_key);
    throw;
  }
}

IngestFeed::~IngestFeed() { m_feeds->remove(m_key); }

void IngestFeed::add(DuckBatch&& rows) {
  if (rows.empty()) return;
  m_rows += rows.size();
  m_bytes += rows.byteSize();
  m_batches.push_back(std::move(rows));
}

void IngestFeed::insert(const Fill& fill) {
  // Whatever the statement's end, its batches go: a failed ingest is aborted by its caller.
  struct Spent {
    IngestFeed& feed;
    ~Spent() {
      feed.m_fill = nullptr;
      feed.m_batches.clear();
      feed.m_rows = feed.m_bytes = feed.m_batch = feed.m_row = 0;
    }
  } spent{*this};
  if (m_batches.empty()) return;
  m_fill = &fill;
  m_failure = nullptr;
  try {
    m_statement.execute();
  } catch (...) {
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
    throw;
  }
}

bool IngestFeed::next(duckdb_data_chunk output) {
  while (m_fill && m_batch < m_batches.size() && m_row >= m_batches[m_batch].size()) {
    ++m_batch;
    m_row = 0;
  }
  if (!m_fill || m_batch >= m_batches.size()) {
    duckdb_data_chunk_set_size(output, 0);
    return true;
  }
  const DuckBatch& rows = m_batches[m_batch];
  const auto count = idx_t(std::min<std::size_t>(duckdb_vector_size(), rows.size() - m_row));
  try {
    (*m_fill)(rows, m_row, count, output);
  } catch (...) {
    m_failure = std::current_exception();
    duckdb_data_chunk_set_size(output, 0);
    return false;
  }
  duckdb_data_chunk_set_size(output, count);
  m_row += count;
  return true;
}

}  // namespace Wendrift
