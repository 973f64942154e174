// The window, its root view, menus and blocking layers, offscreen over a model without a store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "WendriftTest/Screenshots.h"
#include "model/tests/ModelTestSupport.h"
#include "shell/AppShell.h"
#include "shell/MainRouter.h"
#include "shell/NothingOpenView.h"
#include "shell/RootView.h"
#include "shell/RootWindow.h"
#include "shell/SaveFailureDialog.h"
#include "shell/SiteLinks.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/TabSwitcher.h"
#include "shell/WindowState.h"
#include "sidebar/SidebarView.h"
#include "ui/CenteredPanelController.h"
#include "ui/MessageAlertModal.h"
#include "ui/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

class ShellTest : public ModelFixture {
 protected:
  void SetUp() override {
    ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
    makeModel();
    layOut({profile(QStringLiteral("p"))}, {{QStringLiteral("p"), {}}}, QStringLiteral("p"), {});
    shell = std::make_unique<AppShell>(*model, updater);
    window = shell->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
  }
  void TearDown() override {
    shell.reset();
    ModelFixture::TearDown();
  }
  // Runs posted Qt events and the model's jobs until nothing is left.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      executor.runUntilIdle();
    }
  }
  void press(const QKeySequence& key) {
    window->activateWindow();
    QTest::keySequence(window, key);
    settle();
  }
  int tabCount() const { return int(model->tabs().size()); }

  SoftwareUpdateController updater;
  std::unique_ptr<AppShell> shell;
  RootWindow* window = nullptr;
};

TEST_F(ShellTest, AFreshWindowShowsTheSidebarPlaceAndTheNothingOpenView) {
  EXPECT_EQ(window->size(), RootWindow::kDefaultSize);
  auto* router = window->rootView()->router();
  EXPECT_TRUE(router->nothingOpenView()->isVisible());
  EXPECT_EQ(window->rootView()->findChild<SidebarPlaceholder*>()->width(), 250);
  // The empty state's buttons make tabs without inline rename; the menu's do rename.
  router->nothingOpenView()->newQueryButton()->click();
  settle();
  ASSERT_EQ(tabCount(), 1);
  EXPECT_EQ(model->tabs()[0].title, QStringLiteral("Untitled query"));
  EXPECT_FALSE(model->newlyCreatedRenameTabs->contains(model->tabs()[0].id));
  EXPECT_FALSE(router->nothingOpenView()->isVisible());
  // The tab's view is a placeholder first and its own view one turn later.
  EXPECT_TRUE(router->tabSwitcher()->viewFor(model->tabs()[0].id) != nullptr);
  EXPECT_FALSE(router->tabSwitcher()->isPlaceholder(model->tabs()[0].id));
  press(QKeySequence(Qt::CTRL | Qt::Key_N));
  ASSERT_EQ(tabCount(), 2);
  EXPECT_EQ(model->tabs()[1].title, QStringLiteral("Untitled notebook"));
  // The sidebar's row takes the rename request and opens its rename field.
  settle();
  EXPECT_FALSE(model->newlyCreatedRenameTabs->contains(model->tabs()[1].id));
  EXPECT_EQ(window->rootView()->findChild<SidebarView*>()->renamingID(), model->tabs()[1].id);
  router->nothingOpenView()->schemaLink()->click();
  router->nothingOpenView()->schemaLink()->click();
  int schemas = 0;
  for (const auto& tab : model->tabs()) schemas += tab.kind == TabKind::schema;
  EXPECT_EQ(schemas, 1);
}

TEST_F(ShellTest, EmptyStateThemeFollowsThePaletteID) {
  const struct {
    const char* id;
    EmptyStateTheme::Kind kind;
    ZoduEmptyScene::Kind scene;
  } cases[] = {{"space", EmptyStateTheme::Kind::space, ZoduEmptyScene::Kind::space},
               {"slate", EmptyStateTheme::Kind::slate, ZoduEmptyScene::Kind::city},
               {"warm", EmptyStateTheme::Kind::cream, ZoduEmptyScene::Kind::desert},
               {"snow", EmptyStateTheme::Kind::snow, ZoduEmptyScene::Kind::ice},
               {"other", EmptyStateTheme::Kind::space, ZoduEmptyScene::Kind::space}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& theme = EmptyStateTheme::forPalette(QString::fromLatin1(c.id));
    EXPECT_EQ(theme.kind, c.kind);
    EXPECT_EQ(theme.sceneKind(), c.scene);
  }
  for (const auto& palette : Palette::all()) {
    ThemeHolder::shared().applyPalette(palette);
    settle();
    EXPECT_EQ(window->rootView()->router()->nothingOpenView()->themeKind(), EmptyStateTheme::forPalette(palette.id).kind);
    EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("root-view-") + palette.id));
  }
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
}

TEST_F(ShellTest, MenusActOnTheFocusedWindowAndPageTabsDisableDocumentItems) {
  for (const char* text : {"New Query", "New Notebook", "New Window", "Close Tab…", "Quit", "Find…", "Parameters…",
                           "Settings…", "Toggle Sidebar", "Toggle Assistant", "Toggle Tool Panel", "Run", "Stop",
                           "Check for Updates…"}) {
    EXPECT_NE(window->action(QString::fromUtf8(text)), nullptr) << text;
  }
  EXPECT_EQ(window->action(QStringLiteral("Close Tab…"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
  press(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  press(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  ASSERT_EQ(tabCount(), 1);
  EXPECT_EQ(model->activeTab()->kind, TabKind::settings);
  window->refreshActions();
  EXPECT_FALSE(window->action(QStringLiteral("Run"))->isEnabled());
  EXPECT_TRUE(window->action(QStringLiteral("Toggle Sidebar"))->isEnabled());
  press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
  EXPECT_TRUE(window->rootView()->windowState().sidebarHidden.get());
  EXPECT_FALSE(window->rootView()->findChild<SidebarPlaceholder*>()->isVisible());

  window->action(QStringLiteral("Check for Updates…"))->trigger();
  settle();
  EXPECT_TRUE(updater.isShowing());
  auto* alert = window->findChild<MessageAlertModal*>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->messageLabel()->text(), QStringLiteral("Wendrift is updated through your system’s package manager."));
}

TEST_F(ShellTest, TheLastWindowsCloseQuitsThroughTheShutdownAndAnotherWindowJustCloses) {
  auto* second = shell->openWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  second->close();
  settle();
  EXPECT_EQ(shell->windows().size(), 1);
  EXPECT_FALSE(shell->isQuitting());
  window->close();
  settle();
  // The window stays until the shutdown has ended; one quit however often it is asked for.
  EXPECT_EQ(shell->windows().size(), 1);
  EXPECT_TRUE(shell->isQuitting());
  const auto task = *shell->quitTask();
  shell->requestQuit();
  EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }));
}

TEST_F(ShellTest, WhileSavingFailsOnlyQuitAndTheDialogAct) {
  model->saveError.set(AppModel::SaveFailure{QStringLiteral("StoreError"), 8, QStringLiteral("disk I/O error"),
                                             AppModel::SaveFailure::Kind::saveFailed});
  settle();
  auto* dialog = window->rootView()->saveFailureDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Wendrift can’t save your data"));
  EXPECT_FALSE(window->rootView()->mainRow()->isEnabled());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("save-failure")));
  for (const auto& key : {QKeySequence(Qt::CTRL | Qt::Key_T), QKeySequence(Qt::CTRL | Qt::Key_N),
                          QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)}) {
    press(key);
  }
  window->action(QStringLiteral("New Query"))->trigger();
  EXPECT_EQ(tabCount(), 0);
  EXPECT_EQ(shell->windows().size(), 1);
  EXPECT_TRUE(window->action(QStringLiteral("Quit"))->isEnabled());
  EXPECT_FALSE(window->action(QStringLiteral("New Query"))->isEnabled());

  dialog->copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("StoreError \u00B7 code 8\ndisk I/O error"));
  dialog->diskButton()->click();
  settle();
  EXPECT_TRUE(window->rootView()->isShowingDiskRecovery());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("disk-recovery")));

  model->saveError.set(std::nullopt);
  settle();
  EXPECT_FALSE(window->rootView()->isShowingDiskRecovery());
  EXPECT_TRUE(window->rootView()->mainRow()->isEnabled());
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(tabCount(), 1);
}

TEST_F(ShellTest, AStoreWrittenByANewerBuildOffersQuitOnly) {
  model->saveError.set(AppModel::SaveFailure{QStringLiteral("StoreError"), 3, QStringLiteral("newer"),
                                             AppModel::SaveFailure::Kind::appTooOld});
  settle();
  auto* dialog = window->rootView()->saveFailureDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->retryButton(), nullptr);
  EXPECT_EQ(dialog->diskButton(), nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("This data needs a newer Wendrift"));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("save-failure-too-old")));
  dialog->quitButton()->click();
  settle();
  EXPECT_TRUE(shell->isQuitting());
}

TEST(TabSwitcher, MountsAPlaceholderFirstAndPrunesAfterMounting) {
  QStringList made;
  TabSwitcher switcher([&](const QString& id) { made.append(id); return new QWidget; },
                       [](const QString&) { return new QWidget; });
  switcher.show(QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_TRUE(switcher.isPlaceholder(QStringLiteral("a")));
  QApplication::processEvents();
  EXPECT_FALSE(switcher.isPlaceholder(QStringLiteral("a")));
  EXPECT_EQ(switcher.currentWidget(), switcher.viewFor(QStringLiteral("a")));
  switcher.show(QStringLiteral("b"), {QStringLiteral("a"), QStringLiteral("b")});
  QApplication::processEvents();
  EXPECT_EQ(switcher.mountedTabIDs().size(), 2);
  // "a" closed: "b" stays mounted and shown, "a" goes.
  switcher.show(QStringLiteral("b"), {QStringLiteral("b")});
  EXPECT_EQ(switcher.mountedTabIDs(), QStringList{QStringLiteral("b")});
  EXPECT_EQ(made, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(SiteLinks, OnlyAnHTTPSBaseWithAHostIsTaken) {
  EXPECT_EQ(SiteLinks::parseBase(QStringLiteral("https://wendrift.com/")).toString(), QStringLiteral("https://wendrift.com"));
  for (const char* refused : {"", "http://wendrift.com", "javascript:alert(1)", "https://", "file:///tmp"}) {
    EXPECT_FALSE(SiteLinks::parseBase(QString::fromLatin1(refused)).isValid()) << refused;
  }
}

}  // namespace
}  // namespace Wendrift
