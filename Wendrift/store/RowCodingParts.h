#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <WendriftKit/UserFacingError.h>

// How a row type of the local store maps its fields to the columns of its table, and how each
// field value is stored. A row type is a plain struct declared with WENDRIFT_RECORD (or
// WENDRIFT_BUILDER_TABLE, which adds the typed statement builder's companions): one list of
// (name, type) pairs gives its fields, their order, their column names and their coding keys.
//
// Threads: everything here is a pure function of its arguments; the store engine calls it on its
// serial database executor.

namespace Wendrift {

// One value as SQLite holds it: NULL, INTEGER, REAL or TEXT.
using DatabaseValue = std::variant<std::monostate, std::int64_t, double, QString>;

// The value types a field may have; an optional of any of them stores NULL when absent.
//   text     TEXT
//   integer  INTEGER (64-bit signed)
//   real     REAL (columns declared DOUBLE)
//   boolean  INTEGER 1 or 0 (columns declared BOOLEAN)
//   date     TEXT "yyyy-MM-dd HH:mm:ss.SSS" in UTC (columns declared DATETIME)
enum class ColumnValueType { text, integer, real, boolean, date };

// The stored text of a date: UTC, milliseconds, e.g. "2024-03-01 09:05:07.042".
QString databaseDateText(const QDateTime& date);
// Reads "yyyy-MM-dd HH:mm[:ss[.fraction]]" (a "T" may stand for the space) as UTC; none for any
// other text. Fraction digits beyond milliseconds are dropped.
std::optional<QDateTime> dateFromDatabaseText(QStringView text);

// A time kept in a floating-point field (columns declared DOUBLE): seconds since 1970-01-01
// 00:00:00 UTC, fractions allowed; dates carry milliseconds.
double secondsSince1970(const QDateTime& date);
QDateTime dateFromSecondsSince1970(double seconds);

// Conversion of one non-optional field type to and from its stored value. decode gives none when
// the stored value does not convert (NULL never reaches it).
template <class T>
struct StoredValue;

template <>
struct StoredValue<QString> {
  static constexpr ColumnValueType type = ColumnValueType::text;
  static DatabaseValue encode(const QString& value) { return value; }
  static std::optional<QString> decode(const DatabaseValue& value);
};

template <>
struct StoredValue<std::int64_t> {
  static constexpr ColumnValueType type = ColumnValueType::integer;
  static DatabaseValue encode(std::int64_t value) { return value; }
  // INTEGER, or REAL holding a whole number within range.
  static std::optional<std::int64_t> decode(const DatabaseValue& value);
};

template <>
struct StoredValue<double> {
  static constexpr ColumnValueType type = ColumnValueType::real;
  static DatabaseValue encode(double value) { return value; }
  // REAL or INTEGER.
  static std::optional<double> decode(const DatabaseValue& value);
};

template <>
struct StoredValue<bool> {
  static constexpr ColumnValueType type = ColumnValueType::boolean;
  static DatabaseValue encode(bool value) { return std::int64_t{value ? 1 : 0}; }
  // INTEGER or REAL: zero is false, anything else true.
  static std::optional<bool> decode(const DatabaseValue& value);
};

template <>
struct StoredValue<QDateTime> {
  static constexpr ColumnValueType type = ColumnValueType::date;
  // An invalid date is NULL, so that a required column refuses it when written rather than
  // holding a text that no read would accept.
  static DatabaseValue encode(const QDateTime& value) {
    if (!value.isValid()) return std::monostate{};
    return databaseDateText(value);
  }
  // TEXT in one of the forms dateFromDatabaseText reads.
  static std::optional<QDateTime> decode(const DatabaseValue& value);
};

// A field type with its optionality taken apart.
template <class T>
struct FieldType {
  using Stored = T;
  static constexpr bool isOptional = false;
};
template <class T>
struct FieldType<std::optional<T>> {
  using Stored = T;
  static constexpr bool isOptional = true;
};

// One field of a row type: its column name and the member that holds it.
template <class Row, class T>
struct RowField {
  using Value = T;
  const char* name;
  T Row::*member;
};

// What every row type declares (through WENDRIFT_RECORD).
template <class R>
concept RowRecord = requires {
  { R::databaseTableName } -> std::convertible_to<std::string_view>;
  R::fields();
  R::primaryKey;
};

// A row type whose rows can be updated and deleted by a primary key made of its own fields.
template <class R>
concept KeyedRecord = RowRecord<R> &&(R::primaryKey.size() > 0);

template <RowRecord Row>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Row::fields())>;

// Calls f(field) for each field descriptor of Row, in field order.
template <RowRecord Row, class F>
constexpr void forEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, Row::fields());
}

// The column names of Row in field order.
template <RowRecord Row>
const std::array<const char*, kFieldCount<Row>>& columnNames() {
  static const auto names = [] {
    std::array<const char*, kFieldCount<Row>> result{};
    std::size_t i = 0;
    forEachField<Row>([&](const auto& field) { result[i++] = field.name; });
    return result;
  }();
  return names;
}

// Whether `name` is exactly (case-sensitively) one of Row's column names.
template <RowRecord Row>
bool isColumnName(std::string_view name) {
  for (const char* column : columnNames<Row>()) {
    if (name == column) return true;
  }
  return false;
}

// The column-name keys of a row type: one per field, in field order, whose text is the column
// name. A key is made only from a text equal to a column name; there is no integer form.
template <class Row>
class RowCodingKey {
 public:
  // The key whose column name equals `text` exactly; none for any other text.
  static std::optional<RowCodingKey> fromString(QStringView text) {
    const auto& names = columnNames<Row>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (text == QLatin1String(names[i])) return RowCodingKey(i);
    }
    return std::nullopt;
  }
  static QList<RowCodingKey> allKeys() {
    QList<RowCodingKey> keys;
    for (std::size_t i = 0; i < kFieldCount<Row>; ++i) keys.append(RowCodingKey(i));
    return keys;
  }
  QString stringValue() const { return QString::fromLatin1(columnNames<Row>()[m_index]); }
  std::size_t fieldIndex() const { return m_index; }
  bool operator==(const RowCodingKey&) const = default;

 private:
  explicit RowCodingKey(std::size_t index) : m_index(index) {}
  std::size_t m_index;
};

// A row could not be decoded: a required column is missing or NULL, or a value does not convert
// to its field's type. The whole fetch it belongs to fails with it.
class RowDecodingError : public WendriftKit::UserFacingError {
 public:
  RowDecodingError(std::string_view table, std::string_view column, std::string_view reason);
  const std::string& table() const { return m_table; }
  const std::string& column() const { return m_column; }

 private:
  std::string m_table;
  std::string m_column;
};

// The typed statement builder's failure for a required column that came back NULL.
class MissingRequiredColumnError : public RowDecodingError {
 public:
  MissingRequiredColumnError(std::string_view table, std::string_view column);
};

// One result row with the names of its columns (shared by every row of one query).
struct DatabaseRow {
  QStringList columnNames;
  QList<DatabaseValue> values;

  // The value of the first column named exactly `name`; none when there is no such column.
  const DatabaseValue* value(QStringView name) const;
};

namespace detail {

enum class FieldRead { ok, absent, unconvertible };

// Reads one stored value (null when the column is missing) into a field.
template <class T>
FieldRead readField(const DatabaseValue* stored, T& out) {
  using Traits = FieldType<T>;
  if (stored == nullptr || std::holds_alternative<std::monostate>(*stored)) {
    if constexpr (Traits::isOptional) out.reset();
    return FieldRead::absent;
  }
  auto decoded = StoredValue<typename Traits::Stored>::decode(*stored);
  if (!decoded) return FieldRead::unconvertible;
  out = std::move(*decoded);
  return FieldRead::ok;
}

// readField, taking a stored text by move rather than by copy.
template <class T>
FieldRead takeField(DatabaseValue* stored, T& out) {
  if constexpr (std::is_same_v<typename FieldType<T>::Stored, QString>) {
    if (stored) {
      if (auto* text = std::get_if<QString>(stored)) {
        out = std::move(*text);
        return FieldRead::ok;
      }
    }
  }
  return readField(stored, out);
}

template <class T>
DatabaseValue encodeField(const T& value) {
  using Traits = FieldType<T>;
  if constexpr (Traits::isOptional) {
    if (!value) return std::monostate{};
    return StoredValue<typename Traits::Stored>::encode(*value);
  } else {
    return StoredValue<T>::encode(value);
  }
}

[[noreturn]] void throwDecoding(std::string_view table, const char* column, FieldRead read);
[[noreturn]] void throwMissingRequired(std::string_view table, const char* column);

}  // namespace detail

// Decodes rows of one query by column name: each field takes the column that bears its name. A
// required field needs its column present, not NULL and convertible; an optional field is absent
// when its column is missing or NULL. Columns that match no field are ignored.
template <RowRecord Row>
class RowDecoder {
 public:
  explicit RowDecoder(const QStringList& columnNames) {
    const auto& names = ::Wendrift::columnNames<Row>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      m_indices[i] = columnNames.indexOf(QLatin1String(names[i]));
    }
  }

  // Throws RowDecodingError.
  Row decode(const QList<DatabaseValue>& values) const {
    Row row{};
    fill(values, row, [](const DatabaseValue* stored, auto& out) { return detail::readField(stored, out); });
    return row;
  }
  // The same into `row`, moving the texts out of `values`. Throws RowDecodingError.
  void decodeInto(QList<DatabaseValue>& values, Row& row) const {
    fill(values, row, [](DatabaseValue* stored, auto& out) { return detail::takeField(stored, out); });
  }

 private:
  // `Values` is QList<DatabaseValue>, const or not; `readOne` gets a pointer into it.
  template <class Values, class Read>
  void fill(Values& values, Row& row, Read&& readOne) const {
    std::size_t i = 0;
    forEachField<Row>([&](const auto& field) {
      const qsizetype index = m_indices[i++];
      auto* stored = index >= 0 && index < values.size() ? &values[index] : nullptr;
      using T = typename std::decay_t<decltype(field)>::Value;
      const detail::FieldRead read = readOne(stored, row.*field.member);
      if (read == detail::FieldRead::unconvertible ||
          (read == detail::FieldRead::absent && !FieldType<T>::isOptional)) {
        detail::throwDecoding(Row::databaseTableName, field.name, read);
      }
    });
  }

  std::array<qsizetype, kFieldCount<Row>> m_indices{};
};

// Decodes one row by column name (see RowDecoder). Throws RowDecodingError.
template <RowRecord Row>
Row decodeRow(const DatabaseRow& row) {
  return RowDecoder<Row>(row.columnNames).decode(row.values);
}

// Decodes values selected in field order, starting at `offset`, as the typed statement builder
// does: NULL gives absent, and once every value is read a required field that came back absent
// fails with MissingRequiredColumnError. A value that does not convert, or a missing position,
// throws RowDecodingError.
template <RowRecord Row>
Row decodeByPosition(const QList<DatabaseValue>& values, qsizetype offset = 0) {
  Row row{};
  const char* firstMissing = nullptr;
  qsizetype position = offset;
  forEachField<Row>([&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::Value;
    if (position >= values.size())
      detail::throwDecoding(Row::databaseTableName, field.name, detail::FieldRead::absent);
    const detail::FieldRead read = detail::readField(&values[position++], row.*field.member);
    if (read == detail::FieldRead::unconvertible) {
      detail::throwDecoding(Row::databaseTableName, field.name, read);
    }
    if (read == detail::FieldRead::absent && !FieldType<T>::isOptional && !firstMissing) {
      firstMissing = field.name;
    }
  });
  if (firstMissing) detail::throwMissingRequired(Row::databaseTableName, firstMissing);
  return row;
}

// One encoded column: its name and stored value.
struct EncodedColumn {
  const char* name;
  DatabaseValue value;
};

// Every field of the row under its column name, in field order; an absent optional is NULL.
template <RowRecord Row>
std::array<EncodedColumn, kFieldCount<Row>> encodeRow(const Row& row) {
  std::array<EncodedColumn, kFieldCount<Row>> columns{};
  std::size_t i = 0;
  forEachField<Row>([&](const auto& field) {
    columns[i++] = EncodedColumn{field.name, detail::encodeField(row.*field.member)};
  });
  return columns;
}

// A column of a builder-declared table as the builder describes it.
struct TableColumn {
  QString name;
  ColumnValueType type;
  bool isOptional;

  bool operator==(const TableColumn&) const = default;
};

// `name` in double quotes, every double quote inside it doubled.
std::string quotedIdentifier(std::string_view name);

// The typed column set of a builder-declared row type (or of its Draft): one column per field in
// field order, no column with a default value, the primary key the text column "id".
template <class Row>
struct BuilderTableColumns {
  static constexpr std::string_view primaryKey = "id";
  static constexpr std::size_t count = kFieldCount<Row>;

  // Typed descriptors with access to each field of a row value.
  static constexpr auto fields() { return Row::fields(); }

  static QList<TableColumn> allColumns() {
    QList<TableColumn> columns;
    forEachField<Row>([&](const auto& field) {
      using T = typename std::decay_t<decltype(field)>::Value;
      columns.append(TableColumn{QString::fromLatin1(field.name),
                                 StoredValue<typename FieldType<T>::Stored>::type, FieldType<T>::isOptional});
    });
    return columns;
  }
  // Every column is writable.
  static QList<TableColumn> writableColumns() { return allColumns(); }

  // "\"table\".\"column\", ..." in field order.
  static QString columnListSQL() {
    QStringList parts;
    const std::string table = quotedIdentifier(Row::databaseTableName);
    for (const char* name : columnNames<Row>()) {
      parts.append(QString::fromStdString(table + "." + quotedIdentifier(name)));
    }
    return parts.join(QStringLiteral(", "));
  }
};

// The builder's selection: one column expression per field, in field order, selected and then
// decoded by position. By default the table's own qualified columns; a query may put any
// expressions there (columns of a joined table, say).
template <class Row>
struct BuilderSelection {
  QStringList allColumns = defaultColumns();

  static QStringList defaultColumns() {
    return BuilderTableColumns<Row>::columnListSQL().split(QStringLiteral(", "));
  }
  // The expressions joined by ", ".
  QString sql() const { return allColumns.join(QStringLiteral(", ")); }
  // Throws MissingRequiredColumnError or RowDecodingError.
  Row decode(const QList<DatabaseValue>& values) const { return decodeByPosition<Row>(values); }
};

}  // namespace Wendrift

// ---- declaring row types ----
//
// A row type lists its fields once, as FIELD(name, Type) entries of a list macro, and expands
// that list into the struct with WENDRIFT_RECORD. The expansion declares the fields (value-
// initialised, so the struct stays an aggregate whose fields come in list order), the table
// name, `fields()` (the descriptors), `CodingKeys` and a memberwise equality. The struct then
// names its primary key columns in `primaryKey` (empty when the database assigns a key that is
// no field of the row).
#define WENDRIFT_ROW_DECLARE_FIELD(name, Type) Type name{};
#define WENDRIFT_ROW_DESCRIBE_FIELD(name, Type) ::Wendrift::RowField<Self, Type>{#name, &Self::name},
#define WENDRIFT_ROW_COPY_FIELD(name, Type) source.name,

#define WENDRIFT_RECORD(Row, table, FIELDS)                    \
  using Self = Row;                                            \
  FIELDS(WENDRIFT_ROW_DECLARE_FIELD)                           \
  static constexpr std::string_view databaseTableName = table; \
  static constexpr auto fields() {                             \
    return std::tuple{FIELDS(WENDRIFT_ROW_DESCRIBE_FIELD)};    \
  }                                                            \
  using CodingKeys = ::Wendrift::RowCodingKey<Row>;            \
  bool operator==(const Row&) const = default;

// The ten row types that are also tables of the typed statement builder. Their first field is
// the text primary key `id` (not part of FIELDS); besides the record members they get
// `TableColumns`, `Selection` and `Draft`, the insert form with the same fields but `id`
// optional, made from a row by `Draft::from`.
#define WENDRIFT_BUILDER_TABLE(Row, table, FIELDS)                                                     \
  using Self = Row;                                                                                    \
  QString id;                                                                                          \
  FIELDS(WENDRIFT_ROW_DECLARE_FIELD)                                                                   \
  static constexpr std::string_view databaseTableName = table;                                         \
  static constexpr std::array<std::string_view, 1> primaryKey{"id"};                                   \
  static constexpr auto fields() {                                                                     \
    return std::tuple{::Wendrift::RowField<Self, QString>{"id", &Self::id},                            \
                      FIELDS(WENDRIFT_ROW_DESCRIBE_FIELD)};                                            \
  }                                                                                                    \
  using CodingKeys = ::Wendrift::RowCodingKey<Row>;                                                    \
  using TableColumns = ::Wendrift::BuilderTableColumns<Row>;                                           \
  using Selection = ::Wendrift::BuilderSelection<Row>;                                                 \
  struct Draft {                                                                                       \
    using Self = Draft;                                                                                \
    std::optional<QString> id;                                                                         \
    FIELDS(WENDRIFT_ROW_DECLARE_FIELD)                                                                 \
    static constexpr std::string_view databaseTableName = table;                                       \
    static constexpr std::array<std::string_view, 0> primaryKey{};                                     \
    static constexpr auto fields() {                                                                   \
      return std::tuple{::Wendrift::RowField<Self, std::optional<QString>>{"id", &Self::id},           \
                        FIELDS(WENDRIFT_ROW_DESCRIBE_FIELD)};                                          \
    }                                                                                                  \
    using CodingKeys = ::Wendrift::RowCodingKey<Draft>;                                                \
    using TableColumns = ::Wendrift::BuilderTableColumns<Draft>;                                       \
    using Selection = ::Wendrift::BuilderSelection<Draft>;                                             \
    static Draft from(const Row& source) { return Draft{source.id, FIELDS(WENDRIFT_ROW_COPY_FIELD)}; } \
    bool operator==(const Draft&) const = default;                                                     \
  };                                                                                                   \
  bool operator==(const Row&) const = default;
