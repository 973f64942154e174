// Every row type through a real store file: sample rows at their limits and with empty texts and
// absent optionals are written and read back unchanged; a read that lacks the optional columns
// gives them absent; NULL in any required column fails the row.
#include <gtest/gtest.h>

#include "RowTestSupport.h"
#include "store/CellContentRow.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/ConnectionRow.h"
#include "store/DocumentRow.h"
#include "store/DocumentVersionRow.h"
#include "store/EventRow.h"
#include "store/MetaRow.h"
#include "store/NotebookCellRow.h"
#include "store/NotificationRow.h"
#include "store/ParameterRow.h"
#include "store/PermissionRow.h"
#include "store/ProfileRow.h"
#include "store/SchemaColumnRow.h"
#include "store/SchemaIndexRow.h"
#include "store/SchemaMetaRow.h"
#include "store/SchemaTableRow.h"
#include "store/TabRow.h"

namespace Wendrift {
namespace {

using RowTest::utc;

// `count` characters: the unit repeated (a non-BMP unit counts once, as the database counts).
QString repeated(const QString& unit, qsizetype count) {
  return unit.repeated(count);
}

const QString kEmoji = QStringLiteral("\U0001F600");

template <class Row>
struct Samples;

template <>
struct Samples<MetaRow> {
  static constexpr const char* order = "key";
  static QList<MetaRow> rows() {
    return {{"a", ""}, {"b", "{\"x\": [1, 2]}"}, {"c:é", repeated(kEmoji, 3000)}};
  }
};

template <>
struct Samples<ProfileRow> {
  static constexpr const char* order = "position";
  static QList<ProfileRow> rows() {
    return {{"p1", repeated(kEmoji, 128), 0xFFFFFF, "c1", "t1", 0, 1700000000.5, -86400.25},
            {"mcp", "", 0, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt},
            {"p3", "Ünïcødé", std::int64_t{0xFFFFFFFF}, "", "", 2, 0.0, 1.0e12}};
  }
};

template <>
struct Samples<TabRow> {
  static constexpr const char* order = "position";
  static QList<TabRow> rows() {
    return {{"t1", "p1", "notebook", repeated("x", 256), "c1", 0, true, repeated(kEmoji, 100000), 1.5},
            {"t2", "p1", "settings", "", "", 1, false, "", std::nullopt},
            {"t3", "p2", "no such kind", "Query 1", "c2", 2, false, "SET a = 1;", std::nullopt}};
  }
};

template <>
struct Samples<ConnectionRow> {
  static constexpr const char* order = "position";
  static QList<ConnectionRow> rows() {
    return {{"c1", repeated("n", 256), "PG", repeated("h", 512), repeated(kEmoji, 256), repeated("9", 8),
             repeated("u", 256), "verify-ca", true, 0, repeated("s", 100000), INT64_MAX, 1700000000.5},
            {"c2", "", "MySQL", "", "", "", "", "Require", false, 1, "", INT64_MIN, std::nullopt}};
  }
};

template <>
struct Samples<PermissionRow> {
  static constexpr const char* order = "name";
  static QList<PermissionRow> rows() {
    return {{"c1", "tableDefault", "", "auto"},
            {"c1", "table", "public users", "Deny"},
            {"c1", "tool", "runQueries", ""},
            {"c1", "other", "x", "ask"}};
  }
};

template <>
struct Samples<ChatMessageRow> {
  static constexpr const char* order = "id";
  static QList<ChatMessageRow> rows() {
    return {
        {"m1", "chat1", "assistant", repeated("m", 5000000), utc("2024-01-02T03:04:05.678Z"), "toolCall",
         "call_1", "run_query", R"({"sql":"SELECT 1"})", true, 3, "opaque",
         R"([{"label":"Go","action":"go"}])", "go", "dismiss"},
        {"m2", "chat1", "speaker", "", utc("1969-07-20T20:17:40.000Z"), "unknown", std::nullopt, std::nullopt,
         std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  }
};

template <>
struct Samples<EventRow> {
  static constexpr const char* order = "seq";
  static QList<EventRow> rows() {
    return {{1, "e1", "sessionStarted", utc("2024-05-06T07:08:09.010Z"), "s1", "s1|cell|1", "t1", "Notebook",
             "local", "mcpApproved", true, "p1", "Work", 4294967295, 1, 2, repeated("q", 70000), INT64_MAX,
             "boom"},
            {2, "e2", "whatever", utc("2024-05-06T07:08:09.011Z"), "s1", std::nullopt, std::nullopt,
             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  }
};

template <>
struct Samples<ChatRow> {
  static constexpr const char* order = "id";
  static QList<ChatRow> rows() {
    return {{"c1", "t1", repeated("T", 512), "🦊", repeated(kEmoji, 256), INT64_MAX,
             utc("2024-01-01T00:00:00.001Z"), utc("2024-01-01T00:00:00.002Z"), repeated("r", 256)},
            {"c2", "t1", "", "", std::nullopt, 0, utc("2000-02-29T23:59:59.999Z"),
             utc("2000-03-01T00:00:00.000Z"), std::nullopt}};
  }
};

template <>
struct Samples<NotificationRow> {
  static constexpr const char* order = "id";
  static QList<NotificationRow> rows() {
    return {{"chat-1-2", "chatReply", "t1", "c1", "1", "Reply ready", repeated("s", 20000),
             utc("2024-01-01T12:00:00.500Z")},
            {"x", "ChatReply", std::nullopt, std::nullopt, "", "", "", utc("2024-01-01T12:00:00.000Z")}};
  }
};

template <>
struct Samples<DocumentRow> {
  static constexpr const char* order = "id";
  static QList<DocumentRow> rows() { return {{"t1", repeated("{", 5000000)}, {"t2", ""}}; }
};

template <>
struct Samples<CellContentRow> {
  static constexpr const char* order = "id";
  static QList<CellContentRow> rows() { return {{"c1", "t1", repeated(kEmoji, 1000000)}, {"c2", "t1", ""}}; }
};

template <>
struct Samples<DocumentVersionRow> {
  static constexpr const char* order = "number";
  static QList<DocumentVersionRow> rows() {
    return {{"v1", "t1", 1, repeated(kEmoji, 4096), -1.25, 3, 4, "not json", "[]"},
            {"v2", "t1", 2, "", 1700000000.123, 0, 0, "", ""}};
  }
};

template <>
struct Samples<SchemaMetaRow> {
  static constexpr const char* order = "connectionName";
  static QList<SchemaMetaRow> rows() {
    return {{"c1", utc("2024-01-01T10:11:12.345Z")}, {"c2", utc("1970-01-01T00:00:00.000Z")}};
  }
};

template <>
struct Samples<SchemaTableRow> {
  static constexpr const char* order = "position";
  static QList<SchemaTableRow> rows() {
    return {{"c1", "orders", INT64_MAX, 0, R"({"strategy":"RANGE"})", "[]", 1, 2, 3, "Orders"},
            {"c1", "orders", 0, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             std::nullopt}};
  }
};

template <>
struct Samples<SchemaColumnRow> {
  static constexpr const char* order = "position";
  static QList<SchemaColumnRow> rows() {
    return {{"c1", "orders", "id", "int4", true, false, false, 0, "nextval('s')", "key"},
            {"c1", "orders", "note", "text", false, true, true, 1, std::nullopt, std::nullopt}};
  }
};

template <>
struct Samples<SchemaIndexRow> {
  static constexpr const char* order = "position";
  static QList<SchemaIndexRow> rows() {
    return {{"c1", "orders", "orders_pkey", "id", true, true, 0},
            {"c1", "orders", "by_note", "", false, false, 1}};
  }
};

template <>
struct Samples<NotebookCellRow> {
  static constexpr const char* order = "position";
  static QList<NotebookCellRow> rows() {
    return {{"n1", "t1", "markdown", "# Title", 0, 7, "resultsOnly"}, {"n2", "t1", "", "", 1, -1, ""}};
  }
};

template <>
struct Samples<ParameterRow> {
  static constexpr const char* order = "position";
  static QList<ParameterRow> rows() {
    return {{"a", "t1", "region", "singleSelect", 0, R"(["eu"])", R"({"optionSource":"query"})"},
            {"b", "t1", "", "", 1, "", ""}};
  }
};

// The row with every optional field cleared.
template <class Row>
Row withoutOptionals(Row row) {
  forEachField<Row>([&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::Value;
    if constexpr (FieldType<T>::isOptional) (row.*field.member).reset();
  });
  return row;
}

template <class Row>
std::string selectList(const std::function<std::string(const char* column, bool optional)>& columnSQL) {
  std::string sql;
  forEachField<Row>([&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::Value;
    const std::string part = columnSQL(field.name, FieldType<T>::isOptional);
    if (part.empty()) return;
    sql += (sql.empty() ? "" : ", ") + part;
  });
  return sql;
}

template <class Row>
class RowRoundTrip : public ::testing::Test {};

using AllRowTypes =
    ::testing::Types<MetaRow, ProfileRow, TabRow, ConnectionRow, PermissionRow, ChatMessageRow, EventRow,
                     ChatRow, NotificationRow, DocumentRow, CellContentRow, DocumentVersionRow, SchemaMetaRow,
                     SchemaTableRow, SchemaColumnRow, SchemaIndexRow, NotebookCellRow, ParameterRow>;

class RowTypeNames {
 public:
  template <class Row>
  static std::string GetName(int) {
    return std::string(Row::databaseTableName);
  }
};
TYPED_TEST_SUITE(RowRoundTrip, AllRowTypes, RowTypeNames);

TYPED_TEST(RowRoundTrip, RowsReadBackUnchanged) {
  using Row = TypeParam;
  auto db = RowTest::openStore();
  RowTest::expectRoundTrip(*db, Samples<Row>::rows(), {{Samples<Row>::order}});
}

TYPED_TEST(RowRoundTrip, MissingOptionalColumnsReadAsAbsent) {
  using Row = TypeParam;
  auto db = RowTest::openStore();
  const auto samples = Samples<Row>::rows();
  for (const Row& row : samples) Records::insert(*db, row);
  const std::string columns = selectList<Row>(
      [](const char* column, bool optional) { return optional ? std::string() : quotedIdentifier(column); });
  QList<Row> read;
  for (const DatabaseRow& row :
       Records::fetchRows(*db, "SELECT " + columns + " FROM " + quotedIdentifier(Row::databaseTableName) +
                                   " ORDER BY " + quotedIdentifier(Samples<Row>::order))) {
    read.append(decodeRow<Row>(row));
  }
  QList<Row> expected;
  for (const Row& row : samples) expected.append(withoutOptionals(row));
  EXPECT_EQ(read, expected);
}

TYPED_TEST(RowRoundTrip, NullInAnyRequiredColumnFailsTheRow) {
  using Row = TypeParam;
  auto db = RowTest::openStore();
  Records::insert(*db, Samples<Row>::rows().front());
  forEachField<Row>([&](const auto& nulled) {
    using T = typename std::decay_t<decltype(nulled)>::Value;
    if constexpr (!FieldType<T>::isOptional) {
      SCOPED_TRACE(nulled.name);
      const std::string columns = selectList<Row>([&](const char* column, bool) {
        return std::string_view(column) == nulled.name ? "NULL AS " + quotedIdentifier(column)
                                                       : quotedIdentifier(column);
      });
      const auto rows =
          Records::fetchRows(*db, "SELECT " + columns + " FROM " + quotedIdentifier(Row::databaseTableName));
      EXPECT_THROW(decodeRow<Row>(rows.front()), RowDecodingError);
    }
  });
}

}  // namespace
}  // namespace Wendrift
