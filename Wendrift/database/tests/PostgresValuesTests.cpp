// Display texts and ingest values: from the server's own binary forms where it can make the
// value, and from hand-made bytes for what a server never sends.
#include <libpq-fe.h>

#include <limits>

#include "DatabaseTestSupport.h"
#include "WendriftTest/PostgresTestServer.h"
#include "database/PostgresDriver.h"
#include "database/PostgresValues.h"

namespace Wendrift::DatabaseTest {
namespace {

using PostgresValues::displayText;
using PostgresValues::ingestValue;
namespace Oid = PostgresValues::Oid;

DuckValue dec(__int128 unscaled, int scale) { return DuckValue::decimal(DuckDecimal{unscaled, scale}); }

struct ValueCase {
  const char* expression;  // a SQL expression of the type under test
  const char* display;
  DuckColumnType column;
  DuckValue ingested;
};

class ServerValues : public TaskFixture {};

TEST_F(ServerValues, EveryExampleTable) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  const std::vector<ValueCase> cases = {
      {"NULL::int4", "NULL", DuckColumnType::bigint(), DuckValue::integer(std::nullopt)},
      {"(-2)::int4", "-2", DuckColumnType::bigint(), DuckValue::integer(-2)},
      {"4294967294::oid", "4294967294", DuckColumnType::bigint(), DuckValue::integer(4294967294LL)},
      {"32767::int2", "32767", DuckColumnType::bigint(), DuckValue::integer(32767)},
      {"2::float8", "2.0", DuckColumnType::doublePrecision(), DuckValue::doublePrecision(2.0)},
      {"1::float8", "1.0", DuckColumnType::doublePrecision(), DuckValue::doublePrecision(1.0)},
      {"0.1::float8", "0.1", DuckColumnType::doublePrecision(), DuckValue::doublePrecision(0.1)},
      {"0.00001::float8", "1e-05", DuckColumnType::doublePrecision(), DuckValue::doublePrecision(0.00001)},
      {"1e16::float8", "1e+16", DuckColumnType::doublePrecision(), DuckValue::doublePrecision(1e16)},
      {"0.1::float4", "0.1", DuckColumnType::floatReal(), DuckValue::real(0.1f)},
      {"'NaN'::float8", "nan", DuckColumnType::doublePrecision(), DuckValue::doublePrecision(std::nullopt)},
      {"12.3400::numeric(6,4)", "12.34", DuckColumnType::decimal(6, 4), dec(123400, 4)},
      {"1.50::numeric(4,2)", "1.5", DuckColumnType::decimal(4, 2), dec(150, 2)},
      {"(-0.5)::numeric(3,1)", "-0.5", DuckColumnType::decimal(3, 1), dec(-5, 1)},
      {"'NaN'::numeric(5,1)", "NaN", DuckColumnType::decimal(5, 1), DuckValue::decimal(std::nullopt)},
      {"99999999999999999999999999999999999999::numeric(38,0)", "99999999999999999999999999999999999999",
       DuckColumnType::decimal(38, 0),
       dec(__int128(9999999999999999999ULL) * __int128(10000000000000000000ULL) + __int128(9999999999999999999ULL), 0)},
      {"2.00::numeric", "2", DuckColumnType::numericAsText(), DuckValue::text(QStringLiteral("2"))},
      {"0.05::numeric", "0.05", DuckColumnType::numericAsText(), DuckValue::text(QStringLiteral("0.05"))},
      {"10000::numeric", "10000", DuckColumnType::numericAsText(), DuckValue::text(QStringLiteral("10000"))},
      {"0::numeric", "0", DuckColumnType::numericAsText(), DuckValue::text(QStringLiteral("0"))},
      {"true", "true", DuckColumnType::boolean(), DuckValue::boolean(true)},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
       DuckColumnType::varchar(), DuckValue::text(QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"))},
      {"'2024-03-01 12:00:00.25+00'::timestamptz", "2024-03-01 12:00:00.25", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("2024-03-01 12:00:00.25"))},
      {"'1999-12-31 23:59:59.999999'::timestamp", "1999-12-31 23:59:59.999999", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("1999-12-31 23:59:59.999999"))},
      {"'2024-02-29'::date", "2024-02-29 00:00:00", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("2024-02-29 00:00:00"))},
      {"'24:00:00'::time", "24:00:00", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("24:00:00"))},
      {"'10:00:00+00'::timetz", "10:00:00+00", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("10:00:00+00"))},
      {"'10:00:00+02'::timetz", "10:00:00+02", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("10:00:00+02"))},
      {"'10:00:00-05:30'::timetz", "10:00:00-05:30", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("10:00:00-05:30"))},
      {"'14 months 3 days 04:05:06.5'::interval", "1 year 2 mons 3 days 04:05:06.5", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("1 year 2 mons 3 days 04:05:06.5"))},
      {"'-1 day'::interval", "-1 day", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("-1 day"))},
      {"'1 month'::interval", "1 mon", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("1 mon"))},
      {"'36 hours'::interval", "36:00:00", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("36:00:00"))},
      {"'0'::interval", "00:00:00", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("00:00:00"))},
      {"'\\x00ff'::bytea", "\\x00ff", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("\\x00ff"))},
      {"''::bytea", "\\x", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("\\x"))},
      {"'192.168.0.1/32'::inet", "192.168.0.1", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("192.168.0.1"))},
      {"'10.0.0.0/8'::inet", "10.0.0.0/8", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("10.0.0.0/8"))},
      {"'10.0.0.0/8'::cidr", "10.0.0.0/8", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("10.0.0.0/8"))},
      {"'2001:db8:0:0:0:0:0:1'::inet", "2001:db8::1", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("2001:db8::1"))},
      {"'1:0:2:0:3:0:4:5'::inet", "1:0:2:0:3:0:4:5", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("1:0:2:0:3:0:4:5"))},
      {"'::ffff:1.2.3.4'::inet", "::ffff:1.2.3.4", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("::ffff:1.2.3.4"))},
      {"'08:00:2b:01:02:03'::macaddr", "08:00:2b:01:02:03", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("08:00:2b:01:02:03"))},
      // money follows the server's lc_monetary (C here), so it comes as the server writes it.
      {"(-1234.56)::money", "-$1,234.56", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("-$1,234.56"))},
      {"0.05::money", "$0.05", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("$0.05"))},
      {"B'1010'::bit(4)", "1010", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("1010"))},
      {"ARRAY[1,2,3]::int4[]", "{1,2,3}", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("{1,2,3}"))},
      {"ARRAY[1,NULL,3]::int4[]", "{1,NULL,3}", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("{1,NULL,3}"))},
      {"ARRAY[[1,2],[3,4]]::int4[]", "{{1,2},{3,4}}", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("{{1,2},{3,4}}"))},
      {"ARRAY['a','b c','']::text[]", "{a,\"b c\",\"\"}", DuckColumnType::varchar(),
       DuckValue::text(QStringLiteral("{a,\"b c\",\"\"}"))},
      {"ARRAY['NULL']::text[]", "{\"NULL\"}", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("{\"NULL\"}"))},
      {"ARRAY['a\"b']::text[]", "{\"a\\\"b\"}", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("{\"a\\\"b\"}"))},
      {"'{}'::int4[]", "{}", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("{}"))},
      {"'{\"a\": 1}'::jsonb", "{\"a\": 1}", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("{\"a\": 1}"))},
      {"E'line\\nfeed'::text", "line\nfeed", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("line\nfeed"))},
      {"E'bell\\x07'::text", "\\x62656c6c07", DuckColumnType::varchar(), DuckValue::text(QStringLiteral("\\x62656c6c07"))},
      {"NULL::text", "NULL", DuckColumnType::varchar(), DuckValue::text(std::nullopt)},
  };
  auto connection = wait(PostgresDriver(serverConfig(server)).connect());
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.expression);
    RecordingSink sink;
    const auto result = wait(PostgresDriver::runStatement(
        connection.get(), QStringLiteral("SELECT %1 AS v").arg(QString::fromUtf8(c.expression)), {}, 10, false, &sink));
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_EQ(result.rows[0].value(0), QString::fromUtf8(c.display));
    ASSERT_EQ(sink.columns.size(), 1u);
    EXPECT_EQ(sink.columns[0].type, c.column);
    ASSERT_EQ(sink.rows.size(), 1u);
    const DuckValue& got = sink.rows[0][0];
    if (c.ingested.isNull() && std::holds_alternative<DuckValue::Double>(c.ingested.payload)) {
      // float8 NaN: a not-a-number double
      const auto* d = std::get_if<DuckValue::Double>(&got.payload);
      ASSERT_TRUE(d && d->value);
      EXPECT_TRUE(std::isnan(*d->value));
    } else {
      EXPECT_EQ(got, c.ingested);
    }
  }
  wait(connection->close());
}

// Every built-in type the server sends: its binary form decoded is the server's own text of it
// (`v::text`), inside ranges, multiranges, records and arrays too; what has no binary decoder
// comes as the server's text. The few display rules of their own are in the table above.
TEST_F(ServerValues, BinaryFormsReadAsTheServerWritesThem) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  auto connection = wait(PostgresDriver(serverConfig(server)).connect());
  const auto run = [&](const QString& sql) {
    return wait(PostgresDriver::runStatement(connection.get(), sql, {}, 10, false, nullptr));
  };
  // The types of this test live only in its transaction.
  run(QStringLiteral("BEGIN"));
  run(QStringLiteral("SET LOCAL TimeZone = 'UTC'"));
  for (const char* ddl : {
           "CREATE TYPE pg_temp.mood AS ENUM ('sad', 'ok', 'very happy')",
           "CREATE DOMAIN pg_temp.posint AS int4 CHECK (VALUE > 0)",
           "CREATE DOMAIN pg_temp.pospos AS pg_temp.posint",
           "CREATE DOMAIN pg_temp.day AS date",
           "CREATE TYPE pg_temp.pair AS (a int4, b text)",
           "CREATE TYPE pg_temp.kinds AS (i interval, t timestamptz, ts timestamp, d date, b bool, u uuid, f float8, "
           "r float4, n numeric, m pg_temp.mood, p pg_temp.posint, x bytea, h inet)",
           "CREATE TYPE pg_temp.nest AS (p pg_temp.pair, tags text[], r int4range, moods pg_temp.mood[], k pg_temp.kinds)",
           "CREATE TYPE pg_temp.floatrange AS RANGE (subtype = float8)",
       }) {
    run(QString::fromUtf8(ddl));
  }
  struct Case {
    const char* expression;
    bool binary;  // read in binary (else the result comes as the server's text)
  };
  const std::vector<Case> cases = {
      {R"('[1,5)'::int4range)", true},
      {R"('empty'::int4range)", true},
      {R"('(,5]'::int4range)", true},
      {R"('(,)'::int8range)", true},
      {R"('[3,)'::int8range)", true},
      {R"(numrange(1.50, 2.0))", true},
      {R"('[2024-01-01,2024-02-01)'::daterange)", true},
      {R"('[-infinity,infinity]'::daterange)", true},
      {R"(tsrange('2024-01-01 10:00:00.5', 'infinity'))", true},
      {R"(tstzrange('2024-01-01 10:00+00', NULL))", true},
      {R"('{[1,3),[5,7)}'::int4multirange)", true},
      {R"('{}'::int4multirange)", true},
      {R"('{[2024-01-01,2024-02-01), [2024-03-01,)}'::datemultirange)", true},
      {R"(nummultirange(numrange(1, 2), numrange(3.25, NULL)))", true},
      {R"('[1.5,2.5)'::pg_temp.floatrange)", true},
      {R"(point(0, 0))", true},
      {R"(point(1.5, -2))", true},
      {R"(point(1e20, 0.1))", true},
      {R"(point(1e15, 1e-5))", true},
      {R"(point(123456789012345, -0.0001))", true},
      {R"('[(0,0),(1,1)]'::lseg)", true},
      {R"('((0,0),(2,1.5))'::box)", true},
      {R"('((0,0),(1,0),(1,1))'::path)", true},
      {R"('[(0,0),(1,0)]'::path)", true},
      {R"('((0,0),(1,0),(1,1))'::polygon)", true},
      {R"('{1,-1,0.5}'::line)", true},
      {R"('<(1,2),3>'::circle)", true},
      {R"('::1'::inet)", true},
      {R"('192.168.1.5/24'::inet)", true},
      {R"('2001:db8::/32'::cidr)", true},
      {R"('08:00:2b:01:02:03:04:05'::macaddr8)", true},
      {R"(B'10110'::varbit)", true},
      {R"(B''::varbit)", true},
      {R"('16/B374D848'::pg_lsn)", true},
      {R"('0/0'::pg_lsn)", true},
      {R"(to_tsvector('english', 'The fat cats sat on the mat'))", true},
      {R"($$a:1A fat:2B,4C cat:5D 'it''s' 'back\\slash'$$::tsvector)", true},
      {R"(''::tsvector)", true},
      {R"('fat & (rat | cat)'::tsquery)", true},
      {R"('!a & b'::tsquery)", true},
      {R"('!(a & b) | c'::tsquery)", true},
      {R"('a <-> b <2> (c | d)'::tsquery)", true},
      {R"('(a <-> b) <-> c'::tsquery)", true},
      {R"('a <-> (b <-> c)'::tsquery)", true},
      {R"('super:*AB & x:D'::tsquery)", true},
      {R"($$'quo''te'$$::tsquery)", true},
      {R"('(1,2)'::tid)", true},
      {R"('4294967295'::xid)", true},
      {R"('<a b="1"/>'::xml)", true},
      {R"('ok'::pg_temp.mood)", true},
      {R"('very happy'::pg_temp.mood)", true},
      {R"(ARRAY['sad', 'very happy']::pg_temp.mood[])", true},
      {R"(ARRAY[5, NULL]::pg_temp.pospos[])", true},
      {R"(ROW(1, 'x y')::pg_temp.pair)", true},
      {R"(ROW(NULL, '')::pg_temp.pair)", true},
      {R"(ROW(-1, 'q"x\(),')::pg_temp.pair)", true},
      {R"(ROW(ROW(1, 'a b')::pg_temp.pair, ARRAY['a', 'b c', NULL], '[1,2)', ARRAY['ok']::pg_temp.mood[],
          ROW('-1 day +02:03:04.5', '2024-03-01 12:00:00.25+00', '0044-03-15 10:00 BC', '0044-03-15 BC', true,
              'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', 1.5e20, 0.1, 1.50, 'very happy', 7, '\x00ff',
              '10.0.0.1'))::pg_temp.nest)",
       true},
      {R"(ROW(NULL, NULL, NULL, NULL, ROW('1 year 2 mons', 'infinity', NULL, 'infinity', false, NULL, 'NaN',
          '-Infinity', 'NaN', NULL, NULL, NULL, NULL))::pg_temp.nest)",
       true},
      {R"(ARRAY[ROW(1, 'a')::pg_temp.pair, NULL])", true},
      {R"(ARRAY[point(1, 2), point(0, 0)])", true},
      {R"(ARRAY['[1,2)'::int4range, 'empty'])", true},
      {R"(ARRAY['{[1,2)}'::int4multirange])", true},
      {R"(ARRAY['a:1'::tsvector])", true},
      // No binary decoder: these come as the server's text.
      {R"(12.34::money)", false},
      {R"(ROW(1, 'a b', NULL, true, 2.50))", false},
      {R"(ROW(ROW(1, 2), ARRAY[1]))", false},
      {R"('pg_class'::regclass)", false},
      {R"((SELECT relacl FROM pg_class WHERE relacl IS NOT NULL LIMIT 1))", false},
      {R"('$.a'::jsonpath)", false},
      {R"('1 2'::int2vector)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const QString expression = QString::fromUtf8(c.expression);
    // format's %s is the type's own output function (a cast to text may differ: inet's shows the mask).
    const QueryResult served = run(QStringLiteral("SELECT format('%s', %1), pg_typeof(%1)::oid").arg(expression));
    ASSERT_EQ(served.rows.size(), 1);
    const auto type = std::uint32_t(served.rows[0].value(1).toULongLong());
    const QueryResult ours = run(QStringLiteral("SELECT %1 AS v").arg(expression));
    ASSERT_EQ(ours.rows.size(), 1);
    EXPECT_EQ(ours.rows[0].value(0).toStdString(), served.rows[0].value(0).toStdString());
    EXPECT_EQ(PostgresValues::decodesBinary(type, &connection->types()), c.binary);
  }
  // A domain column comes described as its base type, with its display rules and column type.
  const QueryResult domains = run(QStringLiteral("SELECT '2024-02-29'::pg_temp.day, 7::pg_temp.pospos"));
  ASSERT_EQ(domains.rows.size(), 1);
  EXPECT_EQ(domains.rows[0], (QStringList{QStringLiteral("2024-02-29 00:00:00"), QStringLiteral("7")}));
  RecordingSink sink;
  wait(PostgresDriver::runStatement(connection.get(), QStringLiteral("SELECT 7::pg_temp.pospos AS p"), {}, 10, false,
                                    &sink));
  ASSERT_EQ(sink.columns.size(), 1u);
  EXPECT_EQ(sink.columns[0].type, DuckColumnType::bigint());
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(sink.rows[0][0], DuckValue::integer(7));
  run(QStringLiteral("ROLLBACK"));
  wait(connection->close());
}

// A result with one column that has no binary decoder comes whole as the server's text: the
// other columns keep their display rules and their typed ingest values.
TEST_F(ServerValues, TextResultsKeepTheDisplayRules) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  auto connection = wait(PostgresDriver(serverConfig(server)).connect());
  wait(PostgresDriver::runStatement(connection.get(), QStringLiteral("SET TimeZone = 'Asia/Kolkata'"), {}, 1, false,
                                    nullptr));
  RecordingSink sink;
  const QueryResult result = wait(PostgresDriver::runStatement(
      connection.get(),
      QStringLiteral(R"(SELECT 12.34::money AS m, '2024-03-01 12:00:00.25+00'::timestamptz AS t,
          '1999-12-31 23:59:59.999999'::timestamp AS ts, '2024-02-29'::date AS d, '0044-03-15 BC'::date AS bc,
          'infinity'::timestamptz AS inf, 1.50::numeric AS n, 12.3400::numeric(6,4) AS dn,
          'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS u, 2::float8 AS f, 'NaN'::float8 AS nan,
          '-Infinity'::float4 AS ninf, true AS b, 4294967294::oid AS o, (-7)::int8 AS i, '\x00ff'::bytea AS x,
          NULL::int4 AS z)"),
      {}, 10, false, &sink));
  ASSERT_EQ(result.rows.size(), 1);
  EXPECT_EQ(result.rows[0],
            (QStringList{"$12.34", "2024-03-01 12:00:00.25", "1999-12-31 23:59:59.999999", "2024-02-29 00:00:00",
                         "-043-03-15 00:00:00", "infinity", "1.5", "12.34", "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
                         "2.0", "nan", "-inf", "true", "4294967294", "-7", "\\x00ff", "NULL"}));
  ASSERT_EQ(sink.rows.size(), 1u);
  const std::vector<DuckValue>& row = sink.rows[0];
  EXPECT_EQ(row[7], dec(123400, 4));
  EXPECT_EQ(row[9], DuckValue::doublePrecision(2.0));
  EXPECT_EQ(row[12], DuckValue::boolean(true));
  EXPECT_EQ(row[13], DuckValue::integer(4294967294LL));
  EXPECT_EQ(row[14], DuckValue::integer(-7));
  EXPECT_EQ(row[16], DuckValue::integer(std::nullopt));
  wait(connection->close());
}

PGCell cell(std::uint32_t type, const QByteArray& bytes) { return {bytes.constData(), int(bytes.size()), type, true}; }

QByteArray be32(std::int32_t v) {
  QByteArray out(4, 0);
  for (int i = 0; i < 4; ++i) out[i] = char((std::uint32_t(v) >> (24 - 8 * i)) & 0xFF);
  return out;
}

TEST(MalformedValues, FallBackToTextOrHex) {
  // A bool byte of 2: the string fallback shows it in hex; as a boolean it is NULL.
  EXPECT_EQ(displayText(cell(Oid::boolean, QByteArray(1, 2))), QStringLiteral("\\x02"));
  EXPECT_TRUE(ingestValue(cell(Oid::boolean, QByteArray(1, 2)), DuckColumnType::boolean()).isNull());
  // A timestamp of the wrong length, invalid UTF-8 text, a jsonb without its version byte.
  EXPECT_EQ(displayText(cell(Oid::timestamp, QByteArray("\x01\x02\x03", 3))), QStringLiteral("\\x010203"));
  EXPECT_EQ(displayText(cell(Oid::text, QByteArray("\xff\xfe", 2))), QStringLiteral("\\xfffe"));
  EXPECT_EQ(displayText(cell(Oid::jsonb, QByteArray("\x02{}", 3))), QStringLiteral("\\x027b7d"));
  // A numeric with a bad sign and one cut short.
  EXPECT_EQ(displayText(cell(Oid::numeric, QByteArray("\x00\x01\x00\x00\x12\x34\x00\x00", 8))),
            QStringLiteral("\\x0001000012340000"));
  // Arrays of seven dimensions, of 100,001 elements, and an element that claims to be an array
  // itself (its bytes go to the string fallback instead of another array reading).
  QByteArray seven = be32(7) + be32(0) + be32(Oid::int4);
  for (int i = 0; i < 7; ++i) seven += be32(1) + be32(1);
  EXPECT_TRUE(displayText(cell(1007, seven)).startsWith(QLatin1String("\\x")));
  const QByteArray huge = be32(1) + be32(0) + be32(Oid::int4) + be32(100001) + be32(1);
  EXPECT_TRUE(displayText(cell(1007, huge)).startsWith(QLatin1String("\\x")));
  const QByteArray inner = be32(1) + be32(0) + be32(Oid::int4) + be32(1) + be32(1) + be32(4) + be32(5);
  const QByteArray outer = be32(1) + be32(0) + be32(1007) + be32(1) + be32(1) + be32(int(inner.size())) + inner;
  EXPECT_TRUE(displayText(cell(1007, outer)).startsWith(QLatin1String("{\"\\\\x")));
  // A decimal column receiving digits past its scale never rounds.
  const QByteArray tooFine = QByteArray("\x00\x02\x00\x00\x00\x00\x00\x04\x00\x01\x04\xd3", 12);  // 1.1235
  EXPECT_TRUE(ingestValue(cell(Oid::numeric, tooFine), DuckColumnType::decimal(5, 2)).isNull());
  EXPECT_EQ(ingestValue(cell(Oid::numeric, tooFine), DuckColumnType::decimal(6, 4)), dec(11235, 4));
}

QByteArray be64(std::int64_t v) { return be32(std::int32_t(std::uint64_t(v) >> 32)) + be32(std::int32_t(v)); }

// A binary numeric from its base-10000 digits.
QByteArray numeric(std::int16_t weight, bool negative, std::int16_t dscale, const std::vector<std::int16_t>& digits) {
  const auto be16 = [](int v) { return QByteArray(1, char((v >> 8) & 0xFF)) + QByteArray(1, char(v & 0xFF)); };
  QByteArray out = be16(int(digits.size())) + be16(weight) + be16(negative ? 0x4000 : 0) + be16(dscale);
  for (const std::int16_t d : digits) out += be16(d);
  return out;
}

// The typed batch a streamed result fills must hold exactly what the value rules give: for a text
// column the UTF-8 of the display text, byte for byte, for the others the same value.
TEST(BatchValues, AreTheIngestValuesExactly) {
  struct Case {
    std::uint32_t type;
    QByteArray bytes;
    DuckColumnType column;
    bool null = false;
  };
  const DuckColumnType text = DuckColumnType::varchar();
  const QByteArray uuid("\xa0\xee\xbc\x99\x9c\x0b\x4e\xf8\xbb\x6d\x6b\xb9\xbd\x38\x0a\x11", 16);
  const std::vector<Case> cases = {
      {Oid::text, "plain words, longer than eight bytes", text},
      {Oid::text, "", text},
      {Oid::text, "", text, true},
      {Oid::varchar, "tab\tline\nreturn\r and DEL \x7f", text},
      {Oid::text, "twelve bytes\x07 bell after eight", text},
      {Oid::bpchar, "\xc3\xa9 \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\x85", text},
      {Oid::text, "\xff\xfe", text},
      {Oid::text, "replacement \xef\xbf\xbd", text},
      {Oid::text, "\xef\xbb\xbf" "after a byte order mark", text},
      {Oid::text, "nonchar \xef\xb7\x90 and \xef\xbf\xbe", text},
      {Oid::text, "surrogate \xed\xa0\x80", text},
      {Oid::text, "overlong \xc0\xaf \xe0\x80\xaf", text},
      {Oid::text, "cut short \xe6\x97", text},
      {Oid::text, "past U+10FFFF \xf4\x90\x80\x80", text},
      {Oid::name, "a_name", text},
      {Oid::json, "{\"a\": [1, 2]}", text},
      {Oid::jsonb, "\x01{\"a\": 1}", text},
      {Oid::jsonb, "\x02{}", text},
      {Oid::uuid, uuid, text},
      {Oid::uuid, uuid.left(15), text},
      {Oid::timestamp, be64(0), text},
      {Oid::timestamptz, be64(-1), text},
      {Oid::timestamp, be64(762'439'445'250'000LL), text},
      {Oid::timestamp, be64(400'000'000'000'000'000LL), text},
      {Oid::timestamp, be64(std::numeric_limits<std::int64_t>::max()), text},
      {Oid::timestamptz, be64(std::numeric_limits<std::int64_t>::min()), text},
      {Oid::timestamp, QByteArray("\x01\x02\x03", 3), text},
      {Oid::date, be32(-730'120), text},
      {Oid::date, be32(std::numeric_limits<std::int32_t>::min()), text},
      {Oid::interval, be64(5'000'000) + be32(3) + be32(14), text},
      {Oid::numeric, numeric(0, true, 2, {12, 3400}), text},
      {Oid::numeric, numeric(0, false, 2, {12, 3400}), DuckColumnType::decimal(12, 2)},
      {Oid::numeric, numeric(-1, false, 4, {5}), DuckColumnType::decimal(6, 4)},
      {Oid::numeric, numeric(-2, false, 8, {5}), DuckColumnType::decimal(9, 8)},
      {Oid::numeric, numeric(-1, false, 4, {5}), DuckColumnType::decimal(6, 2)},
      {Oid::numeric, numeric(1, true, 0, {7, 0}), DuckColumnType::decimal(10, 2)},
      {Oid::numeric, numeric(9, false, 0, {99, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999}),
       DuckColumnType::decimal(38, 0)},
      {Oid::numeric, numeric(9, false, 0, {9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 99}),
       DuckColumnType::decimal(38, 0)},
      {Oid::numeric, numeric(9, false, 0, {1}), DuckColumnType::decimal(38, 0)},
      {Oid::numeric, numeric(10, false, 0, {1}), DuckColumnType::decimal(38, 0)},
      {Oid::numeric, numeric(0, false, 0, {10000}), DuckColumnType::decimal(10, 2)},
      {Oid::numeric, QByteArray("\x00\x00\x00\x00\xc0\x00\x00\x00", 8), DuckColumnType::decimal(5, 1)},
      {Oid::numeric, numeric(0, false, 1, {3, 5000}), DuckColumnType::doublePrecision()},
      {Oid::int4, be32(-42), DuckColumnType::bigint()},
      {Oid::int8, be64(std::numeric_limits<std::int64_t>::min()), DuckColumnType::bigint()},
      {Oid::int2, QByteArray("\x80\x00", 2), DuckColumnType::bigint()},
      {Oid::int4, be32(1).left(3), DuckColumnType::bigint()},
      {Oid::oid, be32(-2), DuckColumnType::bigint()},
      {Oid::float8, be64(0x3FB999999999999ALL), DuckColumnType::doublePrecision()},
      {Oid::float4, be32(0x3DCCCCCD), DuckColumnType::floatReal()},
      {Oid::boolean, QByteArray(1, 1), DuckColumnType::boolean()},
      {Oid::boolean, QByteArray(1, 2), DuckColumnType::boolean()},
      {Oid::int4, be32(5), DuckColumnType::bigint(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromLatin1(c.bytes.toHex()).toStdString() + " as " + c.column.sqlName().toStdString());
    const PGCell in = c.null ? PGCell{nullptr, 0, c.type, true} : cell(c.type, c.bytes);
    DuckBatch batch(std::vector<DuckColumnType>{c.column});
    PostgresValues::appendIngestValue(in, batch, 0);
    batch.endRow();
    const DuckValue expected = ingestValue(in, c.column);
    EXPECT_EQ(batch.value(0, 0), expected);
    if (c.column.kind == DuckColumnType::Kind::varchar && !expected.isNull()) {
      EXPECT_EQ(QByteArray::fromStdString(batch.columns()[0].text),
                std::get<DuckValue::Text>(expected.payload).value->toUtf8());
    }
  }
  // Spot checks of the rules the table relies on.
  EXPECT_EQ(ingestValue(cell(Oid::numeric, numeric(-2, false, 8, {5})), DuckColumnType::decimal(9, 8)), dec(5, 8));
  EXPECT_EQ(ingestValue(cell(Oid::numeric, numeric(1, true, 0, {7, 0})), DuckColumnType::decimal(10, 2)),
            dec(-7000000, 2));
  EXPECT_TRUE(ingestValue(cell(Oid::numeric, numeric(-1, false, 4, {5})), DuckColumnType::decimal(6, 2)).isNull());
  EXPECT_EQ(ingestValue(cell(Oid::numeric, numeric(9, false, 0, {1})), DuckColumnType::decimal(38, 0)),
            dec(__int128(1000000000000000000LL) * 1000000000000000000LL, 0));
  EXPECT_TRUE(ingestValue(cell(Oid::numeric, numeric(10, false, 0, {1})), DuckColumnType::decimal(38, 0)).isNull());
  // A group cut by the scale keeps its leading digits only when the rest are zeros, and the scale's
  // padding counts toward the 38 digits.
  struct Scaled {
    QByteArray bytes;
    int scale;
    std::optional<__int128> unscaled;
  };
  const __int128 e18 = 1000000000000000000LL;
  const Scaled scaled[] = {
      {numeric(0, false, 3, {1, 2340}), 3, 1234},
      {numeric(0, false, 4, {1, 2345}), 3, std::nullopt},
      {numeric(0, false, 4, {1, 2345}), 5, 123450},
      {numeric(-1, true, 6, {12, 3400}), 6, -1234},
      {numeric(-3, false, 12, {7}), 9, std::nullopt},
      {numeric(-3, false, 12, {7}), 12, 7},
      {numeric(8, false, 0, {99, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999}), 4, e18 * e18 * 100 - 10000},
      {numeric(8, false, 0, {99, 9999, 9999, 9999, 9999, 9999, 9999, 9999, 9999}), 5, std::nullopt},
      {numeric(0, false, 0, {}), 38, 0},
  };
  for (const Scaled& c : scaled) {
    SCOPED_TRACE(c.bytes.toHex().toStdString() + " at scale " + std::to_string(c.scale));
    const DuckValue expected = c.unscaled ? dec(*c.unscaled, c.scale) : DuckValue::decimal(std::nullopt);
    EXPECT_EQ(ingestValue(cell(Oid::numeric, c.bytes), DuckColumnType::decimal(38, c.scale)), expected);
  }
  EXPECT_EQ(displayText(cell(Oid::text, "twelve bytes\x07 bell after eight")).left(2), QStringLiteral("\\x"));
}

}  // namespace
}  // namespace Wendrift::DatabaseTest
