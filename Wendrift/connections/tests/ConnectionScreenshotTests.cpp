// Screenshots of the connection screens in a light and a dark palette, for a person to look at
// (WENDRIFT_SCREENSHOTS names the folder; without it nothing is written).

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <WendriftKit/ByteText.h>
#include <WendriftTest/Screenshots.h>

#include "../../model/tests/ModelTestSupport.h"
#include "activity/views/ActivityView.h"
#include "connections/ConnectionMenu.h"
#include "connections/ConnectionModalView.h"
#include "connections/ConnectionsView.h"
#include "ui/PaintedButton.h"
#include "schema/SchemaStore.h"
#include "ui/ModalScaffold.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

class ConnectionScreens : public ModelFixture {
 protected:
  void SetUp() override { makeModel(); }
  void TearDown() override {
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ModelFixture::TearDown();
  }
  void shoot(QWidget& widget, QSize size, const QString& name) {
    widget.resize(size);
    widget.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(WendriftTest::saveScreenshot(widget, name));
  }
};

TEST_F(ConnectionScreens, EditorPageAndMenuInBothPalettes) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  Connection staging = connection("b");
  staging.name = QStringLiteral("Staging");
  staging.host = QStringLiteral("staging.internal");
  for (const char* id : {"snow", "space"}) {
    const QString suffix = QString::fromLatin1(id);
    ThemeHolder::shared().applyPalette(Palette::forID(suffix));
    model->connectionsService().connections.set({});
    {
      ConnectionsView page(*model);
      shoot(page, {760, 420}, "connections-empty-" + suffix);
    }
    model->connectionsService().connections.set({prod, staging});
    model->connectionsService().healthByConnection.set(
        {{"a", ConnectionHealth{ConnectionHealth::Healthy{12}}},
         {"b", ConnectionHealth{ConnectionHealth::Down{"connection refused"}}}});
    {
      ConnectionsView page(*model);
      page.toggleExpanded("a");
      page.toggleExpanded("b");
      shoot(page, {760, 640}, "connections-rows-" + suffix);
    }
    layOut({profile("p")}, {{"p", {tab("t", TabKind::query, "a")}}}, "p", {{"p", "t"}});
    {
      ConnectionMenu menu(*model, std::nullopt, nullptr, [] {});
      shoot(menu, {260, 180}, "connection-menu-" + suffix);
    }
    {
      ConnectionModalView editor(ConnectionModal::make(std::nullopt, {}, {}));
      shoot(editor, {640, 820}, "editor-empty-" + suffix);
    }
    {
      ConnectionModal modal = ConnectionModal::make(prod, QStringLiteral("pw"), QString());
      modal.sslMode = SSLMode::verifyFull;
      modal.rootCA = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n");
      modal.advancedOpen = true;
      modal.setSessionDefault(ConnectionModal::SessionField::statementTimeout, QStringLiteral("30s"));
      modal.test.value = ConnectionModal::TestState::Ok{42};
      modal.setupSQL += QStringLiteral("\n\nSELECT set_config('app.tenant', 'north', false);");
      ConnectionModalView editor(std::move(modal));
      shoot(editor, {640, 1250}, "editor-filled-" + suffix);
      QScrollBar* bar = editor.findChild<ModalScaffold*>()->scrollArea()->verticalScrollBar();
      bar->setValue(bar->maximum());
      shoot(editor, {640, 1250}, "editor-advanced-" + suffix);
    }
    {
      ConnectionModal modal = ConnectionModal::make(std::nullopt, {}, {});
      modal.touched = {"name", "host", "port", "database", "user"};
      modal.port = QStringLiteral("70000");
      modal.test.value = ConnectionModal::TestState::Failed{QStringLiteral("password authentication failed for user \"me\"")};
      ConnectionModalView editor(std::move(modal));
      shoot(editor, {640, 820}, "editor-error-" + suffix);
    }
    {
      ConnectionModal modal = ConnectionModal::make(staging, {}, {});
      modal.test.value = ConnectionModal::TestState::Testing{};
      ConnectionModalView editor(std::move(modal));
      shoot(editor, {640, 820}, "editor-testing-" + suffix);
    }
  }
}

QStringList labelTexts(QWidget& root) {
  QStringList out;
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root)) out << label->text();
  }
  return out;
}

// An expanded online card shows the cached schema's figures with the size breakdown, and the
// server's extensions as chips; without cached tables or extensions neither section shows.
TEST_F(ConnectionScreens, TheCardShowsTheSchemasFiguresAndTheExtensions) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  model->connectionsService().connections.set({prod});
  model->connectionsService().healthByConnection.set({{"a", ConnectionHealth{ConnectionHealth::Healthy{12}}}});
  SchemaTable orders;
  orders.name = QStringLiteral("orders");
  orders.rowCount = 1200;
  orders.size = SchemaSize{3 * 1024 * 1024, 1024 * 1024, 0};
  orders.indexes = {SchemaIndex{}, SchemaIndex{}};
  SchemaTable users;
  users.name = QStringLiteral("users");
  users.rowCount = 34;
  users.size = SchemaSize{1024 * 1024, 512 * 1024, 512 * 1024};
  users.indexes = {SchemaIndex{}};
  model->schemaStore().setSchemaByConnection({{"a", {orders, users}}});
  DatabaseInfo info;
  info.kind = QStringLiteral("PostgreSQL");
  info.version = QStringLiteral("16.2 (Debian 16.2-1)");
  info.extensions = {{QStringLiteral("plpgsql"), QStringLiteral("1.0")}, {QStringLiteral("postgis"), QString()}};
  model->schemaStore().databaseInfoByConnection.set({{"a", info}});
  ConnectionsView page(*model);
  page.toggleExpanded("a");
  page.resize(900, 640);
  page.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QWidget* strip = page.findChild<QWidget*>(QStringLiteral("statsStrip"));
  ASSERT_NE(strip, nullptr);
  const QStringList figures = labelTexts(*strip);
  for (const QString& text : {QStringLiteral("2"), QStringLiteral("Tables"), QStringLiteral("3"), QStringLiteral("Indexes"),
                              ConnectionsView::estimatedRowsText(1234), QStringLiteral("Rows (est.)"),
                              QStringLiteral("DATABASE SIZE"), WendriftKit::byteText(6 * 1024 * 1024),
                              "table " + WendriftKit::byteText(4 * 1024 * 1024), "index " + WendriftKit::byteText(1536 * 1024),
                              "toast " + WendriftKit::byteText(512 * 1024)}) {
    EXPECT_TRUE(figures.contains(text)) << text.toStdString() << " in " << figures.join(" | ").toStdString();
  }
  QWidget* extensions = page.findChild<QWidget*>(QStringLiteral("extensionsList"));
  ASSERT_NE(extensions, nullptr);
  const QStringList chips = labelTexts(*extensions);
  EXPECT_EQ(chips, (QStringList{"", "Extensions", "2 installed", "plpgsql", "1.0", "postgis"}));
  QWidget* version = nullptr;
  for (QWidget* w : page.findChildren<QWidget*>()) {
    if (w->toolTip() == info.version) version = w;
  }
  EXPECT_NE(version, nullptr) << "the VERSION cell's tooltip is the full version";
  WendriftTest::saveScreenshot(page, "connections-card-stats");

  // A narrow strip keeps the header and total and drops the legend.
  {
    const auto tables = model->schemaStore().schemaByConnection().get().value("a");
    std::unique_ptr<QWidget> narrow(ConnectionsView::statsStrip(tables, ConnectionsView::statsSums(tables)));
    for (const int width : {900, 420}) {
      narrow->resize(width, narrow->sizeHint().height());
      narrow->show();
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(labelTexts(*narrow).contains("table " + WendriftKit::byteText(4 * 1024 * 1024)), width == 900) << width;
      EXPECT_TRUE(labelTexts(*narrow).contains(QStringLiteral("DATABASE SIZE")));
    }
  }

  // Nothing cached with a size: the figures without the breakdown; no tables or extensions:
  // neither section.
  SchemaTable empty;
  empty.name = QStringLiteral("empty");
  model->schemaStore().setSchemaByConnection({{"a", {empty}}});
  model->schemaStore().databaseInfoByConnection.set({{"a", DatabaseInfo{}}});
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  strip = page.findChild<QWidget*>(QStringLiteral("statsStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(labelTexts(*strip).contains(QStringLiteral("—")));
  EXPECT_FALSE(labelTexts(*strip).contains(QStringLiteral("DATABASE SIZE")));
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("extensionsList")), nullptr);
  model->schemaStore().setSchemaByConnection({{"a", {}}});
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("statsStrip")), nullptr);
}

TEST(ConnectionStats, BarSegmentsShareTheWidthAndRowsBelowOneShowADash) {
  const struct {
    std::int64_t table, index, toast;
    std::array<double, 3> widths;
  } cases[] = {{300, 100, 0, {300, 100, 0}}, {1, 1, 2, {100, 100, 200}}, {0, 0, 0, {0, 0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(ConnectionsView::sizeBarWidths(400, c.table, c.index, c.toast), c.widths);
  EXPECT_EQ(ConnectionsView::estimatedRowsText(0), QStringLiteral("—"));
  EXPECT_NE(ConnectionsView::estimatedRowsText(1), QStringLiteral("—"));
}

QAbstractButton* buttonNamed(QWidget& root, const QString& text) {
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
    if (button->text() == text && button->isVisibleTo(&root)) return button;
  }
  return nullptr;
}

// "View queries" hands the activity page the connection's name (runs name their connection) and
// opens it; the page then shows only that connection's runs.
TEST_F(ConnectionScreens, ViewQueriesOpensTheActivityPageOnTheConnectionsName) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  model->connectionsService().connections.set({prod});
  layOut({profile("p")}, {{"p", {}}}, "p", {{"p", ""}});
  ConnectionsView page(*model);
  page.toggleExpanded("a");
  page.resize(760, 640);
  page.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QAbstractButton* view = buttonNamed(page, QStringLiteral("View queries"));
  ASSERT_NE(view, nullptr);
  view->click();
  EXPECT_EQ(model->pendingActivityConnection.get(), QStringLiteral("Production"));
  const auto active = model->activeTab();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->kind, TabKind::activity);
  EXPECT_EQ(active->title, QStringLiteral("Queries"));
  ActivityView activity(*model);
  EXPECT_EQ(activity.facets(), QList<ActivitySearchFacet>{ActivitySearchFacet::connection("Production")});
  EXPECT_EQ(model->pendingActivityConnection.get(), std::nullopt);
}

// "Sync schema" starts a forced load (a cached schema is reloaded); while a load or a health check
// runs its button keeps its title, shows a spinner where its symbol stood and takes no clicks.
TEST_F(ConnectionScreens, SyncSchemaReloadsAndShowsTheLoad) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  model->connectionsService().connections.set({prod});
  model->connectionsService().healthByConnection.set({{"a", ConnectionHealth{ConnectionHealth::Checking{}}}});
  model->schemaStore().schemaLoading.set({QStringLiteral("a")});
  ConnectionsView page(*model);
  page.toggleExpanded("a");
  page.resize(760, 640);
  page.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const auto spins = [](QAbstractButton* button) {
    SmallSpinner* spinner = button->findChild<SmallSpinner*>();
    return spinner && spinner->isVisible();
  };
  for (const char* title : {"Sync schema", "Test connection"}) {
    SCOPED_TRACE(title);
    QAbstractButton* busy = buttonNamed(page, QString::fromLatin1(title));
    ASSERT_NE(busy, nullptr);
    EXPECT_FALSE(busy->isEnabled());
    EXPECT_TRUE(spins(busy));
  }
  WendriftTest::saveScreenshot(page, "connections-card-busy");

  model->schemaStore().schemaLoading.set({});
  model->connectionsService().healthByConnection.set({{"a", ConnectionHealth{ConnectionHealth::Healthy{12}}}});
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QAbstractButton* sync = buttonNamed(page, QStringLiteral("Sync schema"));
  ASSERT_NE(sync, nullptr);
  ASSERT_TRUE(sync->isEnabled());
  EXPECT_FALSE(spins(sync));
  sync->click();
  EXPECT_TRUE(model->schemaStore().schemaLoading->contains("a"));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(spins(buttonNamed(page, QStringLiteral("Sync schema"))));
  model->schemaStore().cancelLoad("a");
}

// The card folds to a narrow window: the facts grid keeps as many 128-wide columns as fit and the
// action buttons wrap into rows, with "Edit connection" at the bar's end only while all fit in one.
TEST_F(ConnectionScreens, TheCardFoldsIntoANarrowWindow) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  model->connectionsService().connections.set({prod});
  model->connectionsService().healthByConnection.set({{"a", ConnectionHealth{ConnectionHealth::Healthy{12}}}});
  model->schemaStore().setSchemaByConnection({{"a", {}}});
  ConnectionsView page(*model);
  page.toggleExpanded("a");
  const auto headerTop = [&](const QString& title) {
    for (QLabel* label : page.findChildren<QLabel*>()) {
      if (label->text() == title && label->isVisibleTo(&page)) return label->mapTo(&page, QPoint()).y();
    }
    ADD_FAILURE() << title.toStdString();
    return -1;
  };
  // The window's least width with the sidebar hidden leaves the page about 540.
  for (const int width : {1000, 540}) {
    SCOPED_TRACE(width);
    page.resize(width, 640);
    page.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_LE(page.minimumSizeHint().width(), 540);
    QWidget* row = page.rowWidget("a");
    ASSERT_NE(row, nullptr);
    EXPECT_LE(row->width(), width - 2 * 16) << "the card fits the page";
    const bool wide = width == 1000;
    EXPECT_EQ(headerTop(QStringLiteral("VERSION")) == headerTop(QStringLiteral("SCHEMA SYNCED")), wide);
    QWidget* bar = page.findChild<QWidget*>(QStringLiteral("actionBar"));
    ASSERT_NE(bar, nullptr);
    QAbstractButton* test = buttonNamed(page, QStringLiteral("Test connection"));
    QAbstractButton* edit = buttonNamed(page, QStringLiteral("Edit connection"));
    ASSERT_TRUE(test && edit);
    EXPECT_LE(edit->geometry().right(), bar->width() - 14);
    EXPECT_EQ(edit->y() == test->y(), wide);
    // Only the single row holds it at the end; wrapped, it follows the button before it.
    EXPECT_EQ(edit->geometry().right() + 1 == bar->width() - 14, wide);
    WendriftTest::saveScreenshot(page, "connections-card-" + QString::number(width));
  }
}

// The action bars of both cards lie on headerBg inside the row's rounded bottom corners: the
// corner itself shows what lies under the row, not the bar's fill.
TEST_F(ConnectionScreens, TheCardsFootFillsInsideTheRowsCorners) {
  model->connectionsService().connections.set({connection("a"), connection("b")});
  model->connectionsService().healthByConnection.set({{"a", ConnectionHealth{ConnectionHealth::Healthy{12}}},
                                                     {"b", ConnectionHealth{ConnectionHealth::Down{"refused"}}}});
  ConnectionsView page(*model);
  page.toggleExpanded("a");
  page.toggleExpanded("b");
  page.resize(760, 900);
  page.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const QImage shot = page.grab().toImage();
  for (const char* name : {"actionBar", "offlineActionBar"}) {
    SCOPED_TRACE(name);
    // The page rebuilds its rows; the ones it replaced wait hidden for deletion.
    QWidget* bar = nullptr;
    for (QWidget* candidate : page.findChildren<QWidget*>(QString::fromLatin1(name)))
      if (candidate->isVisible()) bar = candidate;
    ASSERT_NE(bar, nullptr);
    const QPoint origin = bar->mapTo(&page, QPoint());
    // The bar's fill is the header's, not what lies under the row.
    const QWidget* header = bar->parentWidget()->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    const QColor fill = shot.pixelColor(origin + QPoint(bar->width() / 2, 4));
    EXPECT_EQ(fill.rgb(), shot.pixelColor(header->mapTo(&page, QPoint(header->width() / 2, 4))).rgb());
    EXPECT_NE(fill.rgb(), shot.pixelColor(origin - QPoint(0, bar->y() + 8)).rgb());
    EXPECT_NE(shot.pixelColor(origin + QPoint(1, bar->height() - 2)).rgb(), fill.rgb());
  }
}

// "Open in Schema" opens the Schema page on this connection, and the page asks for the schemas
// it has not cached yet as it comes on screen (a cached one is not reloaded).
TEST_F(ConnectionScreens, OpenInSchemaPointsAtTheConnectionAndShowingLoadsUncachedSchemas) {
  model->connectionsService().connections.set({connection("a"), connection("b"), connection("c")});
  model->schemaStore().setSchemaByConnection({{"a", {}}, {"b", {}}});
  layOut({profile("p")}, {{"p", {}}}, "p", {{"p", ""}});
  ConnectionsView page(*model);
  page.toggleExpanded("b");
  page.resize(900, 640);
  page.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(model->schemaStore().schemaLoading.get(), QSet<QString>{QStringLiteral("c")});
  model->schemaStore().cancelLoad("c");
  QAbstractButton* open = buttonNamed(page, QStringLiteral("Open in Schema"));
  ASSERT_NE(open, nullptr);
  open->click();
  const auto active = model->activeTab();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->kind, TabKind::schema);
  const auto shown = model->connection(active->id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->id, QStringLiteral("b")) << "not the default, the first connection";
}

}  // namespace
}  // namespace Wendrift
