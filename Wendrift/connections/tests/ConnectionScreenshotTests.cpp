// Screenshots of the connection screens in a light and a dark palette, for a person to look at
// (WENDRIFT_SCREENSHOTS names the folder; without it nothing is written).

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <WendriftTest/Screenshots.h>

#include "../../model/tests/ModelTestSupport.h"
#include "activity/views/ActivityView.h"
#include "connections/ConnectionMenu.h"
#include "connections/ConnectionModalView.h"
#include "connections/ConnectionsView.h"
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

// "Sync schema" starts a forced load (a cached schema is reloaded) and shows it busy until the
// load ends.
TEST_F(ConnectionScreens, SyncSchemaReloadsAndShowsTheLoad) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  model->connectionsService().connections.set({prod});
  model->connectionsService().healthByConnection.set(
      {{"a", ConnectionHealth{ConnectionHealth::Healthy{12}}}});
  model->schemaStore().schemaLoading.set({QStringLiteral("a")});
  ConnectionsView page(*model);
  page.toggleExpanded("a");
  page.resize(760, 640);
  page.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QAbstractButton* busy = buttonNamed(page, QStringLiteral("Syncing\u2026"));
  ASSERT_NE(busy, nullptr);
  EXPECT_FALSE(busy->isEnabled());
  EXPECT_EQ(buttonNamed(page, QStringLiteral("Sync schema")), nullptr);

  model->schemaStore().schemaLoading.set({});
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QAbstractButton* sync = buttonNamed(page, QStringLiteral("Sync schema"));
  ASSERT_NE(sync, nullptr);
  ASSERT_TRUE(sync->isEnabled());
  sync->click();
  EXPECT_TRUE(model->schemaStore().schemaLoading->contains("a"));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_NE(buttonNamed(page, QStringLiteral("Syncing\u2026")), nullptr);
  model->schemaStore().cancelLoad("a");
}

}  // namespace
}  // namespace Wendrift
