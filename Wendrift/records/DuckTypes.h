#pragma once

#include <QString>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Wendrift {

// The column types of a result table, as written in its CREATE TABLE. `decimal` keeps numerics
// with a known precision (1…38) and scale (0…precision) exact; `floatReal` keeps PostgreSQL's
// float4 as a 32-bit float, so 0.1 stays 0.1 wherever the table is read.
struct DuckColumnType {
  enum class Kind { boolean, bigint, floatReal, doublePrecision, decimal, varchar };

  Kind kind = Kind::varchar;
  int precision = 0;  // decimal only
  int scale = 0;      // decimal only
  // varchar only: the exact text of a numeric of no declared precision, which the column's comment
  // in the results file marks (kNumericTextComment), so an export can write it as a number.
  bool numericText = false;

  static DuckColumnType boolean() { return {Kind::boolean}; }
  static DuckColumnType bigint() { return {Kind::bigint}; }
  static DuckColumnType floatReal() { return {Kind::floatReal}; }
  static DuckColumnType doublePrecision() { return {Kind::doublePrecision}; }
  static DuckColumnType varchar() { return {Kind::varchar}; }
  static DuckColumnType numericAsText() { return {Kind::varchar, 0, 0, true}; }
  static constexpr const char* kNumericTextComment = "wendrift:numeric";
  // Precondition: 1 <= precision <= 38 and 0 <= scale <= precision.
  static DuckColumnType decimal(int precision, int scale) { return {Kind::decimal, precision, scale}; }

  // "BOOLEAN", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL(p,s)" or "VARCHAR".
  QString sqlName() const;

  bool operator==(const DuckColumnType&) const = default;
};

// One column of a result to ingest; names may repeat within one result.
struct DuckColumn {
  QString name;
  DuckColumnType type;

  bool operator==(const DuckColumn&) const = default;
};

// An exact decimal: the unscaled value as a signed 128-bit integer and the scale it is read at
// (12.34 at scale 4 is 123400).
struct DuckDecimal {
  __int128 unscaled = 0;
  int scale = 0;

  bool operator==(const DuckDecimal&) const = default;
};

// One cell to ingest. Every case carries an optional payload; an absent payload is SQL NULL.
struct DuckValue {
  struct Bool { std::optional<bool> value; bool operator==(const Bool&) const = default; };
  struct Int { std::optional<std::int64_t> value; bool operator==(const Int&) const = default; };
  struct Float { std::optional<float> value; bool operator==(const Float&) const = default; };
  struct Double { std::optional<double> value; bool operator==(const Double&) const = default; };
  struct Decimal { std::optional<DuckDecimal> value; bool operator==(const Decimal&) const = default; };
  struct Text { std::optional<QString> value; bool operator==(const Text&) const = default; };

  std::variant<Bool, Int, Float, Double, Decimal, Text> payload = Text{};

  static DuckValue boolean(std::optional<bool> v) { return {Bool{v}}; }
  static DuckValue integer(std::optional<std::int64_t> v) { return {Int{v}}; }
  static DuckValue real(std::optional<float> v) { return {Float{v}}; }
  static DuckValue doublePrecision(std::optional<double> v) { return {Double{v}}; }
  static DuckValue decimal(std::optional<DuckDecimal> v) { return {Decimal{v}}; }
  static DuckValue text(std::optional<QString> v) { return {Text{std::move(v)}}; }

  // True when the payload is absent, whatever the case.
  bool isNull() const;

  bool operator==(const DuckValue&) const = default;
};

using DuckRow = std::vector<DuckValue>;

// A batch of rows to ingest, in one of two forms. A typed batch (made for its column types) keeps
// each column in the form the results engine stores it: fixed-width values side by side, text
// as the UTF-8 bytes of all rows in one buffer, NULLs as a bit mask; a streamed result fills it
// straight from the driver's buffers, without a heap allocation per value, and the engine copies
// it into its vectors as it stands. A batch of `DuckRow`s keeps the values as given; the engine
// converts those one by one to the table's column types.
class DuckBatchPool;

class DuckBatch {
 public:
  // One column of a typed batch. `fixed` holds `valueWidth(type)` bytes a row in the host's byte
  // order (boolean one byte of 0 or 1, bigint and double eight, float four, decimal the unscaled
  // __int128 at the column's scale), zeros for NULL; a varchar column keeps `text` and `textEnds`
  // (where each row's bytes end) instead. Bit r % 64 of `validity[r / 64]` is set when row r
  // has a value.
  //
  // A text too large to copy once more stays where the driver read it: its row takes no bytes of
  // `text` and has a `Borrowed` entry instead (rows in ascending order), whose `owner` keeps the
  // bytes alive until the batch is cleared or dropped.
  struct Borrowed {
    std::size_t row = 0;
    const char* bytes = nullptr;
    std::size_t length = 0;
    std::shared_ptr<const void> owner;
  };
  struct Column {
    DuckColumnType type;
    std::vector<unsigned char> fixed;
    std::string text;
    std::vector<std::size_t> textEnds;
    std::vector<Borrowed> borrowed;
    std::vector<std::uint64_t> validity;
    std::size_t nullCount = 0;

    // The UTF-8 bytes of a varchar row (empty for NULL), wherever they are kept.
    std::string_view textAt(std::size_t row) const;
  };

  DuckBatch() = default;
  DuckBatch(std::initializer_list<DuckRow> rows) : m_values(rows), m_rows(m_values.size()) {}
  DuckBatch(const DuckBatch&) = default;
  DuckBatch(DuckBatch&&) noexcept = default;
  DuckBatch& operator=(const DuckBatch&) = default;
  DuckBatch& operator=(DuckBatch&&) noexcept = default;
  // A batch taken from a pool gives its buffers back to it.
  ~DuckBatch();
  // An empty typed batch with room for `capacity` rows.
  explicit DuckBatch(const std::vector<DuckColumnType>& types, std::size_t capacity = 0);

  static std::size_t valueWidth(const DuckColumnType& type);

  bool isTyped() const { return m_typed; }
  std::size_t size() const { return m_rows; }
  bool empty() const { return m_rows == 0; }
  const std::vector<Column>& columns() const { return m_columns; }

  // The row-values form only.
  void push_back(DuckRow row);
  // No rows left; a typed batch keeps its columns and its buffers' room.
  void clear();
  // The bytes a typed batch's values take.
  std::size_t byteSize() const;

  // The typed form: each column of the row gets exactly one value, in any column order, then
  // `endRow` counts the row.
  void appendNull(std::size_t column);
  void appendBoolean(std::size_t column, bool value) { appendFixed(column, value); }
  void appendBigint(std::size_t column, std::int64_t value) { appendFixed(column, value); }
  void appendFloat(std::size_t column, float value) { appendFixed(column, value); }
  void appendDouble(std::size_t column, double value) { appendFixed(column, value); }
  void appendDecimal(std::size_t column, __int128 unscaled) { appendFixed(column, unscaled); }
  void appendText(std::size_t column, const char* utf8, std::size_t length);
  // A text the batch does not copy: `owner` keeps `utf8` alive for as long as the batch holds it.
  void appendBorrowedText(std::size_t column, const char* utf8, std::size_t length, std::shared_ptr<const void> owner);
  // The text buffer of a varchar column, to write a value into in place before `endText`.
  std::string& textBuffer(std::size_t column) { return m_columns[column].text; }
  void endText(std::size_t column);
  void endRow() { ++m_rows; }

  // The value at a row and column, in either form; a typed value comes back in its column's
  // case (a varchar's bytes as text).
  DuckValue value(std::size_t row, std::size_t column) const;
  DuckRow row(std::size_t row) const;

 private:
  template <class T>
  void appendFixed(std::size_t column, T value) {
    Column& c = m_columns[column];
    const std::size_t at = c.fixed.size();
    c.fixed.resize(at + sizeof(T));
    std::memcpy(c.fixed.data() + at, &value, sizeof(T));
    markValid(c, true);
  }
  void markValid(Column& column, bool valid);

  friend class DuckBatchPool;

  bool m_typed = false;
  std::vector<Column> m_columns;
  std::weak_ptr<DuckBatchPool> m_pool;
  std::vector<DuckRow> m_values;
  std::size_t m_rows = 0;
};

// The buffers of dropped batches, for new typed batches to fill again: a streamed result then
// reuses a few batches' memory instead of allocating every batch afresh on the reading thread and
// freeing it on another, which the allocator makes slow. Keeps at most `limit` batches' buffers.
// Any thread.
class DuckBatchPool : public std::enable_shared_from_this<DuckBatchPool> {
 public:
  explicit DuckBatchPool(std::size_t limit) : m_limit(limit) {}

  // An empty typed batch for the types, with room for `capacity` rows (reused buffers keep what
  // they had).
  DuckBatch take(const std::vector<DuckColumnType>& types, std::size_t capacity);

 private:
  friend class DuckBatch;
  void give(std::vector<DuckBatch::Column>&& columns);

  const std::size_t m_limit;
  std::mutex m_mutex;
  std::vector<std::vector<DuckBatch::Column>> m_free;
};

}  // namespace Wendrift
