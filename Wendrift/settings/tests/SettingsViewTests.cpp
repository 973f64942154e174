// The settings page offscreen over a real store on the manual executor: section requests, the
// compact list, the Advanced rows through the page, the Trash through answered prompts, the
// shortcut badges, the MCP slot, and screenshots of every section.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>
#include <QTest>

#include <WendriftTest/Screenshots.h>

#include "../../model/tests/ModelTestSupport.h"
#include "account/QuorvaneSession.h"
#include "backup/BackupService.h"
#include "documents/chrome/ConfirmationPrompter.h"
#include "mcp/views/MCPSettingsRules.h"
#include "mcp/views/MCPSettingsView.h"
#include "model/AppearanceService.h"
#include "model/ModelMCP.h"
#include "settings/views/SettingsView.h"
#include "settings/views/ShortcutCatalog.h"
#include "settings/views/TrashSection.h"
#include "settings/views/WhatsNewView.h"
#include "ui/KitAnimations.h"
#include "ui/PillButton.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;
using SettingsLogic::Section;
using SettingsLogic::TrashRowHit;
using SettingsLogic::TrashType;

class AnsweringSettingsPrompter final : public ConfirmationPrompter {
 public:
  void ask(QWidget*, const ConfirmationRequest& request, std::function<void(bool)> answer) override {
    asked.append(request);
    answer(reply);
  }
  bool reply = true;
  QList<ConfirmationRequest> asked;
};

class SettingsPage : public ModelFixture {
 protected:
  void SetUp() override { ConfirmationPrompter::setShared(&prompter); }
  void TearDown() override {
    ConfirmationPrompter::setShared(nullptr);
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    if (model) model->service<AppearanceService>().setFontSizeStepIndex(2);
    ModelFixture::TearDown();
  }
  // A store with profile p (tabs a, live; n, s, q trashed), profile g trashed with one tab, a live
  // and a trashed connection.
  AppModel& makeStored() {
    const double now = wallSeconds(*clock, -std::chrono::hours(2));
    seed([now](SQLite::Database& db) {
      Connection live = connection("c1");
      Connection gone = connection("c2");
      gone.name.clear();
      Store::writeConnections(db, {live, gone});
      Store::writeProfiles(db, {profile("p"), profile("g")}, {});
      Store::writeTabs(db, QStringLiteral("p"),
                       {tab("a"), tab("n", TabKind::notebook), tab("s"), tab("q")}, {});
      Store::writeTabs(db, QStringLiteral("g"), {tab("x")}, {});
      for (const char* id : {"n", "s", "q"}) Store::trashTab(db, QString::fromLatin1(id), now);
      Store::trashProfile(db, QStringLiteral("g"), now);
      Store::trashConnection(db, QStringLiteral("c2"), now);
    });
    return makeModel(std::make_unique<Store>(storePath()));
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      executor.runUntilIdle();
      QApplication::processEvents();
    }
  }
  std::unique_ptr<SettingsView> page(int width = 820) {
    auto view = std::make_unique<SettingsView>(*model, SettingsView::Places{QUrl("https://wendrift.example"), {}});
    view->resize(width, 640);
    view->show();
    settle();
    return view;
  }
  template <class W>
  W* child(QWidget& view, const QString& name) {
    return view.findChild<W*>(name);
  }
  AnsweringSettingsPrompter prompter;
};

TEST_F(SettingsPage, SectionRequestsSelectAndClearOnlyExactTitles) {
  makeModel();
  {
    auto view = page();
    EXPECT_EQ(view->section(), Section::account);
  }
  model->settingsSection.set(QStringLiteral("Shortcuts"));
  auto view = page();
  EXPECT_EQ(view->section(), Section::shortcuts);
  EXPECT_EQ(model->settingsSection.get(), std::nullopt);
  model->settingsSection.set(QStringLiteral("Wendrift AI"));
  EXPECT_EQ(view->section(), Section::account);
  EXPECT_EQ(model->settingsSection.get(), std::nullopt);
  model->settingsSection.set(QStringLiteral("shortcuts"));
  EXPECT_EQ(view->section(), Section::account);
  EXPECT_EQ(model->settingsSection.get(), std::optional<QString>("shortcuts"));
  // The assistant's request opens the tab on the account section.
  model->settingsSection.set(std::nullopt);
  view->selectSection(Section::about);
  model->openAISettings();
  EXPECT_EQ(view->section(), Section::account);
}

TEST_F(SettingsPage, BelowSixHundredFortyTheListIsAnIconColumnWithTooltips) {
  makeModel();
  auto view = page(639);
  QWidget* list = child<QWidget>(*view, "sectionList");
  ASSERT_TRUE(list);
  EXPECT_TRUE(view->isCompact());
  EXPECT_EQ(list->width(), 48);
  EXPECT_EQ(child<QWidget>(*list, "General")->toolTip(), "General");
  view->resize(640, 640);
  settle();
  EXPECT_FALSE(view->isCompact());
  EXPECT_EQ(list->width(), 196);
  EXPECT_EQ(child<QWidget>(*list, "General")->toolTip(), QString());
}

TEST_F(SettingsPage, WhatsNewListsTheBundledNotesWithTheirTextsWhole) {
  makeModel();
  const std::vector<ReleaseNote> notes = ReleaseNotesLoader::loadBundled();
  ASSERT_FALSE(notes.empty());
  SettingsView view(*model, SettingsView::Places{{}, [] { return ReleaseNotesLoader::loadBundled(); }});
  // Wider than a card may grow, so that the cards' wrapped texts are measured at the card's width.
  view.resize(1400, 800);
  view.show();
  view.selectSection(Section::whatsNew);
  settle();
  QStringList shown;
  for (const QLabel* label : view.findChildren<QLabel*>()) {
    shown.append(label->text());
    if (label->wordWrap() && label->isVisible()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
  }
  EXPECT_TRUE(shown.contains(notes.front().version));
  EXPECT_FALSE(shown.contains(QStringLiteral("No release notes yet.")));
}

TEST_F(SettingsPage, WhatsNewBadgesTheCurrentReleaseAndItsChevronOpensAndClosesThePreview) {
  ReleaseNote current{QStringLiteral("0.2.0"), QStringLiteral("2026-12-01"), true,
                      {{QStringLiteral("Clips"), QStringLiteral("Moves."), QStringLiteral("/nonexistent/clip.gif")},
                       {QStringLiteral("Words"), QStringLiteral("No media."), std::nullopt}},
                      {}};
  ReleaseNote older{QStringLiteral("0.1.0"), QStringLiteral("2026-11-01"), false, {}, {QStringLiteral("A fix.")}};
  WhatsNewView view({current, older});
  view.resize(800, 600);
  view.show();
  settle();
  EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("currentReleaseBadge")).size(), 1);
  const auto toggles = [&view] { return view.findChildren<QAbstractButton*>(QStringLiteral("previewToggle")); };
  ASSERT_EQ(toggles().size(), 1);
  EXPECT_EQ(toggles().front()->text(), QStringLiteral("Show preview"));
  EXPECT_EQ(view.findChild<GIFView*>(), nullptr);
  for (const bool open : {true, false}) {
    QTest::mouseClick(toggles().front(), Qt::LeftButton);
    settle();
    ASSERT_EQ(toggles().size(), 1);
    EXPECT_EQ(toggles().front()->text(), open ? QStringLiteral("Hide preview") : QStringLiteral("Show preview"));
    EXPECT_EQ(view.findChild<GIFView*>() != nullptr, open);
    if (open) {
      EXPECT_TRUE(WendriftTest::saveScreenshot(view, QStringLiteral("settings-whatsnew-preview-open")));
    }
  }
}

TEST_F(SettingsPage, AThemeChangeMovesTheCardMarkWithoutBuildingTheSectionAgain) {
  makeModel();
  auto view = page();
  view->selectSection(Section::appearance);
  settle();
  model->service<AppearanceService>().applyTheme(QStringLiteral("space"));
  settle();
  QPointer<QWidget> space = child<QWidget>(*view, "space");
  QPointer<QWidget> snow = child<QWidget>(*view, "snow");
  ASSERT_TRUE(space && snow);
  EXPECT_TRUE(space->property("selected").toBool());
  EXPECT_FALSE(snow->property("selected").toBool());
  model->service<AppearanceService>().applyTheme(QStringLiteral("snow"));
  settle();
  ASSERT_TRUE(space && snow);  // the same cards
  EXPECT_FALSE(space->property("selected").toBool());
  EXPECT_TRUE(snow->property("selected").toBool());
  // A setting the section shows in its build still builds it again.
  model->service<AppearanceService>().setFontSizeStepIndex(model->settingsService().fontSizeStep.get() == 0 ? 1 : 0);
  settle();
  EXPECT_FALSE(space);
}

TEST_F(SettingsPage, AdvancedRowsWriteThroughTheSettersAndAnEqualValueWritesNothing) {
  AppModel& m = makeStored();
  drainWrites(m.store());
  auto view = page();
  view->selectSection(Section::advanced);
  settle();
  SettingsService& s = m.settingsService();
  // The health-check chip that is already selected queues no write.
  s.healthCheckEnabled.set(true);
  m.connectionsService().setHealthCheckInterval(300);
  settle();
  drainWrites(m.store());
  auto* chip = child<QAbstractButton>(*view, "5 min");
  ASSERT_TRUE(chip);
  EXPECT_TRUE(chip->isChecked());
  chip->click();
  EXPECT_FALSE(m.store()->hasPending());
  child<QAbstractButton>(*view, "1 min")->click();
  EXPECT_EQ(s.healthCheckInterval.get(), 60);
  EXPECT_TRUE(m.store()->hasPending());
  drainWrites(m.store());

  // Switching schema refresh on with a stored interval of 0 selects "1d".
  s.schemaRefreshEnabled.set(false);
  s.schemaRefreshInterval.set(0);
  settle();
  child<QAbstractButton>(*view, "Auto schema refresh")->click();
  settle();
  EXPECT_EQ(s.schemaRefreshInterval.get(), 86400);
  EXPECT_TRUE(child<QAbstractButton>(*view, "1d")->isChecked());

  // Memory: 4 GB shown; plus twice reaches 16 GB; the value text follows.
  QWidget* memory = child<QWidget>(*view, "Local memory limit");
  ASSERT_TRUE(memory);
  EXPECT_EQ(child<QLabel>(*memory, "value")->text(), "4 GB");
  child<QAbstractButton>(*memory, "plus")->click();
  settle();
  memory = child<QWidget>(*view, "Local memory limit");
  child<QAbstractButton>(*memory, "plus")->click();
  settle();
  EXPECT_EQ(s.duckdbMemoryLimitBytes.get(), 16LL * 1073741824LL);
  memory = child<QWidget>(*view, "Local memory limit");
  EXPECT_EQ(child<QLabel>(*memory, "value")->text(), "16 GB");
  // The temp-spill row at 64 GB cannot go further.
  m.resultsService().setDuckDBTempLimit(64);
  settle();
  QWidget* temp = child<QWidget>(*view, "Local temp-spill limit");
  EXPECT_FALSE(child<QAbstractButton>(*temp, "plus")->isEnabled());
  EXPECT_TRUE(child<QAbstractButton>(*temp, "minus")->isEnabled());
  drainWrites(m.store());
}

TEST_F(SettingsPage, OnANarrowPageTheTrashPillsScrollSidewaysToThePickedOne) {
  makeStored();
  auto view = page(420);
  view->selectSection(Section::trash);
  settle();
  auto* trash = qobject_cast<TrashSection*>(view->detailContent());
  ASSERT_TRUE(trash);
  ASSERT_GT(trash->pillScrollMaximum(), 0);
  EXPECT_EQ(trash->pillScroll(), 0);
  const auto shownWhole = [&](int index) {
    const QRectF pill = trash->pillRect(index).translated(-trash->pillScroll(), 0);
    return pill.left() >= 0 && pill.right() <= trash->pillStrip()->width();
  };
  trash->pickType(TrashType::queries);
  EXPECT_TRUE(shownWhole(3));
  EXPECT_GT(trash->pillScroll(), 0);
  trash->pickType(TrashType::profiles);
  EXPECT_TRUE(shownWhole(0));
  EXPECT_EQ(trash->pillScroll(), 0);
  // A sideways turn of the wheel scrolls the strip; an upright one leaves it.
  const QPointF at = trash->pillStrip()->rect().center();
  const QPointF global = trash->pillStrip()->mapToGlobal(at);
  QWheelEvent sideways(at, global, {}, QPoint(-240, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(trash->pillStrip(), &sideways);
  EXPECT_EQ(trash->pillScroll(), std::min(60, trash->pillScrollMaximum()));
  QWheelEvent upright(at, global, {}, QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(trash->pillStrip(), &upright);
  EXPECT_EQ(trash->pillScroll(), std::min(60, trash->pillScrollMaximum()));
  // A press on a pill picks it.
  QWidget* bar = trash->pillStrip()->findChild<QWidget*>(QStringLiteral("trashTypePills"));
  ASSERT_NE(bar, nullptr);
  trash->pickType(TrashType::profiles);
  QTest::mouseClick(bar, Qt::LeftButton, {}, trash->pillRect(1).center().toPoint());
  EXPECT_EQ(trash->shownType(), TrashType::connections);
}

TEST_F(SettingsPage, TrashRestoresDeletesAndEmptiesThroughAnsweredPrompts) {
  AppModel& m = makeStored();
  ASSERT_EQ(m.trashedProfiles->size(), 1);
  ASSERT_EQ(m.trashedConnections->size(), 1);
  ASSERT_EQ(m.trashedTabs->size(), 3);
  auto view = page();
  view->selectSection(Section::trash);
  settle();
  auto* trash = qobject_cast<TrashSection*>(view->detailContent());
  ASSERT_TRUE(trash);
  auto* emptyButton = child<QAbstractButton>(*view, "emptyTrash");
  EXPECT_EQ(emptyButton->toolTip(), "Empty Profiles");
  EXPECT_EQ(trash->shownType(), TrashType::profiles);
  ASSERT_EQ(trash->rows()->rowCount(), 1);
  EXPECT_EQ(trash->rows()->row(0).detail.left(6), "1 tab ");

  // Restoring the profile brings back its tab; the page moves on to connections.
  trash->clickRow(0, TrashRowHit::restore);
  settle();
  EXPECT_TRUE(m.trashedProfiles->isEmpty());
  EXPECT_EQ(trash->shownType(), TrashType::connections);
  EXPECT_EQ(emptyButton->toolTip(), "Empty Connections");
  ASSERT_EQ(trash->rows()->rowCount(), 1);
  EXPECT_EQ(trash->rows()->row(0).name, "Connection");

  // Cancelling changes nothing; confirming deletes, and a second confirmation finds nothing.
  prompter.reply = false;
  trash->clickRow(0, TrashRowHit::remove);
  EXPECT_EQ(m.trashedConnections->size(), 1);
  prompter.reply = true;
  const SettingsLogic::TrashPurge purge = trash->rows()->row(0).purge;
  trash->confirmPurge(purge);
  trash->confirmPurge(purge);
  settle();
  EXPECT_TRUE(m.trashedConnections->isEmpty());
  ASSERT_EQ(prompter.asked.size(), 3);
  EXPECT_EQ(prompter.asked[0].message,
            QStringLiteral("Are you sure you want to permanently delete \u201CConnection\u201D? This can\u2019t be undone."));

  // A trashed tab's avatar names the profile it belonged to.
  EXPECT_EQ(trash->shownType(), TrashType::notebooks);
  const QRect first = trash->list()->visualRect(trash->rows()->index(0));
  const QPoint onAvatar(first.left() + 26, first.center().y());
  QHelpEvent help(QEvent::ToolTip, onAvatar, trash->list()->viewport()->mapToGlobal(onAvatar));
  QApplication::sendEvent(trash->list()->viewport(), &help);
  EXPECT_EQ(QToolTip::text(), "P");
  QToolTip::hideText();

  // Emptying notebooks leaves the queries.
  view->emptyEffectiveTrash();
  ASSERT_TRUE(executor.runUntil([&] { return m.trashedTabs->size() == 2; }));
  EXPECT_EQ(prompter.asked.last().title, "Empty Notebooks?");
  settle();
  EXPECT_EQ(trash->shownType(), TrashType::queries);
  ASSERT_EQ(trash->rows()->rowCount(), 2);
  // A picked type stays shown when it runs empty.
  trash->pickType(TrashType::profiles);
  settle();
  EXPECT_EQ(trash->shownType(), TrashType::profiles);
  EXPECT_EQ(trash->rows()->rowCount(), 0);
  EXPECT_EQ(emptyButton->toolTip(), "Trash is empty");
  EXPECT_FALSE(emptyButton->isEnabled());
  trash->pickType(TrashType::queries);
  settle();
  // Restore one query, purge the other.
  const QString restored = trash->rows()->row(0).id;
  trash->clickRow(0, TrashRowHit::restore);
  settle();
  trash->clickRow(0, TrashRowHit::remove);
  ASSERT_TRUE(executor.runUntil([&] { return m.trashedTabs->isEmpty(); }));
  EXPECT_TRUE(m.tab(restored).has_value());
  drainWrites(m.store());
  view.reset();

  // What the page did is what the store holds at the next launch.
  model.reset();
  executor.runUntilIdle();
  AppModel& again = makeModel(std::make_unique<Store>(storePath()));
  EXPECT_TRUE(again.trashedTabs->isEmpty());
  EXPECT_TRUE(again.trashedConnections->isEmpty());
  EXPECT_TRUE(again.trashedProfiles->isEmpty());
  EXPECT_TRUE(again.tab(restored).has_value());
  EXPECT_TRUE(again.tab("x").has_value());
  drainWrites(again.store());
}

TEST_F(SettingsPage, ShortcutBadgesShowTheBoundKeys) {
  makeModel();
  model->settingsSection.set(QStringLiteral("Shortcuts"));
  auto view = page();
  for (const auto& group : ShortcutCatalog::groups()) {
    for (const auto& item : group.items) {
      SCOPED_TRACE(item.action.toStdString());
      auto* badge = child<QLabel>(*view, item.action);
      ASSERT_TRUE(badge);
      EXPECT_EQ(badge->text(), item.keys());
    }
  }
  EXPECT_EQ(child<QLabel>(*view, "Delete document tab")->text(),
            QKeySequence(Qt::CTRL | Qt::Key_W).toString(QKeySequence::NativeText));
}

TEST_F(SettingsPage, TheMCPSectionShowsTheServersPageMadeAnewEachTime) {
  makeModel();
  auto view = page();
  view->selectSection(Section::mcp);
  QPointer<MCPSettingsView> first = view->findChild<MCPSettingsView*>();
  ASSERT_TRUE(first);
  EXPECT_FALSE(child<QLabel>(*view, "pagePlaceholder"));
  view->selectSection(Section::about);
  view->selectSection(Section::mcp);
  settle();
  EXPECT_FALSE(first);
  EXPECT_TRUE(view->findChild<MCPSettingsView*>());
}

TEST_F(SettingsPage, TheAccountRefreshShowsItsSpinnerAndWaitsWhileALoadRuns) {
  makeModel();
  auto* session = model->services().find<QuorvaneSession>();
  ASSERT_NE(session, nullptr);
  auto view = page();
  auto* refresh = child<QAbstractButton>(*view, "accountRefresh");
  auto* spinner = child<QWidget>(*view, "accountRefreshSpinner");
  ASSERT_TRUE(refresh && spinner);
  EXPECT_FALSE(spinner->isVisible());
  for (WendriftKit::Observable<bool>* loading : {&session->isLoadingAccount, &session->isLoadingModels}) {
    loading->set(true);
    settle();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(refresh->isEnabled());
    loading->set(false);
    settle();
    EXPECT_FALSE(spinner->isVisible());
  }
  // Signed out, the button waits for a sign-in; the arrow stays.
  EXPECT_FALSE(refresh->isEnabled());
}

// Every log line written while the page is shown.
QStringList& mcpPageLogLines() {
  static QStringList lines;
  return lines;
}
void keepMCPPageLogLine(QtMsgType, const QMessageLogContext&, const QString& message) {
  mcpPageLogLines().append(message);
}

TEST_F(SettingsPage, TheMCPTokenStaysMaskedUntilRevealAndReachesTheClipboardOnlyByCopyMarkedSecret) {
  makeModel();
  ModelMCP& mcp = model->service<ModelMCP>();
  const QString token = mcp.mcpToken();
  ASSERT_GT(token.size(), 16);
  mcpPageLogLines().clear();
  const QtMessageHandler previous = qInstallMessageHandler(&keepMCPPageLogLine);
  QGuiApplication::clipboard()->setText(QStringLiteral("left by another app"));
  model->settingsSection.set(QStringLiteral("MCP"));
  auto view = page(900);
  auto* mcpPage = view->findChild<MCPSettingsView*>();
  ASSERT_NE(mcpPage, nullptr);
  // What a person or an assistive tool can read off the page.
  const auto readable = [&view] {
    QStringList texts;
    for (QWidget* widget : view->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text() << label->selectedText();
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) texts << edit->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
      texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
      if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget))
        for (QAccessible::Text role : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
          texts << node->text(role);
    }
    return texts.join(QChar('\n'));
  };
  for (const auto client : {MCPSettingsView::ClientTab::claude, MCPSettingsView::ClientTab::other}) {
    mcpPage->clientButton(client)->click();
    settle();
    EXPECT_FALSE(readable().contains(token));
    EXPECT_TRUE(mcpPage->snippetLabel()->text().contains(MCPSettingsRules::maskedToken(token)));
    EXPECT_EQ(mcpPage->snippetLabel()->textInteractionFlags(), Qt::NoTextInteraction);
  }
  EXPECT_EQ(mcpPage->tokenLabel()->text(), MCPSettingsRules::maskedToken(token));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, QStringLiteral("settings-mcp-masked")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("left by another app"));

  mcpPage->copyButton()->click();
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text(), mcp.mcpJSONConfig());
  EXPECT_TRUE(copied->text().contains(token));
  EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
  EXPECT_FALSE(readable().contains(token));

  mcpPage->revealButton()->click();
  settle();
  EXPECT_EQ(mcpPage->tokenLabel()->text(), token);
  EXPECT_TRUE(mcpPage->snippetLabel()->text().contains(token));
  qInstallMessageHandler(previous);
  EXPECT_FALSE(mcpPageLogLines().join(QChar('\n')).contains(token));
}

TEST_F(SettingsPage, ScreenshotsOfEverySectionInFourPalettesAtBothWidthsAndTheLargestText) {
  makeStored();
  model->service<BackupService>().backupImportError.set(QStringLiteral("This backup was created by a newer version of Wendrift (format 4) — "
                                              "update the app to import it."));
  for (const int width : {639, 640}) {
    for (const Palette& palette : Palette::all()) {
      model->service<AppearanceService>().applyTheme(palette.id);
      auto view = page(width);
      for (Section section : SettingsLogic::allSections()) {
        view->selectSection(section);
        settle();
        finishAnimations(view.get());
        EXPECT_TRUE(WendriftTest::saveScreenshot(
            *view, QStringLiteral("settings-%1-%2-%3")
                       .arg(SettingsLogic::sectionTitle(section).toLower().remove(' ').remove('\''), palette.id)
                       .arg(width)));
      }
    }
  }
  model->service<AppearanceService>().setFontSizeStepIndex(4);
  model->service<AppearanceService>().applyTheme(Palette::defaultPalette().id);
  auto view = page(900);
  for (Section section : {Section::general, Section::appearance, Section::trash, Section::advanced, Section::shortcuts,
                          Section::about}) {
    view->selectSection(section);
    settle();
    EXPECT_TRUE(WendriftTest::saveScreenshot(
        *view, QStringLiteral("settings-%1-large-text").arg(SettingsLogic::sectionTitle(section).toLower())));
  }
}

}  // namespace
}  // namespace Wendrift
