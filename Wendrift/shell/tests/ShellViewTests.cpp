// The window, its root view, menus and blocking layers, offscreen over a model without a store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <optional>

#include "WendriftTest/Screenshots.h"
#include "backup/BackupService.h"
#include "model/tests/ModelTestSupport.h"
#include <QLineEdit>
#include <SQLiteCpp/Database.h>

#include "WendriftTest/EventPump.h"
#include "database/tests/UnlockingSecretStore.h"
#include "store/PersistChange.h"
#include "backup/BackupFile.h"
#include "backup/views/BackupSheet.h"
#include "editor/find/EditorFindController.h"
#include "platform/Prompter.h"
#include "ui/PillButton.h"
#include "mcp/views/MCPSettingsView.h"
#include "editor/SQLEditor.h"
#include "query/views/QueryView.h"
#include <QTableView>
#include "results/views/ResultsGrid.h"
#include "settings/views/ShortcutCatalog.h"
#include "documents/chrome/EditableTitle.h"
#include "shell/AppShell.h"
#include "shell/DeleteTabAlert.h"
#include "shell/GlobalSearchPalette.h"
#include "onboarding/MascotViews.h"
#include "onboarding/OnboardingOverlay.h"
#include "activity/ActivityLog.h"
#include "activity/views/ActivityView.h"
#include "shell/MainRouter.h"
#include "shell/NothingOpenView.h"
#include "assistant/views/MCPApprovalModal.h"
#include "shell/DiskRecoverySheet.h"
#include "ui/ModalCloseButton.h"
#include "ui/RoundedCard.h"
#include "query/views/StorageView.h"
#include "shell/RootView.h"
#include "shell/RootWindow.h"
#include "shell/SaveFailureDialog.h"
#include "shell/SiteLinks.h"
#include "shell/SoftwareUpdateController.h"
#include "shell/TabSwitcher.h"
#include "shell/windows/WindowState.h"
#include "sidebar/ProfileModal.h"
#include "sidebar/SidebarView.h"
#include "ui/CenteredPanelController.h"
#include "ui/LoadingDots.h"
#include "ui/HighlightButton.h"
#include "ui/KitAnimations.h"
#include "ui/KitTiming.h"
#include "ui/MessageAlertModal.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

class ShellTest : public ModelFixture {
 protected:
  void SetUp() override {
    ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
    RootView::setShowsLaunchSplash(false);
    makeModel(makeStore());
    layOut({profile(QStringLiteral("p"))}, {{QStringLiteral("p"), {}}}, QStringLiteral("p"), {});
    // The model was made without a profile and so asks for the first run; this one has one now.
    model->onboardingActive.set(false);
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
  virtual std::unique_ptr<Store> makeStore() { return nullptr; }
  // The delete confirmation shown in the window, if any.
  DeleteTabAlert* deleteAlert(RootWindow* w = nullptr) const {
    auto* overlay = (w ? w : window)->rootView()->modalLayer()->overlay();
    return overlay ? overlay->findChild<DeleteTabAlert*>() : nullptr;
  }
  void keyToOverlay(Qt::Key key, RootWindow* w = nullptr) {
    auto* overlay = (w ? w : window)->rootView()->modalLayer()->overlay();
    ASSERT_NE(overlay, nullptr);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(overlay);
    QTest::keyClick(target, key);
    settle();
  }

  SoftwareUpdateController updater;
  std::unique_ptr<AppShell> shell;
  RootWindow* window = nullptr;
};

// A keyring waiting for its unlock holds up neither the model nor the first window: the launch
// reads it on the pool, and what needs the secrets (the health checks) starts once they are read.
class KeyringLaunchTest : public ModelFixture {};

TEST_F(KeyringLaunchTest, TheFirstWindowIsShownBeforeTheKeyringAnswers) {
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
  RootView::setShowsLaunchSplash(false);
  {
    // A saved workspace: a query tab on a saved connection.
    AppModel& saved = makeModel(std::make_unique<Store>(storePath()));
    saved.connectionsService().connections.set({connection(QStringLiteral("c1"))});
    layOut({profile(QStringLiteral("p"))}, {{QStringLiteral("p"), {tab(QStringLiteral("t1"), TabKind::query, QStringLiteral("c1"))}}},
           QStringLiteral("p"), {{QStringLiteral("p"), QStringLiteral("t1")}});
    saved.persistChange(Persist::Connections{});
    saved.persistChange(Persist::Profiles{});
    saved.persistChange(Persist::ActiveProfile{});
    saved.persistChange(Persist::Tabs{QStringLiteral("p")});
    saved.persistChange(Persist::ActiveTab{QStringLiteral("p")});
    ASSERT_TRUE(executor.runUntil([&] { return !saved.store()->hasPending(); }));
    ModelFixture::TearDown();
  }
  auto locked = std::make_shared<UnlockingSecretStore>();
  locked->inner().write(QStringLiteral("pw"), QStringLiteral("conn:c1"));
  keyring = locked;
  clock = std::make_unique<WendriftKit::ManualClock>();
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  SoftwareUpdateController updater;
  auto shell = std::make_unique<AppShell>(m, updater);
  RootWindow* shown = shell->openWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    executor.runUntilIdle();
  }
  EXPECT_EQ(m.activeTabID(), std::optional<QString>(QStringLiteral("t1")));
  EXPECT_TRUE(m.connectionsService().healthCheckTasks().isEmpty());
  locked->letGo();
  ASSERT_TRUE(executor.runUntil([&] { return !m.connectionsService().healthCheckTasks().isEmpty(); },
                               std::chrono::seconds(30)));
  const ConnectionReadiness readiness = m.connectionsService().connectionReadiness(QStringLiteral("t1"));
  ASSERT_TRUE(std::holds_alternative<ConnectionReadiness::Ready>(readiness.value));
  EXPECT_EQ(std::get<ConnectionReadiness::Ready>(readiness.value).config.password, QStringLiteral("pw"));
  EXPECT_EQ(locked->heldUpMainThread(), 0);
  shell.reset();
}

TEST_F(ShellTest, AFreshWindowShowsTheSidebarPlaceAndTheNothingOpenView) {
  EXPECT_EQ(window->size(), RootWindow::kDefaultSize);
  auto* router = window->rootView()->router();
  EXPECT_TRUE(router->nothingOpenView()->isVisible());
  EXPECT_EQ(window->rootView()->findChild<SidebarPane*>()->width(), 250);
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
  // The notebook's toolbar title takes the rename request, once: the sidebar's row stays as it is.
  settle();
  EXPECT_FALSE(model->newlyCreatedRenameTabs->contains(model->tabs()[1].id));
  EXPECT_NE(window->rootView()->findChild<SidebarView*>()->renamingID(), model->tabs()[1].id);
  router->nothingOpenView()->schemaLink()->click();
  router->nothingOpenView()->schemaLink()->click();
  int schemas = 0;
  for (const auto& tab : model->tabs()) schemas += tab.kind == TabKind::schema;
  EXPECT_EQ(schemas, 1);
}

TEST_F(ShellTest, TheLeastWindowSizeFollowsTheSidebarAndTheAssistant) {
  const struct {
    bool hidden;
    double sidebar;
    bool assistant;
    int width;
  } cases[] = {{false, 250, false, 834}, {false, 250, true, 1142}, {true, 250, false, 576},
               {true, 250, true, 884},   {false, 440, false, 1024}, {false, 440, true, 1332}};
  for (const auto& c : cases) {
    EXPECT_EQ(RootView::minimumWindowWidth(c.hidden, c.sidebar, c.assistant), c.width)
        << c.hidden << " " << c.sidebar << " " << c.assistant;
  }
  RootView* root = window->rootView();
  EXPECT_EQ(window->minimumSize(), QSize(834, 700));
  // The sidebar's own control hides it; the window may then shrink to 576.
  auto* sidebar = root->findChild<SidebarView*>();
  ASSERT_NE(sidebar, nullptr);
  QTest::mouseClick(sidebar->hideButton(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(root->windowState().sidebarHidden.get());
  EXPECT_EQ(window->minimumSize(), QSize(576, 700));
  // Hidden, the strip at the left edge brings the sidebar in as a flyout, whose own hide control
  // pins it open again.
  ASSERT_TRUE(root->sidebarHoverStrip()->isVisible());
  EXPECT_EQ(root->sidebarHoverStrip()->width(), 6);
  EXPECT_FALSE(root->sidebarFlyoutPane()->isVisible());
  QEnterEvent enter(QPointF(2, 100), QPointF(2, 100), root->sidebarHoverStrip()->mapToGlobal(QPointF(2, 100)));
  QCoreApplication::sendEvent(root->sidebarHoverStrip(), &enter);
  settle();
  ASSERT_TRUE(root->sidebarFlyoutPane()->isVisible());
  // Leaving it with no popup of it open takes it away; the strip brings it back.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(root->sidebarFlyoutPane(), &leave);
  settle();
  EXPECT_FALSE(root->sidebarFlyoutPane()->isVisible());
  QCoreApplication::sendEvent(root->sidebarHoverStrip(), &enter);
  settle();
  ASSERT_TRUE(root->sidebarFlyoutPane()->isVisible());
  auto* flyout = root->sidebarFlyoutPane()->findChild<SidebarView*>();
  ASSERT_NE(flyout, nullptr);
  QTest::mouseClick(flyout->hideButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(root->windowState().sidebarHidden.get());
  EXPECT_FALSE(root->sidebarFlyout());
  EXPECT_FALSE(root->sidebarHoverStrip()->isVisible());
  EXPECT_FALSE(root->sidebarFlyoutPane()->isVisible());
  root->toggleSidebar(true);
  settle();
  model->createQueryTab(QStringLiteral("Q"), QString(), false);
  settle();
  const QString tabID = model->tabs().last().id;
  model->setAssistantShown(true, tabID, &root->windowState());
  settle();
  EXPECT_TRUE(root->isAssistantVisible());
  EXPECT_EQ(window->minimumSize(), QSize(884, 700));
  EXPECT_EQ(root->router()->minimumWidth(), 868);
  root->toggleSidebar(false);
  root->windowState().sidebarWidth.set(440);
  settle();
  EXPECT_EQ(window->minimumSize(), QSize(1332, 700));
  // A page tab has no assistant.
  model->openTab(TabKind::settings, QStringLiteral("Settings"));
  settle();
  EXPECT_FALSE(root->isAssistantVisible());
  EXPECT_EQ(window->minimumSize(), QSize(1024, 700));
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
    // The empty state's texts, painted once and copied after, look as plain labels do, in every
    // palette and once their text changes.
    const auto labels = window->rootView()->router()->nothingOpenView()->findChildren<EmptyStateLabel*>();
    ASSERT_EQ(labels.size(), 3);
    for (EmptyStateLabel* label : labels) {
      SCOPED_TRACE(label->text().toStdString());
      // Each over a clear image: a window of its own would fill its background.
      const auto paintOf = [](QWidget& widget) {
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), {});
        return image;
      };
      const auto matchesAPlainLabel = [&] {
        QLabel plain(label->text());
        plain.setFont(label->font());
        plain.setStyleSheet(label->styleSheet());
        plain.setAlignment(label->alignment());
        plain.setWordWrap(label->wordWrap());
        plain.resize(label->size());
        return paintOf(*label) == paintOf(plain);
      };
      EXPECT_TRUE(matchesAPlainLabel());
      const QString text = label->text();
      label->setText(text + QStringLiteral(" and more"));
      EXPECT_TRUE(matchesAPlainLabel());
      // Now from the image made again.
      settle();
      EXPECT_TRUE(matchesAPlainLabel());
      label->setText(text);
    }
    // The schema link too looks as a plain flat button does, pressed or not.
    auto* link = qobject_cast<QPushButton*>(window->rootView()->router()->nothingOpenView()->schemaLink());
    ASSERT_NE(link, nullptr);
    const auto linkPaint = [](QWidget& widget) {
      QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      widget.render(&image, QPoint(), QRegion(), {});
      return image;
    };
    for (const bool down : {false, true, false}) {
      SCOPED_TRACE(down);
      link->setDown(down);
      QPushButton plain(link->text());
      plain.setFlat(true);
      plain.setFont(link->font());
      plain.setStyleSheet(link->styleSheet());
      plain.setDown(down);
      plain.resize(link->size());
      EXPECT_EQ(linkPaint(*link), linkPaint(plain));
      // Now from the image made on the next turn.
      settle();
      EXPECT_EQ(linkPaint(*link), linkPaint(plain));
    }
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
  // The window gives the settings page its MCP section.
  model->settingsSection.set(QStringLiteral("MCP"));
  settle();
  EXPECT_NE(window->findChild<MCPSettingsView*>(), nullptr);
  window->refreshActions();
  EXPECT_FALSE(window->action(QStringLiteral("Run"))->isEnabled());
  EXPECT_TRUE(window->action(QStringLiteral("Toggle Sidebar"))->isEnabled());
  press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
  EXPECT_TRUE(window->rootView()->windowState().sidebarHidden.get());
  EXPECT_FALSE(window->rootView()->findChild<SidebarPane*>()->isVisible());

  QAction* updates = window->action(QStringLiteral("Check for Updates…"));
  EXPECT_EQ(updates->property("symbol").toString(), QStringLiteral("arrow.down.circle"));
  EXPECT_FALSE(updates->icon().isNull());
  updates->trigger();
  settle();
  EXPECT_TRUE(updater.isShowing());
  auto* alert = window->findChild<MessageAlertModal*>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->messageLabel()->text(), QStringLiteral("Wendrift is updated through your system’s package manager."));
}

// The General section's Import and Export rows, clicked in a window, reach the backup work: Export
// opens the sheet, Import previews the chosen file into it or shows why it can't.
TEST_F(ShellTest, TheSettingsPagesImportAndExportRowsOpenTheBackupSheet) {
  press(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  model->settingsSection.set(QStringLiteral("General"));
  settle();
  const auto click = [&](const char* row) {
    auto* button = window->findChild<PillButton*>(QString::fromLatin1(row));
    ASSERT_NE(button, nullptr) << row;
    button->click();
    settle();
  };
  const auto sheet = [&] {
    auto* overlay = window->rootView()->modalLayer()->overlay();
    return overlay ? overlay->findChild<BackupSheet*>() : nullptr;
  };
  click("Export");
  ASSERT_TRUE(model->service<BackupService>().backupSheet->has_value());
  EXPECT_TRUE(model->service<BackupService>().backupSheet->value().isExport());
  EXPECT_NE(sheet(), nullptr);
  model->service<BackupService>().backupSheet.set(std::nullopt);
  settle();

  const std::filesystem::path dir = WendriftTest::makeTempDir("shell-backup");
  const QString path = QString::fromStdString((dir / "backup.json").string());
  const auto writeFile = [&](const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  BackupFile backup;
  backup.profiles.append(BackupProfile{QStringLiteral("Restored"), 0x336699, std::nullopt, {}, std::nullopt});
  writeFile(encodeBackupFile(backup));
  Prompter::answerNextChooseFile(path);
  click("Import");
  const auto waitFor = [&](auto done) {
    return WendriftTest::pumpUntil([&] {
      executor.runUntilIdle();
      return done();
    });
  };
  ASSERT_TRUE(waitFor([&] { return model->service<BackupService>().backupSheet->has_value(); }));
  settle();
  const auto* import = std::get_if<BackupSheetMode::ImportFile>(&model->service<BackupService>().backupSheet->value().value);
  ASSERT_NE(import, nullptr);
  ASSERT_EQ(import->preview.profiles.size(), 1);
  EXPECT_EQ(import->preview.profiles[0].name, QStringLiteral("Restored"));
  EXPECT_NE(sheet(), nullptr);
  model->service<BackupService>().backupSheet.set(std::nullopt);
  settle();

  writeFile(R"({"formatVersion":3,"profiles":[{"name":"P","accentHex":1e400,"tabs":[]}]})");
  Prompter::answerNextChooseFile(path);
  click("Import");
  ASSERT_TRUE(waitFor([&] { return model->service<BackupService>().backupImportError->has_value(); }));
  settle();
  EXPECT_FALSE(model->service<BackupService>().backupSheet->has_value());
  auto* error = window->findChild<QLabel*>(QStringLiteral("backupImportError"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("This file isn't a Wendrift backup (it holds a number out of range)."));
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
  // The window stays until the shutdown has ended, hidden from its start; one quit however often
  // it is asked for.
  EXPECT_EQ(shell->windows().size(), 1);
  EXPECT_TRUE(shell->isQuitting());
  EXPECT_FALSE(window->isVisible());
  const auto task = *shell->quitTask();
  shell->requestQuit();
  EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }));
}

TEST_F(ShellTest, WhileSavingFailsOnlyQuitAndTheDialogAct) {
  model->persistenceService().saveError.set(AppModel::SaveFailure{QStringLiteral("StoreError"), 8,
                                                                  QStringLiteral("disk I/O error"),
                                                                  AppModel::SaveFailure::Kind::saveFailed});
  settle();
  auto* dialog = window->rootView()->saveFailureDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Wendrift can’t save your data"));
  // The icon tile heads the card; the body, the details and the actions line up with the title
  // beside it, and the buttons carry their symbols.
  ASSERT_NE(dialog->iconTile(), nullptr);
  EXPECT_EQ(dialog->iconTile()->size(), QSize(42, 42));
  const auto leftIn = [&](QWidget* w) { return w->mapTo(dialog, QPoint(0, 0)).x(); };
  EXPECT_EQ(leftIn(dialog->bodyLabel()), leftIn(dialog->titleLabel()));
  EXPECT_EQ(leftIn(dialog->diskButton()), leftIn(dialog->titleLabel()));
  EXPECT_EQ(leftIn(dialog->titleLabel()) - leftIn(dialog->iconTile()), 42 + 15);
  // The content sits 28 inside the card's sides and 26 below its top (the shadows' room is outside).
  EXPECT_EQ(leftIn(dialog->iconTile()) - dialog->cardRect().left(), 28);
  EXPECT_EQ(dialog->iconTile()->mapTo(dialog, QPoint(0, 0)).y() - dialog->cardRect().top(), 26);
  EXPECT_EQ(dialog->diskButton()->property("symbol").toString(), QStringLiteral("internaldrive"));
  EXPECT_EQ(dialog->retryButton()->property("symbol").toString(), QStringLiteral("arrow.clockwise"));
  EXPECT_EQ(dialog->copyButton()->property("symbol").toString(), QStringLiteral("doc.on.doc"));
  // The ring behind the tile: full size and opacity at the start of its period, 1.35 times the
  // tile at an eighth of its opacity half way through, and again from the start 1.6 s on.
  EXPECT_DOUBLE_EQ(SaveFailureDialog::ringAt(0).scale, 1);
  EXPECT_DOUBLE_EQ(SaveFailureDialog::ringAt(0).opacity, 1);
  EXPECT_NEAR(SaveFailureDialog::ringAt(0.8).scale, 1.35, 1e-9);
  EXPECT_NEAR(SaveFailureDialog::ringAt(0.8).opacity, 0.125, 1e-9);
  EXPECT_NEAR(SaveFailureDialog::ringAt(1.6 + 0.8).scale, 1.35, 1e-9);
  EXPECT_FALSE(window->rootView()->mainRow()->isEnabled());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("save-failure")));
  // The error colour glows from the middle of the scrim: just above the dialog it is redder than
  // in the window's corner, where the glow has faded out.
  {
    QWidget* layer = dialog;
    while (layer && !qobject_cast<CenteredPanelOverlay*>(layer)) layer = layer->parentWidget();
    ASSERT_NE(layer, nullptr);
    const QImage image = layer->grab().toImage();
    const QPoint above(layer->width() / 2, dialog->mapTo(layer, QPoint(0, 0)).y() - 4);
    ASSERT_GT(above.y(), 0);
    const QColor error = ThemeHolder::shared().palette->error;
    const auto towardError = [&](const QColor& c) {
      return std::abs(c.red() - error.red()) + std::abs(c.green() - error.green()) + std::abs(c.blue() - error.blue());
    };
    EXPECT_LT(towardError(image.pixelColor(above)), towardError(image.pixelColor(2, 2)));
  }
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
  EXPECT_EQ(dialog->copyButton()->text(), QStringLiteral("Copied"));
  EXPECT_EQ(dialog->copyButton()->property("symbol").toString(), QStringLiteral("checkmark"));
  dialog->diskButton()->click();
  settle();
  EXPECT_TRUE(window->rootView()->isShowingDiskRecovery());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("disk-recovery")));
  // The sheet: its header, the list 380 high, and three ways out (close, Done, the scrim) while a
  // click on the card keeps it.
  auto sheet = [&] {
    auto* overlay = window->rootView()->modalLayer()->overlay();
    return overlay ? overlay->findChild<DiskRecoverySheet*>() : nullptr;
  };
  ASSERT_NE(sheet(), nullptr);
  EXPECT_EQ(sheet()->titleLabel()->text(), QStringLiteral("Free up disk space"));
  EXPECT_EQ(sheet()->subtitleLabel()->text(), QStringLiteral("Delete on-disk results to reclaim space \u2014 largest first."));
  EXPECT_EQ(sheet()->storageView()->height(), 380);
  EXPECT_EQ(sheet()->rect().marginsRemoved(RoundedCard::shadowMargins()).width(), 560);
  const auto reopen = [&] {
    dialog->diskButton()->click();
    settle();
    return sheet() != nullptr;
  };
  sheet()->closeButton()->click();
  settle();
  EXPECT_FALSE(window->rootView()->isShowingDiskRecovery());
  ASSERT_TRUE(reopen());
  QTest::mouseClick(sheet(), Qt::LeftButton, {}, sheet()->rect().center() + QPoint(0, 200));
  settle();
  EXPECT_TRUE(window->rootView()->isShowingDiskRecovery()) << "a click inside the card keeps it";
  auto* overlay = window->rootView()->modalLayer()->overlay();
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_FALSE(window->rootView()->isShowingDiskRecovery());
  ASSERT_TRUE(reopen());
  sheet()->doneButton()->click();
  settle();
  EXPECT_FALSE(window->rootView()->isShowingDiskRecovery());
  ASSERT_TRUE(reopen());

  model->persistenceService().saveError.set(std::nullopt);
  settle();
  EXPECT_FALSE(window->rootView()->isShowingDiskRecovery());
  EXPECT_TRUE(window->rootView()->mainRow()->isEnabled());
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(tabCount(), 1);
}

TEST_F(ShellTest, AStoreWrittenByANewerBuildOffersQuitOnly) {
  model->persistenceService().saveError.set(AppModel::SaveFailure{
      QStringLiteral("StoreError"), 3, QStringLiteral("newer"), AppModel::SaveFailure::Kind::appTooOld});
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

TEST_F(ShellTest, DocumentTabsAreDeletedOnlyOnceConfirmedAndTheShortcutsStepTabsAndSections) {
  for (const char* title : {"one", "", "three"}) model->createQueryTab(QString::fromLatin1(title), QString(), false);
  settle();
  const QStringList ids = {model->tabs()[0].id, model->tabs()[1].id, model->tabs()[2].id};
  model->switchToTab(ids[1]);
  settle();
  // Ctrl+W asks; Escape leaves the tab in place.
  press(QKeySequence(Qt::CTRL | Qt::Key_W));
  ASSERT_NE(deleteAlert(), nullptr);
  EXPECT_EQ(deleteAlert()->messageLabel()->text(), QStringLiteral("\u201CUntitled\u201D will be sent to the Trash for 30 days."));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("delete-tab-alert")));
  // No other shortcut acts behind the question.
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(tabCount(), 3);
  keyToOverlay(Qt::Key_Escape);
  EXPECT_EQ(deleteAlert(), nullptr);
  EXPECT_FALSE(window->rootView()->tabPendingDelete());
  EXPECT_EQ(tabCount(), 3);
  // Return deletes: the tab that took its place becomes active.
  press(QKeySequence(Qt::CTRL | Qt::Key_W));
  ASSERT_NE(deleteAlert(), nullptr);
  QTest::keyClick(deleteAlert(), Qt::Key_Return);
  settle();
  EXPECT_EQ(deleteAlert(), nullptr);
  EXPECT_EQ(ModelTest::ids(model->tabs()), (QStringList{ids[0], ids[2]}));
  EXPECT_EQ(model->activeTabID(), ids[2]);
  EXPECT_EQ(model->trashedTabs->size(), 1);

  // Previous and next tab wrap at both ends.
  press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight));
  EXPECT_EQ(model->activeTabID(), ids[0]);
  press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft));
  EXPECT_EQ(model->activeTabID(), ids[2]);
  // Layouts where Shift turns the brackets into braces send those keys instead.
  press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceLeft));
  EXPECT_EQ(model->activeTabID(), ids[0]);
  press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceRight));
  EXPECT_EQ(model->activeTabID(), ids[2]);
  // Ctrl+Tab and Ctrl+Shift+Tab step the active query tab's bottom section.
  press(QKeySequence(Qt::CTRL | Qt::Key_Tab));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value(ids[2]), QStringLiteral("schema"));
  window->activateWindow();
  QTest::keyClick(window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  settle();
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value(ids[2]), QStringLiteral("results"));

  // A page tab is never asked about, and has no sections to step.
  press(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  ASSERT_EQ(model->activeTab()->kind, TabKind::settings);
  press(QKeySequence(Qt::CTRL | Qt::Key_W));
  EXPECT_EQ(deleteAlert(), nullptr);
  const auto sections = model->tabViewStateService().bottomSectionByTab.entries();
  press(QKeySequence(Qt::CTRL | Qt::Key_Tab));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.entries(), sections);
}

TEST_F(ShellTest, CtrlKTogglesTheSearchPaletteEvenFromItsOwnField) {
  model->createNotebookTab(QStringLiteral("Sales"), QString(), false);
  settle();
  auto* root = window->rootView();
  press(QKeySequence(Qt::CTRL | Qt::Key_K));
  ASSERT_TRUE(root->searchOpen());
  ASSERT_NE(root->searchPalette(), nullptr);
  settle();
  EXPECT_EQ(QApplication::focusWidget(), root->searchPalette()->field());
  EXPECT_EQ(root->searchPalette()->hitModel()->rowCount(), 1);
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("search-palette-window")));
  // Behind the palette no other shortcut acts.
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(tabCount(), 1);
  // The field would delete to the end of its line; the palette's shortcut wins.
  QTest::keyClicks(root->searchPalette()->field(), QStringLiteral("sa"));
  QTest::keyClick(root->searchPalette()->field(), Qt::Key_K, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(root->searchOpen());
  // Escape closes it too, and the next opening starts empty.
  press(QKeySequence(Qt::CTRL | Qt::Key_K));
  ASSERT_TRUE(root->searchOpen());
  EXPECT_TRUE(root->searchPalette()->field()->text().isEmpty());
  QTest::keyClick(root->searchPalette()->field(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(root->searchOpen());
}

TEST_F(ShellTest, TheMenusDocumentItemsActOnTheWindowsActiveDocument) {
  QStringList runs;
  model->parametersService().setDocumentRunner([&](const QString& tabID, bool notebook) { runs.append(tabID + (notebook ? ":all" : ":query")); });
  model->createNotebookTab(QStringLiteral("nb"), QString(), false);
  settle();
  const QString id = model->tabs()[0].id;
  window->refreshActions();
  for (const char* text : {"Find…", "Parameters…", "Run", "Toggle Assistant", "Toggle Tool Panel", "Close Tab…"}) {
    EXPECT_TRUE(window->action(QString::fromUtf8(text))->isEnabled()) << text;
  }
  window->action(QStringLiteral("Find…"))->trigger();
  window->action(QStringLiteral("Find…"))->trigger();
  EXPECT_TRUE(model->editorFindService().findController(id).isVisible.get());
  window->action(QStringLiteral("Run"))->trigger();
  EXPECT_EQ(runs, QStringList{id + ":all"});
  window->action(QStringLiteral("Toggle Tool Panel"))->trigger();
  EXPECT_TRUE(model->documentStore().runs().notebookConsoleOpenByTab->value(id));
  window->action(QStringLiteral("Toggle Assistant"))->trigger();
  EXPECT_TRUE(model->tab(id)->assistantOpen);
  window->action(QStringLiteral("Parameters…"))->trigger();
  settle();
  EXPECT_TRUE(window->rootView()->paramPaletteOpen());
  press(QKeySequence(Qt::CTRL | Qt::Key_P));
  EXPECT_TRUE(window->rootView()->paramPaletteOpen());  // the palette holds the keys while open
  window->rootView()->setParamPaletteOpen(false);
  settle();
  EXPECT_FALSE(window->rootView()->paramPaletteOpen());
  window->action(QStringLiteral("Parameters…"))->trigger();
  EXPECT_TRUE(window->rootView()->paramPaletteOpen());
}

TEST_F(ShellTest, ALimitAlertWithATitleShowsItAboveItsMessage) {
  model->editorLimitAlert.set(QStringLiteral("Cell limit reached\n\nA notebook can have at most 1000 cells."));
  settle();
  auto* overlay = window->rootView()->modalLayer()->overlay();
  ASSERT_NE(overlay, nullptr);
  auto* alert = overlay->findChild<MessageAlertModal*>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->messageLabel()->text(), QStringLiteral("Cell limit reached"));
  ASSERT_NE(alert->detailLabel(), nullptr);
  EXPECT_EQ(alert->detailLabel()->text(), QStringLiteral("A notebook can have at most 1000 cells."));
  EXPECT_EQ(alert->okButton()->text(), QStringLiteral("OK"));
  alert->okButton()->click();
  settle();
  EXPECT_FALSE(model->editorLimitAlert->has_value());
}

TEST_F(ShellTest, AModelAlertShowsInEveryWindowAndItsOKClearsItInAll) {
  auto* second = shell->openWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  settle();
  model->editorLimitAlert.set(QStringLiteral("This notebook has too many cells."));
  settle();
  MessageAlertModal* alerts[2] = {};
  int index = 0;
  for (auto* w : {window, second}) {
    auto* overlay = w->rootView()->modalLayer()->overlay();
    ASSERT_NE(overlay, nullptr);
    alerts[index++] = overlay->findChild<MessageAlertModal*>();
  }
  ASSERT_NE(alerts[0], nullptr);
  ASSERT_NE(alerts[1], nullptr);
  EXPECT_EQ(alerts[1]->messageLabel()->text(), QStringLiteral("This notebook has too many cells."));
  // The keychain warning waits its turn behind it.
  model->connectionsService().keychainWarning.set(QStringLiteral("The keyring is locked."));
  alerts[1]->okButton()->click();
  settle();
  EXPECT_FALSE(model->editorLimitAlert->has_value());
  for (auto* w : {window, second}) {
    auto* overlay = w->rootView()->modalLayer()->overlay();
    ASSERT_NE(overlay, nullptr);
    auto* next = overlay->findChild<MessageAlertModal*>();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->messageLabel()->text().startsWith(QStringLiteral("Keychain problem")));
  }
}

// An outside agent's approval opened from its link shows over the window and blocks it; its
// decision clears it, Close leaves the approval pending.
TEST_F(ShellTest, AnOpenedAgentApprovalShowsAndItsDecisionClearsIt) {
  // The prompt's buttons wait out their click guard on the test's clock.
  KitTiming::setClock(clock.get());
  const auto restoreClock = qScopeGuard([] { KitTiming::setClock(nullptr); });
  const auto request =
      model->approvalsService().requestMCPApproval(QStringLiteral("select * from t"), {QStringLiteral("t")},
                                                   QStringLiteral("c1"), QStringLiteral("session-1"));
  ASSERT_TRUE(model->approvalsService().openMCPApprovalPrompt(request.id));
  settle();
  auto* modal = window->findChild<MCPApprovalModal*>();
  ASSERT_NE(modal, nullptr);
  EXPECT_TRUE(window->rootView()->isBlocked());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("agent-approval")));
  modal->closeButton()->click();
  settle();
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt->has_value());
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(request.id));

  // Its link brings a minimised window back with the prompt on it.
  window->showMinimized();
  settle();
  ASSERT_TRUE(window->isMinimized());
  ASSERT_TRUE(model->approvalsService().presentMCPApproval(request.id));
  settle();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  modal = window->findChild<MCPApprovalModal*>();
  ASSERT_NE(modal, nullptr);
  // A click the moment it appears (one meant for what was there before) decides nothing.
  modal->denyButton()->click();
  settle();
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(request.id));
  clock->advance(MCPApprovalModal::kClickGuard);
  modal->denyButton()->click();
  settle();
  EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt->has_value());
  EXPECT_FALSE(model->approvalsService().pendingMCPApprovals->contains(request.id));
  EXPECT_FALSE(window->rootView()->isBlocked());
}

// The profile editor comes up through its own presenter, on a layer the root view does not hold:
// it blocks the window's shortcuts, menu items and popups all the same.
TEST_F(ShellTest, AnEditorOfItsOwnPresenterBlocksTheWindowToo) {
  auto* root = window->rootView();
  model->presentNewProfileSheet();
  settle();
  ASSERT_NE(window->findChild<ProfileModal*>(), nullptr);
  EXPECT_TRUE(root->isBlocked());
  window->action(QStringLiteral("New Query"))->trigger();
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  root->setSearchOpen(true);
  root->setParamPaletteOpen(true);
  settle();
  EXPECT_EQ(tabCount(), 0);
  EXPECT_FALSE(root->searchOpen());
  EXPECT_FALSE(root->paramPaletteOpen());
  model->profileSheet.set(std::nullopt);
  settle();
  EXPECT_FALSE(root->isBlocked());
  window->action(QStringLiteral("New Query"))->trigger();
  EXPECT_EQ(tabCount(), 1);
}

// Counts the paint events a widget gets while `counts` holds (always without it).
class PaintCounter : public QObject {
 public:
  int paints = 0;
  std::function<bool()> counts;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && (!counts || counts())) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(ShellTest, OnlyTheFirstWindowOfTheProcessBootsBehindTheSplash) {
  RootView::setShowsLaunchSplash(true);
  // The tour blurs the window; its still is made only as the cover fades, not before the first
  // paint (a still renders the content).
  model->welcomeTourActive.set(true);
  auto* first = shell->openWindow();
  QPointer<LaunchSplash> splash = first->rootView()->launchSplash();
  ASSERT_NE(splash, nullptr);
  // What happens under the cover is recorded while it stays whole: the fade starts after a second
  // of wall time, which a loaded machine may spend before the window is even exposed.
  const auto coverWhole = [&] { return splash && !splash->isFinishing(); };
  PaintCounter underCover;
  underCover.counts = coverWhole;
  first->rootView()->mainRow()->installEventFilter(&underCover);
  PaintCounter painted;
  first->rootView()->mainRow()->installEventFilter(&painted);
  // The content the cover hides is made once the cover is on the screen, not before the window
  // can be mapped; a window without the cover has it at once.
  EXPECT_EQ(first->rootView()->router(), nullptr);
  std::optional<bool> stillMadeUnderCover;
  // Queued after the view's own reply to the first paint, which makes the content.
  QObject::connect(splash, &LaunchSplash::firstPainted, splash, [&] {
    if (!coverWhole()) return;
    EXPECT_NE(first->rootView()->router(), nullptr);
    const auto* still = first->rootView()->findChild<QLabel*>(QStringLiteral("blurStill"));
    stillMadeUnderCover = still && !still->pixmap().isNull();
  }, Qt::QueuedConnection);
  auto* second = shell->openWindow();
  EXPECT_EQ(second->rootView()->launchSplash(), nullptr);
  EXPECT_NE(second->rootView()->router(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  settle();
  ASSERT_NE(first->rootView()->router(), nullptr);
  EXPECT_NE(first->rootView()->findChild<SidebarView*>(), nullptr);
  auto* still = first->rootView()->findChild<QLabel*>(QStringLiteral("blurStill"));
  ASSERT_NE(still, nullptr);
  // It fades out after about a second, and what it covered is painted then.
  EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }, 1000));
  // The cover paints every pixel, so nothing under it was painted while it stayed, nor was the
  // still made (checked when the cover was seen whole after its first paint).
  EXPECT_EQ(underCover.paints, 0);
  EXPECT_NE(stillMadeUnderCover, std::optional<bool>(true));
  EXPECT_EQ(still->pixmap().deviceIndependentSize().toSize(), first->rootView()->size());
}

TEST_F(ShellTest, OnboardingBlursTheWindowAndFinishingTheTourLeavesTheStoredFlag) {
  model->welcomeTourActive.set(true);
  settle();
  auto* overlay = window->findChild<OnboardingOverlay*>();
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(window->rootView()->mainRow()->isEnabled());
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(tabCount(), 0);
  // A larger window (maximised) gets a blurred still of its new size, edge to edge.
  window->resize(window->size() + QSize(300, 200));
  settle();
  auto* still = window->rootView()->findChild<QLabel*>(QStringLiteral("blurStill"));
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->geometry(), window->rootView()->rect());
  EXPECT_EQ(still->pixmap().deviceIndependentSize().toSize(), window->rootView()->size());
  // The tour's "Close" ends it.
  auto* close = overlay->findChild<QAbstractButton*>(QStringLiteral("onboardingSkip"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "Close");
  close->click();
  settle();
  // It fades out, then goes.
  finishAnimations(window);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(model->welcomeTourActive.get());
  EXPECT_EQ(window->findChild<OnboardingOverlay*>(), nullptr);
  EXPECT_TRUE(window->rootView()->mainRow()->isEnabled());
}

// Over a real store that another program holds locked: writes fail until the lock goes.
class ShellStoreTest : public ShellTest {
 protected:
  std::unique_ptr<Store> makeStore() override {
    seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile(QStringLiteral("p"))}, {}); });
    StoreOptions options;
    options.busyTimeout = std::chrono::milliseconds(20);
    return std::make_unique<Store>(storePath(), options);
  }
};

TEST_F(ShellStoreTest, AStoreThatCannotBeWrittenLocksEveryWindowUntilARetrySucceeds) {
  auto* second = shell->openWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  settle();
  drainWrites(model->store());
  SQLite::Database blocker(storePath().toStdString(), SQLite::OPEN_READWRITE);
  blocker.exec("BEGIN EXCLUSIVE");
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  ASSERT_TRUE(executor.runUntil([&] { return model->persistenceService().saveError->has_value(); }));
  settle();
  for (auto* w : {window, second}) {
    ASSERT_NE(w->rootView()->saveFailureDialog(), nullptr);
    EXPECT_TRUE(w->rootView()->saveFailureDialog()->isVisible());
  }
  const int tabs = tabCount();
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  press(QKeySequence(Qt::CTRL | Qt::Key_K));
  EXPECT_EQ(tabCount(), tabs);
  EXPECT_FALSE(window->rootView()->searchOpen());

  // Retry runs once however often it is pressed; still locked, the failure stays.
  auto* retry = window->rootView()->saveFailureDialog()->retryButton();
  retry->click();
  EXPECT_TRUE(model->persistenceService().isRetryingSave.get());
  EXPECT_FALSE(retry->isEnabled());
  EXPECT_FALSE(second->rootView()->saveFailureDialog()->retryButton()->isEnabled());
  // While it runs the button shows its spinner and "Retrying…" in place of the arrow.
  EXPECT_TRUE(window->rootView()->saveFailureDialog()->retrySpinner()->isVisibleTo(retry));
  EXPECT_EQ(retry->text(), QStringLiteral("Retrying…"));
  model->persistenceService().retrySave();
  ASSERT_TRUE(executor.runUntil([&] { return !model->persistenceService().isRetryingSave.get(); }));
  settle();
  EXPECT_TRUE(model->persistenceService().saveError->has_value());
  EXPECT_FALSE(window->rootView()->saveFailureDialog()->retrySpinner()->isVisibleTo(retry));

  // The lock goes: the next retry writes everything and every window opens again.
  blocker.exec("COMMIT");
  window->rootView()->saveFailureDialog()->retryButton()->click();
  ASSERT_TRUE(executor.runUntil([&] { return !model->persistenceService().saveError->has_value(); }));
  settle();
  for (auto* w : {window, second}) EXPECT_TRUE(w->rootView()->mainRow()->isEnabled());
  press(QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(tabCount(), tabs + 1);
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

  // A tab whose placeholder factory gives none is built and shown in the same turn.
  TabSwitcher light([&](const QString& id) { made.append(id); return new QWidget; },
                    [](const QString& id) -> QWidget* { return id == QStringLiteral("doc") ? new QWidget : nullptr; });
  light.show(QStringLiteral("settings"), {QStringLiteral("settings")});
  EXPECT_FALSE(light.isPlaceholder(QStringLiteral("settings")));
  EXPECT_EQ(made.last(), QStringLiteral("settings"));
  EXPECT_EQ(light.currentWidget(), light.viewFor(QStringLiteral("settings")));
  light.show(QStringLiteral("doc"), {QStringLiteral("settings"), QStringLiteral("doc")});
  EXPECT_TRUE(light.isPlaceholder(QStringLiteral("doc")));
}

TEST(SiteLinks, OnlyAnHTTPSBaseWithAHostIsTaken) {
  EXPECT_EQ(SiteLinks::parseBase(QStringLiteral("https://wendrift.com/")).toString(), QStringLiteral("https://wendrift.com"));
  for (const char* refused : {"", "http://wendrift.com", "javascript:alert(1)", "https://", "file:///tmp"}) {
    EXPECT_FALSE(SiteLinks::parseBase(QString::fromLatin1(refused)).isValid()) << refused;
  }
}

// An activity tab shows the activity page in the window, with the runs the log holds.
TEST_F(ShellTest, AnActivityTabShowsTheActivityPage) {
  ActivityEvent started;
  started.id = QStringLiteral("e1");
  started.sessionID = QStringLiteral("run");
  started.at = wallDateTime(*clock);
  started.title = QStringLiteral("Monthly revenue");
  started.connection = QStringLiteral("prod");
  model->activityLog().append(started);
  model->activityLog().completeSession(QStringLiteral("run"));
  model->openTab(TabKind::activity, QStringLiteral("Queries"));
  settle();
  auto* page = window->findChild<ActivityView*>();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->rowsModel().rows().last().id, QStringLiteral("done-run"));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*window, QStringLiteral("window-activity-tab")));
}

// At quit the shell deletes its windows while they are shown. A tab title being typed is then
// committed as its field loses the focus, and the model's notice of the rename comes back to the
// window's actions: the window must still be whole when it does (it crashed in the release app).
TEST_F(ShellTest, ATitleBeingTypedWhenTheShellQuitsIsKept) {
  model->createQueryTab(QStringLiteral("q"), QStringLiteral("select 1"), false);
  settle();
  window->activateWindow();
  EditableTitle* title = nullptr;
  for (auto* candidate : window->findChildren<EditableTitle*>()) {
    if (candidate->isVisible()) title = candidate;
  }
  ASSERT_NE(title, nullptr);
  title->beginEditing();
  title->field()->setFocus();
  title->setDraft(QStringLiteral("Kept at quit"));
  settle();
  ASSERT_EQ(QApplication::focusWidget(), title->field());
  int refreshes = 0;
  model->tabsByProfile.subscribe(&updater, [&] { ++refreshes; });
  shell.reset();
  settle();
  EXPECT_GT(refreshes, 0) << "the rename was committed during the teardown";
  EXPECT_EQ(model->tabs().front().title, QStringLiteral("Kept at quit"));
}

// Ctrl+W reaches the window from each place a query tab gives the keyboard, its editor and its
// grid, also when the window was last told of its state while a presented editor blocked it.
TEST_F(ShellTest, CloseTabWorksFromTheEditorAndTheGridAfterAPresentedEditorCloses) {
  model->createQueryTab(QStringLiteral("q"), QStringLiteral("select 1"), false);
  settle();
  QueryView* query = window->findChild<QueryView*>();
  ASSERT_TRUE(query);
  for (QWidget* focus : {static_cast<QWidget*>(query->editor()), static_cast<QWidget*>(query->grid()->tableView())}) {
    SCOPED_TRACE(focus->metaObject()->className());
    {
      CenteredPanelOverlay presented(window, new QLabel(QStringLiteral("editor")), 300, [] {});
      presented.show();
      window->refreshActions();
      ASSERT_FALSE(window->action(QStringLiteral("Close Tab\u2026"))->isEnabled());
    }
    focus->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), focus);
    QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_NE(deleteAlert(), nullptr);
    if (deleteAlert()) keyToOverlay(Qt::Key_Escape);
  }
}

// Every window shortcut the settings page lists is the sequence of a window action, which that
// sequence triggers; the editor's keys are tested with the editor.
TEST_F(ShellTest, EachListedWindowShortcutTriggersItsAction) {
  using C = KeyBindings::Command;
  const std::map<C, QString> actions{
      {C::newQuery, "New Query"},
      {C::newNotebook, "New Notebook"},
      {C::newWindow, "New Window"},
      {C::previousTab, "Previous Tab"},
      {C::nextTab, "Next Tab"},
      {C::closeTab, "Close Tab\u2026"},
      {C::runAll, "Run"},
      {C::stop, "Stop"},
      {C::openSettings, "Settings\u2026"},
      {C::search, "Search"},
      {C::parameters, "Parameters\u2026"},
      {C::find, "Find\u2026"},
      {C::toggleSidebar, "Toggle Sidebar"},
      {C::toggleAssistant, "Toggle Assistant"},
      {C::toggleToolPanel, "Toggle Tool Panel"},
      {C::nextToolPanelSection, "Next Tool Panel Section"},
      {C::previousToolPanelSection, "Previous Tool Panel Section"},
  };
  const QSet<C> editorKeys{C::runFocused, C::toggleLineComment, C::addCellBelow};
  // A new window takes the focus: it goes last.
  QList<std::pair<C, QString>> listed;
  for (const auto& group : ShortcutCatalog::groups())
    for (const auto& item : group.items)
      for (C command : item.commands)
        if (!editorKeys.contains(command)) listed.append({command, item.action});
  std::stable_partition(listed.begin(), listed.end(), [](const auto& c) { return c.first != C::newWindow; });
  int triggeredActions = 0;
  for (const auto& [command, text] : listed) {
    SCOPED_TRACE(text.toStdString());
    model->createQueryTab(QStringLiteral("q"), QStringLiteral("select 1"), false);
    settle();
    ASSERT_TRUE(actions.count(command));
    QAction* action = window->action(actions.at(command));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText),
              KeyBindings::keys(command).toString(QKeySequence::NativeText));
    // An action the window's state disables (no find bar on this page) ignores its keys.
    window->refreshActions();
    if (!action->isEnabled()) continue;
    QSignalSpy triggered(action, &QAction::triggered);
    // From the query's editor, which holds the keyboard while the user works.
    QueryView* query = window->findChild<QueryView*>();
    ASSERT_TRUE(query);
    window->activateWindow();
    query->editor()->setFocus();
    settle();
    QTest::keySequence(QApplication::focusWidget(), KeyBindings::keys(command));
    settle();
    EXPECT_EQ(triggered.count(), 1);
    ++triggeredActions;
    // Close whatever the action opened, so the next key reaches the window.
    if (window->rootView()->searchOpen()) window->rootView()->setSearchOpen(false);
    if (deleteAlert()) keyToOverlay(Qt::Key_Escape);
    if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
    if (auto* overlay = window->rootView()->modalLayer()->overlay()) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay, Qt::Key_Escape);
      settle();
    }
    for (QWidget* other : QApplication::topLevelWidgets())
      if (other != window && qobject_cast<RootWindow*>(other)) other->close();
    settle();
  }
  EXPECT_EQ(listed.size(), qsizetype(actions.size()));
  EXPECT_GE(triggeredActions, 10);
}

}  // namespace
}  // namespace Wendrift
