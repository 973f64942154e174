#include <gtest/gtest.h>

#include <WendriftKit/TimeZoneRules.h>

#include "parameters/QuickRange.h"
#include "parameters/TimeZoneCatalog.h"

namespace Wendrift {
namespace {

QStringList labels(const QList<QuickRange>& ranges) {
  QStringList out;
  for (const QuickRange& range : ranges) out.append(range.label);
  return out;
}

TEST(QuickRange, SearchAndPick) {
  EXPECT_EQ(QuickRange::all().size(), 30);
  EXPECT_EQ(QuickRange::filtered("  \t"), QuickRange::all());
  EXPECT_EQ(labels(QuickRange::filtered("DAYS")),
            (QStringList{"Last 2 days", "Last 7 days", "Last 30 days", "Last 90 days"}));
  EXPECT_EQ(labels(QuickRange::filtered("week")),
            (QStringList{"This day last week", "Previous week", "This week", "This week so far"}));
  EXPECT_EQ(QuickRange::filtered("so far").size(), 4);
  EXPECT_TRUE(QuickRange::filtered("now").isEmpty());

  auto picked = [](const QList<QString>& value) {
    QStringList out;
    for (const QuickRange& range : QuickRange::all())
      if (range.isPicked(value)) out.append(range.label);
    return out;
  };
  EXPECT_EQ(picked({"now-7d", "now"}), QStringList{"Last 7 days"});
  EXPECT_EQ(picked({"now/d", "now"}), QStringList{"Today so far"});
  EXPECT_EQ(picked({}), QStringList{});
  EXPECT_EQ(picked({"now/M", "now/M", "extra"}), QStringList{"This month"});
}

TEST(TimeZoneCatalog, EntriesSearchAndMarks) {
  const auto& all = TimeZoneCatalog::all();
  ASSERT_GT(all.size(), 300);
  EXPECT_EQ(all[0], (TimeZoneCatalog::Zone{"UTC", "Coordinated Universal Time", ""}));
  EXPECT_EQ(all[1], (TimeZoneCatalog::Zone{"local", "Local Time", ""}));
  int utcRows = 0;
  for (const auto& zone : all) {
    utcRows += zone.id == u"UTC";
    EXPECT_NE(zone.id, u"UTC+05:00"_qs);
  }
  EXPECT_EQ(utcRows, 1);
  const auto find = [&](const QString& id) {
    for (const auto& zone : all)
      if (zone.id == id) return zone;
    return TimeZoneCatalog::Zone{};
  };
  const auto buenosAires = find("America/Argentina/Buenos_Aires");
  EXPECT_EQ(buenosAires.city, "Buenos Aires");
  EXPECT_EQ(buenosAires.group, "America");
  EXPECT_EQ(TimeZoneCatalog::title(buenosAires), "America/Argentina/Buenos Aires");
  EXPECT_EQ(find("GMT"), (TimeZoneCatalog::Zone{"GMT", "GMT", "Other"}));

  const auto europe = TimeZoneCatalog::filtered("  EUROPE ");
  EXPECT_FALSE(europe.isEmpty());
  for (const auto& zone : europe) EXPECT_TRUE(zone.id.toLower().contains("europe")) << zone.id.toStdString();
  EXPECT_EQ(TimeZoneCatalog::filtered("universal").first().id, "UTC");
  for (const char* query : {"new york", "new_york"}) {
    const auto found = TimeZoneCatalog::filtered(query);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& z) { return z.id == u"America/New_York"; }))
        << query;
  }
  EXPECT_TRUE(TimeZoneCatalog::isMarked(all[0], ""));
  EXPECT_TRUE(TimeZoneCatalog::isMarked(all[1], "local"));
  EXPECT_FALSE(TimeZoneCatalog::isMarked(all[0], "utc"));
}

}  // namespace
}  // namespace Wendrift

#include "parameters/DateRangeText.h"

namespace Wendrift {
namespace {

TEST(DateRangeText, BoundsOrderAndApply) {
  const QDateTime now(QDate(2024, 5, 15), QTime(14, 37, 21), QTimeZone::utc());
  const QTimeZone utc = QTimeZone::utc();
  EXPECT_EQ(DateRangeText::absoluteText("now-1d/d", false, utc, now), "2024-05-14 00:00:00");
  EXPECT_EQ(DateRangeText::absoluteText("now-1d/d", true, utc, now), "2024-05-14 23:59:59");
  EXPECT_EQ(DateRangeText::absoluteText("now-6h", false, utc, now), "2024-05-15 08:37:21");
  EXPECT_EQ(DateRangeText::absoluteText(" 2024-01-01 00:00:00 ", false, utc, now), "2024-01-01 00:00:00");

  struct Case {
    const char* from;
    const char* to;
    bool ordered;
    bool apply;
  };
  const Case cases[] = {
      {"2024-05-15 00:00:00", "2024-05-14 00:00:00", false, false},
      {"2024-05-14 00:00:00", "2024-05-14 00:00:00", true, true},
      {"2024-13-01 00:00:00", "2024-05-14 00:00:00", true, false},
      {"2024-05-01", "2024-05-14 10:00:00", true, true},
      {"now-1d", "now", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(DateRangeText::isOrdered(c.from, c.to), c.ordered);
    EXPECT_EQ(DateRangeText::canApply(c.from, c.to), c.apply);
  }
  EXPECT_EQ(DateRangeText::applyAbsolute("2024-05-01", " 2024-05-02"), (QList<QString>{"2024-05-01", " 2024-05-02"}));
  EXPECT_EQ(DateRangeText::zoneCaption(QTimeZone::utc(), now), "UTC");
  EXPECT_EQ(DateRangeText::zoneCaption(QTimeZone("GMT"), now), "UTC");
  EXPECT_EQ(DateRangeText::zoneCaption(QTimeZone("Asia/Kolkata"), now), "Asia/Kolkata · UTC+05:30");
}

}  // namespace
}  // namespace Wendrift

#include "parameters/CalendarMonth.h"

namespace Wendrift {
namespace {

TEST(CalendarMonth, CellsTitleAndSteps) {
  const QTimeZone utc = QTimeZone::utc();
  auto at = [&](int y, int m, int d, int h = 12, int mi = 0) { return QDateTime(QDate(y, m, d), QTime(h, mi), utc); };
  auto blanks = [](const QList<std::optional<QDate>>& cells, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i)
      if (cells[i]) return false;
    return true;
  };
  // March 2025 starts on a Saturday: six blanks with Sunday first, then 31 days, then five blanks.
  const auto march = CalendarMonth::cells(at(2025, 3, 14), utc, Qt::Sunday);
  ASSERT_EQ(march.size(), 42);
  EXPECT_TRUE(blanks(march, 0, 6));
  EXPECT_EQ(march[6], QDate(2025, 3, 1));
  EXPECT_EQ(march[36], QDate(2025, 3, 31));
  EXPECT_TRUE(blanks(march, 37, 42));
  // February 2026 starts on a Sunday: no blank first, four rows of days, two rows of blanks.
  const auto february = CalendarMonth::cells(at(2026, 2, 10), utc, Qt::Sunday);
  EXPECT_EQ(february[0], QDate(2026, 2, 1));
  EXPECT_TRUE(blanks(february, 28, 42));
  EXPECT_EQ(CalendarMonth::cells(at(2025, 3, 14), utc, Qt::Monday)[5], QDate(2025, 3, 1));
  // A moment near midnight falls on the day it has in the zone.
  const QTimeZone plusOne(3600);
  EXPECT_EQ(CalendarMonth::cells(at(2025, 2, 28, 23, 30), plusOne, Qt::Sunday)[6], QDate(2025, 3, 1));

  EXPECT_EQ(CalendarMonth::monthTitle(at(2025, 3, 5), utc), "March 2025");
  EXPECT_EQ(CalendarMonth::weekdayLetters(Qt::Sunday), (QStringList{"S", "M", "T", "W", "T", "F", "S"}));
  EXPECT_EQ(CalendarMonth::weekdayLetters(Qt::Monday), (QStringList{"M", "T", "W", "T", "F", "S", "S"}));
  EXPECT_EQ(CalendarMonth::shiftMonth(at(2025, 1, 31), 1, utc), at(2025, 2, 28));
  EXPECT_EQ(CalendarMonth::shiftMonth(at(2025, 1, 31), 12, utc), at(2026, 1, 31));
}

}  // namespace
}  // namespace Wendrift
