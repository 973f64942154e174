#include "records/DuckTypes.h"

#include <algorithm>

namespace Wendrift {

QString DuckColumnType::sqlName() const {
  switch (kind) {
    case Kind::boolean:
      return QStringLiteral("BOOLEAN");
    case Kind::bigint:
      return QStringLiteral("BIGINT");
    case Kind::floatReal:
      return QStringLiteral("FLOAT");
    case Kind::doublePrecision:
      return QStringLiteral("DOUBLE");
    case Kind::decimal:
      return QStringLiteral("DECIMAL(%1,%2)").arg(precision).arg(scale);
    case Kind::varchar:
      break;
  }
  return QStringLiteral("VARCHAR");
}

bool DuckValue::isNull() const {
  return std::visit([](const auto& p) { return !p.value.has_value(); }, payload);
}

DuckBatch::DuckBatch(const std::vector<DuckColumnType>& types, std::size_t capacity) : m_typed(true) {
  m_columns.resize(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    Column& c = m_columns[i];
    c.type = types[i];
    c.validity.reserve((capacity + 63) / 64);
    if (c.type.kind == DuckColumnType::Kind::varchar) {
      c.textEnds.reserve(capacity);
    } else {
      c.fixed.reserve(capacity * valueWidth(c.type));
    }
  }
}

DuckBatch::~DuckBatch() {
  if (m_columns.empty()) return;
  // What a borrowed text belongs to goes with the batch, not into the pool.
  for (Column& c : m_columns) c.borrowed.clear();
  if (const std::shared_ptr<DuckBatchPool> pool = m_pool.lock()) pool->give(std::move(m_columns));
}

DuckBatch DuckBatchPool::take(const std::vector<DuckColumnType>& types, std::size_t capacity) {
  std::vector<DuckBatch::Column> columns;
  {
    const std::lock_guard lock(m_mutex);
    if (!m_free.empty()) {
      columns = std::move(m_free.back());
      m_free.pop_back();
    }
  }
  DuckBatch batch;
  if (columns.size() == types.size()) {
    for (std::size_t i = 0; i < types.size(); ++i) columns[i].type = types[i];
    batch.m_typed = true;
    batch.m_columns = std::move(columns);
    batch.clear();
  } else {
    batch = DuckBatch(types, capacity);
  }
  batch.m_pool = weak_from_this();
  return batch;
}

void DuckBatchPool::give(std::vector<DuckBatch::Column>&& columns) {
  const std::lock_guard lock(m_mutex);
  if (m_free.size() < m_limit) m_free.push_back(std::move(columns));
}

std::size_t DuckBatch::valueWidth(const DuckColumnType& type) {
  switch (type.kind) {
    case DuckColumnType::Kind::boolean: return sizeof(bool);
    case DuckColumnType::Kind::bigint: return sizeof(std::int64_t);
    case DuckColumnType::Kind::floatReal: return sizeof(float);
    case DuckColumnType::Kind::doublePrecision: return sizeof(double);
    case DuckColumnType::Kind::decimal: return sizeof(__int128);
    case DuckColumnType::Kind::varchar: break;
  }
  return 0;
}

void DuckBatch::push_back(DuckRow row) {
  m_values.push_back(std::move(row));
  ++m_rows;
}

void DuckBatch::clear() {
  m_values.clear();
  for (Column& c : m_columns) {
    c.fixed.clear();
    c.text.clear();
    c.textEnds.clear();
    c.borrowed.clear();
    c.validity.clear();
    c.nullCount = 0;
  }
  m_rows = 0;
}

std::size_t DuckBatch::byteSize() const {
  std::size_t bytes = 0;
  for (const Column& c : m_columns) {
    bytes += c.fixed.size() + c.text.size() + c.textEnds.size() * sizeof(std::size_t);
    for (const Borrowed& b : c.borrowed) bytes += b.length;
  }
  return bytes;
}

void DuckBatch::markValid(Column& column, bool valid) {
  const std::size_t word = m_rows / 64;
  if (word >= column.validity.size()) column.validity.resize(word + 1, 0);
  if (valid) {
    column.validity[word] |= std::uint64_t(1) << (m_rows % 64);
  } else {
    ++column.nullCount;
  }
}

void DuckBatch::appendNull(std::size_t column) {
  Column& c = m_columns[column];
  if (c.type.kind == DuckColumnType::Kind::varchar) {
    c.textEnds.push_back(c.text.size());
  } else {
    c.fixed.resize(c.fixed.size() + valueWidth(c.type), 0);
  }
  markValid(c, false);
}

void DuckBatch::appendText(std::size_t column, const char* utf8, std::size_t length) {
  Column& c = m_columns[column];
  c.text.append(utf8, length);
  endText(column);
}

void DuckBatch::appendBorrowedText(std::size_t column, const char* utf8, std::size_t length,
                                   std::shared_ptr<const void> owner) {
  Column& c = m_columns[column];
  c.borrowed.push_back({m_rows, utf8, length, std::move(owner)});
  endText(column);
}

std::string_view DuckBatch::Column::textAt(std::size_t row) const {
  if (!borrowed.empty() && borrowed.back().row >= row) {
    const auto at = std::lower_bound(borrowed.begin(), borrowed.end(), row,
                                     [](const Borrowed& b, std::size_t r) { return b.row < r; });
    if (at != borrowed.end() && at->row == row) return {at->bytes, at->length};
  }
  const std::size_t begin = row == 0 ? 0 : textEnds[row - 1];
  return {text.data() + begin, textEnds[row] - begin};
}

void DuckBatch::endText(std::size_t column) {
  Column& c = m_columns[column];
  c.textEnds.push_back(c.text.size());
  markValid(c, true);
}

DuckValue DuckBatch::value(std::size_t row, std::size_t column) const {
  if (!m_typed) {
    const DuckRow& values = m_values[row];
    return column < values.size() ? values[column] : DuckValue::text(std::nullopt);
  }
  const Column& c = m_columns[column];
  const bool valid = (c.validity[row / 64] >> (row % 64)) & 1;
  const auto fixed = [&](auto sample) {
    decltype(sample) out;
    std::memcpy(&out, c.fixed.data() + row * sizeof out, sizeof out);
    return out;
  };
  using Kind = DuckColumnType::Kind;
  switch (c.type.kind) {
    case Kind::boolean: return DuckValue::boolean(valid ? std::optional(fixed(bool())) : std::nullopt);
    case Kind::bigint: return DuckValue::integer(valid ? std::optional(fixed(std::int64_t())) : std::nullopt);
    case Kind::floatReal: return DuckValue::real(valid ? std::optional(fixed(float())) : std::nullopt);
    case Kind::doublePrecision: return DuckValue::doublePrecision(valid ? std::optional(fixed(double())) : std::nullopt);
    case Kind::decimal:
      if (!valid) return DuckValue::decimal(std::nullopt);
      return DuckValue::decimal(DuckDecimal{fixed(__int128()), c.type.scale});
    case Kind::varchar: break;
  }
  if (!valid) return DuckValue::text(std::nullopt);
  const std::string_view bytes = c.textAt(row);
  return DuckValue::text(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

DuckRow DuckBatch::row(std::size_t row) const {
  if (!m_typed) return m_values[row];
  DuckRow out;
  out.reserve(m_columns.size());
  for (std::size_t c = 0; c < m_columns.size(); ++c) out.push_back(value(row, c));
  return out;
}

}  // namespace Wendrift
