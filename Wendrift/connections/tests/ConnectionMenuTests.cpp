#include <QAbstractButton>
#include <QTest>
#include <QTimeZone>

#include "../../model/tests/ModelTestSupport.h"
#include "connections/ConnectionMenu.h"
#include "connections/ConnectionsText.h"
#include "connections/GlowDot.h"
#include <WendriftKit/NameSearch.h>
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

TEST(NameSearch, FoldsCaseAndNormalizesButKeepsSpaces) {
  struct Case {
    const char* text;
    const char* query;
    bool matches;
  } cases[] = {
      {"Production", "prod", true},     {"my-PROD-db", "prod", true},  {"Staging", "prod", false},
      {"Straße", "STRASSE", true},      {"Café", "cafe\u0301", true},  {"two words", " ", true},
      {"oneword", " ", false},          {"Local", " local", false},    {"anything", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WendriftKit::searchMatches(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.matches)
        << c.text << " / " << c.query;
  }
}

TEST(ConnectionsText, RelativeTimeStepsAtWholeUnits) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
  const struct {
    qint64 secondsAgo;
    const char* text;
  } cases[] = {{59, "just now"},   {60, "1m ago"},  {3599, "59m ago"}, {3600, "1h ago"},
               {86399, "23h ago"}, {86400, "1d ago"}, {-600, "just now"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionsText::relativeTime(now.addSecs(-c.secondsAgo), now), QString::fromLatin1(c.text))
        << c.secondsAgo;
  }
}

TEST(ConnectionsText, IndexCountTakesPartitionsAtEveryDepth) {
  auto indexes = [](int n) {
    QList<SchemaIndex> list;
    for (int i = 0; i < n; ++i) list.append(SchemaIndex{QStringLiteral("i%1").arg(i)});
    return list;
  };
  SchemaPartition leaf;
  leaf.name = QStringLiteral("orders_2026_01");
  leaf.localIndexes = indexes(1);
  SchemaPartition year;
  year.name = QStringLiteral("orders_2026");
  year.subStrategy = QStringLiteral("RANGE");
  year.localIndexes = indexes(2);
  year.children = {leaf, leaf};
  SchemaTable orders;
  orders.name = QStringLiteral("orders");
  orders.indexes = indexes(3);
  orders.partitions = {year};
  SchemaTable plain;
  plain.name = QStringLiteral("users");
  plain.indexes = indexes(1);
  // 3 + 2 + 1 + 1 on the partitioned table, 1 on the plain one.
  EXPECT_EQ(ConnectionsText::indexCount({orders, plain}), 8);
  EXPECT_EQ(ConnectionsText::indexCount({}), 0);
}

class ConnectionMenuTest : public ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    Connection a = connection("a");
    a.name = QStringLiteral("Production");
    Connection b = connection("b");
    b.name = QStringLiteral("my-PROD-db");
    b.host = QStringLiteral("db.internal");
    Connection c = connection("c");
    c.name = QStringLiteral("Local dev");
    model->connectionsService().connections.set({a, b, c});
    layOut({profile("p")}, {{"p", {tab("t1", TabKind::query, "b")}}}, "p", {{"p", "t1"}});
  }
};

TEST_F(ConnectionMenuTest, FiltersByNameOnlyAndKeepsTheSavedOrder) {
  ConnectionMenu menu(*model, std::nullopt, nullptr, [] {});
  EXPECT_EQ(menu.shownConnectionIDs(), (QStringList{"a", "b", "c"}));
  menu.setSearch(QStringLiteral("prod"));
  EXPECT_EQ(menu.shownConnectionIDs(), (QStringList{"a", "b"}));
  EXPECT_EQ(menu.rowButtons().size(), 2);
  menu.setSearch(QStringLiteral("db.internal"));
  EXPECT_TRUE(menu.shownConnectionIDs().isEmpty());
  EXPECT_TRUE(menu.rowButtons().isEmpty());
  menu.setSearch(QStringLiteral(" "));
  EXPECT_EQ(menu.shownConnectionIDs(), (QStringList{"c"}));
  menu.setSearch(QString());
  EXPECT_EQ(menu.shownConnectionIDs(), (QStringList{"a", "b", "c"}));
}

TEST_F(ConnectionMenuTest, TheCheckmarkFollowsSelectedElseTheActiveTabsConnection) {
  ConnectionMenu followsTab(*model, std::nullopt, nullptr, [] {});
  EXPECT_EQ(followsTab.markedConnectionID(), QStringLiteral("b"));
  ConnectionMenu given(*model, QStringLiteral("c"), nullptr, [] {});
  EXPECT_EQ(given.markedConnectionID(), QStringLiteral("c"));
  // A tab naming a connection that is gone resolves to nothing: no row is marked.
  model->tabsByProfile.set({{"p", {tab("t1", TabKind::query, "gone")}}});
  EXPECT_EQ(followsTab.markedConnectionID(), std::nullopt);
}

TEST_F(ConnectionMenuTest, ChoosingCallsSelectThenDoneEvenForTheMarkedRow) {
  QStringList calls;
  ConnectionMenu menu(
      *model, QStringLiteral("b"), [&](const QString& id) { calls << "select:" + id; }, [&] { calls << "done"; });
  menu.show();
  QTest::mouseClick(menu.rowButtons().at(1), Qt::LeftButton);
  EXPECT_EQ(calls, (QStringList{"select:b", "done"}));

  // Without onSelect the choice becomes the active tab's connection.
  int done = 0;
  ConnectionMenu plain(*model, std::nullopt, nullptr, [&] { ++done; });
  plain.choose(QStringLiteral("a"));
  EXPECT_EQ(model->activeTab()->connectionName, QStringLiteral("a"));
  EXPECT_EQ(done, 1);
}

TEST_F(ConnectionMenuTest, NewConnectionOpensThePageAndANewEditorThenCloses) {
  model->connectionsService().connections.set({});
  int done = 0;
  ConnectionMenu menu(*model, std::nullopt, nullptr, [&] { ++done; });
  EXPECT_TRUE(menu.rowButtons().isEmpty());
  menu.show();
  QTest::mouseClick(menu.newConnectionButton(), Qt::LeftButton);
  ASSERT_TRUE(model->connectionsService().connectionSheet->has_value());
  EXPECT_FALSE((*model->connectionsService().connectionSheet)->existing.has_value());
  EXPECT_FALSE((*model->connectionsService().connectionSheet)->id.isEmpty());
  EXPECT_EQ(model->activeTab()->kind, TabKind::connections);
  EXPECT_EQ(done, 1);
}

TEST_F(ConnectionMenuTest, RowsFollowHealthChangesWhileOpen) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  EXPECT_EQ(healthDotColor(palette, std::nullopt), healthDotColor(palette, ConnectionHealth{ConnectionHealth::Checking{}}));
  EXPECT_EQ(healthDotColor(palette, ConnectionHealth{ConnectionHealth::Healthy{4}}), palette.onlineDot);
  EXPECT_EQ(healthDotColor(palette, ConnectionHealth{ConnectionHealth::Down{"x"}}), palette.error);

  ConnectionMenu menu(*model, std::nullopt, nullptr, [] {});
  Connection renamed = model->connectionsService().connections->at(0);
  renamed.name = QStringLiteral("Renamed");
  model->connectionsService().connections.set({renamed});
  QCoreApplication::processEvents();
  ASSERT_EQ(menu.rowButtons().size(), 1);
  EXPECT_EQ(menu.rowButtons().at(0)->accessibleName(), QStringLiteral("Renamed"));
}

}  // namespace
}  // namespace Wendrift
