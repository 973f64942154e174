// The model's window registry, document ownership and saved layout, on the manual clock.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "model/tests/ModelTestSupport.h"
#include "shell/windows/WindowRecord.h"
#include "shell/windows/WindowState.h"

namespace Wendrift {
namespace {

using namespace ModelTest;
using namespace std::chrono_literals;

const QString P = QStringLiteral("p");

class WindowModel : public ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    layOut({profile(P)}, {{P, {tab("a"), tab("b"), tab("c")}}}, P, {{P, QStringLiteral("a")}});
    model->windowsService().didKickoffWindowRestore = true;
  }
  void show(WindowState& window, const QString& tabID) {
    model->windowsService().focusWindow(window);
    model->setActiveTab(tabID);
  }
  std::optional<QUuid> owner(const QString& tabID) const {
    const auto& owners = model->windowsService().documentOwnerByTab.get();
    if (!owners.contains(tabID)) return std::nullopt;
    return owners.value(tabID);
  }
};

TEST_F(WindowModel, OwnershipGoesToTheFirstWindowAndPassesToTheNextThatShowsTheTab) {
  WindowState one, two, three;
  model->windowsService().registerWindow(one);
  model->windowsService().registerWindow(one);
  model->windowsService().registerWindow(two);
  EXPECT_EQ(model->windowsService().windowStates.size(), 2);
  EXPECT_EQ(model->windowsService().focusedWindowState, &one);
  // Both show "a", the first registered owns it.
  EXPECT_EQ(owner(QStringLiteral("a")), one.id);
  EXPECT_TRUE(model->windowsService().isDocumentOwner(QStringLiteral("a"), one));
  EXPECT_FALSE(model->windowsService().isDocumentOwner(QStringLiteral("a"), two));
  // The owner moves away while the second still shows "a": the second owns it.
  show(one, QStringLiteral("b"));
  EXPECT_EQ(owner(QStringLiteral("a")), two.id);
  EXPECT_EQ(owner(QStringLiteral("b")), one.id);
  // The owner of "b" moves to an empty tab: "b" is shown nowhere else and becomes unowned.
  show(one, QString());
  EXPECT_EQ(owner(QStringLiteral("b")), std::nullopt);
  EXPECT_EQ(model->activeTabID(&one), std::nullopt);
  EXPECT_TRUE(model->windowsService().isDocumentOwner(QStringLiteral("b"), two));
  // Closing an owner hands its tabs to the first remaining window that shows them.
  model->windowsService().registerWindow(three);
  show(two, QStringLiteral("c"));
  show(three, QStringLiteral("c"));
  EXPECT_EQ(owner(QStringLiteral("c")), two.id);
  model->windowsService().focusWindow(two);
  model->windowsService().unregisterWindow(two);
  EXPECT_EQ(owner(QStringLiteral("c")), three.id);
  EXPECT_EQ(model->windowsService().focusedWindowState, &one);
  EXPECT_EQ(model->visibleTabIDs(), (QSet<QString>{QStringLiteral("c")}));
  model->windowsService().unregisterWindow(one);
  model->windowsService().unregisterWindow(three);
  EXPECT_EQ(model->windowsService().focusedWindowState, nullptr);
}

TEST_F(WindowModel, FocusPersistsTheWindowsTabAndTheActiveTabFollowsTheFocusedWindow) {
  WindowState one, two;
  model->windowsService().registerWindow(one);
  model->windowsService().registerWindow(two);
  show(two, QStringLiteral("b"));
  EXPECT_EQ(model->activeTabID(), QStringLiteral("b"));
  model->windowsService().focusWindow(one);
  EXPECT_EQ(model->activeTabByProfile->value(P), QStringLiteral("a"));
  EXPECT_EQ(model->activeTabID(), QStringLiteral("a"));
  EXPECT_EQ(model->activeTab(&two)->id, QStringLiteral("b"));
  // A window whose entry is empty has no tab, whatever the model's entry says.
  one.activeTabByProfile.set({{P, QString()}});
  EXPECT_EQ(model->activeTabID(&one), std::nullopt);
  model->windowsService().unregisterWindow(one);
  model->windowsService().unregisterWindow(two);
}

class WindowLayout : public ModelFixture {
 protected:
  AppModel& open(const std::optional<QString>& layout) {
    seed([&](SQLite::Database& db) {
      Store::writeProfiles(db, {profile(P)}, {});
      Store::writeTabs(db, P, {tab("a"), tab("b")}, {});
      if (layout) Store::writeMeta(db, QStringLiteral("windowLayout"), *layout);
    });
    auto& m = makeModel(std::make_unique<Store>(storePath()));
    executor.runUntilIdle();
    return m;
  }
  std::optional<QString> storedLayout() {
    drainWrites(model->store());
    SQLite::Database db(storePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT value FROM meta WHERE key = 'windowLayout'");
    if (!query.executeStep()) return std::nullopt;
    return QString::fromStdString(query.getColumn(0).getString());
  }
  static WindowRecord record(const QString& tabID, QRect frame = QRect(10, 20, 900, 700)) {
    WindowRecord r;
    r.x = frame.x();
    r.y = frame.y();
    r.w = frame.width();
    r.h = frame.height();
    r.sidebarWidth = 300;
    r.tabByProfile = {{P, tabID}};
    return r;
  }
};

TEST_F(WindowLayout, ThreeRecordsOpenThreeWindowsEachWithItsRecordAndOnlyThenSave) {
  const auto saved = WindowRecord::encodeList({record("a"), record("b", QRect(0, 0, 0, 0)), record("a")});
  auto& m = open(saved);
  EXPECT_EQ(m.windowsService().windowRestoreCount, 3);
  m.windowsService().didKickoffWindowRestore = true;
  WindowState one, two, three;
  m.windowsService().registerWindow(one);
  m.windowsService().registerWindow(two);
  // Records are still waiting: nothing is saved that would cut the layout short.
  EXPECT_FALSE(m.windowsService().windowLayoutSavePending());
  m.windowsService().registerWindow(three);
  EXPECT_EQ(one.frame, QRect(10, 20, 900, 700));
  EXPECT_EQ(two.frame, QRect());
  EXPECT_EQ(model->activeTabID(&two), QStringLiteral("b"));
  EXPECT_EQ(three.sidebarWidth.get(), 300);
  EXPECT_TRUE(m.windowsService().windowLayoutSavePending());

  // A burst of frame changes writes once, 0.4 s after the last.
  for (int step = 0; step < 5; ++step) {
    one.frame.translate(5, 0);
    m.windowsService().scheduleWindowLayoutSave();
    clock->advance(100ms);
    executor.runUntilIdle();
  }
  EXPECT_EQ(storedLayout(), saved);
  clock->advance(300ms);
  executor.runUntilIdle();
  const auto written = WindowRecord::decodeList(*storedLayout());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 3);
  EXPECT_EQ((*written)[0].x, 35);

  // The quit keeps the layout of the windows open when it starts: their closing writes nothing.
  m.windowsService().saveWindowLayoutForQuit();
  m.windowsService().unregisterWindow(three);
  m.windowsService().unregisterWindow(two);
  m.windowsService().unregisterWindow(one);
  clock->advance(1s);
  executor.runUntilIdle();
  EXPECT_EQ(WindowRecord::decodeList(*storedLayout())->size(), 3);
}

TEST_F(WindowLayout, ARecordMissingAKeyVoidsTheWholeLayout) {
  QString layout = WindowRecord::encodeList({record("a"), record("b")});
  layout.replace(layout.lastIndexOf(QStringLiteral("\"tabByProfile\"")), 14, QStringLiteral("\"tabsByProfile\""));
  auto& m = open(layout);
  EXPECT_EQ(m.windowsService().windowRestoreCount, 0);
  EXPECT_TRUE(m.windowsService().pendingWindowRestores.isEmpty());
  for (const char* bad : {"{}", "[1]", "not json", "[{\"x\":\"0\"}]"}) {
    EXPECT_FALSE(WindowRecord::decodeList(QString::fromLatin1(bad))) << bad;
  }
}

TEST(WindowFrame, AFrameNoScreenShowsIsMovedIntoTheNearestWithItsSizeClipped) {
  const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const struct {
    QRect saved, expected;
  } cases[] = {
      {QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},        // on the first screen
      {QRect(2000, 50, 800, 600), QRect(2000, 50, 800, 600)},        // on the second
      {QRect(5000, 100, 800, 600), QRect(2400, 100, 800, 600)},      // right of everything
      {QRect(-3000, -2000, 800, 600), QRect(0, 0, 800, 600)},        // a screen that was unplugged
      {QRect(3000, 2000, 2000, 1500), QRect(1920, 0, 1280, 1024)},   // too big as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved.x());
    EXPECT_EQ(frameOnScreens(c.saved, screens), c.expected);
  }
  EXPECT_EQ(frameOnScreens(QRect(5, 5, 10, 10), {}), QRect(5, 5, 10, 10));
}

}  // namespace
}  // namespace Wendrift
