#include <gtest/gtest.h>

#include <cmath>

#include "records/DocumentParameter.h"
#include "parameters/ParamChange.h"
#include "documents/run/BoundStatement.h"
#include "parameters/ParameterCompletionItems.h"
#include "parameters/tests/ParameterTestSupport.h"
#include "records/SQLValue.h"

namespace Wendrift {
namespace {

TEST(DocumentParameter, MarkersAndRangeBounds) {
  DocumentParameter range{"1", "period", ParamType::dateRange, {}, {}};
  EXPECT_EQ(range.markers(), (QList<QString>{"period_from", "period_to"}));
  DocumentParameter ids{"2", "ids", ParamType::multiSelect, {}, {}};
  EXPECT_EQ(ids.markers(), QList<QString>{"ids"});

  struct Case {
    QList<QString> values;
    const char* from;
    const char* to;
  };
  const Case cases[] = {{{}, "now-6h", "now"},
                        {{"", "now/d"}, "now-6h", "now/d"},
                        {{"now-1d"}, "now-1d", "now"},
                        {{"a", "", "c"}, "a", "now"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.join(u'|').toStdString());
    EXPECT_EQ(dateRangeFromText(c.values), QString::fromLatin1(c.from));
    EXPECT_EQ(dateRangeToText(c.values), QString::fromLatin1(c.to));
  }
}

TEST(DocumentParameter, Sanitizers) {
  struct Case {
    const char* input;
    const char* name;
    const char* number;
  };
  const Case cases[] = {
      {"9lives_\u00e9-x", "lives_x", "9"},
      {"12345", "", "12345"},
      {"__a", "__a", ""},
      {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwx", ""},
      {"-12.5.3", "", "-12.53"},
      {"1-2", "", "12"},
      {"--5", "", "-5"},
      {".5", "", ".5"},
      {"1,5", "", "15"},
      {"my param\n2", "myparam2", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitizeParameterName(QString::fromUtf8(c.input)), QString::fromUtf8(c.name));
    EXPECT_EQ(sanitizeNumericInput(QString::fromUtf8(c.input)), QString::fromUtf8(c.number));
  }
}

TEST(ParamConfig, ZonesResolveOnlyThroughTheSystemDatabase) {
  struct Case {
    const char* setting;
    const char* sql;
  };
  const Case cases[] = {{"", "UTC"},           {"UTC", "UTC"},          {"Europe/Paris", "Europe/Paris"},
                        {"Mars/Olympus", "UTC"}, {"utc", "UTC"},          {"UTC+05:00", "UTC"},
                        {"Europe/Kiev", "Europe/Kiev"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ParamConfig config;
    config.timeZone = QString::fromLatin1(c.setting);
    EXPECT_EQ(config.sqlTimeZoneIdentifier(), QString::fromLatin1(c.sql));
    const QDateTime july(QDate(2024, 7, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(config.resolvedTimeZone().offsetFromUtc(july), QTimeZone(c.sql).offsetFromUtc(july));
  }
}

TEST(SQLValue, FromParameterText) {
  struct Case {
    const char* text;
    ParamType type;
    SQLValue expected;
  };
  const Case cases[] = {
      {"", ParamType::number, SQLValue::null()},
      {"   ", ParamType::number, SQLValue::text("   ")},
      {"+7", ParamType::number, SQLValue::integer(7)},
      {"-0", ParamType::number, SQLValue::integer(0)},
      {"007", ParamType::number, SQLValue::integer(7)},
      {"9223372036854775807", ParamType::number, SQLValue::integer(INT64_MAX)},
      {"9223372036854775808", ParamType::number, SQLValue::real(9223372036854775808.0)},
      {"1.5e3", ParamType::number, SQLValue::real(1500)},
      {"0x10", ParamType::number, SQLValue::real(16)},
      {" 5", ParamType::number, SQLValue::text(" 5")},
      {"5 ", ParamType::number, SQLValue::text("5 ")},
      {"5abc", ParamType::number, SQLValue::text("5abc")},
      {"+", ParamType::number, SQLValue::text("+")},
      {"true", ParamType::boolean, SQLValue::boolean(true)},
      {"1", ParamType::boolean, SQLValue::boolean(true)},
      {"TRUE", ParamType::boolean, SQLValue::boolean(false)},
      {"", ParamType::boolean, SQLValue::boolean(false)},
      {"", ParamType::text, SQLValue::text("")},
      {"2024-01-01 00:00:00", ParamType::datetime, SQLValue::text("2024-01-01 00:00:00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SQLValue::fromParameterText(QString::fromLatin1(c.text), c.type), c.expected);
  }
  EXPECT_NE(SQLValue::integer(1), SQLValue::real(1.0));
}

using ParameterTest::param;

TEST(BindParameterMarkers, RewritesOnlyRealMarkers) {
  const QList<DocumentParameter> parameters{param("ids", ParamType::multiSelect), param("one", ParamType::singleSelect),
                                            param("n", ParamType::number), param("ids", ParamType::text),
                                            param("d", ParamType::datetime, "UTC+05:00"),
                                            param("w", ParamType::datetime, "Europe/Paris",
                                                  ParamConfig::DateBindMode::wallClock)};
  const QHash<QString, QList<QString>> values{{"ids", {"a", "b", "c"}},
                                              {"one", {"x", "y"}},
                                              {"d", {"2024-01-01 00:00:00"}},
                                              {"w", {"2024-01-01 00:00:00"}}};
  const BoundStatement bound = bindParameterMarkers(
      "SELECT ':ids', :ids -- :one\n, :one, :n, /* :d */ :d, :w, :missing, x::int", parameters, 1, values);
  EXPECT_EQ(bound.sql,
            "SELECT ':ids', $1, $2, $3 -- :one\n, $4, $5, /* :d */ ($6::timestamp AT TIME ZONE 'UTC'), "
            "$7::timestamp, :missing, x::int");
  EXPECT_EQ(bound.values,
            (QList<SQLValue>{SQLValue::text("a"), SQLValue::text("b"), SQLValue::text("c"), SQLValue::text("x"),
                             SQLValue::null(), SQLValue::text("2024-01-01 00:00:00"),
                             SQLValue::text("2024-01-01 00:00:00")}));

  const QString untouched = "SELECT :missing, ':ids'";
  EXPECT_EQ(bindParameterMarkers(untouched, parameters, 1, values), (BoundStatement{untouched, {}}));
  EXPECT_EQ(bindParameterMarkers(":n", parameters, 4, {{"n", {"12"}}}).sql, "$4");
  EXPECT_EQ(sqlStringLiteral("it's"), "'it''s'");
}

TEST(BindParameterMarkers, TheWorkedExampleRepeatsAndOffsetsPastEmoji) {
  DocumentParameter ids = param("ids", ParamType::multiSelect);
  DocumentParameter since = param("since", ParamType::datetime, "Europe/Berlin");
  const BoundStatement bound =
      bindParameterMarkers("select * from t where id in (:ids) and ts >= :since and note = :other", {ids, since}, 1,
                           {{"ids", {"3", "5"}}, {"since", {"2024-01-01 00:00:00"}}});
  EXPECT_EQ(bound.sql,
            "select * from t where id in ($1, $2) and ts >= ($3::timestamp AT TIME ZONE 'Europe/Berlin') and note = :other");
  EXPECT_EQ(bound.values, (QList<SQLValue>{SQLValue::text("3"), SQLValue::text("5"), SQLValue::text("2024-01-01 00:00:00")}));
  // A marker written twice binds twice; offsets count UTF-16 units past a character outside the BMP.
  const BoundStatement twice = bindParameterMarkers(QString::fromUtf8("select '\xF0\x9F\x98\x80', :since, :since"),
                                                    {param("since", ParamType::text)}, 1, {{"since", {"a"}}});
  EXPECT_EQ(twice.sql, QString::fromUtf8("select '\xF0\x9F\x98\x80', $1, $2"));
  EXPECT_EQ(twice.values.size(), 2);
  // The one value kept for both markers reads twice, walked as the run engine copies it.
  EXPECT_EQ(std::vector<SQLValue>(twice.values.cbegin(), twice.values.cend()),
            (std::vector<SQLValue>{SQLValue::text("a"), SQLValue::text("a")}));
  EXPECT_EQ(twice.values, (BoundValues{SQLValue::text("a"), SQLValue::text("a")}));
}

// The rewritten text is sized before it is written: the placeholders' numbers cross every width
// from one digit to five, casts of both bindings and an empty list sit among them.
TEST(BindParameterMarkers, LongListsKeepEveryPlaceholderAndCastInPlace) {
  QList<QString> many;
  for (int i = 0; i < 10'000; ++i) many.append(QString::number(i));
  const QList<DocumentParameter> parameters{param("big", ParamType::multiSelect),
                                            param("d", ParamType::datetime, "Europe/Berlin"),
                                            param("none", ParamType::multiSelect),
                                            param("w", ParamType::dateRange, "UTC", ParamConfig::DateBindMode::wallClock),
                                            param("n", ParamType::number)};
  const QHash<QString, QList<QString>> values{
      {"big", many}, {"d", {"2024-01-01 00:00:00"}}, {"w", {"2024-02-01 00:00:00"}}, {"n", {"42", "7"}}};
  const BoundStatement bound = bindParameterMarkers(
      QString::fromUtf8("select '\xC3\xA9' in (:big) -- :d\n and :d, :none, :w, :n, :big;"), parameters, 5, values);

  int next = 5;
  auto list = [&next] {
    QStringList placeholders;
    for (int i = 0; i < 10'000; ++i) placeholders.append(u'$' + QString::number(next++));
    return placeholders.join(QStringLiteral(", "));
  };
  QString expected = QString::fromUtf8("select '\xC3\xA9' in (") + list() + ") -- :d\n and ";
  expected += QStringLiteral("($%1::timestamp AT TIME ZONE 'Europe/Berlin'), $%2, $%3::timestamp, $%4, ")
                  .arg(next)
                  .arg(next + 1)
                  .arg(next + 2)
                  .arg(next + 3);
  next += 4;
  expected += list() + u';';
  EXPECT_EQ(bound.sql, expected);

  ASSERT_EQ(bound.values.size(), 20'004);
  EXPECT_EQ(bound.values[9'999], SQLValue::text("9999"));
  EXPECT_EQ(bound.values.mid(10'000, 5),
            (QList<SQLValue>{SQLValue::text("2024-01-01 00:00:00"), SQLValue::null(), SQLValue::text("2024-02-01 00:00:00"),
                             SQLValue::integer(42), SQLValue::text("0")}));
  // Walking the values crosses the same run boundaries as indexing them.
  const QList<SQLValue> walked(bound.values.cbegin(), bound.values.cend());
  EXPECT_EQ(walked, bound.values.mid(0));
  EXPECT_EQ(walked.last(), SQLValue::text("9999"));
}

TEST(ParameterCompletionItems, MarkersByPrefixInAnyCaseAndDiffsByName) {
  const QList<DocumentParameter> parameters{param("Region", ParamType::singleSelect), param("period", ParamType::dateRange)};
  QStringList labels;
  for (const auto& item : parameterCompletionItems(parameters, "PER"))
    labels.append(QString::fromStdU16String(item.label) + "|" + QString::fromStdU16String(item.detail));
  EXPECT_EQ(labels, (QStringList{"period_from|date range", "period_to|date range"}));
  EXPECT_EQ(parameterCompletionItems(parameters, "re").size(), 1u);
  EXPECT_EQ(parameterCompletionItems(parameters, "").size(), 3u);
  EXPECT_TRUE(parameterCompletionItems({}, "").empty());

  DocumentParameter changed = parameters[0];
  changed.defaultValue = {"eu"};
  DocumentParameter renamedID = parameters[1];
  renamedID.id = "other-id";
  EXPECT_TRUE(diffParameters(parameters, {parameters[0], renamedID}).isEmpty());
  EXPECT_EQ(diffParameters(parameters, {changed, param("fresh", ParamType::text)}),
            (QHash<QString, ParamChange>{{"Region", ParamChange::modified}, {"fresh", ParamChange::added},
                                         {"period", ParamChange::removed}}));
}

}  // namespace
}  // namespace Wendrift
