#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>

#include "database/service/ConnectionsService.h"
#include "mcp/ConnectionPermissions.h"
#include "mcp/views/PermissionsRules.h"
#include "mcp/views/PermissionsTablesModel.h"
#include "mcp/views/PermissionsView.h"
#include "mcp/views/SegControl.h"
#include "model/tests/ModelTestSupport.h"
#include "schema/SchemaStore.h"
#include "ui/KitTiming.h"
#include "ui/tests/KitTestSupport.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace PermissionsRules;

SchemaTable table(const QString& name, int columns = 2, std::int64_t rows = 10) {
  SchemaTable t;
  t.name = name;
  t.rowCount = rows;
  for (int i = 0; i < columns; ++i) t.columns.append(SchemaColumn{});
  return t;
}

TEST(PermissionsRules, ToolLevelsCountsAndFilters) {
  ConnectionPermissions rules = ConnectionPermissions::defaultPermissions();
  EXPECT_EQ(allowedLabel(rules), "4 of 4 allowed");
  rules.tools.insert("accessSchema", ToolPermission::deny);
  EXPECT_TRUE(isBlocked(rules, "runQueries"));
  EXPECT_EQ(toolLevel(rules, "runQueries"), ToolPermission::deny);
  EXPECT_EQ(allowedLabel(rules), "2 of 4 allowed");

  const QList<SchemaTable> tables = {table("orders"), table("Order_Items"), table("customers"), table("straße")};
  ConnectionPermissions levels = ConnectionPermissions::defaultPermissions();
  levels.tables.insert("orders", TableAccessRule{ToolPermission::ask});
  levels.tables.insert("customers", TableAccessRule{ToolPermission::ask});
  levels.tables.insert("straße", TableAccessRule{std::nullopt});
  struct Case {
    const char* name;
    QString filter;
    PermFilter chip;
    QList<int> rows;
  };
  for (const Case& c : {Case{"ORD, trimmed", "  ORD ", PermFilter::all, {0, 1}},
                        Case{"ask chip", "", PermFilter::ask, {0, 2}},
                        Case{"default chip: no rule or an empty one", "", PermFilter::byDefault, {1, 3}},
                        Case{"both filters", "ord", PermFilter::ask, {0}},
                        Case{"deny chip", "", PermFilter::deny, {}},
                        Case{"case folding", "STRASSE", PermFilter::all, {3}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filteredRows(tables, c.filter, c.chip, levels), c.rows);
  }
  EXPECT_FALSE(isFiltering("   ", PermFilter::all));
  EXPECT_EQ(tableCountLabel(tables, 4, false, levels), QStringLiteral("4 tables"));
  EXPECT_EQ(tableCountLabel({table("a")}, 1, false, levels), QStringLiteral("1 table"));
  EXPECT_EQ(tableCountLabel(tables, 0, true, levels), QStringLiteral("0 of 4"));
  EXPECT_FALSE(tableCountLabel({}, 0, false, levels));
  EXPECT_FALSE(tableCountLabel(tables, 4, false, rules));
  EXPECT_EQ(tableCountsLine(table("t", 4, 1200)), "4 cols · 1200 rows");
}

TEST(PermissionsTablesModel, PassesTheModelTester) {
  PermissionsTablesModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ConnectionPermissions rules = ConnectionPermissions::defaultPermissions();
  model.setContent({table("a"), table("b")}, {0, 1}, rules);
  EXPECT_EQ(model.rowCount(), 2);
  rules.tables.insert("b", TableAccessRule{ToolPermission::deny});
  model.setContent({table("a"), table("b")}, {0, 1}, rules);
  EXPECT_EQ(PermissionsTablesModel::levelOf(model.index(1)), ToolPermission::deny);
  EXPECT_FALSE(PermissionsTablesModel::levelOf(model.index(0)));
  model.setContent({table("a"), table("b")}, {1}, rules);
  EXPECT_EQ(model.tableName(0), QStringLiteral("b"));
}

class PermissionsPage : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    model->connectionsService().connections.set({ModelTest::connection("c1"), ModelTest::connection("c2")});
    KitTiming::setClock(clock.get());
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ModelTest::ModelFixture::TearDown();
  }
  void settle() { executor.runUntilIdle(); }
  void giveSchema(const QString& connection, const QList<SchemaTable>& tables) {
    model->schemaStore().fillMissingSchemas({{connection, tables}});
    settle();
  }
};

TEST_F(PermissionsPage, ToolRowsFollowThePermissionsAndSchemaAccessGatesQueries) {
  giveSchema("c1", {table("orders")});
  PermissionsView page(*model);
  settle();
  EXPECT_EQ(page.connection(), "c1");
  EXPECT_EQ(page.toolsSubtitle()->text(), "4 of 4 allowed");
  EXPECT_EQ(page.toolControl("writeEditor")->current(), ToolPermission::ask);
  EXPECT_EQ(page.toolControl("readEditor")->current(), ToolPermission::automatic);
  setToolPermission(model->permissionsByConnection, *model, ToolPermission::deny, "accessSchema", "c1");
  settle();
  EXPECT_EQ(page.toolsSubtitle()->text(), "2 of 4 allowed");
  EXPECT_FALSE(page.toolControl("runQueries")->isEnabled());
  EXPECT_EQ(page.toolControl("runQueries")->current(), ToolPermission::deny);
  EXPECT_EQ(page.tablesState(), "off");
  EXPECT_TRUE(page.tablesSubtitle()->isHidden());
  // Schema access back: queries stay denied until allowed on their own.
  setToolPermission(model->permissionsByConnection, *model, ToolPermission::automatic, "accessSchema", "c1");
  settle();
  EXPECT_TRUE(page.toolControl("runQueries")->isEnabled());
  EXPECT_EQ(page.toolControl("runQueries")->current(), ToolPermission::deny);
  EXPECT_EQ(page.toolsSubtitle()->text(), "3 of 4 allowed");
  EXPECT_EQ(page.tablesState(), "off");
  setToolPermission(model->permissionsByConnection, *model, ToolPermission::automatic, "runQueries", "c1");
  settle();
  EXPECT_EQ(page.tablesState(), "list");
}

TEST_F(PermissionsPage, ItsTextsAndTheIntroNoteWearTheThemeFromTheStart) {
  model->connectionsService().connections.set({});
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("space")));
  const Palette& palette = ThemeHolder::shared().palette.get();
  PermissionsView page(*model);
  page.resize(900, 700);
  settle();
  const auto label = [&](const QString& text) -> QLabel* {
    for (QLabel* found : page.findChildren<QLabel*>())
      if (found->text().startsWith(text)) return found;
    return nullptr;
  };
  struct TextCase {
    const char* text;
    double size;
    QFont::Weight weight;
    QColor colour;
  };
  for (const TextCase& c : {TextCase{"Permissions", 15, QFont::DemiBold, palette.textHi},
                            TextCase{"Read editor", 13, QFont::DemiBold, palette.textHi},
                            TextCase{"See the SQL in your editor", 11, QFont::Normal, palette.textMuted2},
                            TextCase{"Control what the assistant", 11.5, QFont::Normal, palette.textMuted2},
                            TextCase{"4 of 4 allowed", 10.5, QFont::Normal, palette.textFaint2}}) {
    SCOPED_TRACE(c.text);
    QLabel* found = label(QString::fromUtf8(c.text));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->palette().color(QPalette::WindowText), c.colour);
    const QFont expected = systemFont(c.size, c.weight);
    EXPECT_EQ(found->font().pixelSize(), expected.pixelSize());
    EXPECT_DOUBLE_EQ(found->font().pointSizeF(), expected.pointSizeF());
    EXPECT_EQ(found->font().weight(), c.weight);
  }
  // The note's info symbol stands left of its text, in the highlight colour.
  QLabel* intro = label(QStringLiteral("Control what the assistant"));
  ASSERT_NE(intro, nullptr);
  page.show();
  settle();
  const QImage shot = page.grab().toImage();
  const QRect text = QRect(intro->mapTo(&page, QPoint(0, 0)), intro->size());
  const QColor highlight = ThemeHolder::shared().highlightColor(&Palette::accent);
  int symbolPixels = 0;
  for (int y = text.top(); y < text.top() + 16; ++y)
    for (int x = std::max(0, text.left() - 22); x < text.left(); ++x) {
      const QColor pixel = QColor(shot.pixel(QPoint(x, y) * shot.devicePixelRatio()));
      if (std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green()) +
              std::abs(pixel.blue() - highlight.blue()) < 40)
        ++symbolPixels;
    }
  EXPECT_GT(symbolPixels, 10);
  // With no connection chosen the schema card's message has room for one line.
  QLabel* message = label(QStringLiteral("Select a connection."));
  ASSERT_NE(message, nullptr);
  EXPECT_LE(message->height(), message->fontMetrics().height() + 2);
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

TEST_F(PermissionsPage, TableLevelsFiltersAndTheSchemaCard) {
  giveSchema("c1", {table("orders"), table("order_items"), table("customers")});
  PermissionsView page(*model);
  settle();
  EXPECT_EQ(page.tablesSubtitle()->text(), "3 tables");
  page.pickTableLevel(0, ToolPermission::ask);
  settle();
  EXPECT_EQ(model->permissionsByConnection->value("c1").tables.value("orders").level, ToolPermission::ask);
  page.setPermFilter(PermFilter::ask);
  settle();
  EXPECT_EQ(page.tablesModel()->rowCount(), 1);
  EXPECT_EQ(page.tablesSubtitle()->text(), "1 of 3");
  // Back to Default: the rule goes and the row leaves the Ask list at once.
  page.pickTableLevel(0, std::nullopt);
  settle();
  EXPECT_FALSE(model->permissionsByConnection->value("c1").tables.contains("orders"));
  EXPECT_EQ(page.tablesState(), "noMatch");
  page.setPermFilter(PermFilter::all);
  page.setTableFilter("  ORD ");
  settle();
  EXPECT_EQ(page.tablesModel()->rowCount(), 2);
  // Another connection: the filters clear, and without a schema the card offers a load.
  page.setConnection("c2");
  settle();
  EXPECT_TRUE(page.filterField()->text().isEmpty());
  EXPECT_EQ(page.tablesState(), "schema");
}

TEST_F(PermissionsPage, ScreenshotWithTwoThousandTables) {
  installOverlayScrollers();
  QList<SchemaTable> tables;
  for (int i = 0; i < 2000; ++i) tables.append(table(QStringLiteral("table_%1").arg(i, 4, 10, QLatin1Char('0')), 3 + i % 9, i * 17));
  giveSchema("c1", tables);
  for (int i = 0; i < 2000; i += 7)
    setTableAccess(model->permissionsByConnection, *model, ToolPermission(i % 3), tables[i].name, "c1");
  PermissionsView page(*model);
  settle();
  EXPECT_EQ(page.tablesSubtitle()->text(), "2000 tables");
  EXPECT_EQ(page.tablesModel()->rowCount(), 2000);
  KitTest::shootInEveryPalette(page, "permissions-2000-tables", QSize(760, 1100));
}

}  // namespace
}  // namespace Wendrift
