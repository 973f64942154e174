#include <gtest/gtest.h>

#include <WendriftKit/DateTimeTextParts.h>
#include <WendriftKit/RelativeDateTime.h>
#include <WendriftKit/TimeZoneRules.h>

using namespace WendriftKit;

namespace {

QTimeZone zone(const char* id) {
  QTimeZone tz(id);
  EXPECT_TRUE(tz.isValid()) << id;
  return tz;
}

QDateTime utc(const char* text) {
  const auto parsed = parseUTCDateTime(QString::fromLatin1(text));
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(QDateTime());
}

QString relative(const char* expression, const QDateTime& now, const QTimeZone& tz, bool isEnd) {
  const auto date = parseRelativeDateTime(QString::fromUtf8(expression), now, tz, isEnd);
  return date ? wallTimeText(*date, tz) : QStringLiteral("none");
}

}  // namespace

TEST(RelativeDateTime, ExamplesAtOneMoment) {
  struct Case {
    const char* expression;
    const char* start;
    const char* end;
  };
  // Wednesday 2024-05-15 14:37:21 in the calendar's zone.
  const Case cases[] = {
      {"now", "2024-05-15 14:37:21", "2024-05-15 14:37:21"},
      {"  now\t", "2024-05-15 14:37:21", "2024-05-15 14:37:21"},
      {"now-6h", "2024-05-15 08:37:21", "2024-05-15 08:37:21"},
      {"now-0h", "2024-05-15 14:37:21", "2024-05-15 14:37:21"},
      {"now/d", "2024-05-15 00:00:00", "2024-05-15 23:59:59"},
      {"now-1d/d", "2024-05-14 00:00:00", "2024-05-14 23:59:59"},
      {"now/d-1d", "2024-05-14 00:00:00", "2024-05-14 23:59:59"},
      {"now/w", "2024-05-13 00:00:00", "2024-05-19 23:59:59"},
      {"now/M", "2024-05-01 00:00:00", "2024-05-31 23:59:59"},
      {"now/Q", "2024-04-01 00:00:00", "2024-06-30 23:59:59"},
      {"now/fQ", "2024-04-01 00:00:00", "2024-06-30 23:59:59"},
      {"now/y", "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"now/fy", "2024-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"now-1y/y+2h", "2023-01-01 02:00:00", "2024-01-01 01:59:59"},
      {"now+d", "2024-05-16 14:37:21", "2024-05-16 14:37:21"},
      {"now-2Q", "2023-11-15 14:37:21", "2023-11-15 14:37:21"},
      {"now-2w", "2024-05-01 14:37:21", "2024-05-01 14:37:21"},
      {"now-5m", "2024-05-15 14:32:21", "2024-05-15 14:32:21"},
      {"now-1M", "2024-04-15 14:37:21", "2024-04-15 14:37:21"},
      {"now/m", "2024-05-15 14:37:00", "2024-05-15 14:37:59"},
      {"now/h", "2024-05-15 14:00:00", "2024-05-15 14:59:59"},
      {"now/s", "2024-05-15 14:37:21", "2024-05-15 14:37:21"},
      // An amount in other digits, or too large, counts as one.
      {"now-\u0663d", "2024-05-14 14:37:21", "2024-05-14 14:37:21"},
      {"now-99999999999999999999h", "2024-05-15 13:37:21", "2024-05-15 13:37:21"},
      // Not expressions.
      {"NOW", "none", "none"},
      {"now - 1d", "none", "none"},
      {"now-5", "none", "none"},
      {"now+", "none", "none"},
      {"now-1x", "none", "none"},
      {"now-1fQ", "none", "none"},
      {"now/", "none", "none"},
      {"now/f", "none", "none"},
      {"now/q", "none", "none"},
      {"now/dd", "none", "none"},
      {"now\n", "none", "none"},
      {"2024-05-15 10:00:00", "none", "none"},
      {"", "none", "none"},
      // Out of range of writable dates.
      {"now+9223372036854775807s", "none", "none"},
      {"now+5000000y", "none", "none"},
  };
  const QTimeZone tz = QTimeZone::utc();
  const QDateTime now = utc("2024-05-15 14:37:21");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(relative(c.expression, now, tz, false), QString::fromLatin1(c.start));
    EXPECT_EQ(relative(c.expression, now, tz, true), QString::fromLatin1(c.end));
  }
}

TEST(RelativeDateTime, ZoneTransitions) {
  struct Case {
    const char* name;
    const char* zone;
    const char* nowUTC;
    const char* expression;
    bool isEnd;
    const char* expected;
  };
  const Case cases[] = {
      // New York springs forward on 2024-03-10 at 02:00.
      {"day offset keeps the wall time", "America/New_York", "2024-03-10 16:00:00", "now-1d", false,
       "2024-03-09 12:00:00"},
      {"hours are elapsed", "America/New_York", "2024-03-10 16:00:00", "now-24h", false, "2024-03-09 11:00:00"},
      {"a skipped time moves by the gap", "America/New_York", "2024-03-09 07:30:00", "now+1d", false,
       "2024-03-10 03:30:00"},
      // It falls back on 2024-11-03 at 02:00: 01:30 comes twice.
      {"first 01:30", "America/New_York", "2024-11-03 04:30:00", "now+1h", false, "2024-11-03 01:30:00"},
      {"second 01:30", "America/New_York", "2024-11-03 04:30:00", "now+2h", false, "2024-11-03 01:30:00"},
      {"hour snap in standard time", "America/New_York", "2024-11-03 06:30:00", "now/h", false,
       "2024-11-03 01:00:00"},
      // Santiago's 2024-09-08 has no midnight.
      {"day starts when the clocks resume", "America/Santiago", "2024-09-08 15:00:00", "now/d", false,
       "2024-09-08 01:00:00"},
      {"month from a leap day", "Europe/Paris", "2024-03-31 08:00:00", "now-1M", false, "2024-02-29 10:00:00"},
      {"week start", "Europe/Paris", "2024-03-31 08:00:00", "now/w", false, "2024-03-25 00:00:00"},
      {"week end", "Europe/Paris", "2024-03-31 08:00:00", "now/w", true, "2024-03-31 23:59:59"},
      {"week across years, start", "UTC", "2025-01-01 12:00:00", "now/w", false, "2024-12-30 00:00:00"},
      {"week across years, end", "UTC", "2025-01-01 12:00:00", "now/w", true, "2025-01-05 23:59:59"},
      {"year from a leap day", "UTC", "2024-02-29 12:00:00", "now+1y", false, "2025-02-28 12:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relative(c.expression, utc(c.nowUTC), zone(c.zone), c.isEnd), QString::fromLatin1(c.expected));
  }
}

TEST(RelativeDateTime, DayLengthsFollowTheZone) {
  struct Case {
    const char* zone;
    const char* nowUTC;
    qint64 hours;
  };
  const Case cases[] = {{"America/New_York", "2024-03-10 16:00:00", 23},
                        {"Asia/Almaty", "2024-02-29 06:00:00", 25},
                        {"UTC", "2024-02-29 06:00:00", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const auto start = parseRelativeDateTime(u"now/d", utc(c.nowUTC), zone(c.zone), false);
    const auto end = parseRelativeDateTime(u"now/d", utc(c.nowUTC), zone(c.zone), true);
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->secsTo(*end), c.hours * 3600 - 1);
  }
  const auto snapped = evaluateRelativeDateTime(u"now-1d/d", utc("2024-05-15 10:00:00"), QTimeZone::utc(), true);
  ASSERT_TRUE(snapped);
  EXPECT_TRUE(snapped->snappedToEnd);
  EXPECT_FALSE(evaluateRelativeDateTime(u"now-1d", utc("2024-05-15 10:00:00"), QTimeZone::utc(), true)->snappedToEnd);
}

TEST(TimeZoneRules, OnlySystemNamesAreZones) {
  struct Case {
    const char* setting;
    bool isZone;
    const char* sql;
  };
  const Case cases[] = {
      {"Europe/Paris", true, "Europe/Paris"},
      {"Europe/Kiev", true, "Europe/Kiev"},
      {"UTC", true, "UTC"},
      {"EST5EDT", true, "EST5EDT"},
      {"", false, "UTC"},
      {"UTC+05:00", false, "UTC"},
      {"utc", false, "UTC"},
      {"<+05>-5", false, "UTC"},
      {"Mars/Olympus", false, "UTC"},
      {"posix/Europe/Paris", false, "UTC"},
      {"../../etc/passwd", false, "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const QString setting = QString::fromLatin1(c.setting);
    EXPECT_EQ(isSystemZoneIdentifier(setting), c.isZone);
    EXPECT_EQ(sqlTimeZoneIdentifier(setting), QString::fromLatin1(c.sql));
    const QTimeZone resolved = resolveTimeZone(setting);
    EXPECT_EQ(resolved.offsetFromUtc(utc("2024-07-01 00:00:00")),
              c.isZone ? QTimeZone(c.setting).offsetFromUtc(utc("2024-07-01 00:00:00")) : 0);
  }
  EXPECT_EQ(resolveTimeZone(u"local"), QTimeZone::systemTimeZone());
  const QList<QString>& ids = systemZoneIdentifiers();
  EXPECT_TRUE(ids.contains(u"America/Argentina/Buenos_Aires"_qs));
  EXPECT_FALSE(ids.contains(u"UTC+05:00"_qs));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(TimeZoneRules, OffsetLabels) {
  const QDateTime june = utc("2025-06-01 00:00:00");
  const QDateTime january = utc("2025-01-15 00:00:00");
  EXPECT_EQ(timeZoneOffsetLabel(zone("Asia/Kathmandu"), june), u"UTC+05:45"_qs);
  EXPECT_EQ(timeZoneOffsetLabel(zone("Asia/Almaty"), june), u"UTC+05:00"_qs);
  EXPECT_EQ(timeZoneOffsetLabel(zone("America/St_Johns"), january), u"UTC-03:30"_qs);
  EXPECT_EQ(timeZoneOffsetLabel(zone("Pacific/Kiritimati"), june), u"UTC+14:00"_qs);
  EXPECT_EQ(timeZoneOffsetLabel(QTimeZone::utc(), june), u"UTC+00:00"_qs);
}

TEST(DateTimeText, ValidityAndNormalisation) {
  struct Case {
    const char* text;
    bool valid;
    const char* normalized;
  };
  const Case cases[] = {
      {"  2025-03-05 ", true, "2025-03-05 00:00:00"},
      {"2025-03-05T14:07:00", false, nullptr},
      {"2025-02-29", false, nullptr},
      {"2024-02-29", true, "2024-02-29 00:00:00"},
      {"2025-3-5", false, nullptr},
      {"25-03-05", false, nullptr},
      {"2025-03-05 99:99", true, "2025-03-05 00:00:00"},
      {"2025-03-05 12:30:45:10", true, "2025-03-05 00:00:00"},
      {"2025-03-05 +7:-0", true, "2025-03-05 07:00:00"},
      {"2025-03-05   9:5", true, "2025-03-05 09:05:00"},
      {"2025-03-05 7::9", true, "2025-03-05 07:00:09"},
      {"2025-03-05 25:00", true, "2025-03-05 00:00:00"},
      {"", false, nullptr},
      {"now-1d", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidDayText(datePart(QString::fromLatin1(c.text))), c.valid);
    const auto normalized = normalizeDateTimeText(QString::fromLatin1(c.text));
    EXPECT_EQ(normalized.has_value(), c.normalized != nullptr);
    if (normalized && c.normalized) {
      EXPECT_EQ(*normalized, QString::fromLatin1(c.normalized));
    }
  }
  EXPECT_EQ(timePart(u"2025-03-05   9:5"), u"  9:5"_qs);
  EXPECT_EQ(datePart(u""), QString());
}

TEST(DateTimeText, ParsingInAZone) {
  EXPECT_FALSE(parseDateTimeText(u"2025-03-05 14:07", QTimeZone::utc()));
  const auto inUTC = parseDateTimeText(u"2025-03-05", QTimeZone::utc());
  const auto inNewYork = parseDateTimeText(u"2025-03-05", zone("America/New_York"));
  ASSERT_TRUE(inUTC && inNewYork);
  EXPECT_EQ(inUTC->secsTo(*inNewYork), 5 * 3600);
  EXPECT_EQ(parseUTCDateTime(u" 2025-03-05 14:07:00 ")->toMSecsSinceEpoch(), 1741183620000);
  EXPECT_EQ(parseUTCDateTime(u"2025-03-05")->toMSecsSinceEpoch(), 1741132800000);
  EXPECT_FALSE(parseUTCDateTime(u"2025-03-05 24:00:00"));
}

TEST(DateTimeText, TimeOfDayTexts) {
  struct Case {
    const char* text;
    TimeOfDay clamped;
  };
  const Case cases[] = {{"", {0, 0, 0}},         {"7", {7, 0, 0}},        {"7:", {7, 0, 0}},
                        {"99:99:99", {23, 59, 59}}, {"1:2:3:4", {1, 2, 3}}, {"24:00:00", {23, 0, 0}},
                        {"x:5", {0, 5, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clampedTimeOfDay(QString::fromLatin1(c.text)), c.clamped);
  }
  EXPECT_EQ(parseStrictTime(u"12:60"), TimeOfDay{});
  EXPECT_EQ(parseStrictTime(u"7:5"), (TimeOfDay{7, 5, 0}));
  EXPECT_EQ(sanitizeTimeText(u"12:30 pm"), u"12:30"_qs);
  EXPECT_EQ(sanitizeTimeText(u"123456789"), u"12345678"_qs);
  const QTimeZone newYork = zone("America/New_York");
  const QDateTime day = *parseDateTimeText(u"2024-03-10", newYork);
  EXPECT_EQ(combineDayAndTime(day, u"2:30", newYork), u"2024-03-10 03:30:00"_qs);
  EXPECT_EQ(combineDayAndTime(day, u"7", newYork), u"2024-03-10 07:00:00"_qs);
  EXPECT_EQ(timeOfDay(*parseDateTimeText(u"2024-03-10 07:05:09", newYork), newYork), (TimeOfDay{7, 5, 9}));
}
