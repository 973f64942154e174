#include <QLoggingCategory>

#include "../../model/tests/ModelTestSupport.h"

#include "activity/ActivityLog.h"
#include "connections/ConnectionsText.h"
#include "shell/windows/WindowState.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;

class ProfilesTest : public ModelFixture {
 protected:
  void run(WendriftKit::Task<void> task) { ASSERT_TRUE(executor.runUntil([&] { return task.isDone(); })); }
  QStringList profileIDs() const {
    QStringList out;
    for (const Profile& p : model->profiles.get()) out << p.id;
    return out;
  }
};

TEST_F(ProfilesTest, SwitchStampsLiveProfilesAndIgnoresUnknownIDs) {
  makeModel();
  layOut({profile("a"), profile("b"), profile("mcp")}, {{"a", {}}, {"b", {tab("t")}}, {"mcp", {}}}, "a",
         {{"a", ""}, {"b", "t"}, {"mcp", ""}});
  // A run of the tab the switch lands on, and one of another tab.
  for (const auto& [session, tabID] : {std::pair{"s1", "t"}, std::pair{"s2", "elsewhere"}}) {
    ActivityEvent started;
    started.id = QStringLiteral("e-") + session;
    started.sessionID = session;
    started.tabID = tabID;
    model->activityLog().append(started);
  }
  // The switch is marked in the signpost log, with the profile it lands on.
  QLoggingCategory::setFilterRules(QStringLiteral("com.wendrift.app.signpost.debug=true"));
  static QStringList* signposts = nullptr;
  QStringList logged;
  signposts = &logged;
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (signposts && QByteArray(context.category) == "com.wendrift.app.signpost") signposts->append(text);
  });
  model->switchProfile(QStringLiteral("b"));
  qInstallMessageHandler(previous);
  signposts = nullptr;
  QLoggingCategory::setFilterRules(QString());
  EXPECT_EQ(logged, QStringList{QStringLiteral("profile-switch b")});
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("b"));
  EXPECT_EQ(model->profiles->at(1).lastOpenedAt, ConnectionsText::wallDate(*clock));
  EXPECT_EQ(ThemeHolder::shared().profileAccentHex.get(), 0x336699u);
  QStringList seen;
  for (const SessionActivity& session : model->activityLog().sessions()) {
    if (session.seen) seen.append(session.id);
  }
  EXPECT_EQ(seen, QStringList{"s1"});

  model->switchProfile(QStringLiteral("mcp"));
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("mcp"));
  EXPECT_EQ(model->profiles->at(2).lastOpenedAt, std::nullopt);

  // Switching again to the active profile stamps it again.
  clock->advance(std::chrono::seconds(5));
  model->switchProfile(QStringLiteral("b"));
  model->switchProfile(QStringLiteral("b"));
  EXPECT_EQ(model->profiles->at(1).lastOpenedAt, ConnectionsText::wallDate(*clock));

  model->switchProfile(QStringLiteral("nobody"));
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("b"));
}

TEST_F(ProfilesTest, SaveCreatesEditsAndKeepsToTheLimit) {
  makeModel();
  layOut({profile("a"), profile("mcp")}, {{"a", {}}}, "a", {{"a", ""}});
  model->presentNewProfileSheet();
  ASSERT_TRUE(model->profileSheet->has_value());
  model->saveProfile(std::nullopt, QStringLiteral(" \t "), 0x112233, QStringLiteral("c1"));
  EXPECT_FALSE(model->profileSheet->has_value());
  ASSERT_EQ(model->profiles->size(), 3);
  const Profile created = model->profiles->at(2);
  EXPECT_EQ(created.name, QStringLiteral("Profile"));
  EXPECT_EQ(model->activeProfileID.get(), created.id);
  EXPECT_EQ(created.defaultConnection, QStringLiteral("c1"));
  EXPECT_TRUE(model->tabsByProfile->contains(created.id));

  model->saveProfile(QStringLiteral("a"), QStringLiteral("Work\n"), 0x445566, std::nullopt);
  EXPECT_EQ(model->profiles->at(0).name, QStringLiteral("Work\n"));
  EXPECT_EQ(model->activeProfileID.get(), created.id);
  // The agents' profile is never edited; a gone id creates a fresh profile.
  model->profileSheet.set(ProfileSheet{"s", std::nullopt});
  model->saveProfile(QStringLiteral("mcp"), QStringLiteral("X"), 1, std::nullopt);
  EXPECT_TRUE(model->profileSheet->has_value());
  model->saveProfile(QStringLiteral("gone"), QStringLiteral("New"), 1, std::nullopt);
  EXPECT_NE(model->profiles->last().id, QStringLiteral("gone"));
  EXPECT_EQ(model->activeProfileID.get(), model->profiles->last().id);

  QList<Profile> full;
  for (int i = 0; i < AppModel::kMaxProfiles; ++i) full << profile(QStringLiteral("p%1").arg(i));
  model->profiles.set(full);
  model->profileSheet.set(std::nullopt);
  model->presentNewProfileSheet();
  EXPECT_FALSE(model->profileSheet->has_value());
  EXPECT_TRUE(model->profileLimitAlert.get());
  model->profileLimitAlert.set(false);
  model->profileSheet.set(ProfileSheet{"s", std::nullopt});
  model->saveProfile(std::nullopt, QStringLiteral("One more"), 1, std::nullopt);
  EXPECT_TRUE(model->profileLimitAlert.get());
  EXPECT_TRUE(model->profileSheet->has_value());
  EXPECT_EQ(model->profiles->size(), AppModel::kMaxProfiles);
  model->saveProfile(QStringLiteral("p3"), QStringLiteral("Edited"), 1, std::nullopt);
  EXPECT_EQ(model->profiles->at(3).name, QStringLiteral("Edited"));
}

TEST_F(ProfilesTest, TrashChoosesTheNeighbourAndRestoreBringsTabsBack) {
  makeModel();
  WindowState window;
  model->windowsService().windowStates.append(&window);
  layOut({profile("a"), profile("b"), profile("c")}, {{"a", {tab("1")}}, {"b", {tab("2"), tab("3")}}, {"c", {}}}, "b",
         {{"a", "1"}, {"b", "3"}, {"c", ""}});
  window.activeTabByProfile.set({{"b", "2"}});
  model->trashedTabs.set({TrashedTab{tab("old"), "b", ConnectionsText::wallDate(*clock).addSecs(-60)},
                          TrashedTab{tab("other"), "a", ConnectionsText::wallDate(*clock).addSecs(-30)}});
  run(model->trashProfile(QStringLiteral("b")));
  EXPECT_EQ(profileIDs(), (QStringList{"a", "c"}));
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("a"));
  EXPECT_FALSE(window.activeTabByProfile->contains("b"));
  ASSERT_EQ(model->trashedTabs->size(), 1);
  ASSERT_EQ(model->trashedProfiles->size(), 1);
  EXPECT_EQ(model->trashedProfiles->first().tabs.size(), 2);
  EXPECT_EQ(model->trashedProfiles->first().trashed.size(), 1);

  model->restoreTrashedProfile(QStringLiteral("b"));
  EXPECT_EQ(profileIDs(), (QStringList{"a", "c", "b"}));
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("a"));
  EXPECT_EQ(model->activeTabByProfile->value("b"), QStringLiteral("2"));
  ASSERT_EQ(model->trashedTabs->size(), 2);
  EXPECT_EQ(model->trashedTabs->at(0).id(), QStringLiteral("other"));  // newest first

  // Trashing the first active profile picks the one after it.
  run(model->trashProfile(QStringLiteral("a")));
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("c"));
  model->windowsService().windowStates.clear();
}

TEST_F(ProfilesTest, TheLastProfileAndTheAgentsOneStay) {
  makeModel();
  layOut({profile("a")}, {{"a", {}}}, "a", {{"a", ""}});
  run(model->trashProfile(QStringLiteral("a")));
  EXPECT_EQ(profileIDs(), (QStringList{"a"}));
  layOut({profile("mcp"), profile("a")}, {{"a", {}}, {"mcp", {}}}, "a", {{"a", ""}, {"mcp", ""}});
  run(model->trashProfile(QStringLiteral("mcp")));
  EXPECT_EQ(profileIDs(), (QStringList{"mcp", "a"}));
}

// With only the agents' profile left the active id names a trashed profile: nothing may be created
// under it, or it would be written under that id and be lost.
TEST_F(ProfilesTest, NothingIsCreatedUnderATrashedActiveProfileAndTheStoreAgrees) {
  seed([](SQLite::Database& db) {
    Store::writeProfiles(db, {profile("mcp"), profile("a")}, {});
    Store::writeTabs(db, QStringLiteral("a"), {tab("t1")}, {});
  });
  {
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    m.switchProfile(QStringLiteral("a"));
    run(m.trashProfile(QStringLiteral("a")));
    EXPECT_TRUE(m.onboardingActive.get());
    EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("a"));
    EXPECT_FALSE(m.activeProfileIsLive());
    m.createQueryTab(QStringLiteral("Lost?"), QString(), false);
    m.createNotebookTab(QStringLiteral("Lost?"), QString(), false);
    m.openTab(TabKind::connections, QStringLiteral("Connections"));
    EXPECT_TRUE(m.tabs().isEmpty());
    // The refused request asks for a profile instead: the profile editor opens for a new one.
    ASSERT_TRUE(m.profileSheet->has_value());
    EXPECT_EQ(m.profileSheet->value().existing, std::nullopt);
    m.profileSheet.set(std::nullopt);
    m.saveProfile(std::nullopt, QStringLiteral("Fresh"), 0x123456, std::nullopt);
    m.createQueryTab(QStringLiteral("Kept"), QStringLiteral("SELECT 1"), false);
    drainWrites(m.store());
  }
  Store reopened(storePath());
  const LoadedState state = reopened.load(false);
  ASSERT_EQ(state.profiles.size(), 2);
  EXPECT_EQ(state.profiles.at(1).name, QStringLiteral("Fresh"));
  EXPECT_EQ(state.activeProfileID, state.profiles.at(1).id);
  ASSERT_EQ(state.tabsByProfile.value(state.activeProfileID).size(), 1);
  EXPECT_EQ(state.tabsByProfile.value(state.activeProfileID).first().title, QStringLiteral("Kept"));
  ASSERT_EQ(state.trashedProfiles.size(), 1);
  EXPECT_EQ(state.trashedProfiles.first().id(), QStringLiteral("a"));
}

}  // namespace
}  // namespace Wendrift
