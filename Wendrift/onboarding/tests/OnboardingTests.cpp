// The onboarding overlay: its rules as tables, its flows over a real model and store in real
// windows, and a picture of every step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "WendriftTest/Screenshots.h"
#include "connections/ConnectionSheetPresenter.h"
#include "model/ModelSync.h"
#include "model/tests/ModelTestSupport.h"
#include "onboarding/OnboardingOverlay.h"
#include "onboarding/OnboardingRules.h"
#include "shell/AppShell.h"
#include "shell/MainRouter.h"
#include "shell/SaveFailureDialog.h"
#include "shell/NothingOpenView.h"
#include "shell/RootView.h"
#include "shell/RootWindow.h"
#include "shell/SoftwareUpdateController.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "ui/AnchoredPopupController.h"
#include "ui/CenteredPanelController.h"
#include "ui/KitAnimations.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;
using Step = OnboardingOverlay::Step;

Connection named(const QString& id, const QString& name, const QString& host = QStringLiteral("db"),
                 const QString& port = QStringLiteral("5432")) {
  Connection c = ModelTest::connection(id);
  c.name = name;
  c.host = host;
  c.port = port;
  return c;
}

TEST(OnboardingRules, InitialsAndTheNameCut) {
  const struct {
    const char16_t* name;
    const char16_t* initials;
  } initials[] = {{u"analytics", u"AN"},       {u"a", u"A"},    {u"sales ops", u"SO"}, {u"north west region", u"NR"},
                  {u"sales   ops", u"SO"},     {u"ops", u"OP"}, {u"   ", u"?"},       {u"\U0001F1E9\U0001F1EAberlin", u"\U0001F1E9\U0001F1EAB"},
                  {u"  Data Team  ", u"DT"},   {u"a\tb", u"A\t"}};
  for (const auto& c : initials) {
    SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
    EXPECT_EQ(onboardingInitials(QString::fromUtf16(c.name)), QString::fromUtf16(c.initials));
  }
  const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
  EXPECT_EQ(onboardingClippedName(thirty), thirty.left(24));
  EXPECT_EQ(onboardingClippedName(thirty.left(24)), thirty.left(24));
  // A family emoji is one character of several code points: the cut keeps it whole.
  const QString family = QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
  const QString atCut = QString(23, u'x') + family + QStringLiteral("yz");
  EXPECT_EQ(onboardingClippedName(atCut), QString(23, u'x') + family);
  EXPECT_EQ(onboardingClippedName(QString(24, u'x') + family), QString(24, u'x'));
  EXPECT_FALSE(onboardingCanCreateProfile(QStringLiteral(" \t ")));
  EXPECT_TRUE(onboardingCanCreateProfile(QStringLiteral(" Finance ")));
}

TEST(OnboardingRules, TextOnColoursAndAddresses) {
  for (std::uint32_t hex : kAvatarColors) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(textOnColor(colorFromHex(hex)), hex == 0xE0C15A ? QColor(24, 25, 27) : QColor(Qt::white));
  }
  EXPECT_EQ(textForLuminance(0.42), QColor(Qt::white));
  EXPECT_EQ(textForLuminance(0.4200001), QColor(24, 25, 27));
  EXPECT_EQ(textOnColor(QColor(32, 32, 32)), QColor(Qt::white));
  EXPECT_EQ(textOnColor(QColor(240, 230, 140)), QColor(24, 25, 27));

  EXPECT_EQ(onboardingConnectionAddress(named("a", "A", "", "5432")), "localhost:5432");
  EXPECT_EQ(onboardingConnectionAddress(named("a", "A", "dbhost", "")), "dbhost:");
  EXPECT_EQ(onboardingConnectionAddress(named("a", "A", "", "")), "localhost:");
}

TEST(OnboardingRules, PickerListsAndTheFinishConnection) {
  const QList<Connection> ab = {named("a", "Alpha"), named("b", "Beta")};
  auto labels = [](const OnboardingPickerList& list) {
    QStringList out;
    for (const auto& e : list.entries) out << e.label + (e.selected ? QStringLiteral(" ✓") : QString());
    if (list.noMatch) out << QStringLiteral("No connections found");
    return out.join(QStringLiteral(" | ")).toStdString();
  };
  const struct {
    const char* name;
    QList<Connection> connections;
    QString search;
    std::optional<QString> chosen;
    std::string expected;
  } cases[] = {
      {"no connections", {}, "", std::nullopt, "App default (none) ✓"},
      {"Alpha and Beta", ab, "", std::nullopt, "App default (Alpha) ✓ | Alpha | Beta"},
      {"ALP", ab, "ALP", std::nullopt, "Alpha"},
      {"PROD in my-prod-db", {named("p", "my-prod-db"), named("q", "staging")}, "PROD", std::nullopt, "my-prod-db"},
      {"zzz", ab, "zzz", std::nullopt, "No connections found"},
      {"a deleted choice", ab, "", QStringLiteral("gone"), "App default (Alpha) | Alpha | Beta"},
      {"same names", {named("x", "Twin"), named("y", "Twin")}, "", QStringLiteral("y"), "App default (Twin) | Twin | Twin ✓"},
      {"a space counts", ab, " ", std::nullopt, "No connections found"},
      {"be", ab, "be", QStringLiteral("b"), "Beta ✓"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString label = QStringLiteral("App default (%1)").arg(c.connections.isEmpty() ? QStringLiteral("none") : c.connections.first().name);
    EXPECT_EQ(labels(onboardingPickerList(c.connections, c.search, c.chosen, label)), c.expected);
  }
  const struct {
    const char* name;
    QList<Connection> connections;
    std::optional<QString> chosen;
    std::optional<QString> shown;
  } finish[] = {{"none", {}, std::nullopt, std::nullopt},
                {"Beta last", ab, std::nullopt, QStringLiteral("b")},
                {"Alpha chosen", ab, QStringLiteral("a"), QStringLiteral("a")},
                {"deleted", ab, QStringLiteral("gone"), QStringLiteral("b")}};
  for (const auto& c : finish) {
    SCOPED_TRACE(c.name);
    const auto shown = onboardingFinishConnection(c.connections, c.chosen);
    EXPECT_EQ(shown ? std::optional<QString>(shown->id) : std::nullopt, c.shown);
  }
}

// Windows over a real store that starts with no profile (or with what `seedStore` writes).
class OnboardingFlow : public ModelFixture {
 protected:
  void SetUp() override {
    setOnboardingComplete(false);
    ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
    ThemeHolder::shared().fontScale.set(1.0);
    RootView::setShowsLaunchSplash(false);
  }
  void start() {
    makeModel(std::make_unique<Store>(storePath()));
    settle();
    shell = std::make_unique<AppShell>(*model, updater);
    window = openWindow();
  }
  void TearDown() override {
    shell.reset();
    ModelFixture::TearDown();
    setOnboardingComplete(false);
  }
  RootWindow* openWindow() {
    auto* w = shell->openWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    settle();
    return w;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      executor.runUntilIdle();
      for (QWidget* top : QApplication::topLevelWidgets()) finishAnimations(top);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  static OnboardingOverlay* overlayOf(RootWindow* w) {
    for (auto* o : w->findChildren<OnboardingOverlay*>())
      if (o->isEnabled()) return o;
    return nullptr;
  }
  void click(OnboardingOverlay* o, const char* name) {
    auto* button = o->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  // From the welcome card through the profile step with `name`.
  void createProfile(OnboardingOverlay* o, const QString& name) {
    o->skipIntro();
    o->setName(name);
    o->createProfile();
    settle();
  }
  // What a sync pass that took in another device's profile leaves: the row in the store, then the
  // model's reconcile with it.
  void profileArrivesFromTheSyncFolder(const char* id) {
    model->store()->enqueueWrite([id](SQLite::Database& db) {
      SQLite::Statement insert(db, "INSERT INTO profile (id, name, accentHex, position) VALUES (?, 'Team', 0, 5)");
      insert.bind(1, id);
      insert.exec();
    });
    drainWrites(model->store());
    auto reconcile = model->service<ModelSync>().performSyncReconcile();
    ASSERT_TRUE(executor.runUntil([&] { return reconcile.isDone(); }));
    reconcile.result();
    settle();
  }
  void typeName(OnboardingOverlay* o, const QString& text) {
    auto* field = o->findChild<QLineEdit*>(QStringLiteral("onboardingName"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, text);
    settle();
  }

  SoftwareUpdateController updater;
  std::unique_ptr<AppShell> shell;
  RootWindow* window = nullptr;
};

TEST_F(OnboardingFlow, FirstLaunchShowsTheWelcomeCardAndAPersonWalksThrough) {
  start();
  ASSERT_TRUE(model->onboardingActive.get());
  auto* overlay = overlayOf(window);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->step(), Step::welcome);
  EXPECT_FALSE(window->rootView()->mainRow()->isEnabled());
  // Return, Esc and the arrows do nothing on the welcome card.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Right, Qt::Key_Left}) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(overlay), key);
    settle();
    EXPECT_EQ(overlay->step(), Step::welcome);
    EXPECT_EQ(overlay->slide(), 0);
  }
  // The slides at both ends: Back does nothing on the first, the last leads on.
  auto* back = overlay->findChild<QAbstractButton*>(QStringLiteral("onboardingBack"));
  EXPECT_FALSE(back->isEnabled());
  click(overlay, "onboardingDot3");
  EXPECT_EQ(overlay->slide(), 3);
  EXPECT_EQ(overlay->findChild<QAbstractButton*>(QStringLiteral("onboardingNext"))->text(), "Get started");
  click(overlay, "onboardingBack");
  EXPECT_EQ(overlay->slide(), 2);
  click(overlay, "onboardingNext");
  click(overlay, "onboardingNext");
  EXPECT_EQ(overlay->step(), Step::profile);

  // Only a usable name enables the button; Return then creates the profile.
  auto* create = overlay->findChild<QAbstractButton*>(QStringLiteral("onboardingCreateProfile"));
  EXPECT_FALSE(create->isEnabled());
  typeName(overlay, QStringLiteral("   "));
  EXPECT_FALSE(overlay->canCreateProfile());
  EXPECT_EQ(overlay->initials(), "?");
  QTest::keyClick(overlay->findChild<QLineEdit*>(QStringLiteral("onboardingName")), Qt::Key_Return);
  settle();
  EXPECT_EQ(overlay->step(), Step::profile);
  overlay->findChild<QLineEdit*>(QStringLiteral("onboardingName"))->clear();
  overlay->setName({});
  typeName(overlay, QStringLiteral("  Data Team  "));
  overlay->selectSwatch(0xE0C15A);
  QTest::keyClick(overlay->findChild<QLineEdit*>(QStringLiteral("onboardingName")), Qt::Key_Return);
  settle();
  EXPECT_EQ(overlay->step(), Step::connection);
  ASSERT_EQ(model->profiles->size(), 1);
  EXPECT_EQ(model->profiles->first().name, "Data Team");
  EXPECT_EQ(model->profiles->first().accentHex, 0xE0C15Au);
  // Still not finished: the flag is written only by "Enter Wendrift".
  EXPECT_FALSE(onboardingComplete());
  click(overlay, "onboardingSkipConnection");
  EXPECT_EQ(overlay->step(), Step::done);
  auto* rowTitle = overlay->findChild<QWidget*>(QStringLiteral("onboardingConnectionRow"))
                       ->findChild<QLabel*>(QStringLiteral("onboardingSummaryTitle"));
  EXPECT_EQ(rowTitle->text(), "No database yet");
  EXPECT_FALSE(onboardingComplete());
  click(overlay, "onboardingEnter");
  EXPECT_TRUE(onboardingComplete());
  EXPECT_FALSE(model->onboardingActive.get());
  EXPECT_EQ(overlayOf(window), nullptr);
  EXPECT_TRUE(window->rootView()->mainRow()->isEnabled());
  EXPECT_TRUE(window->rootView()->router()->nothingOpenView()->isVisible());
}

TEST_F(OnboardingFlow, OnlyTheAgentsProfileCountsAsNone) {
  seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile(kMCPProfileID)}, {}); });
  start();
  EXPECT_TRUE(model->onboardingActive.get());
  ASSERT_NE(overlayOf(window), nullptr);
  EXPECT_EQ(overlayOf(window)->step(), Step::welcome);
  // With the agents' profile active, a new profile is made rather than "mcp" renamed.
  createProfile(overlayOf(window), QStringLiteral("Ops"));
  ASSERT_EQ(model->profiles->size(), 2);
  EXPECT_EQ(model->profiles->at(0).id, kMCPProfileID);
  EXPECT_EQ(model->profiles->at(1).name, "Ops");
  EXPECT_EQ(model->activeProfileID.get(), model->profiles->at(1).id);
}

TEST_F(OnboardingFlow, TrashingTheLastProfileRaisesItAgainOnTheProfileStep) {
  // The agents' profile stays: only ordinary profiles count.
  seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile(kMCPProfileID), profile(QStringLiteral("p"))}, {}); });
  setOnboardingComplete(true);
  start();
  EXPECT_EQ(overlayOf(window), nullptr);
  model->activeProfileID.set(QStringLiteral("p"));
  auto task = model->trashProfile(QStringLiteral("p"));
  settle();
  ASSERT_TRUE(model->onboardingActive.get());
  ASSERT_NE(overlayOf(window), nullptr);
  EXPECT_EQ(overlayOf(window)->step(), Step::profile);
  EXPECT_FALSE(overlayOf(window)->tourOnly());
}

TEST_F(OnboardingFlow, TheTourChangesNothingButItsFlag) {
  seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile(QStringLiteral("p"))}, {}); });
  start();
  const auto profilesBefore = model->profiles.get();
  model->welcomeTourActive.set(true);
  settle();
  auto* tour = overlayOf(window);
  ASSERT_NE(tour, nullptr);
  EXPECT_TRUE(tour->tourOnly());
  EXPECT_EQ(tour->findChild<QAbstractButton*>(QStringLiteral("onboardingSkip"))->text(), "Close");
  click(tour, "onboardingDot3");
  EXPECT_EQ(tour->findChild<QAbstractButton*>(QStringLiteral("onboardingNext"))->text(), "Done");
  click(tour, "onboardingNext");
  EXPECT_FALSE(model->welcomeTourActive.get());
  EXPECT_FALSE(model->onboardingActive.get());
  EXPECT_FALSE(onboardingComplete());
  EXPECT_EQ(model->profiles.get(), profilesBefore);
  EXPECT_EQ(overlayOf(window), nullptr);
}

TEST_F(OnboardingFlow, TheTourDuringTheFirstRunThenAFreshFirstRun) {
  start();
  auto* first = overlayOf(window);
  first->skipIntro();
  first->setName(QStringLiteral("typed"));
  settle();
  // Both flags: the tour replaces the first run.
  model->welcomeTourActive.set(true);
  settle();
  auto* tour = overlayOf(window);
  ASSERT_NE(tour, nullptr);
  EXPECT_TRUE(tour->tourOnly());
  EXPECT_EQ(tour->step(), Step::welcome);
  click(tour, "onboardingSkip");
  EXPECT_FALSE(model->welcomeTourActive.get());
  auto* again = overlayOf(window);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->tourOnly());
  EXPECT_EQ(again->step(), Step::welcome);
  EXPECT_EQ(again->name(), "");
  EXPECT_EQ(window->findChildren<OnboardingOverlay*>().size(), 1);
}

TEST_F(OnboardingFlow, TwoWindowsKeepTheirOwnStepsAndFinishTogether) {
  start();
  auto* second = openWindow();
  auto* a = overlayOf(window);
  auto* b = overlayOf(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->skipIntro();
  settle();
  EXPECT_EQ(a->step(), Step::profile);
  EXPECT_EQ(b->step(), Step::welcome);
  a->setName(QStringLiteral("One"));
  a->createProfile();
  // The second window's profile step renames the profile the first made active.
  createProfile(b, QStringLiteral("Two"));
  ASSERT_EQ(model->profiles->size(), 1);
  EXPECT_EQ(model->profiles->first().name, "Two");
  a->skipConnection();
  settle();
  click(a, "onboardingEnter");
  EXPECT_EQ(overlayOf(window), nullptr);
  EXPECT_EQ(overlayOf(second), nullptr);
}

// A device that joins a sync folder takes in the other device's profile while its first-run
// overlay is open: its profile step makes a profile of its own and leaves that one as it was.
TEST_F(OnboardingFlow, AProfileThatArrivedDuringTheOnboardingIsNotRenamed) {
  start();
  model->saveProfile(std::nullopt, QStringLiteral("Team"), 0x7C83FF, std::nullopt);
  ASSERT_EQ(model->profiles->size(), 1);
  const QString arrived = model->profiles->first().id;
  auto* overlay = overlayOf(window);
  ASSERT_NE(overlay, nullptr);
  createProfile(overlay, QStringLiteral("Bside"));
  overlay->continueFromConnection();
  settle();
  ASSERT_EQ(model->profiles->size(), 2);
  for (const Profile& profile : model->profiles.get()) {
    EXPECT_EQ(profile.name, profile.id == arrived ? "Team" : "Bside");
  }
  EXPECT_NE(model->activeProfileID.get(), arrived);
}

// A device joins a sync folder that holds another device's profile, and a pass takes the profile
// in while the first-run overlay is open. Before the user made a profile here, the overlay goes
// and the window shows the arrived profile; once the user made one, the overlay goes on to its end.
TEST_F(OnboardingFlow, AProfileThatArrivesFromTheSyncFolderEndsAFirstRunThatMadeNone) {
  start();
  ASSERT_NE(overlayOf(window), nullptr);
  profileArrivesFromTheSyncFolder("fromA");
  EXPECT_EQ(overlayOf(window), nullptr);
  EXPECT_FALSE(model->onboardingActive.get());
  EXPECT_EQ(model->activeProfileID.get(), "fromA");
  EXPECT_TRUE(window->rootView()->mainRow()->isEnabled());
  EXPECT_EQ(model->profiles->size(), 1);
}

TEST_F(OnboardingFlow, AProfileThatArrivesAfterTheUserMadeOneLetsTheOnboardingGoOn) {
  start();
  auto* overlay = overlayOf(window);
  ASSERT_NE(overlay, nullptr);
  createProfile(overlay, QStringLiteral("Bside"));
  profileArrivesFromTheSyncFolder("fromA");
  ASSERT_EQ(overlayOf(window), overlay);
  EXPECT_EQ(overlay->step(), Step::connection);
  EXPECT_NE(model->activeProfileID.get(), "fromA");
  click(overlay, "onboardingSkipConnection");
  click(overlay, "onboardingEnter");
  EXPECT_EQ(overlayOf(window), nullptr);
  EXPECT_EQ(model->profiles->size(), 2);
}

TEST_F(OnboardingFlow, AddADatabaseOpensTheEditorAboveAndTheFinishScreenShowsTheSavedOne) {
  start();
  auto* overlay = overlayOf(window);
  createProfile(overlay, QStringLiteral("Sales"));
  click(overlay, "onboardingAddDatabase");
  EXPECT_EQ(overlay->step(), Step::done);
  ASSERT_TRUE(model->connectionsService().connectionSheet->has_value());
  EXPECT_FALSE(model->connectionsService().connectionSheet.get()->existing.has_value());
  // The editor is what the middle of the window shows, over the overlay.
  QWidget* top = window->childAt(window->rect().center());
  ASSERT_NE(top, nullptr);
  EXPECT_FALSE(overlay->isAncestorOf(top));
  EXPECT_NE(top->objectName(), "onboardingCard");
  bool inEditor = false;
  for (QWidget* w = top; w; w = w->parentWidget()) inEditor = inEditor || qobject_cast<CenteredPanelOverlay*>(w);
  EXPECT_TRUE(inEditor);
  // A connection saved there shows on the finish screen at once.
  EXPECT_FALSE(model->connectionsService().saveConnection(named("c1", "Warehouse", "", "6543"), {}, std::nullopt));
  model->connectionsService().connectionSheet.set(std::nullopt);
  settle();
  auto* row = overlay->findChild<QWidget*>(QStringLiteral("onboardingConnectionRow"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("onboardingSummaryTitle"))->text(), "Warehouse");
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("onboardingSummarySubtitle"))->text(), "localhost:6543");
}

TEST_F(OnboardingFlow, ContinueWritesTheChosenDefaultConnection) {
  seed([](SQLite::Database& db) {
    Store::writeConnections(db, {named("a", "Alpha"), named("b", "Beta")});
  });
  start();
  auto* overlay = overlayOf(window);
  createProfile(overlay, QStringLiteral("Sales"));
  ASSERT_EQ(overlay->step(), Step::connection);
  EXPECT_EQ(overlay->defaultConnectionLabel(), "App default (Alpha)");
  click(overlay, "onboardingConnectionField");
  ASSERT_TRUE(overlay->showConnPicker());
  ASSERT_TRUE(overlay->connectionPopup()->isOpen());
  settle();
  EXPECT_TRUE(overlay->connSearchFocused());
  // Esc after "be" keeps the search for the next opening.
  overlay->setConnSearch(QStringLiteral("be"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(overlay->showConnPicker());
  EXPECT_EQ(overlay->connSearch(), "be");
  click(overlay, "onboardingConnectionField");
  ASSERT_TRUE(overlay->connectionPopup()->isOpen());
  QList<QAbstractButton*> rows;
  for (auto* b : overlay->pickerContent()->findChildren<QAbstractButton*>())
    if (b->isVisibleTo(overlay->pickerContent())) rows << b;
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->text(), "Beta");
  QTest::mouseClick(rows[0], Qt::LeftButton);
  settle();
  EXPECT_FALSE(overlay->connectionPopup()->isOpen());
  EXPECT_EQ(overlay->defaultConn(), "b");
  EXPECT_EQ(overlay->connSearch(), "");
  EXPECT_EQ(overlay->defaultConnectionLabel(), "Beta");
  click(overlay, "onboardingContinue");
  EXPECT_EQ(overlay->step(), Step::done);
  EXPECT_EQ(overlay->findChild<QWidget*>(QStringLiteral("onboardingConnectionRow"))
                ->findChild<QLabel*>(QStringLiteral("onboardingSummaryTitle"))
                ->text(),
            "Beta");
  click(overlay, "onboardingEnter");
  drainWrites(model->store());
  const QString id = model->activeProfileID.get();
  shell.reset();
  model.reset();
  Store reopened(storePath());
  const LoadedState state = reopened.load(false);
  ASSERT_EQ(state.profiles.size(), 1);
  EXPECT_EQ(state.profiles.first().id, id);
  EXPECT_EQ(state.profiles.first().name, "Sales");
  EXPECT_EQ(state.profiles.first().defaultConnection, "b");
}

// Every step in the four palettes and at the larger font scale, saved for a person to look at.
TEST_F(OnboardingFlow, PicturesOfEveryStep) {
  seed([](SQLite::Database& db) { Store::writeConnections(db, {named("a", "Alpha"), named("b", "Beta")}); });
  start();
  window->resize(1100, 760);
  settle();
  const struct {
    const char* palette;
    double fontScale;
  } looks[] = {{"warm", 1.0}, {"space", 1.0}, {"slate", 1.0}, {"snow", 1.0}, {"warm", 1.15}};
  for (const auto& look : looks) {
    SCOPED_TRACE(look.palette);
    ThemeHolder::shared().applyPalette(Palette::forID(QString::fromLatin1(look.palette)));
    ThemeHolder::shared().fontScale.set(look.fontScale);
    ThemeHolder::shared().postThemeDidChange();
    settle();
    auto* overlay = overlayOf(window);
    ASSERT_NE(overlay, nullptr);
    const QString suffix = QStringLiteral("%1-%2").arg(QString::fromLatin1(look.palette)).arg(look.fontScale);
    for (int slide = 0; slide < 4; ++slide) {
      overlay->goToSlide(slide);
      settle();
      const QImage once = window->grab().toImage();
      EXPECT_EQ(once, window->grab().toImage());
      WendriftTest::saveScreenshot(*window, QStringLiteral("onboarding-welcome-%1-%2").arg(slide + 1).arg(suffix));
    }
    overlay->skipIntro();
    overlay->setName(QStringLiteral("North West Region"));
    settle();
    WendriftTest::saveScreenshot(*window, QStringLiteral("onboarding-profile-%1").arg(suffix));
    overlay->createProfile();
    settle();
    WendriftTest::saveScreenshot(*window, QStringLiteral("onboarding-connection-%1").arg(suffix));
    overlay->openConnectionPicker();
    settle();
    if (overlay->connectionPopup()->panel())
      WendriftTest::saveScreenshot(*overlay->connectionPopup()->panel(), QStringLiteral("onboarding-picker-%1").arg(suffix));
    overlay->chooseConnection(QStringLiteral("a"));
    overlay->continueFromConnection();
    settle();
    WendriftTest::saveScreenshot(*window, QStringLiteral("onboarding-done-%1").arg(suffix));
    // A fresh first run for the next look.
    model->welcomeTourActive.set(true);
    settle();
    model->welcomeTourActive.set(false);
    settle();
  }
  // The tour's last slide and the empty state's scene behind a finished window.
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
  ThemeHolder::shared().fontScale.set(1.0);
  ThemeHolder::shared().postThemeDidChange();
  overlayOf(window)->enterWendrift();
  settle();
  WendriftTest::saveScreenshot(*window, QStringLiteral("onboarding-entered-empty-state"));
}

}  // namespace
}  // namespace Wendrift
