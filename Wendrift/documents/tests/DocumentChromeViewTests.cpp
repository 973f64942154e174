#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUuid>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>

#include "documents/tests/EditorPaintLog.h"
#include "connections/ConnectionMenu.h"
#include "documents/chrome/ConfirmationPrompter.h"
#include "documents/chrome/ConnectionPill.h"
#include "documents/chrome/DocumentLinks.h"
#include "export/ExportService.h"
#include "ui/theme/Palette.h"
#include "documents/chrome/DocumentScaffold.h"
#include "documents/chrome/DocumentToolbarTrailing.h"
#include "ui/LoadingDots.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentToastBanner.h"
#include "documents/chrome/DocumentToolbar.h"
#include "documents/chrome/EditableTitle.h"
#include "ui/RevealFullTextModifier.h"
#include "documents/chrome/RunStopButton.h"
#include "documents/chrome/SaveBadge.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "query/views/QueryChartTab.h"
#include "query/views/QueryView.h"
#include "query/views/QueryViewParts.h"
#include "documents/chrome/RunOptionsPopup.h"
#include "query/views/StatementResultPicker.h"
#include "documents/run/RunNames.h"
#include "query/LineCount.h"
#include "query/views/StorageView.h"
#include "results/AnalysisStore.h"
#include "results/views/MemoryView.h"
#include "results/views/ResultsGrid.h"
#include "shell/windows/WindowState.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/tests/ModelOverStore.h"
#include "store/tests/StoreTestSupport.h"
#include "ui/PaintedButton.h"
#include "ui/KitTiming.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/SymbolTile.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

SessionTab tab(const QString& id, TabKind kind, const QString& connection = {}) {
  SessionTab t;
  t.id = id;
  t.kind = kind;
  t.title = id;
  t.connectionName = connection;
  return t;
}

NotebookCell cell(const QString& id, std::int64_t ordinal, const QString& source,
                  NotebookCellKind kind = NotebookCellKind::sql) {
  return NotebookCell{id, kind, source, ordinal, CellDisplayMode::visible};
}

class Chrome : public StoreTest::ModelOverStore {
 protected:
  void SetUp() override {
    KitTiming::setClock(&clock);
    build(nullptr);
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ModelOverStore::TearDown();
  }
  void build(std::unique_ptr<Store> store) {
    makeModel(std::move(store));
    Profile profile;
    profile.id = "p";
    profile.name = "P";
    model->profiles.set({profile});
    model->activeProfileID.set("p");
    Connection a;
    a.id = "ca";
    a.name = "Alpha";
    Connection b;
    b.id = "cb";
    b.name = "Beta";
    model->connectionsService().connections.set({a, b});
    model->tabsByProfile.set({{"p", {tab("q", TabKind::query, "ca"), tab("n", TabKind::notebook, "ca")}}});
    model->activeTabByProfile.set({{"p", "q"}});
  }
  DocumentStore& store() { return model->documentStore(); }
  void setCells(const QString& tabID, QList<NotebookCell> cells, Document::Role role) {
    store().documentsByTab.modify([&](auto& documents) { documents.insert(tabID, Document{role, std::move(cells)}); });
  }
  void spin() {
    for (int i = 0; i < 3; ++i) {
      main.runUntilIdle();
      QApplication::processEvents();
    }
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    spin();
  }
};

// ---- Save badge over a real store ----

class SaveBadgeOverStore : public Chrome {
 protected:
  void SetUp() override {
    KitTiming::setClock(&clock);
    build(std::make_unique<Store>(path));
    setCells("q", {cell("c1", 1, "select 1")}, Document::Role::query);
  }
  void save() {
    model->persistChange(Persist::UpdateCell{"q", "c1"});
  }
  // Runs the write queue to its end, noting every state the badge showed meanwhile.
  void drain() {
    ASSERT_TRUE(main.runUntil([&] {
      seen.insert(int(model->persistenceService().saveStateByTab->value("q", AppModel::SaveState::saving)));
      return !model->store()->hasPending();
    }));
    spin();
  }
  std::optional<AppModel::SaveState> state() const {
    const auto found = model->persistenceService().saveStateByTab->constFind("q");
    return found == model->persistenceService().saveStateByTab->cend() ? std::nullopt : std::optional(*found);
  }
  const QString path = StoreTest::freshPath("save-badge");
  QSet<int> seen;
};

// The app's confirmation (a version's reset, the trash, a chat's deletion) is a card over the
// window's scrim, drawn as the app's other confirmations are, not the desktop's message box; it
// answers once: Return confirms, Escape and Cancel decline.
TEST(ConfirmationPrompt, AsksWithTheAppsCardAndAnswersOnce) {
  struct Case {
    const char* name;
    std::function<void(QWidget& card)> act;
    bool confirmed;
  };
  const Case cases[] = {
      {"Return", [](QWidget& card) { QTest::keyClick(&card, Qt::Key_Return); }, true},
      {"Escape", [](QWidget& card) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &card, Qt::Key_Escape); }, false},
      {"Cancel", [](QWidget& card) { QTest::mouseClick(card.findChild<QPushButton*>("ConfirmationCancel"), Qt::LeftButton); }, false},
      {"confirm button", [](QWidget& card) {
         QTest::mouseClick(card.findChild<QWidget*>("ConfirmationConfirm"), Qt::LeftButton);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(800, 600);
    auto* inside = new QWidget(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    QList<bool> answers;
    ConfirmationPrompter::shared().ask(inside, {"Reset to v3?", "Your uncommitted changes will be discarded.", "Reset", true},
                                       [&](bool confirmed) { answers << confirmed; });
    QApplication::processEvents();
    QWidget* card = window.findChild<QWidget*>("ConfirmationCard");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->findChildren<QLabel*>().size() >= 2);
    EXPECT_NEAR(card->mapTo(&window, card->rect().center()).x(), window.width() / 2, 2) << "centred in the window";
    if (std::string(c.name) == "Return") {
      EXPECT_TRUE(WendriftTest::saveScreenshot(window, "confirmation-card"));
    }
    c.act(*card);
    QApplication::processEvents();
    EXPECT_EQ(answers, QList<bool>{c.confirmed});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window.findChild<QWidget*>("ConfirmationCard")) << "the card goes with the answer";
  }
}

TEST_F(SaveBadgeOverStore, SavedOnlyAfterTheCommitForOneSecondAfterTheLatest) {
  save();
  // Handed over, not yet written: not "Saved".
  EXPECT_EQ(state(), AppModel::SaveState::saving);
  drain();
  EXPECT_EQ(state(), AppModel::SaveState::saved);
  SaveBadge badge;
  badge.setState(state());
  EXPECT_EQ(badge.shownText(), "Saved");
  advance(500ms);
  save();
  drain();
  advance(600ms);  // 1.1 s after the first, 0.6 s after the second
  EXPECT_EQ(state(), AppModel::SaveState::saved);
  advance(400ms);
  EXPECT_EQ(state(), std::nullopt);
}

TEST_F(SaveBadgeOverStore, AFailedWriteShowsNotSavedUntilARetryCommits) {
  model->store()->simulateWriteFailures = true;
  save();
  drain();
  EXPECT_EQ(state(), AppModel::SaveState::failed);
  EXPECT_FALSE(model->persistenceService().saveFailureByTab->value("q").isEmpty());
  // A later write parks behind the failure: still not saved.
  save();
  drain();
  EXPECT_EQ(state(), AppModel::SaveState::failed);
  EXPECT_FALSE(seen.contains(int(AppModel::SaveState::saved)));
  SaveBadge badge;
  badge.setState(state(), model->persistenceService().saveFailureByTab->value("q"));
  EXPECT_EQ(badge.shownText(), "Not saved");
  EXPECT_EQ(badge.toolTip(), model->persistenceService().saveFailureByTab->value("q"));

  model->store()->simulateWriteFailures = false;
  model->store()->retryFailedWrites();
  drain();
  EXPECT_EQ(state(), AppModel::SaveState::saved);
  EXPECT_FALSE(model->persistenceService().saveFailureByTab->contains("q"));
}

// ---- Toolbar ----

TEST_F(Chrome, ToolbarFollowsWidthRunsAndExports) {
  setCells("q", {cell("c1", 1, "  \n  ")}, Document::Role::query);
  DocumentToolbar toolbar(*model, "q", false, nullptr);
  toolbar.show();
  struct Width {
    int width;
    bool title;
    bool compact;
  };
  for (const auto& w : {Width{619, false, true}, Width{620, true, true}, Width{719, true, true}, Width{720, true, false}}) {
    toolbar.resize(w.width, 48);
    spin();
    SCOPED_TRACE(w.width);
    EXPECT_EQ(toolbar.titleShown(), w.title);
    EXPECT_EQ(toolbar.pillCompact(), w.compact);
  }
  // Blank SQL: run disabled; with no statement counted, no run-picked button.
  EXPECT_FALSE(toolbar.runStopButton()->isEnabled());
  EXPECT_EQ(toolbar.runStopButton()->toolTip(), "Run query (Ctrl+\u21b5)");
  spin();
  EXPECT_FALSE(toolbar.runPickedShown());

  setCells("q", {cell("c1", 1, "select 1; select 2")}, Document::Role::query);
  store().runs().updateStatementCount("q");
  ASSERT_TRUE(main.runUntil([&] { return store().runs().queryStatementCountByTab->value("q") == 2; }));
  spin();
  EXPECT_TRUE(toolbar.runStopButton()->isEnabled());
  EXPECT_TRUE(toolbar.runPickedShown());
  EXPECT_EQ(toolbar.runPickedText(), "Run 0");
  EXPECT_FALSE(toolbar.runPickedEnabled());
  EXPECT_TRUE(toolbar.pickedStopOnError());  // no stored options: stop on error
  store().runs().setRunOptions(false, QStringList{"2", "9"}, false, "q");
  spin();
  EXPECT_EQ(toolbar.runPickedText(), "Run 1");
  EXPECT_EQ(DocumentToolbar::pickedStatements(store(), "q"), (QList<std::int64_t>{2}));
  EXPECT_FALSE(toolbar.pickedStopOnError());

  // "Out of date only": the count is what such a run would run — both statements before any run,
  // none after one, the edited one after an edit.
  store().runs().setRunOptions(true, std::nullopt, true, "q");
  spin();
  EXPECT_EQ(toolbar.runPickedText(), "Run 2");
  EXPECT_TRUE(toolbar.runPickedEnabled());
  EXPECT_EQ(DocumentToolbar::pickedStatements(store(), "q"), (QList<std::int64_t>{1, 2}));
  CellOutput ran;
  ran.ranSource = QStringLiteral("select 1; select 2");
  ran.statements = {StatementResult{1, std::nullopt, QStringLiteral("1 row")},
                    StatementResult{2, std::nullopt, QStringLiteral("1 row")}};
  store().runs().cellOutputs.set("c1", ran);
  spin();
  EXPECT_EQ(toolbar.runPickedText(), "Run 0");
  EXPECT_FALSE(toolbar.runPickedEnabled());
  setCells("q", {cell("c1", 1, "select 1; select 3")}, Document::Role::query);
  spin();
  EXPECT_EQ(toolbar.runPickedText(), "Run 1");
  EXPECT_EQ(DocumentToolbar::pickedStatements(store(), "q"), (QList<std::int64_t>{2}));

  // A failed query: "Failed"; an export swaps the run group for its pill.
  store().runs().cellOutputs.set("c1", CellOutput{});
  store().runs().cellOutputs.modify("c1", [](CellOutput& output) { output.isError = true; });
  spin();
  EXPECT_EQ(toolbar.failedPillText(), "Failed");
  model->service<ExportService>().runningExportByTab.modify([](auto& exports) { exports.insert("q", ExportRunState{}); });
  spin();
  EXPECT_TRUE(toolbar.exportPillShown());
  EXPECT_FALSE(toolbar.runOptionsShown());
  EXPECT_EQ(toolbar.failedPillText(), "Failed");
  WendriftTest::saveScreenshot(toolbar, "document-toolbar-export");
}

TEST_F(Chrome, NotebookFailedPillCountsCells) {
  setCells("n", {cell("a", 1, "select 1"), cell("b", 2, "select x"), cell("m", 3, "# t", NotebookCellKind::markdown),
                 cell("c", 4, "select y")},
           Document::Role::notebook);
  for (const char* id : {"b", "c"}) {
    CellOutput output;
    output.isError = true;
    store().runs().cellOutputs.set(id, output);
  }
  DocumentToolbar toolbar(*model, "n", true, nullptr);
  toolbar.resize(900, 48);
  toolbar.show();
  spin();
  EXPECT_EQ(toolbar.failedPillText(), "2 failed");
  EXPECT_EQ(toolbar.runStopButton()->toolTip(), "Run all");
  EXPECT_EQ(toolbar.runPickedText(), "Run 0");
  // Out of date only: the two failed cells and the one never run.
  store().runs().setRunOptions(true, std::nullopt, true, "n");
  spin();
  EXPECT_EQ(toolbar.runPickedText(), "Run 3");
  EXPECT_EQ(DocumentToolbar::pickedCells(store(), "n"), (QStringList{"a", "b", "c"}));
  QTest::mouseClick(toolbar.failedPill(), Qt::LeftButton);
  EXPECT_EQ(store().runs().errorJumpRequest->value("n"), 1);

  // The pill keeps its drawing between paints: a new count draws it again, as a new toolbar would.
  const QImage twoFailed = toolbar.failedPill()->grab().toImage();
  CellOutput third;
  third.isError = true;
  store().runs().cellOutputs.set("a", third);
  spin();
  ASSERT_EQ(toolbar.failedPillText(), "3 failed");
  DocumentToolbar fresh(*model, "n", true, nullptr);
  fresh.resize(900, 48);
  fresh.show();
  spin();
  const QImage threeFailed = toolbar.failedPill()->grab().toImage();
  EXPECT_NE(threeFailed, twoFailed);
  EXPECT_EQ(threeFailed, fresh.failedPill()->grab().toImage());
}

TEST_F(Chrome, RunStopButtonAndElapsedLabelOnTheManualClock) {
  int runs = 0;
  int stops = 0;
  RunStopButton button({false, "play.fill", "Run all", true, false, [&] { ++runs; }, [&] { ++stops; }});
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(runs, 0);  // disabled while idle
  EXPECT_EQ(button.toolTip(), "Run all");
  button.setFields({true, "play.fill", "Run all", true, false, [&] { ++runs; }, [&] { ++stops; }});
  EXPECT_TRUE(button.isPulsing());
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(stops, 1);  // a disabled button still stops
  EXPECT_EQ(button.toolTip(), "Stop");
  button.setFields({true, "play.fill", "Run all", false, true, [&] { ++runs; }, [&] { ++stops; }});
  EXPECT_FALSE(button.isEnabled());
  EXPECT_EQ(button.toolTip(), "Stopping\u2026");

  const auto wall = clock.wallNow();
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  ElapsedLabel label({true, start, std::nullopt, false});
  label.show();
  EXPECT_EQ(label.shownText(), "0 ms");
  advance(100ms);
  EXPECT_EQ(label.shownText(), "100 ms");
  advance(1400ms);
  EXPECT_EQ(label.shownText(), "1.5 s");
  label.setFields({true, start, std::nullopt, true});
  EXPECT_EQ(label.shownText(), "Stopping\u2026");
  label.setFields({false, std::nullopt, QStringLiteral("\u2014"), false});
  EXPECT_TRUE(label.shownText().isEmpty());
  EXPECT_FALSE(label.isVisibleTo(nullptr) && label.isVisible());
}

// ---- Toasts ----

TEST_F(Chrome, ToastsReplaceEachOtherAndNeverDeleteANewerOne) {
  QWidget host;
  host.resize(600, 300);
  DocumentToastBanner banner(*model, "q", &host);
  banner.resize(600, 300);
  host.show();
  spin();
  model->tabViewStateService().showDocumentToast("q", "first", "clock.arrow.circlepath");
  spin();
  EXPECT_EQ(banner.shownText(), "first");
  advance(1000ms);
  model->tabViewStateService().showDocumentToast("q", "second", "clock.arrow.circlepath");
  spin();
  EXPECT_EQ(banner.shownText(), "second");
  advance(1500ms);  // 2.5 s after the first: still on screen
  EXPECT_EQ(banner.shownText(), "second");
  advance(500ms);  // 2 s after the second: fading
  EXPECT_FALSE(banner.isCapsuleVisible());
  // A toast raised during the fade comes back and is not deleted by the fading task.
  model->tabViewStateService().showDocumentToast("q", "third", "clock.arrow.circlepath");
  spin();
  advance(300ms);
  EXPECT_EQ(banner.shownText(), "third");
  EXPECT_TRUE(model->tabViewStateService().documentToastByTab.contains("q"));
  advance(2000ms);
  advance(300ms);
  EXPECT_FALSE(model->tabViewStateService().documentToastByTab.contains("q"));

  // Raised while off screen: stored, then shown for a full 2 s when the banner comes back.
  host.hide();
  spin();
  model->tabViewStateService().showDocumentToast("q", "later", "clock.arrow.circlepath");
  advance(5000ms);
  EXPECT_TRUE(model->tabViewStateService().documentToastByTab.contains("q"));
  host.show();
  spin();
  EXPECT_EQ(banner.shownText(), "later");
  advance(2000ms);
  advance(300ms);
  EXPECT_FALSE(model->tabViewStateService().documentToastByTab.contains("q"));
}

// ---- Title ----

TEST_F(Chrome, EditableTitleCommitsTrimsCutsAndCancels) {
  QStringList commits;
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* title = new EditableTitle("Query", [&](const QString& text) { commits << text; }, {QFont(), Qt::black, 300});
  auto* other = new QLineEdit;
  layout->addWidget(title);
  layout->addWidget(other);
  host.show();
  QApplication::setActiveWindow(&host);
  spin();

  title->beginEditing();
  title->setDraft("   \n ");
  title->commit();
  EXPECT_TRUE(commits.isEmpty());  // a blank edit keeps the title

  title->beginEditing();
  QTest::keyClicks(title->field(), QString(40, u'x'));
  EXPECT_EQ(title->draft().size(), 32);
  QTest::keyClick(title->field(), Qt::Key_Return);
  EXPECT_EQ(commits, QStringList{QString(32, u'x')});

  title->beginEditing();
  title->setDraft("Renamed");
  QTest::keyClick(title->field(), Qt::Key_Escape);
  EXPECT_FALSE(title->isEditing());
  other->setFocus();
  spin();
  EXPECT_EQ(commits.size(), 1);  // Escape, then the focus loss: nothing

  title->beginEditing();
  title->setDraft("  Sales ");
  other->setFocus();
  spin();
  EXPECT_EQ(commits.last(), "Sales");  // leaving the field commits

  int autoBegins = 0;
  title->setAutoBegin(true, [&] { ++autoBegins; });
  title->setAutoBegin(true, [&] { ++autoBegins; });
  EXPECT_EQ(autoBegins, 1);
  EXPECT_TRUE(title->isEditing());

  // Only a cut title reveals itself on hover; there is no plain tooltip.
  EXPECT_TRUE(title->toolTip().isEmpty());
  title->commit();
  title->setTitle("Query");
  EXPECT_FALSE(title->reveal()->possible());
  title->setTitle(QString(32, u'W'));
  {
    QWidget narrowHost;
    auto* narrowLayout = new QVBoxLayout(&narrowHost);
    auto* narrow = new EditableTitle(QString(32, u'W'), [](const QString&) {}, {QFont(), Qt::black, 60});
    narrowLayout->addWidget(narrow);
    narrowHost.show();
    spin();
    EXPECT_TRUE(narrow->reveal()->possible());
  }

  // The title keeps its drawing between paints: a new title draws it again, as a new one would.
  title->commit();
  title->setTitle("Query");
  const QImage query = title->grab().toImage();
  title->setTitle("Sales by region");
  QWidget freshHost;
  auto* freshLayout = new QVBoxLayout(&freshHost);
  auto* fresh = new EditableTitle("Sales by region", [](const QString&) {}, {QFont(), Qt::black, 300});
  freshLayout->addWidget(fresh);
  freshLayout->addWidget(new QLineEdit);
  freshHost.resize(host.size());
  freshHost.show();
  spin();
  ASSERT_EQ(fresh->size(), title->size());
  EXPECT_NE(title->grab().toImage(), query);
  EXPECT_EQ(title->grab().toImage(), fresh->grab().toImage());
}

TEST_F(Chrome, ANewTabsTitleStartsEditingOnceAndOnlyWhenShown) {
  model->newlyCreatedRenameTabs.set({"q"});
  DocumentToolbar toolbar(*model, "q", false, nullptr);
  toolbar.resize(600, 48);
  toolbar.show();
  spin();
  EXPECT_TRUE(model->newlyCreatedRenameTabs->contains("q"));
  toolbar.resize(800, 48);
  spin();
  EXPECT_FALSE(model->newlyCreatedRenameTabs->contains("q"));
  EXPECT_TRUE(toolbar.title()->isEditing());
}

// ---- Scaffold ----

class ScaffoldTest : public Chrome {
 protected:
  // Two windows the model knows, for a document that one of them owns.
  void SetUp() override {
    Chrome::SetUp();
    model->windowsService().registerWindow(windowA);
    model->windowsService().registerWindow(windowB);
  }
  void TearDown() override {
    model->windowsService().unregisterWindow(windowA);
    model->windowsService().unregisterWindow(windowB);
    Chrome::TearDown();
  }
  WindowState windowA;
  WindowState windowB;
  std::unique_ptr<DocumentScaffold> scaffold(WindowState* window, QWidget* content = nullptr) {
    auto made = std::make_unique<DocumentScaffold>(
        *model, "q", false,
        Binding<bool>{[this] { return model->tabViewStateService().bottomOpenByTab.value("q", true); },
                      [this](const bool& open) { model->tabViewStateService().setBottomOpen(open, "q"); }},
        content ? content : new QWidget, new QWidget, window);
    made->resize(900, 400);
    made->show();
    spin();
    return made;
  }
};

TEST_F(ScaffoldTest, DragsOpenCloseAndCap) {
  auto view = scaffold(nullptr);
  EXPECT_EQ(view->bottomAreaHeight(), 260);
  model->tabViewStateService().setBottomOpen(false, "q");
  spin();
  EXPECT_EQ(view->bottomAreaHeight(), 45);
  view->bottomDragBegan();
  view->bottomDragChanged(-30);
  EXPECT_FALSE(model->tabViewStateService().bottomOpenByTab.value("q"));
  view->bottomDragChanged(-40);
  EXPECT_TRUE(model->tabViewStateService().bottomOpenByTab.value("q"));
  EXPECT_EQ(model->tabViewStateService().bottomHeightByTab.value("q"), 85);
  view->bottomDragBegan();
  view->bottomDragChanged(-500);
  EXPECT_EQ(model->tabViewStateService().bottomHeightByTab.value("q"), 344);  // 400 - 56
  // Closing by drag keeps the stored height.
  view->bottomDragChanged(400);
  EXPECT_FALSE(model->tabViewStateService().bottomOpenByTab.value("q"));
  EXPECT_EQ(model->tabViewStateService().bottomHeightByTab.value("q"), 344);
  // A stored leftover of 40 opens at 260.
  model->tabViewStateService().bottomHeightByTab.set("q", 40);
  model->tabViewStateService().setBottomOpen(true, "q");
  spin();
  EXPECT_EQ(model->tabViewStateService().bottomHeightByTab.value("q"), 260);
}

// A drag's many heights are written once, when the height has been still for 0.4 s.
TEST_F(Chrome, ADraggedBottomHeightIsSavedOnceItSettles) {
  const QString path = StoreTest::freshPath("bottom-height");
  build(std::make_unique<Store>(path));
  ASSERT_TRUE(main.runUntil([&] { return !model->store()->hasPending(); }));
  for (int step = 0; step < 10; ++step) {
    model->tabViewStateService().setBottomHeight(200 + step, "q");
    advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(model->tabViewStateService().viewStateSavePending("q"));
    EXPECT_FALSE(model->store()->hasPending());
  }
  advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(model->tabViewStateService().viewStateSavePending("q"));
  EXPECT_TRUE(model->store()->hasPending());
  ASSERT_TRUE(main.runUntil([&] { return !model->store()->hasPending(); }));
}

TEST_F(ScaffoldTest, AViewOnlyWindowLosesTheKeyboardAndTakesOver) {
  auto* editorA = new QLineEdit;
  auto* editorB = new QLineEdit;
  auto viewA = scaffold(&windowA, editorA);
  auto viewB = scaffold(&windowB, editorB);
  // B has the keyboard in its editor when A takes the document.
  QApplication::setActiveWindow(viewB.get());
  editorB->setFocus();
  spin();
  model->windowsService().claimDocumentOwnership(QStringLiteral("q"), windowA);
  spin();
  EXPECT_FALSE(viewA->isViewOnly());
  EXPECT_TRUE(viewB->isViewOnly());
  EXPECT_EQ(viewB->bannerText(), "This query is active in another window \u2014 view only.");
  // Disabled: no keys, no focus, no clicks reach the stale editor or the toolbar.
  EXPECT_FALSE(editorB->isEnabled());
  EXPECT_FALSE(editorB->hasFocus());
  EXPECT_FALSE(viewB->toolbar()->isEnabled());
  QTest::keyClicks(editorB, "stale");
  EXPECT_TRUE(editorB->text().isEmpty());
  EXPECT_TRUE(viewB->toolbox()->isEnabled());
  EXPECT_EQ(viewB->takeOverButton()->text(), "Take over");
  EXPECT_EQ(viewB->takeOverButton()->toolTip(), "Edit and run this document in this window");
  WendriftTest::saveScreenshot(*viewB, "document-scaffold-view-only");

  QTest::mouseClick(viewB->takeOverButton(), Qt::LeftButton);
  spin();
  EXPECT_FALSE(viewB->isViewOnly());
  EXPECT_TRUE(viewA->isViewOnly());
  EXPECT_TRUE(editorB->isEnabled());
  EXPECT_FALSE(editorA->isEnabled());
  model->windowsService().unregisterWindow(windowA);
  model->windowsService().unregisterWindow(windowB);
}

// A view-only window's list scrolls as in an owned one: what the window holds after the scrolls
// is what a fresh drawing of it shows (no copies of earlier rows left behind), dimmed to 70 %.
TEST_F(ScaffoldTest, AViewOnlyListScrollsWithoutLeavingCopiesBehind) {
  auto* list = new QScrollArea;
  list->setFrameShape(QFrame::NoFrame);
  auto* rows = new QWidget;
  rows->resize(700, 4000);
  for (int i = 0; i < 80; ++i) {
    auto* row = new QLabel(QStringLiteral("column header %1").arg(i), rows);
    row->setGeometry(10, i * 50, 300, 30);
    row->setAutoFillBackground(true);
    QPalette colours = row->palette();
    colours.setColor(QPalette::Window, i % 2 ? QColor(250, 220, 0) : QColor(0, 200, 230));
    row->setPalette(colours);
  }
  list->setWidget(rows);
  auto view = scaffold(&windowB, list);
  model->windowsService().claimDocumentOwnership(QStringLiteral("q"), windowA);
  spin();
  ASSERT_TRUE(view->isViewOnly());
  for (int step = 0; step < 12; ++step) {
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 37);
    spin();
  }
  const QImage held = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(held.size(), drawn.size());
  EXPECT_EQ(held, drawn);
  // A row's colour shows through at 70 % over the body colour.
  const int offset = list->verticalScrollBar()->value();
  int y = 0;
  while (!rows->childAt(20, offset + y)) ++y;
  const QPoint inRow = list->viewport()->mapTo(view.get(), QPoint(20, y + 2));
  const QColor body = ThemeHolder::shared().palette->bodyBg;
  const QColor row = rows->childAt(20, offset + y)->palette().color(QPalette::Window);
  const QColor seen = held.pixelColor(inRow);
  EXPECT_NEAR(seen.red(), 0.7 * row.red() + 0.3 * body.red(), 2);
  EXPECT_NEAR(seen.blue(), 0.7 * row.blue() + 0.3 * body.blue(), 2);
  WendriftTest::saveScreenshot(*view, "document-scaffold-view-only-scrolled");
  model->windowsService().unregisterWindow(windowA);
  model->windowsService().unregisterWindow(windowB);
}

// A query open in two windows: the other window's editor shows what is typed in the owning one.
TEST_F(ScaffoldTest, AViewOnlyQueryFollowsWhatIsTypedInTheOwningWindow) {
  setCells("q", {cell("c1", 1, "select 1")}, Document::Role::query);
  ASSERT_TRUE(model->windowsService().takeDocumentOwnership("q", windowA));
  QueryView owner(*model, "q", &windowA);
  QueryView follower(*model, "q", &windowB);
  for (QueryView* view : {&owner, &follower}) {
    view->resize(900, 500);
    view->show();
  }
  QApplication::setActiveWindow(&owner);
  spin();
  owner.editor()->setFocus();
  owner.editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(owner.editor(), "0 as x");
  spin();
  EXPECT_EQ(store().cellSource("c1", "q"), "select 10 as x");
  EXPECT_EQ(follower.editor()->text(), "select 10 as x");
}

// ---- Connection pill: the pill's own tab ----

TEST_F(Chrome, APillSetsItsOwnTabsConnectionWhateverTabIsActive) {
  WindowState windowA;
  WindowState windowB;
  model->windowsService().registerWindow(windowA);
  model->windowsService().registerWindow(windowB);
  ConnectionPill pillQ(*model, "q", false);
  pillQ.resize(300, 27);
  pillQ.show();
  spin();
  EXPECT_EQ(pillQ.shownName(), "Alpha");
  EXPECT_EQ(pillQ.toolTip(), "Alpha");
  const QImage alpha = pillQ.grab().toImage();
  // The focused window shows the notebook: "the active tab" is not the pill's tab.
  model->activeTabByProfile.set({{"p", "n"}});
  windowB.activeTabByProfile.set({{"p", "n"}});
  model->windowsService().focusWindow(windowB);
  pillQ.openMenu();
  spin();
  ASSERT_NE(pillQ.menu(), nullptr);
  EXPECT_EQ(pillQ.menu()->markedConnectionID(), std::optional<QString>("ca"));
  EXPECT_EQ(pillQ.menu()->shownConnectionIDs(), (QStringList{"ca", "cb"}));
  pillQ.menu()->setSearch("bet");
  EXPECT_EQ(pillQ.menu()->shownConnectionIDs(), QStringList{"cb"});
  pillQ.menu()->choose("cb");
  spin();
  EXPECT_EQ(model->tab("q")->connectionName, "cb");
  EXPECT_EQ(model->tab("n")->connectionName, "ca");
  EXPECT_EQ(pillQ.shownName(), "Beta");
  // The pill keeps its drawing between paints: the new connection draws it again.
  ConnectionPill fresh(*model, "q", false);
  fresh.resize(300, 27);
  EXPECT_EQ(pillQ.grab().toImage(), fresh.grab().toImage());
  EXPECT_NE(pillQ.grab().toImage(), alpha);
  model->windowsService().unregisterWindow(windowA);
  model->windowsService().unregisterWindow(windowB);
}

// ---- Run options popup ----

TEST_F(Chrome, RunOptionsPopupStoresEveryChangeAndRunsTheTargets) {
  setCells("q", {cell("c1", 1, "select 1;\nselect\t\t2;\r\nselect 3")}, Document::Role::query);
  int dismissed = 0;
  std::unique_ptr<RunOptionsPopup> popup(RunOptionsPopup::forQuery(*model, "q", [&] { ++dismissed; }));
  ASSERT_EQ(popup->inputs().items.size(), 3);
  EXPECT_EQ(RunOptionsPopup::sourcePreview(popup->inputs().items[1].source), "select 2");
  EXPECT_EQ(RunOptionsPopup::sourcePreview(" \r\n "), "");
  // Nothing stored: nothing checked, stop on error, Run 0 disabled.
  EXPECT_TRUE(popup->stopOnError());
  EXPECT_EQ(popup->runButtonText(), "Run 0");
  EXPECT_EQ(popup->selectedCountText(), "0 selected");
  popup->toggleItem("3");
  popup->toggleItem("2");
  EXPECT_EQ(store().runs().runOptionsByTab->value("q").selected, (QStringList{"2", "3"}));
  EXPECT_TRUE(store().runs().runOptionsByTab->value("q").stopOnError);
  // Out-of-date only shows what will run and keeps the manual choice stored.
  const auto opacity = [&](const char* name) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(popup->findChild<QWidget*>(name)->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  };
  EXPECT_EQ(opacity("runOptionsHeader"), 1.0);
  ASSERT_NE(popup->findChild<SectionHeader*>(), nullptr);
  EXPECT_EQ(popup->findChild<SectionHeader*>()->text(), "STATEMENTS");
  int separators = 0;
  for (auto* label : popup->findChildren<QLabel*>()) {
    if (label->text() != "\u00b7") continue;
    ++separators;
    EXPECT_EQ(label->font().pointSizeF(), systemFont(11 * ThemeHolder::shared().fontScale.get()).pointSizeF());
  }
  EXPECT_EQ(separators, 2) << "All · None · Did not run";
  popup->toggleRunNeededOnly();
  EXPECT_EQ(popup->runTargets(), (QStringList{"1", "2", "3"}));  // nothing has run yet
  // Meanwhile the header is dimmed to 0.4 and the list to 0.5, and the list takes no input.
  EXPECT_DOUBLE_EQ(opacity("runOptionsHeader"), 0.4);
  EXPECT_DOUBLE_EQ(opacity("runOptionsList"), 0.5);
  popup->toggleItem("1");
  popup->toggleRunNeededOnly();
  EXPECT_EQ(opacity("runOptionsList"), 1.0);
  EXPECT_FALSE(popup->findChild<QPushButton*>("clearResults")->icon().isNull()) << "Clear results leads with its arrow";
  EXPECT_EQ(popup->runTargets(), (QStringList{"2", "3"}));
  popup->selectNone();
  popup->selectAll();
  EXPECT_EQ(popup->runButtonText(), "Run 3");

  // A stored selection beyond the statements opens with the survivors only.
  store().runs().setRunOptions(true, QStringList{"2", "7"}, false, "q");
  std::unique_ptr<RunOptionsPopup> again(RunOptionsPopup::forQuery(*model, "q", [&] { ++dismissed; }));
  EXPECT_EQ(again->runTargets(), QStringList{"2"});
  again->clear();
  EXPECT_EQ(dismissed, 1);
}

TEST_F(Chrome, TheFormatButtonFormatsAndRecoloursAndSaysWhyItIsDisabledInADiff) {
  FormatSQLButton button(*model, "n");
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.toolTip(), "Format the SQL in every cell");
  EXPECT_EQ(button.accessibleDescription(), QString());
  model->diffViewTabs.set({"n"});
  spin();
  EXPECT_FALSE(button.isEnabled());
  EXPECT_EQ(button.toolTip(), QString());
  EXPECT_EQ(button.accessibleDescription(), "Not available while viewing a diff");
  model->diffViewTabs.set({});
  spin();
  EXPECT_EQ(button.accessibleDescription(), QString());

  // A click formats through the store's one road, then asks the editors to colour anew.
  setCells("n", {cell("c1", 1, "select a,b from t")}, Document::Role::notebook);
  button.click();
  EXPECT_EQ(store().cellSource("c1", "n"), formatSQLText("select a,b from t"));
  EXPECT_EQ(store().rehighlightTicks->value("n"), 1);
}

// "Did not run" picks what has not run successfully; an edit since a good run makes an item out of
// date, which only the out-of-date option runs.
TEST_F(Chrome, DidNotRunPicksTheFailedAndNeverRunNotTheEditedSinceAGoodRun) {
  auto statement = [](std::int64_t index, bool failed) {
    StatementResult result{index, std::nullopt, QStringLiteral("1 row")};
    result.isError = failed;
    return result;
  };
  setCells("q", {cell("c1", 1, "select 1; select 2; select 3; select 4")}, Document::Role::query);
  CellOutput ran;
  ran.ranSource = QStringLiteral("select 1; select 2; select 30; select 4");
  ran.statements = {statement(1, false), statement(2, true), statement(3, false)};
  store().runs().cellOutputs.set("c1", ran);
  setCells("n",
           {cell("edited", 1, "select 10"), cell("failed", 2, "select 2"), cell("fine", 3, "select 3"),
            cell("never", 4, "select 4")},
           Document::Role::notebook);
  auto output = [&](const char* source, bool failed) {
    CellOutput out;
    out.ranSource = QString::fromLatin1(source);
    out.statements = {statement(1, failed)};
    return out;
  };
  store().runs().cellOutputs.set("edited", output("select 1", false));
  store().runs().cellOutputs.set("failed", output("select 2", true));
  store().runs().cellOutputs.set("fine", output("select 3", false));
  const struct {
    const char* tab;
    QStringList notRun;
    QStringList outOfDate;
  } cases[] = {
      {"q", {"2", "4"}, {"2", "3", "4"}},
      {"n", {"failed", "never"}, {"edited", "failed", "never"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    const QString tabID = QString::fromLatin1(c.tab);
    std::unique_ptr<RunOptionsPopup> popup(tabID == "q" ? RunOptionsPopup::forQuery(*model, tabID, [] {})
                                                        : RunOptionsPopup::forNotebook(*model, tabID, [] {}));
    popup->selectNotRun();
    EXPECT_EQ(popup->runTargets(), c.notRun);
    popup->toggleRunNeededOnly();
    EXPECT_EQ(popup->runTargets(), c.outOfDate);
  }
}

// ---- Storage and memory ----

// Every disc that stands for a profile (sidebar strip and picker, avatars, activity rows,
// notification badges) shows this one initial: a whole character, never a part of one.
TEST(ProfileAvatarInitial, IsTheNamesFirstWholeCharacterUpperCased) {
  const struct {
    const char* name;
    QString profile;
    QString initial;
  } cases[] = {
      {"plain", QStringLiteral("analytics"), QStringLiteral("A")},
      {"empty", QString(), QString()},
      {"combining accent", QStringLiteral("e\u0301clair"), QStringLiteral("E\u0301")},
      {"flag of two code points", QStringLiteral("\U0001F1E9\U0001F1EA team"), QStringLiteral("\U0001F1E9\U0001F1EA")},
      {"emoji sequence", QStringLiteral("\U0001F469\u200D\U0001F4BB ops"), QStringLiteral("\U0001F469\u200D\U0001F4BB")},
      {"full case mapping", QStringLiteral("\u00DFeta"), QStringLiteral("SS")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profileInitial(c.profile), c.initial);
  }
}

// The avatar's initial takes the colour the sidebar's circles give it: near-black on a light
// accent, white on a dark one.
TEST_F(Chrome, TheAvatarsInitialIsDarkOnALightAccentAndWhiteOnADarkOne) {
  for (const std::uint32_t accent : {0xE0C15Au, 0x7C83FFu}) {
    SCOPED_TRACE(accent);
    model->profiles.modify([&](QList<Profile>& profiles) { profiles[0].accentHex = accent; });
    ProfileAvatar avatar(*model, {.profileID = QStringLiteral("p")}, 20);
    avatar.resize(20, 20);
    const QImage drawn = avatar.grab().toImage();
    const QColor fill = colorFromHex(accent);
    double darkest = 1, lightest = 0;
    for (int y = 4; y < 16; ++y) {
      for (int x = 4; x < 16; ++x) {
        darkest = std::min(darkest, relativeLuminance(drawn.pixelColor(x, y)));
        lightest = std::max(lightest, relativeLuminance(drawn.pixelColor(x, y)));
      }
    }
    if (relativeLuminance(fill) > 0.42) {
      EXPECT_LT(darkest, 0.05);
    } else {
      EXPECT_GT(lightest, 0.9);
      EXPECT_GT(darkest, relativeLuminance(fill) - 0.05);
    }
  }
}

// An avatar finds its profile live first: a recorded snapshot of a profile that still lives, then
// the tab's owner now, then a profile id, live or in the Trash. Only a record of a profile that is
// gone draws the recorded disc, and nothing found at all is the person placeholder without help.
TEST_F(Chrome, AnAvatarFindsItsProfileLiveThenByItsTabThenInTheTrash) {
  model->profiles.modify([](QList<Profile>& profiles) { profiles[0].accentHex = 0x7C83FF; });
  TrashedProfile trashed;
  trashed.profile.id = "t";
  trashed.profile.name = "trashed team";
  trashed.profile.accentHex = 0xE0C15A;
  model->trashedProfiles.modify([&](QList<TrashedProfile>& items) { items = {trashed}; });
  const ProfileSnapshot ofLive{"p", "old name", 0x111111};
  const ProfileSnapshot ofTrashed{"t", "team then", 0x222222};
  const ProfileSnapshot ofPurged{"x", "analytics", 0x336699};
  const struct {
    const char* name;
    AvatarSource source;
    std::optional<QString> shown;  // none: the placeholder
    std::uint32_t accent;
    QString help;
  } cases[] = {
      {"a live snapshot shows the profile now", {ofLive, "gone", std::nullopt}, "P", 0x7C83FF, "P"},
      {"the tab's owner before the record", {ofPurged, "n", std::nullopt}, "P", 0x7C83FF, "P"},
      {"a record of a trashed profile is not looked up in the Trash", {ofTrashed, std::nullopt, std::nullopt},
       "team then", 0x222222, "team then (deleted)"},
      {"a record whose profile and tab are gone", {ofPurged, "gone", std::nullopt}, "analytics", 0x336699,
       "analytics (deleted)"},
      {"a tab alone", {std::nullopt, "q", std::nullopt}, "P", 0x7C83FF, "P"},
      {"a trashed profile by id shows normally", {std::nullopt, std::nullopt, "t"}, "trashed team", 0xE0C15A,
       "trashed team"},
      {"nothing matches", {std::nullopt, "gone", "nobody"}, std::nullopt, 0, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AvatarLook look = avatarLook(*model, c.source);
    EXPECT_EQ(look.name, c.shown);
    if (c.shown) {
      EXPECT_EQ(look.accentHex, c.accent);
    }
    EXPECT_EQ(look.help, c.help);
    EXPECT_EQ(ProfileAvatar(*model, c.source, 20).toolTip(), c.help);
  }

  // The help follows a rename; the disc is the profile's, never a recorded one.
  ProfileAvatar avatar(*model, {ofLive, std::nullopt, std::nullopt}, 20);
  model->profiles.modify([](QList<Profile>& profiles) { profiles[0].name = "Reports"; });
  EXPECT_EQ(avatar.toolTip(), "Reports");
  ASSERT_TRUE(avatar.resolvedProfile());
  EXPECT_EQ(avatar.resolvedProfile()->id, "p");

  // The placeholder is a faint disc (black at 12 % on a light palette) with a figure on it.
  Palette light = Palette::defaultPalette();
  light.isLight = true;
  QImage drawn(20, 20, QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter painter(&drawn);
    paintAvatarLook(painter, QRectF(0, 0, 20, 20), AvatarLook{}, light);
  }
  EXPECT_NEAR(drawn.pixelColor(3, 10).alpha(), 31, 3);
  EXPECT_EQ(drawn.pixelColor(3, 10).red(), 0);
  EXPECT_GT(drawn.pixelColor(10, 8).alpha(), 60);
  EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);
}

TEST_F(Chrome, AvatarGoToButtonAndLoadingDots) {
  GoToDocumentButton go(*model, "n", true);
  EXPECT_TRUE(go.isEnabled());
  EXPECT_EQ(go.toolTip(), "Open notebook");
  EXPECT_EQ(go.size(), QSize(20, 20));
  go.click();
  spin();
  EXPECT_EQ(model->activeTabByProfile->value("p"), "n");
  // The help names what is gone.
  for (const auto& [notebook, help] : {std::pair{true, "The notebook was deleted"}, {false, "The query was deleted"}}) {
    GoToDocumentButton gone(*model, "gone", notebook);
    EXPECT_FALSE(gone.isEnabled());
    EXPECT_EQ(gone.toolTip(), help);
  }
  EXPECT_EQ(GoToDocumentButton(*model, "n", false).toolTip(), "Open editor");

  DocumentContentLoadingView loading;
  loading.resize(400, 300);
  EXPECT_FALSE(loading.dots()->isAnimating());
  loading.show();
  // Only an active window animates.
  loading.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&loading));
  spin();
  EXPECT_TRUE(loading.dots()->isAnimating());
  loading.hide();
  EXPECT_FALSE(loading.dots()->isAnimating());
}

TEST_F(Chrome, StorageRowsAtTheGibibyteEdgeAndDeleteWithARunInFlight) {
  QTemporaryDir root;
  model->analysisStore().setResultsDiskRoot(root.path());
  const QString small = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString large = QUuid::createUuid().toString(QUuid::WithoutBraces);
  for (const auto& [id, bytes] : {std::pair{small, qint64(1'073'741'823)}, std::pair{large, qint64(1'073'741'824)}}) {
    QFile file(root.path() + "/" + id + ".duckdb");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(bytes));  // sparse
  }
  StorageView view(*model, true);
  ASSERT_TRUE(main.runUntil([&] {
    QApplication::processEvents();
    return view.rows().size() == 2;
  }));
  EXPECT_EQ(view.rows()[0].tabID, large);  // largest first
  EXPECT_TRUE(view.sizeText(small).endsWith(" MB"));
  EXPECT_EQ(view.sizeText(large), "1 GB");
  EXPECT_EQ(view.rows()[1].title, "Deleted tab");
  view.resize(620, 360);
  view.show();
  spin();
  // A file whose tab is gone is marked by the crossed-out trash; the card opens with its symbol.
  QStringList symbols;
  for (auto* tile : view.findChildren<SymbolTile*>()) symbols << tile->symbol();
  EXPECT_EQ(symbols.count("trash.slash"), 2) << symbols.join(",").toStdString();
  EXPECT_EQ(symbols.count("info.circle.fill"), 1);
  WendriftTest::saveScreenshot(view, "storage-view");

  // A run in flight in the small file's tab: Delete is off and says why; deleting does nothing.
  RunSession session;
  session.id = "s1";
  session.tabID = small;
  store().runs().runSessions.set("s1", session);
  spin();
  EXPECT_FALSE(view.deleteEnabled(small));
  EXPECT_EQ(view.deleteHelp(small), "This document has a run in flight \u2014 delete when it finishes.");
  auto refused = view.deleteRow(small);
  ASSERT_TRUE(main.runUntil([&] { return refused.isDone(); }));
  EXPECT_TRUE(QFile::exists(root.path() + "/" + small + ".duckdb"));
  store().runs().runSessions.remove("s1");
  spin();
  EXPECT_TRUE(view.deleteEnabled(small));
  auto removed = view.deleteRow(small);
  ASSERT_TRUE(main.runUntil([&] {
    QApplication::processEvents();
    return removed.isDone();
  }));
  EXPECT_FALSE(QFile::exists(root.path() + "/" + small + ".duckdb"));
  ASSERT_EQ(view.rows().size(), 1);
  EXPECT_EQ(view.rows()[0].tabID, large);

  // A damaged copy set aside is a row of its own, with its size and log, deletable at any time.
  const QString copy = small + ".duckdb.unreadable-20260101T000000000Z";
  for (const auto& [name, bytes] : {std::pair{copy, qint64(2'000'000)}, std::pair{copy + ".wal", qint64(97'152)}}) {
    QFile file(root.path() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(bytes));
  }
  auto relisted = view.reload();
  ASSERT_TRUE(main.runUntil([&] {
    QApplication::processEvents();
    return relisted.isDone();
  }));
  ASSERT_EQ(view.rows().size(), 2);
  EXPECT_EQ(view.rows()[1].setAsideFile, copy);
  EXPECT_EQ(view.sizeText(copy), "2 MB") << "the copy and its log";
  EXPECT_TRUE(view.deleteEnabled(copy));
  EXPECT_EQ(view.deleteHelp(copy), "Delete this damaged copy. The document\u2019s own results stay.");
  spin();
  WendriftTest::saveScreenshot(view, "storage-view-set-aside");
  auto deleted = view.deleteRow(copy);
  ASSERT_TRUE(main.runUntil([&] {
    QApplication::processEvents();
    return deleted.isDone();
  }));
  EXPECT_FALSE(QFile::exists(root.path() + "/" + copy));
  EXPECT_FALSE(QFile::exists(root.path() + "/" + copy + ".wal"));
  ASSERT_EQ(view.rows().size(), 1);
}

TEST_F(Chrome, MemoryRowsAndClearWithARunInFlight) {
  model->resultsService().duckdbMemoryRows.set({DBMemoryRow{"q", "q", false, 1'073'741'823, 1'073'741'824}});
  model->resultsService().duckdbMemoryBytes.set(1'073'741'824);
  MemoryView view(*model);
  view.resize(800, 700);
  view.show();
  spin();
  const QStringList texts = view.rowTexts("q");
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].endsWith(" MB"));
  EXPECT_EQ(texts[1], "1 GB");
  EXPECT_EQ(view.memoryFigureText(), "1 GB");
  EXPECT_TRUE(view.clearAllEnabled());
  // The tab's row names its document: the profile's avatar, the kind's symbol and the way to it.
  const auto tabRow = [&]() -> QWidget* {
    for (auto* row : view.findChildren<QWidget*>(QStringLiteral("memoryListRow"))) {
      if (row->property("tabID").toString() == "q") return row;
    }
    return nullptr;
  };
  ASSERT_NE(tabRow(), nullptr);
  EXPECT_NE(tabRow()->findChild<ProfileAvatar*>(), nullptr);
  EXPECT_NE(tabRow()->findChild<GoToDocumentButton*>(), nullptr);
  QStringList symbols;
  for (auto* tile : tabRow()->findChildren<SymbolTile*>()) symbols << tile->symbol();
  EXPECT_TRUE(symbols.contains("curlybraces")) << symbols.join(",").toStdString();
  EXPECT_TRUE(symbols.contains("trash")) << "Clear shows the trash until it is pressed";
  EXPECT_EQ(tabRow()->parentWidget()->objectName(), "memoryTabList") << "the rows stand in one box";
  WendriftTest::saveScreenshot(view, "memory-view-rows");

  // Clear waits for the tab's run to stop: while it has not, the row is clearing and Clear all
  // is off.
  RunSession session;
  session.id = "s1";
  session.tabID = "q";
  store().runs().runSessions.set("s1", session);
  store().runs().sessionTask.emplace("s1", KitTiming::after(10s, &view, [] {}));
  auto clearing = view.clearTab("q");
  EXPECT_TRUE(view.isClearing("q"));
  EXPECT_FALSE(view.clearAllEnabled());
  ASSERT_NE(tabRow(), nullptr);
  EXPECT_NE(tabRow()->findChild<SmallSpinner*>(), nullptr) << "a clearing row spins";
  ASSERT_NE(tabRow()->findChild<QLabel*>(QStringLiteral("clearCaption")), nullptr);
  EXPECT_EQ(tabRow()->findChild<QLabel*>(QStringLiteral("clearCaption"))->text(), "Clear");
  ASSERT_TRUE(main.runUntil([&] {
    QApplication::processEvents();
    return clearing.isDone();
  }));
  EXPECT_FALSE(store().runs().runSessions.contains("s1"));  // the run was stopped first
  EXPECT_FALSE(view.isClearing("q"));
  EXPECT_TRUE(view.clearAllEnabled());
  WendriftTest::saveScreenshot(view, "memory-view");
}

TEST_F(Chrome, MemoryEvictionsAndPanelsCarryTheirSymbols) {
  model->resultsService().duckdbEvictions.set({EvictionEntry{QUuid::createUuid(), QDateTime::currentDateTime(), "Sales", 4096},
                                               EvictionEntry{QUuid::createUuid(), QDateTime::currentDateTime(), "Costs", 1}});
  MemoryView view(*model);
  view.resize(800, 700);
  view.show();
  spin();
  QStringList symbols;
  for (auto* tile : view.findChildren<SymbolTile*>()) symbols << tile->symbol();
  for (const char* name : {"info.circle.fill", "internaldrive", "externaldrive"}) {
    EXPECT_EQ(symbols.count(name), 1) << name;
  }
  EXPECT_EQ(symbols.count("bolt.slash"), 2) << "one mark per eviction";
  // The four captions are section headers: capitals, bold and letter-spaced.
  QStringList headers;
  for (auto* header : view.findChildren<SectionHeader*>()) headers << header->text();
  EXPECT_EQ(headers, (QStringList{"MEMORY USED OVER TIME", "TEMP SPILL OVER TIME", "RESULTS", "EVICTIONS"}));
  const auto rows = view.findChildren<QWidget*>(QStringLiteral("memoryListRow"));
  ASSERT_EQ(rows.size(), 2);
  for (auto* row : rows) EXPECT_EQ(row->parentWidget()->objectName(), "memoryEvictionList");
  EXPECT_TRUE(hasSymbol("bolt.slash"));
  EXPECT_TRUE(hasSymbol("info.circle.fill"));
  WendriftTest::saveScreenshot(view, "memory-view-evictions");
}

// ---- Query view ----

StatementResult statementResult(std::int64_t index, int rows) {
  StatementResult result;
  result.index = index;
  result.kind = "SELECT";
  QueryResult query;
  query.columns = {"n"};
  for (int i = 0; i < rows; ++i) query.rows << QStringList{QString::number(i)};
  result.result = query;
  return result;
}

TEST(QueryViewRules, StatementChoiceAndRowNumberWidths) {
  using namespace QueryViewRules;
  const QList<StatementResult> three = {statementResult(1, 1), statementResult(2, 1), statementResult(3, 1)};
  EXPECT_EQ(displayedStatement(three, std::nullopt), 2);
  EXPECT_EQ(displayedStatement(three, 1), 0);
  EXPECT_EQ(displayedStatement(three, 9), 2);  // a choice without a result shows the last
  EXPECT_EQ(displayedStatement({}, 1), std::nullopt);
  EXPECT_EQ(afterExecutionCountChange({2, true}), (StatementChoice{2, false}));
  EXPECT_EQ(afterExecutionCountChange({2, false}), (StatementChoice{std::nullopt, false}));
  for (const auto& [rows, width] : {std::pair{0, 34.5}, std::pair{1, 34.5}, std::pair{999, 51.5}, std::pair{1000, 60.0}}) {
    EXPECT_EQ(rowNumberColumnWidth(rows), width) << rows;
  }
  EXPECT_EQ(utf16LineCount(""), 1);
  EXPECT_EQ(utf16LineCount("a\n"), 2);
  EXPECT_EQ(utf16LineCount("\r"), 1);
  EXPECT_EQ(utf16LineCount(QString(10000, u'\n')), 10001);
}

TEST_F(Chrome, QueryViewShowsTheChosenStatementAndOpensOnRunsAndErrors) {
  setCells("q", {cell("c1", 1, "select 1; select 2; select 3")}, Document::Role::query);
  model->tabViewStateService().setBottomOpen(false, "q");
  // The runs the view starts are counted, not sent to a server.
  struct CountingRoad final : QueryRunRoad {
    int wholeRuns = 0;
    QList<std::int64_t> statementRuns;
    void run(const QString&) override { ++wholeRuns; }
    void runStatement(std::int64_t n, const QString&) override { statementRuns << n; }
    void stop(const QString&) override {}
    QString lastRunSummary(const QString&) const override { return {}; }
  } road;
  QueryView view(*model, "q", nullptr, nullptr, &road);
  view.resize(1000, 700);
  view.show();
  spin();
  ASSERT_FALSE(view.isLoading());
  EXPECT_EQ(view.resultsText(), "Run a query to see results.");
  const auto spinning = [&] {
    auto* spinner = view.findChild<QWidget*>(QStringLiteral("QueryRunningSpinner"));
    return spinner && spinner->isVisibleTo(&view);
  };
  EXPECT_FALSE(spinning());

  // A run starting opens the panel without changing the section.
  RunSession session;
  session.id = "s1";
  session.tabID = "q";
  store().runs().runSessions.set("s1", session);
  spin();
  EXPECT_TRUE(model->tabViewStateService().bottomOpenByTab.value("q"));
  EXPECT_EQ(view.resultsText(), "Running\u2026");
  EXPECT_TRUE(spinning()) << "a small progress indicator stands beside the text";
  CellOutput output;
  output.executionCount = 1;
  output.statements = {statementResult(1, 1), statementResult(2, 999), statementResult(3, 1000)};
  store().runs().cellOutputs.set("c1", output);
  store().runs().runSessions.remove("s1");
  spin();
  EXPECT_EQ(view.resultsText(), "Query 3");
  EXPECT_EQ(view.gridRowNumberWidth(), 60);
  ASSERT_EQ(view.picker()->items().size(), 3);
  view.picker()->pick(0);
  EXPECT_EQ(view.resultsText(), "Query 1");
  EXPECT_EQ(view.gridRowNumberWidth(), 34.5);
  // A whole run's new count drops the choice.
  view.runAll();
  output.executionCount = 2;
  store().runs().cellOutputs.set("c1", output);
  spin();
  EXPECT_EQ(view.resultsText(), "Query 3");
  // A gutter run of statement 2 keeps its choice through that run's count change.
  view.runStatement(2);
  output.executionCount = 3;
  store().runs().cellOutputs.set("c1", output);
  spin();
  EXPECT_EQ(view.resultsText(), "Query 2");
  EXPECT_EQ(view.gridRowNumberWidth(), 51.5);
  // A chosen statement that failed this time: the last result shows, the choice stays.
  output.statements = {statementResult(1, 1), statementResult(3, 1)};
  store().runs().cellOutputs.set("c1", output);
  spin();
  EXPECT_EQ(view.resultsText(), "Query 3");
  EXPECT_EQ(view.selectedStatement(), 2);

  // The failed pill's jump opens the panel on Messages.
  model->tabViewStateService().setBottomOpen(false, "q");
  store().runs().requestErrorJump("q");
  spin();
  EXPECT_TRUE(model->tabViewStateService().bottomOpenByTab.value("q"));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value("q"), "messages");
  WendriftTest::saveScreenshot(view, "query-view-messages");
  // The toolbar's Run takes the view's road too.
  ASSERT_TRUE(view.scaffold()->toolbar()->runStopButton()->fields().onRun);
  view.scaffold()->toolbar()->runStopButton()->fields().onRun();
  EXPECT_EQ(road.wholeRuns, 2);
  EXPECT_EQ(road.statementRuns, QList<std::int64_t>{2});

  // A stopped run: the earlier results stay under the notice; without any, the notice stands alone.
  model->tabViewStateService().setBottomSection("results", "q");
  output = CellOutput{};
  output.message = "Run cancelled by the user.";
  output.statements = {statementResult(1, 1), statementResult(2, 1)};
  store().runs().cellOutputs.set("c1", output);
  spin();
  EXPECT_EQ(view.resultsText(), "Query 2");
  EXPECT_TRUE(view.showsStoppedNote());
  EXPECT_TRUE(view.picker()->isVisibleTo(&view));
  WendriftTest::saveScreenshot(view, "query-view-stopped");
  output.statements.clear();
  store().runs().cellOutputs.set("c1", output);
  spin();
  EXPECT_EQ(view.resultsText(), "Run cancelled by the user.");
  EXPECT_FALSE(view.showsStoppedNote());
}

TEST_F(Chrome, TheChartSectionShowsTheQuerysChartCellOnceOpenedAndWhileItIsHeld) {
  setCells("q", {cell("c1", 1, "select 1")}, Document::Role::query);
  model->tabViewStateService().setBottomOpen(true, "q");
  QueryView view(*model, "q", nullptr);
  view.resize(1000, 700);
  view.show();
  spin();
  auto* chart = view.findChild<QueryChartTab*>();
  ASSERT_NE(chart, nullptr);
  // Not opened yet: the query gains no chart cell.
  EXPECT_EQ(store().cells("q").size(), 1);
  EXPECT_EQ(chart->cellView(), nullptr);

  model->tabViewStateService().setBottomSection("chart", "q");
  spin();
  ASSERT_TRUE(chart->isVisible());
  ASSERT_TRUE(chart->chartCellID().has_value());
  const QList<NotebookCell> cells = store().cells("q");
  ASSERT_EQ(cells.size(), 2);
  EXPECT_TRUE(std::any_of(cells.cbegin(), cells.cend(), [&](const NotebookCell& c) {
    return c.id == *chart->chartCellID() && c.kind == NotebookCellKind::chart;
  }));
  ASSERT_NE(chart->cellView(), nullptr);
  EXPECT_EQ(chart->cellView()->objectName(), "ChartCellView");

  // Opened again, the same cell is found rather than another made.
  model->tabViewStateService().setBottomSection("results", "q");
  spin();
  model->tabViewStateService().setBottomSection("chart", "q");
  spin();
  EXPECT_EQ(store().cells("q").size(), 2);

  // The cell gone from the document: an empty area.
  store().deleteCell(*chart->chartCellID(), "q");
  spin();
  EXPECT_EQ(chart->cellView(), nullptr);
}

TEST_F(Chrome, TheIdleQueryViewInEveryPalette) {
  setCells("q", {cell("c1", 1, "select generate_series(1,1000000) as n, md5(random()::text)")}, Document::Role::query);
  QueryView view(*model, "q", nullptr);
  view.resize(1100, 720);
  view.show();
  spin();
  for (const auto& palette : Palette::all()) {
    ThemeHolder::shared().applyPalette(palette);
    spin();
    EXPECT_TRUE(WendriftTest::saveScreenshot(view, "query-view-idle-" + palette.id));
  }
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

TEST_F(Chrome, TheEditedFlagFollowsTheTextAfterAPause) {
  setCells("q", {cell("c1", 1, "select 1")}, Document::Role::query);
  CellOutput output;
  output.ranSource = "select 1";
  store().runs().cellOutputs.set("c1", output);
  QueryEditedFlag flag(*model, "q");
  auto first = flag.recompute();
  ASSERT_TRUE(main.runUntil([&] { return first.isDone(); }));
  EXPECT_FALSE(flag.value());
  setCells("q", {cell("c1", 1, "select   1\n")}, Document::Role::query);
  auto same = flag.recompute();
  ASSERT_TRUE(main.runUntil([&] { return same.isDone(); }));
  EXPECT_FALSE(flag.value());
  setCells("q", {cell("c1", 1, "select 2")}, Document::Role::query);
  EXPECT_FALSE(flag.value());  // nothing is compared at the edit itself
  advance(300ms);
  ASSERT_TRUE(main.runUntil([&] { return flag.value(); }));
}

// Keystrokes in a query tab repaint the typed line and the ruler beside it. The first letter after
// a run makes the text edited, which the toolbar shows once; after that nothing else on screen
// changes (the statement count, the bottom bar, the title), so nothing else is painted.
TEST_F(Chrome, KeystrokesInAQueryRepaintTheirLineAndTheEditedFlagOnce) {
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  const auto restoreFlash = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
  QString text;
  for (int i = 0; i < 40; ++i) text += QStringLiteral("select %1 from t;\n").arg(i);
  setCells("q", {cell("c1", 1, text)}, Document::Role::query);
  CellOutput output;
  output.ranSource = text;
  output.executionCount = 1;
  output.statements = {StatementResult{1, QueryResult{{"n"}, {{"1"}}, 1}, {}, 0.01, false, {}, "SELECT"}};
  store().runs().cellOutputs.set("c1", output);
  QueryView view(*model, "q", nullptr);
  view.resize(1100, 720);
  view.show();
  advance(1s);
  ASSERT_TRUE(view.editor());
  SQLEditor* editor = view.editor();
  editor->setFocus();
  QTextCursor cursor(editor->document()->findBlockByNumber(3));
  cursor.movePosition(QTextCursor::EndOfBlock);
  editor->setTextCursor(cursor);
  advance(1s);

  auto* grid = view.findChild<ResultsGrid*>();
  ASSERT_TRUE(grid);
  ASSERT_FALSE(grid->state().edited);
  DocumentTest::EditorPaintLog log(editor);
  QTest::keyClick(editor, Qt::Key_X);
  advance(1s);
  // The comparison with the text that ran is made off the main thread.
  ASSERT_TRUE(main.runUntil([&] { return grid->state().edited; }));
  spin();
  const QStringList first = std::exchange(log.others, {});
  for (const Qt::Key key : {Qt::Key_Y, Qt::Key_Backspace, Qt::Key_Z}) {
    QTest::keyClick(editor, key);
    advance(1s);
  }
  EXPECT_EQ(store().cellSource("c1", "q"), QString(text).replace("select 3 from t;\n", "select 3 from t;xz\n"));
  EXPECT_FALSE(first.isEmpty());
  EXPECT_TRUE(log.others.isEmpty()) << "first: " << first.join(u", ").toStdString() << "\nthen: " << log.others.join(u", ").toStdString();
  EXPECT_GT(log.tallest, 0);
  EXPECT_LE(log.tallest, 2 * QFontMetrics(editor->font()).height());
}

}  // namespace
}  // namespace Wendrift
