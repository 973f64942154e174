// The row items, search and filters of the activity page as plain functions, on tables of cases.

#include <gtest/gtest.h>

#include <QLocale>

#include "activity/ActivityItems.h"

namespace Wendrift {
namespace {

using S = Activity::Status;

QueryActivity query(S status, std::optional<QDateTime> started = std::nullopt) {
  QueryActivity q;
  q.status = status;
  q.startedAt = started;
  return q;
}

SessionActivity sessionWith(QList<S> statuses, QString connection = {}) {
  SessionActivity s;
  s.id = QStringLiteral("s");
  s.connection = std::move(connection);
  for (S status : statuses) s.queries.append(query(status));
  return s;
}

TEST(ActivityItemText, StatusPhaseAndSubtitleOfASession) {
  struct Case {
    const char* name;
    QList<S> statuses;
    bool ended;
    S status;
    ActivityPhase phase;
    const char* subtitle;
  };
  const Case cases[] = {
      {"no statements", {}, false, S::didNotRun, ActivityPhase::queued, "prod · 0 statements"},
      {"running first", {S::failed, S::running, S::queued}, false, S::running, ActivityPhase::running, "prod · 3 statements · 1 error"},
      {"awaiting approval", {S::awaitingApproval, S::queued}, false, S::awaitingApproval, ActivityPhase::queued, "prod · 2 statements"},
      {"queued over failed", {S::failed, S::queued}, false, S::queued, ActivityPhase::queued, "prod · 2 statements · 1 error"},
      {"two failed", {S::failed, S::failed, S::completed}, true, S::failed, ActivityPhase::done, "prod · 3 statements · 2 errors"},
      {"completed and canceled", {S::completed, S::canceled}, true, S::completed, ActivityPhase::done, "prod · 2 statements · stopped"},
      {"only canceled", {S::canceled, S::didNotRun}, true, S::canceled, ActivityPhase::done, "prod · 2 statements"},
      {"only didNotRun", {S::didNotRun}, true, S::didNotRun, ActivityPhase::done, "prod · 1 statement"},
      {"open, all finished", {S::completed}, false, S::completed, ActivityPhase::queued, "prod · 1 statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionActivity s = sessionWith(c.statuses, QStringLiteral("prod"));
    s.ended = c.ended;
    EXPECT_EQ(ActivityText::aggregateStatus(s.queries), c.status);
    EXPECT_EQ(ActivityText::sessionPhase(s), c.phase);
    EXPECT_EQ(ActivityText::sessionSubtitle(s), QString::fromUtf8(c.subtitle));
  }
  EXPECT_EQ(ActivityText::sessionSubtitle(sessionWith({S::failed, S::queued, S::queued})), "3 statements · 1 error");
}

TEST(ActivityItemText, LiveStartIconCellLabelAndProfile) {
  const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc());
  SessionActivity s = sessionWith({});
  s.startedAt = t0;
  EXPECT_EQ(ActivityText::liveStart(s), t0);
  s.queries = {query(S::queued), query(S::queued)};
  s.queries[0].queuedAt = t0.addSecs(5);
  s.queries[1].queuedAt = t0.addSecs(3);
  EXPECT_EQ(ActivityText::liveStart(s), t0.addSecs(3));
  s.queries[1].startedAt = t0.addSecs(9);
  EXPECT_EQ(ActivityText::liveStart(s), t0.addSecs(9));

  EXPECT_EQ(ActivityText::iconName(s), "curlybraces");
  s.isNotebook = true;
  EXPECT_EQ(ActivityText::iconName(s), "note.text");
  s.origin = Activity::Origin::params;
  EXPECT_EQ(ActivityText::iconName(s), "slider.horizontal.3");
  s.origin = Activity::Origin::system;
  EXPECT_EQ(ActivityText::iconName(s), "list.bullet.rectangle");

  QueryActivity q;
  q.statementIndex = 3;
  EXPECT_EQ(ActivityText::cellLabel(q), QString::fromUtf8("Cell 1 · Query 3"));
  q.cellIndex = 4;
  EXPECT_EQ(ActivityText::cellLabel(q), QString::fromUtf8("Cell 4 · Query 3"));

  s.profileID = QStringLiteral("p");
  s.profileName = QStringLiteral("Work");
  EXPECT_EQ(ActivityText::profileSnapshot(s), std::nullopt);
  EXPECT_FALSE(ActivityText::searchHaystack(s).contains("work"));
  s.profileAccentHex = 0x112233;
  EXPECT_EQ(ActivityText::profileSnapshot(s), (ProfileSnapshot{"p", "Work", 0x112233}));
  EXPECT_TRUE(ActivityText::searchHaystack(s).contains("\nwork"));
}

TEST(ActivityItemText, RelativeTime) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QTimeZone paris("Europe/Paris");
  const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(15, 0), paris);
  struct Case {
    qint64 secondsAgo;
    const char* text;
  };
  for (const Case& c : {Case{59, "just now"}, Case{60, "1 min ago"}, Case{61, "1 min ago"}, Case{3599, "59 min ago"},
                        Case{3600, "1 hr ago"}, Case{7200, "2 hr ago"}, Case{25 * 3600, "Mar 9, 2:00 PM"},
                        Case{-300, "just now"}}) {
    SCOPED_TRACE(c.secondsAgo);
    EXPECT_EQ(ActivityText::relativeTime(now.addSecs(-c.secondsAgo), now, paris), c.text);
  }
}

TEST(ActivityItemText, TouchedTablesAreWholeWordsOfTheSchemasTables) {
  QList<SchemaTable> tables;
  for (const char* name : {"orders", "Customers", "order items", "orders_archive"}) {
    SchemaTable t;
    t.name = QString::fromUtf8(name);
    tables.append(t);
  }
  struct Case {
    const char* sql;
    QStringList touched;
  };
  const Case cases[] = {
      {"select * from sales.orders", {"orders"}},
      {"SELECT * FROM ORDERS_ARCHIVE", {"orders_archive"}},
      {"select * from \"order items\" join customers c", {"Customers"}},
      {"select 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ActivityText::touchedTables(QString::fromUtf8(c.sql), "prod", &tables, 1), c.touched);
  }
  EXPECT_TRUE(ActivityText::touchedTables("select * from orders", "prod", nullptr, 1).isEmpty());
  const QList<SchemaTable> none;
  EXPECT_TRUE(ActivityText::touchedTables("select * from orders", "prod", &none, 1).isEmpty());
  // A new stamp is a new answer, not the cached one.
  tables.removeFirst();
  EXPECT_TRUE(ActivityText::touchedTables("select * from sales.orders", "prod", &tables, 2).isEmpty());
  EXPECT_EQ(ActivityText::sqlWords("public.orders, order_items;é1"), (QStringList{"public", "orders", "order_items", "é1"}));
}

TEST(ActivityItemText, TheErrorCutCountsCharacters) {
  struct Case {
    const char* name;
    QString message;
    qsizetype shownCharacters;
    bool cut;
  };
  const Case cases[] = {
      {"3,000 ASCII", QString(3000, u'a'), 2048, true},
      {"2,048 exactly", QString(2048, u'a'), 2048, false},
      {"1,500 Cyrillic", QString(1500, QChar(0x0416)), 1500, false},
      {"2,049 emoji", QString(QStringLiteral("\U0001F600")).repeated(2049), 2048, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = ActivityText::shownMessage(c.message);
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut);
    EXPECT_EQ(shown.toUcs4().size() - (c.cut ? 1 : 0), c.shownCharacters);
    EXPECT_TRUE(c.message.startsWith(c.cut ? shown.chopped(1) : shown));
  }
}

TEST(ActivityFilterRanges, DateRangeOnTheCalendarOfParis) {
  const QTimeZone paris("Europe/Paris");
  const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(9, 30), paris).toUTC();
  const QDateTime todayEarly = QDateTime(QDate(2026, 3, 10), QTime(0, 1), paris);
  const QDateTime yesterdayLate = QDateTime(QDate(2026, 3, 9), QTime(23, 59), paris);
  const QDateTime monthAgo = now.addDays(-31);
  struct Case {
    DateRange range;
    QDateTime date;
    bool included;
  };
  const Case cases[] = {
      {DateRange::today, todayEarly, true},         {DateRange::today, yesterdayLate, false},
      {DateRange::week, yesterdayLate, true},       {DateRange::month, monthAgo, false},
      {DateRange::quarter, monthAgo, true},         {DateRange::all, now.addYears(-9), true},
      {DateRange::week, now.addSecs(-604800), true}, {DateRange::week, now.addSecs(-604801), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.range).toStdString() + " " + c.date.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(includes(c.range, c.date, now, paris), c.included);
  }
  EXPECT_EQ(dateRangeFromRawValue("Last 30 days"), DateRange::month);
  EXPECT_EQ(originFilterFromRawValue("MCP (auto-run)"), OriginFilter::mcpAuto);
  EXPECT_EQ(admittedOrigin(OriginFilter::mcpAuto), Activity::Origin::mcp);
  EXPECT_EQ(admittedOrigin(OriginFilter::system), Activity::Origin::system);
  EXPECT_EQ(originFilterFromRawValue("mcp"), std::nullopt);
}

ActivityItem itemOf(QString id, QString connection, QString title, std::optional<QString> profile, QStringList touches,
                    QString haystack = {}) {
  ActivityItem item;
  item.id = std::move(id);
  item.connection = std::move(connection);
  item.title = std::move(title);
  item.profileID = std::move(profile);
  item.touches = [touches] { return touches; };
  item.searchHaystack = [haystack] { return haystack; };
  return item;
}

QStringList idsOf(const QList<ActivityItem>& items) {
  QStringList ids;
  for (const ActivityItem& item : items) ids.append(item.id);
  return ids;
}

TEST(ActivityFilterFacets, AndAcrossKindsOrWithin) {
  const QList<ActivityItem> items = {
      itemOf("1", "a", "Report", "p1", {"users"}), itemOf("2", "b", "Report", std::nullopt, {"users", "orders"}),
      itemOf("3", "c", "Other", "p1", {"users"}), itemOf("4", "a", "Other", "p2", {"orders"})};
  using F = ActivitySearchFacet;
  struct Case {
    const char* name;
    QList<F> facets;
    QStringList kept;
  };
  const Case cases[] = {
      {"none", {}, {"1", "2", "3", "4"}},
      {"a or b, users", {F::connection("a"), F::connection("b"), F::table("users")}, {"1", "2"}},
      {"profile by id only", {F::profile("p1", "renamed")}, {"1", "3"}},
      {"document by title, either kind", {F::document("Report", true)}, {"1", "2"}},
      {"three kinds", {F::table("orders"), F::connection("a"), F::profile("p2", "x")}, {"4"}},
      {"case sensitive", {F::connection("A")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<ActivityItem> kept;
    for (const ActivityItem& item : items) {
      if (ActivityFilters::matchesFacets(item, c.facets)) kept.append(item);
    }
    EXPECT_EQ(idsOf(kept), c.kept);
  }
  EXPECT_EQ(F::connection("prod").id(), "conn:prod");
  EXPECT_EQ(F::document("Q", true).id(), F::document("Q", false).id());
  EXPECT_NE(F::document("Q", true), F::document("Q", false));
  EXPECT_EQ(F::document("Q", false).kindLabel(), "query");
}

TEST(ActivityFilterFacets, TextOriginAndCallerPredicate) {
  QList<ActivityItem> items = {itemOf("sql", "x", "t", {}, {}, "t\nx\nselect * from orders"),
                               itemOf("conn", "orders-db", "t", {}, {}, "t\norders-db"),
                               itemOf("table", "x", "t", {}, {"Orders_Big"}, "t\nx"),
                               itemOf("none", "x", "t", {}, {}, "t\nx")};
  items[3].origin = Activity::Origin::ai;
  const QString needle = ActivityText::normalizedSearch(" \tORDERS ");
  EXPECT_EQ(needle, "orders");
  EXPECT_EQ(idsOf(ActivityFilters::filterItems(items, needle, {}, nullptr, {})), (QStringList{"sql", "conn", "table"}));
  // A haystack from the cache wins over the item's own.
  const QHash<QString, QString> cached{{"none", "orders here"}};
  EXPECT_EQ(idsOf(ActivityFilters::filterItems(items, needle, {}, &cached, {})), (QStringList{"sql", "conn", "table", "none"}));
  EXPECT_EQ(idsOf(ActivityFilters::filterItems(items, {}, {Activity::Origin::ai}, nullptr, {})), QStringList{"none"});
  EXPECT_EQ(idsOf(ActivityFilters::filterItems(items, {}, {}, nullptr,
                                               [](const ActivityItem& item) { return item.id.size() == 4; })),
            (QStringList{"conn", "none"}));
  EXPECT_EQ(ActivityText::normalizedSearch(" \t "), "");
  EXPECT_EQ(ActivityText::normalizedSearch(" a b\n"), "a b\n");
}

TEST(ActivityFilterFacets, CandidatesAndSuggestions) {
  QList<SessionActivity> sessions;
  const auto add = [&](QString title, QString connection, Activity::Origin origin, bool notebook, std::optional<QString> tab) {
    SessionActivity s;
    s.id = title + connection;
    s.title = std::move(title);
    s.connection = std::move(connection);
    s.origin = origin;
    s.isNotebook = notebook;
    s.tabID = std::move(tab);
    sessions.append(s);
  };
  add("zeta report", "Zeta", Activity::Origin::user, true, "t1");  // newest
  add("Alpha", "alpha", Activity::Origin::user, false, "t2");
  add("zeta report", "", Activity::Origin::user, false, std::nullopt);
  add("Schema · prod", "prod", Activity::Origin::system, false, std::nullopt);
  sessions[1].profileID = "p9";
  sessions[1].profileName = "Old";
  sessions[1].profileAccentHex = 1;
  const auto owner = [](const QString& tab) -> std::optional<QString> {
    return tab == "t1" ? std::optional<QString>("p1") : std::nullopt;
  };
  const auto name = [](const QString& id) -> std::optional<QString> {
    return id == "p1" ? std::optional<QString>("beta") : std::nullopt;
  };
  const auto touched = [](const SessionActivity& s) {
    return s.connection == "prod" ? QStringList{"orders", "Accounts"} : QStringList{"orders"};
  };
  const auto c = ActivityFilters::candidates(sessions, owner, name, touched);
  EXPECT_EQ(c.connections, (QStringList{"Zeta", "alpha", "prod"}));
  ASSERT_EQ(c.profiles.size(), 2);
  EXPECT_EQ(c.profiles[0], (std::pair<QString, QString>{"p1", "beta"}));
  EXPECT_EQ(c.profiles[1], (std::pair<QString, QString>{"p9", "Old"}));
  EXPECT_EQ(c.tables, (QStringList{"Accounts", "orders"}));
  ASSERT_EQ(c.documents.size(), 2);
  EXPECT_EQ(c.documents[0], (std::pair<QString, bool>{"Alpha", false}));
  EXPECT_EQ(c.documents[1], (std::pair<QString, bool>{"zeta report", true}));

  using F = ActivitySearchFacet;
  EXPECT_EQ(ActivityFilters::suggestions(c, "  ZETA ", {}), (QList<F>{F::connection("Zeta"), F::document("zeta report", true)}));
  EXPECT_EQ(ActivityFilters::suggestions(c, "a", {F::connection("alpha"), F::profile("p1", "gone")}),
            (QList<F>{F::connection("Zeta"), F::table("Accounts"), F::document("Alpha", false), F::document("zeta report", true)}));
  EXPECT_TRUE(ActivityFilters::suggestions(c, "   ", {}).isEmpty());
  EXPECT_TRUE(ActivityFilters::suggestions(c, "conn:alpha", {}).isEmpty());
}

TEST(ActivityFilterFacets, SortAndPartitionKeepOrder) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc());
  QList<ActivityItem> items;
  const auto add = [&](QString id, ActivityPhase phase, int started, std::optional<int> finished) {
    ActivityItem item;
    item.id = std::move(id);
    item.phase = phase;
    item.startedAt = t.addSecs(started);
    if (finished) item.finishedAt = t.addSecs(*finished);
    items.append(item);
  };
  add("run", ActivityPhase::running, 5, std::nullopt);
  add("doneLate", ActivityPhase::done, 1, 9);
  add("queued", ActivityPhase::queued, 5, std::nullopt);
  add("doneEarly", ActivityPhase::done, 0, 2);
  ActivityFilters::sortNewestFirst(items);
  EXPECT_EQ(idsOf(items), (QStringList{"doneLate", "run", "queued", "doneEarly"}));
  const auto parts = ActivityFilters::partitionByPhase(items);
  EXPECT_EQ(idsOf(parts.running), QStringList{"run"});
  EXPECT_EQ(idsOf(parts.queued), QStringList{"queued"});
  EXPECT_EQ(idsOf(parts.done), (QStringList{"doneLate", "doneEarly"}));
}

TEST(ActivityFilterFacets, TheSearchCacheRebuildsOnANewStatementAndForgetsUnlisted) {
  ActivitySearchCache cache;
  SessionActivity a = sessionWith({S::queued});
  a.id = "a";
  a.title = "First";
  SessionActivity b = a;
  b.id = "b";
  auto texts = cache.haystacks({a, b});
  EXPECT_EQ(texts.value("a"), "first\n\n");
  a.title = "Renamed";  // same count: the old text stays
  EXPECT_EQ(cache.haystacks({a}).value("a"), "first\n\n");
  a.queries.append(query(S::queued));
  a.queries.last().sql = "SELECT 2";
  EXPECT_EQ(cache.haystacks({a}).value("a"), "renamed\n\n\nselect 2");
  b.title = "Back";
  EXPECT_EQ(cache.haystacks({b}).value("b"), "back\n\n");  // forgotten, so built anew
}

}  // namespace
}  // namespace Wendrift
