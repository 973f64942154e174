#include <QLoggingCategory>

#include "export/ExportService.h"
#include "model/tests/AppModelTestAccess.h"
#include "ModelTestSupport.h"

namespace Wendrift::ModelTest {
namespace {

using namespace std::chrono_literals;

class AppModelTabs : public ModelFixture {
 protected:
  // p1 [a, b, c] with b active, p2 [x] with x active, the agents' profile mcp [m]; c1 and c2 saved.
  AppModel& standard() {
    AppModel& m = makeModel();
    m.connectionsService().connections.set({connection("c1"), connection("c2")});
    layOut({profile("p1"), profile("p2", QStringLiteral("c2")), profile("mcp")},
           {{"p1", {tab("a", TabKind::query, "c1"), tab("b", TabKind::notebook, "c2"), tab("c", TabKind::schema)}},
            {"p2", {tab("x", TabKind::query)}},
            {"mcp", {tab("m", TabKind::notebook)}}},
           "p1", {{"p1", "b"}, {"p2", "x"}, {"mcp", "m"}});
    return m;
  }
  QStringList listOf(const QString& profile) const { return ids(model->tabsByProfile->value(profile)); }
  QString activeOf(const QString& profile) const { return model->activeTabByProfile->value(profile); }
  // Runs a model coroutine to its end on the manual executor.
  void run(const WendriftKit::Task<void>& task) {
    ASSERT_TRUE(executor.runUntil([&] { return task.isDone(); }));
    task.result();
  }
};

// ---- Lookups ----

TEST_F(AppModelTabs, ActiveProfileFallsBackToFirstThenPlaceholder) {
  AppModel& m = makeModel();
  EXPECT_EQ(m.activeProfile().id, QString());
  EXPECT_EQ(m.activeProfile().accentHex, 0x7C83FFu);
  m.profiles.set({profile("p1"), profile("p2")});
  m.activeProfileID.set(QStringLiteral("nope"));
  EXPECT_EQ(m.activeProfile().id, QStringLiteral("p1"));
  EXPECT_TRUE(m.tabs().isEmpty());
}

TEST_F(AppModelTabs, LookupsWalkLiveProfilesOnly) {
  AppModel& m = standard();
  m.tabsByProfile.modify([](auto& lists) { lists["ghost"] = {tab("g")}; });
  EXPECT_EQ(m.profileID(QStringLiteral("x")), std::optional<QString>("p2"));
  EXPECT_EQ(m.profileID(QStringLiteral("g")), std::nullopt);
  EXPECT_EQ(m.tab(QStringLiteral("g")), std::nullopt);
  ASSERT_TRUE(m.tab(QStringLiteral("b")).has_value());
  EXPECT_EQ(m.tab(QStringLiteral("b"))->kind, TabKind::notebook);
  ASSERT_TRUE(m.activeTab().has_value());
  EXPECT_EQ(m.activeTab()->id, QStringLiteral("b"));
  // An active tab id naming another profile's tab gives no active tab.
  m.activeTabByProfile.modify([](auto& active) { active["p1"] = "x"; });
  EXPECT_EQ(m.activeTab(), std::nullopt);
  m.activeTabByProfile.modify([](auto& active) { active["p1"] = ""; });
  EXPECT_EQ(m.activeTabID(), std::nullopt);
}

TEST_F(AppModelTabs, ConnectionForTab) {
  AppModel& m = standard();
  m.connectionsService().appDefaultConnectionID.set(QStringLiteral("c1"));
  m.tabsByProfile.modify([](auto& lists) {
    lists["p1"].append(tab("gone", TabKind::query, "deleted"));
    lists["mcp"].append(tab("m2", TabKind::query, "c2"));
  });
  struct Case {
    const char* tab;
    std::optional<QString> expected;
    bool missing;
  };
  const Case cases[] = {
      {"a", "c1", false},        // its own connection
      {"b", "c2", false},
      {"c", "c1", false},        // names none: p1 has no default, so the application default
      {"x", "c2", false},        // names none: p2's default
      {"m", std::nullopt, false},  // the agents' profile has no fallback
      {"m2", "c2", false},
      // Its connection was deleted or trashed: no other connection stands in for it.
      {"gone", std::nullopt, true},
      {"unknown", "c1", false},  // matches no tab: the active profile's default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    const auto found = m.connection(QString::fromUtf8(c.tab));
    EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.expected);
    EXPECT_EQ(m.tabConnectionIsMissing(QString::fromUtf8(c.tab)), c.missing);
  }
  m.connectionsService().connections.set({});
  EXPECT_EQ(m.connection(QStringLiteral("c")), std::nullopt);
}

// ---- Creating and opening ----

TEST_F(AppModelTabs, NewTabInheritsTheActiveTabsConnection) {
  AppModel& m = standard();
  m.createQueryTab(QStringLiteral("Untitled query"), QString(), true);
  const QList<SessionTab> list = m.tabsByProfile->value("p1");
  ASSERT_EQ(list.size(), 4);
  const SessionTab& created = list.last();
  EXPECT_EQ(created.kind, TabKind::query);
  EXPECT_EQ(created.title, QStringLiteral("Untitled query"));
  EXPECT_EQ(created.connectionName, QStringLiteral("c2"));  // b was active on c2
  EXPECT_FALSE(created.assistantOpen);
  EXPECT_EQ(created.id.size(), 36);
  EXPECT_EQ(activeOf("p1"), created.id);
  EXPECT_TRUE(m.newlyCreatedRenameTabs->contains(created.id));

  // The active tab's connection is gone: the profile's default chain decides.
  m.connectionsService().connections.set({connection("c1")});
  m.createNotebookTab(QStringLiteral("Untitled notebook"), QString(), false);
  EXPECT_EQ(m.tabsByProfile->value("p1").last().connectionName, QStringLiteral("c1"));
  EXPECT_EQ(m.tabsByProfile->value("p1").last().kind, TabKind::notebook);
  EXPECT_EQ(m.newlyCreatedRenameTabs->size(), 1);

  m.connectionsService().connections.set({});
  m.createQueryTab(QStringLiteral("Untitled"), QString(), false);
  EXPECT_EQ(m.tabsByProfile->value("p1").last().connectionName, QString());
}

TEST_F(AppModelTabs, OpenToolTabReusesTheExistingOne) {
  AppModel& m = standard();
  m.openTab(TabKind::schema, QStringLiteral("Schema"));
  EXPECT_EQ(listOf("p1"), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(activeOf("p1"), QStringLiteral("c"));
  EXPECT_EQ(m.tab("c")->title, QStringLiteral("Tab c"));

  m.openTab(TabKind::settings, QStringLiteral("Settings"));
  const QList<SessionTab> list = m.tabsByProfile->value("p1");
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list.last().kind, TabKind::settings);
  EXPECT_EQ(list.last().title, QStringLiteral("Settings"));
  EXPECT_EQ(activeOf("p1"), list.last().id);
}

QStringList* g_signposts = nullptr;

void captureSignpost(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (g_signposts && QByteArray(context.category) == "com.wendrift.app.signpost") g_signposts->push_back(message);
}

TEST_F(AppModelTabs, SwitchAndActivateChangeTheProfile) {
  AppModel& m = standard();
  // Tab and profile switches mark themselves as points of interest, with the id as the message.
  QLoggingCategory::setFilterRules(QStringLiteral("com.wendrift.app.signpost.debug=true"));
  QStringList signposts;
  g_signposts = &signposts;
  const QtMessageHandler previous = qInstallMessageHandler(captureSignpost);
  m.switchToTab(QStringLiteral("a"));
  m.switchProfile(QStringLiteral("p2"));
  m.switchProfile(QStringLiteral("gone"));
  qInstallMessageHandler(previous);
  g_signposts = nullptr;
  QLoggingCategory::setFilterRules(QString());
  EXPECT_EQ(signposts, (QStringList{"tab-switch a", "profile-switch p2"}));
  m.switchProfile(QStringLiteral("p1"));

  m.switchToTab(QStringLiteral("a"));
  EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("p1"));
  EXPECT_EQ(activeOf("p1"), QStringLiteral("a"));
  m.switchToTab(QStringLiteral("x"));
  EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("p2"));
  EXPECT_EQ(activeOf("p2"), QStringLiteral("x"));
  EXPECT_EQ(activeOf("p1"), QStringLiteral("a"));

  m.activateTab(QStringLiteral("b"));
  EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("p1"));
  EXPECT_EQ(activeOf("p1"), QStringLiteral("b"));
  m.activateTab(QStringLiteral("unknown"));
  EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("p1"));
}

// ---- Reordering, duplicating, copying, moving, renaming ----

TEST_F(AppModelTabs, ReorderWithinTheActiveProfile) {
  struct Case {
    const char* name;
    const char* moving;
    const char* target;
    bool before;
    QStringList expected;
  };
  const Case cases[] = {
      {"third dragged up onto the first", "c", "a", true, {"c", "a", "b", "d"}},
      {"first dragged down onto the third", "a", "c", false, {"b", "c", "a", "d"}},
      {"after the last", "a", "d", false, {"b", "c", "d", "a"}},
      {"unknown target keeps the place", "b", "zz", true, {"a", "b", "c", "d"}},
      {"onto itself", "b", "b", false, {"a", "b", "c", "d"}},
      {"unknown tab", "zz", "a", true, {"a", "b", "c", "d"}},
  };
  AppModel& m = makeModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layOut({profile("p1")}, {{"p1", {tab("a"), tab("b"), tab("c"), tab("d")}}}, "p1", {{"p1", "b"}});
    m.moveTab(QString::fromUtf8(c.moving), QString::fromUtf8(c.target), c.before);
    EXPECT_EQ(listOf("p1"), c.expected);
    EXPECT_EQ(activeOf("p1"), QStringLiteral("b"));
  }
}

TEST_F(AppModelTabs, DuplicateGoesRightAfterTheSource) {
  AppModel& m = standard();
  m.tabsByProfile.modify([](auto& lists) {
    lists["p1"][0].title = QString(32, QLatin1Char('t'));
    lists["p1"][0].assistantOpen = true;
  });
  m.duplicateTab(QStringLiteral("a"));
  const QList<SessionTab> list = m.tabsByProfile->value("p1");
  ASSERT_EQ(list.size(), 4);
  const SessionTab& copy = list[1];
  EXPECT_NE(copy.id, QStringLiteral("a"));
  EXPECT_EQ(copy.title, QString(32, QLatin1Char('t')) + QStringLiteral(" copy"));
  EXPECT_EQ(copy.title.size(), 37);
  EXPECT_EQ(copy.connectionName, QStringLiteral("c1"));
  EXPECT_TRUE(copy.assistantOpen);
  EXPECT_EQ(activeOf("p1"), copy.id);

  m.duplicateTab(QStringLiteral("x"));  // not in the active profile
  EXPECT_EQ(listOf("p2"), (QStringList{"x"}));
}

TEST_F(AppModelTabs, CopyToAnotherProfile) {
  AppModel& m = standard();
  m.copyTab(QStringLiteral("b"), QStringLiteral("p2"));
  const QList<SessionTab> p2 = m.tabsByProfile->value("p2");
  ASSERT_EQ(p2.size(), 2);
  EXPECT_NE(p2[1].id, QStringLiteral("b"));
  EXPECT_EQ(p2[1].title, QStringLiteral("Tab b"));
  EXPECT_EQ(p2[1].kind, TabKind::notebook);
  EXPECT_EQ(listOf("p1"), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(m.activeProfileID.get(), QStringLiteral("p1"));
  EXPECT_EQ(activeOf("p1"), QStringLiteral("b"));
  EXPECT_EQ(activeOf("p2"), QStringLiteral("x"));

  m.copyTab(QStringLiteral("a"), QStringLiteral("p1"));  // into its own profile: a same-titled copy at the end
  EXPECT_EQ(m.tabsByProfile->value("p1").size(), 4);
  EXPECT_EQ(m.tabsByProfile->value("p1").last().title, QStringLiteral("Tab a"));

  const auto before = m.tabsByProfile.get();
  m.copyTab(QStringLiteral("a"), QStringLiteral("mcp"));      // never into the agents' profile
  m.copyTab(QStringLiteral("c"), QStringLiteral("p2"));       // a tool tab
  m.copyTab(QStringLiteral("a"), QStringLiteral("nowhere"));  // unknown profile
  m.copyTab(QStringLiteral("zz"), QStringLiteral("p2"));
  EXPECT_EQ(m.tabsByProfile.get(), before);
  m.copyTab(QStringLiteral("m"), QStringLiteral("p2"));  // out of the agents' profile is fine
  EXPECT_EQ(m.tabsByProfile->value("p2").size(), 3);
}

TEST_F(AppModelTabs, MoveToAnotherProfile) {
  struct Case {
    const char* name;
    QList<SessionTab> p1;
    const char* active;
    const char* moving;
    QStringList left;
    QString activeAfter;
  };
  const Case cases[] = {
      {"active from the middle: the next takes over", {tab("a"), tab("b"), tab("c")}, "b", "b", {"a", "c"}, "c"},
      {"active and last: the one before", {tab("a"), tab("b"), tab("c")}, "c", "c", {"a", "b"}, "b"},
      {"the only tab: none", {tab("a")}, "a", "a", {}, ""},
      {"not active: active stays", {tab("a"), tab("b"), tab("c")}, "a", "c", {"a", "b"}, "a"},
  };
  AppModel& m = makeModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layOut({profile("p1"), profile("p2")}, {{"p1", c.p1}, {"p2", {tab("x")}}}, "p1",
           {{"p1", QString::fromUtf8(c.active)}, {"p2", "x"}});
    m.moveTab(QString::fromUtf8(c.moving), QStringLiteral("p2"));
    EXPECT_EQ(listOf("p1"), c.left);
    EXPECT_EQ(listOf("p2"), (QStringList{"x", QString::fromUtf8(c.moving)}));
    EXPECT_EQ(activeOf("p1"), c.activeAfter);
    EXPECT_EQ(activeOf("p2"), QStringLiteral("x"));
  }
}

TEST_F(AppModelTabs, MoveRefusals) {
  AppModel& m = standard();
  const auto before = m.tabsByProfile.get();
  m.moveTab(QStringLiteral("a"), QStringLiteral("mcp"));
  m.moveTab(QStringLiteral("a"), QStringLiteral("p1"));
  m.moveTab(QStringLiteral("c"), QStringLiteral("p2"));  // schema tab
  m.moveTab(QStringLiteral("a"), QStringLiteral("nowhere"));
  EXPECT_EQ(m.tabsByProfile.get(), before);
  m.moveTab(QStringLiteral("m"), QStringLiteral("p2"));  // a tab may leave the agents' profile
  EXPECT_EQ(listOf("mcp"), QStringList{});
  EXPECT_EQ(listOf("p2"), (QStringList{"x", "m"}));
}

TEST_F(AppModelTabs, RenameTrimsAndCutsToCharacters) {
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character
  const QString accented = QStringLiteral("e\u0301");                                      // one character
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  const Case cases[] = {
      {"trimmed", QStringLiteral("  Orders by day\n"), QStringLiteral("Orders by day")},
      {"forty letters keep thirty-two", QString(40, QLatin1Char('x')), QString(32, QLatin1Char('x'))},
      {"composed characters count once", family.repeated(40), family.repeated(32)},
      {"combining marks count once", accented.repeated(33), accented.repeated(32)},
      {"spaces only keep the old title", QStringLiteral("   \n\t"), QStringLiteral("Tab a")},
  };
  AppModel& m = makeModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layOut({profile("p1"), profile("p2")}, {{"p1", {tab("a")}}, {"p2", {tab("x")}}}, "p1", {});
    m.renameTab(QStringLiteral("a"), c.text);
    EXPECT_EQ(m.tab("a")->title, c.expected);
  }
  m.renameTab(QStringLiteral("x"), QStringLiteral("Elsewhere"));  // another profile's tab
  EXPECT_EQ(m.tab("x")->title, QStringLiteral("Tab x"));
}

// ---- Trash, restore, purge ----

TEST_F(AppModelTabs, TrashPicksTheNextActiveTab) {
  struct Case {
    const char* name;
    const char* active;
    const char* trashed;
    QString activeAfter;
  };
  const Case cases[] = {
      {"active in the middle", "b", "b", "c"},
      {"active and last", "c", "c", "b"},
      {"not active", "a", "c", "a"},
  };
  AppModel& m = makeModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layOut({profile("p1")}, {{"p1", {tab("a"), tab("b"), tab("c")}}}, "p1", {{"p1", QString::fromUtf8(c.active)}});
    m.trashedTabs.set({});
    run(m.trashTab(QString::fromUtf8(c.trashed)));
    EXPECT_EQ(activeOf("p1"), c.activeAfter);
    ASSERT_EQ(m.trashedTabs->size(), 1);
    EXPECT_EQ(m.trashedTabs->first().id(), QString::fromUtf8(c.trashed));
    EXPECT_EQ(m.trashedTabs->first().profileID, QStringLiteral("p1"));
  }
  layOut({profile("p1")}, {{"p1", {tab("a")}}}, "p1", {{"p1", "a"}});
  run(m.trashTab(QStringLiteral("a")));
  EXPECT_EQ(activeOf("p1"), QString());
  EXPECT_EQ(listOf("p1"), QStringList{});
}

TEST_F(AppModelTabs, TrashIsNewestFirstAndOnlyTheActiveProfile) {
  AppModel& m = standard();
  run(m.trashTab(QStringLiteral("a")));
  clock->advance(1s);
  run(m.trashTab(QStringLiteral("c")));
  run(m.trashTab(QStringLiteral("x")));  // of another profile: nothing
  ASSERT_EQ(m.trashedTabs->size(), 2);
  EXPECT_EQ(m.trashedTabs->at(0).id(), QStringLiteral("c"));
  EXPECT_EQ(m.trashedTabs->at(1).id(), QStringLiteral("a"));
  EXPECT_LT(m.trashedTabs->at(1).deletedAt, m.trashedTabs->at(0).deletedAt);
  EXPECT_EQ(listOf("p2"), (QStringList{"x"}));
}

TEST_F(AppModelTabs, RestorePutsTheTabBack) {
  AppModel& m = standard();
  run(m.trashTab(QStringLiteral("a")));
  run(m.trashTab(QStringLiteral("b")));
  m.restoreTrashedTab(QStringLiteral("a"));
  EXPECT_EQ(listOf("p1"), (QStringList{"c", "a"}));
  EXPECT_EQ(activeOf("p1"), QStringLiteral("c"));
  ASSERT_EQ(m.trashedTabs->size(), 1);

  // Its profile is gone: it lands in the active profile.
  m.profiles.set({profile("p2"), profile("mcp")});
  m.activeProfileID.set(QStringLiteral("p2"));
  m.restoreTrashedTab(QStringLiteral("b"));
  EXPECT_EQ(listOf("p2"), (QStringList{"x", "b"}));
  EXPECT_TRUE(m.trashedTabs->isEmpty());

  m.restoreTrashedTab(QStringLiteral("b"));  // not in the trash
  EXPECT_EQ(listOf("p2"), (QStringList{"x", "b"}));
}

TEST_F(AppModelTabs, RestoreWithoutAnyProfileKeepsTheTabInTheTrash) {
  AppModel& m = makeModel();
  m.trashedTabs.set({TrashedTab{tab("t"), QStringLiteral("gone"), QDateTime::currentDateTimeUtc()}});
  m.restoreTrashedTab(QStringLiteral("t"));
  EXPECT_EQ(m.trashedTabs->size(), 1);
  EXPECT_TRUE(m.tabsByProfile->isEmpty());
}

TEST_F(AppModelTabs, PurgeByKind) {
  AppModel& m = makeModel();
  const QDateTime at = QDateTime::currentDateTimeUtc();
  m.trashedTabs.set({TrashedTab{tab("q", TabKind::query), "p1", at}, TrashedTab{tab("n", TabKind::notebook), "p1", at},
                     TrashedTab{tab("s", TabKind::schema), "p1", at}});
  m.resultsService().resultsDiskOverrides.set({{"q", true}, {"n", false}});
  m.parametersService().paramAutoRunOverrides.set({{"q", true}});
  run(m.purgeAllTrashedTabs(false));
  ASSERT_EQ(m.trashedTabs->size(), 1);
  EXPECT_EQ(m.trashedTabs->first().id(), QStringLiteral("n"));
  EXPECT_EQ(m.resultsService().resultsDiskOverrides.get(), (QHash<QString, bool>{{"n", false}}));
  EXPECT_TRUE(m.parametersService().paramAutoRunOverrides->isEmpty());
  run(m.purgeTrashedTab(QStringLiteral("zz")));
  run(m.purgeAllTrashedTabs(true));
  EXPECT_TRUE(m.trashedTabs->isEmpty());
  EXPECT_TRUE(m.resultsService().resultsDiskOverrides->isEmpty());
}

TEST_F(AppModelTabs, ExpiredTrashIsPurgedThreeSecondsAfterLaunch) {
  AppModel& m = makeModel();
  const QDateTime launch = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count(), Qt::UTC);
  // The cutoff is taken when the purge runs, 3 s after launch.
  const QDateTime cutoff = launch.addSecs(3).addDays(-30);
  m.trashedTabs.set({TrashedTab{tab("young"), "p1", launch.addDays(-29)},
                     TrashedTab{tab("edge"), "p1", cutoff},
                     TrashedTab{tab("old"), "p1", cutoff.addMSecs(-1)}});
  m.trashedProfiles.modify([&](auto& items) {
    items = {TrashedProfile{profile("oldp"), {tab("pt")}, {}, launch.addDays(-40)},
             TrashedProfile{profile("newp"), {}, {}, launch.addDays(-1)}};
  });
  m.connectionsService().connections.set({connection("c9")});
  m.trashedConnections.modify([&](auto& items) {
    items = {TrashedConnection{connection("oldc"), launch.addDays(-31)}, TrashedConnection{connection("newc"), launch}};
  });
  m.connectionsService().appDefaultConnectionID.set(QStringLiteral("oldc"));
  secrets->write(QStringLiteral("pw"), QStringLiteral("conn:oldc"));
  secrets->write(QStringLiteral("pw2"), QStringLiteral("conn:newc"));

  clock->advance(2900ms);
  executor.runUntilIdle();
  EXPECT_EQ(m.trashedTabs->size(), 3);

  clock->advance(100ms);
  executor.runUntilIdle();
  ASSERT_TRUE(AppModelTestAccess::launchPurgeTask(m).has_value());
  EXPECT_TRUE(AppModelTestAccess::launchPurgeTask(m)->isDone());
  QStringList left;
  for (const TrashedTab& item : m.trashedTabs.get()) left.append(item.id());
  EXPECT_EQ(left, (QStringList{"young", "edge"}));
  ASSERT_EQ(m.trashedProfiles->size(), 1);
  EXPECT_EQ(m.trashedProfiles->first().id(), QStringLiteral("newp"));
  ASSERT_EQ(m.trashedConnections->size(), 1);
  EXPECT_EQ(m.trashedConnections->first().id(), QStringLiteral("newc"));
  EXPECT_EQ(m.connectionsService().appDefaultConnectionID.get(), std::nullopt);
  EXPECT_FALSE(secrets->read(QStringLiteral("conn:oldc")).has_value());
  EXPECT_TRUE(secrets->read(QStringLiteral("conn:newc")).has_value());
}

TEST_F(AppModelTabs, FailedKeyringDeletionWarnsAndPurgeGoesOn) {
  AppModel& m = makeModel();
  m.trashedConnections.modify([&](auto& items) { items = {TrashedConnection{connection("c1"), QDateTime()}}; });
  secrets->setFailRemoves(true);
  m.purgeAllTrashedConnections();
  EXPECT_TRUE(m.trashedConnections->isEmpty());
  EXPECT_TRUE(m.connectionsService().keychainWarning->has_value());
}

// ---- Written behind: the store holds what the model shows ----

TEST_F(AppModelTabs, OperationsAreWrittenBehind) {
  seed([](SQLite::Database& db) {
    Store::writeConnections(db, {connection("c1")});
    Store::writeProfiles(db, {profile("p1"), profile("p2")}, {});
    Store::writeTabs(db, QStringLiteral("p1"), {tab("a", TabKind::query, "c1"), tab("b"), tab("c")}, {});
    Store::writeTabs(db, QStringLiteral("p2"), {tab("x")}, {});
    Store::setActiveTab(db, QStringLiteral("a"), QStringLiteral("p1"));
  });
  {
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    ASSERT_NE(m.store(), nullptr);
    m.createQueryTab(QStringLiteral("Untitled query"), QString(), false);
    m.renameTab(QStringLiteral("b"), QStringLiteral("  Renamed\n"));
    m.moveTab(QStringLiteral("c"), QStringLiteral("a"), true);
    m.moveTab(QStringLiteral("x"), QStringLiteral("p1"));
    run(m.trashTab(QStringLiteral("a")));
    run(m.trashTab(QStringLiteral("b")));
    m.restoreTrashedTab(QStringLiteral("b"));
    // A switch writes what waits for the debounced save first.
    m.persistenceService().pendingTabSaves.insert(QStringLiteral("b"));
    m.switchToTab(QStringLiteral("x"));
    EXPECT_TRUE(m.persistenceService().pendingTabSaves.isEmpty());
    drainWrites(m.store());

    Store check(storePath());
    const LoadedState state = check.load(false);
    EXPECT_EQ(state.activeProfileID, m.activeProfileID.get());
    EXPECT_EQ(ids(state.tabsByProfile.value("p1")), (QStringList{"c", listOf("p1")[1], "x", "b"}));
    EXPECT_EQ(state.tabsByProfile.value("p1"), m.tabsByProfile->value("p1"));
    EXPECT_EQ(state.tabsByProfile.value("p2"), m.tabsByProfile->value("p2"));
    EXPECT_EQ(state.tabsByProfile.value("p1")[3].title, QStringLiteral("Renamed"));
    EXPECT_EQ(state.activeTabByProfile.value("p1"), activeOf("p1"));
    ASSERT_EQ(state.trashedTabs.size(), 1);
    EXPECT_EQ(state.trashedTabs.first().id(), QStringLiteral("a"));
    EXPECT_EQ(state.trashedTabs.first().profileID, QStringLiteral("p1"));

    run(m.purgeTrashedTab(QStringLiteral("a")));
    drainWrites(m.store());
    EXPECT_TRUE(check.load(false).trashedTabs.isEmpty());
  }
}

}  // namespace
}  // namespace Wendrift::ModelTest

namespace Wendrift::ModelTest {
namespace {

// ---- Documents of new, duplicated and copied tabs ----

DocumentParameter parameter(const QString& id, const QString& name) {
  DocumentParameter p;
  p.id = id;
  p.name = name;
  p.defaultValue = {QStringLiteral("v-") + name};
  return p;
}

TEST_F(AppModelTabs, NewTabsGetTheirFirstCell) {
  AppModel& m = standard();
  DocumentStore& documents = m.documentStore();
  m.createQueryTab(QStringLiteral("Untitled query"), QString(), true);
  const QString query = *m.activeTabID();
  ASSERT_EQ(documents.cells(query).size(), 1);
  const NotebookCell cell = documents.cells(query).first();
  EXPECT_EQ(documents.documentsByTab->value(query).role, Document::Role::query);
  EXPECT_FALSE(cell.id.isEmpty());
  EXPECT_EQ(cell.kind, NotebookCellKind::sql);
  EXPECT_EQ(cell.source, QString());
  EXPECT_EQ(cell.ordinal, 1);
  EXPECT_EQ(cell.displayMode, CellDisplayMode::visible);
  EXPECT_TRUE(m.newlyCreatedRenameTabs->contains(query));

  // A tab that has cells keeps them.
  m.ensureQueryDocument(query, QStringLiteral("select 2"));
  EXPECT_EQ(documents.cells(query), QList<NotebookCell>{cell});

  m.createNotebookTab(QStringLiteral("Untitled notebook"), QStringLiteral("select 1"), false);
  const QString notebook = *m.activeTabID();
  EXPECT_EQ(documents.documentsByTab->value(notebook).role, Document::Role::notebook);
  ASSERT_EQ(documents.cells(notebook).size(), 1);
  EXPECT_EQ(documents.cells(notebook).first().source, QStringLiteral("select 1"));
  EXPECT_NE(documents.cells(notebook).first().id, cell.id);
  EXPECT_FALSE(m.newlyCreatedRenameTabs->contains(notebook));

  // Tool tabs get no document.
  m.openTab(TabKind::settings, QStringLiteral("Settings"));
  EXPECT_FALSE(documents.documentsByTab->contains(*m.activeTabID()));
}

TEST_F(AppModelTabs, DuplicateAndCopyTakeTheDocumentAlong) {
  AppModel& m = standard();
  DocumentStore& documents = m.documentStore();
  const QList<NotebookCell> cells{{"k1", NotebookCellKind::sql, "select 1", 3, CellDisplayMode::hidden},
                                  {"k2", NotebookCellKind::markdown, "# notes", 7, CellDisplayMode::visible}};
  documents.documentsByTab.set({{"b", Document{Document::Role::notebook, cells}}});
  documents.runs().notebookSetupSQLByTab.set({{"b", "set search_path = app"}});
  documents.runs().runOptionsByTab.set({{"b", NotebookRunOptions{true, QStringList{"k1"}, true}}});
  documents.parametersByTab.set({{"b", {parameter("q1", "from"), parameter("q2", "to")}}});
  documents.versions().versionsByTab.set({{"b", {DocumentVersion{}}}});
  documents.versions().baseVersionIDByTab.set({{"b", "v1"}});

  auto expectSameDocument = [&](const QString& copy) {
    const Document document = documents.documentsByTab->value(copy);
    EXPECT_EQ(document.role, Document::Role::notebook);
    ASSERT_EQ(document.cells.size(), 2);
    QSet<QString> cellIDs{"k1", "k2"};
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(cellIDs.contains(document.cells[i].id));
      cellIDs.insert(document.cells[i].id);
      NotebookCell same = document.cells[i];
      same.id = cells[i].id;
      EXPECT_EQ(same, cells[i]);
    }
    EXPECT_EQ(documents.runs().notebookSetupSQLByTab->value(copy), QStringLiteral("set search_path = app"));
    // The selection names cells of the source and stays behind.
    EXPECT_EQ(documents.runs().runOptionsByTab->value(copy), (NotebookRunOptions{true, std::nullopt, true}));
    const QList<DocumentParameter> parameters = documents.parametersByTab->value(copy);
    ASSERT_EQ(parameters.size(), 2);
    EXPECT_EQ(parameters[0].name, QStringLiteral("from"));
    EXPECT_EQ(parameters[1].name, QStringLiteral("to"));
    EXPECT_EQ(parameters[1].defaultValue, QStringList{"v-to"});
    EXPECT_NE(parameters[0].id, QStringLiteral("q1"));
    EXPECT_NE(parameters[0].id, parameters[1].id);
    // Versions and the base version stay with the source.
    EXPECT_FALSE(documents.versions().versionsByTab->contains(copy));
    EXPECT_FALSE(documents.versions().baseVersionIDByTab->contains(copy));
  };

  m.duplicateTab(QStringLiteral("b"));
  expectSameDocument(m.tabsByProfile->value("p1")[2].id);
  m.copyTab(QStringLiteral("b"), QStringLiteral("p2"));
  expectSameDocument(m.tabsByProfile->value("p2").last().id);

  // A source without a document, setup, run options or parameters gives an empty query document
  // and nothing else.
  m.duplicateTab(QStringLiteral("c"));
  const QString tool = m.tabsByProfile->value("p1")[listOf("p1").indexOf("c") + 1].id;
  EXPECT_EQ(documents.documentsByTab->value(tool), (Document{Document::Role::query, {}}));
  EXPECT_FALSE(documents.runs().notebookSetupSQLByTab->contains(tool));
  EXPECT_FALSE(documents.runs().runOptionsByTab->contains(tool));
  EXPECT_FALSE(documents.parametersByTab->contains(tool));
}

TEST_F(AppModelTabs, ATabWhoseCellsAreStillInTheStoreIsNotCopied) {
  AppModel& m = standard();
  DocumentStore& documents = m.documentStore();
  // b's cells are known but their sources are still in the store; a's cells are not known yet.
  documents.documentsByTab.set({{"b", Document{Document::Role::notebook, {{"k1", NotebookCellKind::sql, "", 1}}}}});
  documents.contentPendingTabs.set({"b"});
  documents.structurePendingTabs.set({"a"});
  const QStringList p1 = listOf("p1");
  const QStringList p2 = listOf("p2");
  for (const QString source : {"a", "b"}) {
    m.duplicateTab(source);
    m.copyTab(source, QStringLiteral("p2"));
  }
  EXPECT_EQ(listOf("p1"), p1);
  EXPECT_EQ(listOf("p2"), p2);
  EXPECT_EQ(documents.documentsByTab->keys(), QList<QString>{"b"});
  EXPECT_EQ(activeOf("p1"), QStringLiteral("b"));

  // Once the sources are in, the copy takes them along.
  documents.applyLoadedContent({{"k1", "select 1"}}, QStringLiteral("b"));
  m.copyTab(QStringLiteral("b"), QStringLiteral("p2"));
  ASSERT_EQ(listOf("p2").size(), p2.size() + 1);
  EXPECT_EQ(documents.cells(listOf("p2").last()).value(0).source, QStringLiteral("select 1"));
}

TEST_F(AppModelTabs, ReleaseForgetsTheDocumentOnlyWhenPermanent) {
  AppModel& m = standard();
  DocumentStore& documents = m.documentStore();
  documents.documentsByTab.set({{"b", Document{Document::Role::notebook, {{"k1", NotebookCellKind::sql, "x", 1}}}},
                                {"a", Document{Document::Role::query, {{"k9", NotebookCellKind::sql, "y", 1}}}}});
  documents.runs().notebookSetupSQLByTab.set({{"b", "set x = 1"}});
  documents.runs().runOptionsByTab.set({{"b", NotebookRunOptions{}}});
  documents.parametersByTab.set({{"b", {parameter("q1", "from")}}});
  documents.liveParameterValuesByTab.set({{"b", {{"from", {"1"}}}}});
  documents.versions().versionsByTab.set({{"b", {DocumentVersion{}}}});
  documents.versions().baseVersionIDByTab.set({{"b", "v1"}});
  documents.versions().dirtyByTab.set({{"b", true}});
  documents.runs().hydratedTabs.set({"a", "b"});
  m.persistenceService().pendingNotebookCellSaves = {{"b", "k1"}, {"a", "k9"}};
  m.persistenceService().pendingNotebookSetupSaves = {"a", "b"};

  run(m.trashTab(QStringLiteral("b")));
  EXPECT_EQ(documents.runs().hydratedTabs.get(), QSet<QString>{"a"});
  EXPECT_TRUE(documents.documentsByTab->contains("b"));
  EXPECT_TRUE(documents.runs().runOptionsByTab->contains("b"));

  run(m.purgeTrashedTab(QStringLiteral("b")));
  EXPECT_EQ(documents.documentsByTab->keys(), QList<QString>{"a"});
  for (const auto* map : {&documents.runs().notebookSetupSQLByTab.get(), &documents.versions().baseVersionIDByTab.get()}) {
    EXPECT_FALSE(map->contains("b"));
  }
  EXPECT_FALSE(documents.runs().runOptionsByTab->contains("b"));
  EXPECT_FALSE(documents.parametersByTab->contains("b"));
  EXPECT_FALSE(documents.liveParameterValuesByTab->contains("b"));
  EXPECT_FALSE(documents.versions().versionsByTab->contains("b"));
  EXPECT_FALSE(documents.versions().dirtyByTab->contains("b"));
  // Other tabs' pending saves stay; the closed tab's are dropped.
  EXPECT_EQ(m.persistenceService().pendingNotebookCellSaves, (QSet<AppModel::NotebookCellRef>{{"a", "k9"}}));
  EXPECT_EQ(m.persistenceService().pendingNotebookSetupSaves, QSet<QString>{"a"});
}

TEST_F(AppModelTabs, RunningExportAndParameterChanges) {
  AppModel& m = standard();
  EXPECT_FALSE(m.service<ExportService>().hasRunningExport(QStringLiteral("a")));
  m.service<ExportService>().runningExportByTab.modify([](auto& running) { running.insert("a", ExportRunState{"job", {}, 0, 0, 0, {}, 0, 1, true}); });
  // Also while it is being cancelled, whatever its progress.
  EXPECT_TRUE(m.service<ExportService>().hasRunningExport(QStringLiteral("a")));
  EXPECT_FALSE(m.service<ExportService>().hasRunningExport(QStringLiteral("b")));
  m.service<ExportService>().runningExportByTab.modify([](auto& running) { running.remove("a"); });
  EXPECT_FALSE(m.service<ExportService>().hasRunningExport(QStringLiteral("a")));

  m.parametersService().parametersChanged(QStringLiteral("a"));
  ASSERT_TRUE(m.parametersService().parametersChangedTask().has_value());
  run(*m.parametersService().parametersChangedTask());
}

TEST(ExportRunState, Fraction) {
  struct Case {
    std::int64_t rowsDone, totalRows, currentFileRows;
    std::optional<double> currentFileFraction;
    std::int64_t filesDone, totalFiles;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {0, 0, 0, std::nullopt, 0, 1, std::nullopt},   // no rows, one file
      {0, 0, 0, std::nullopt, 1, 4, 0.25},           // no rows, by files
      {0, 1000, 1000, std::nullopt, 0, 1, std::nullopt},  // before the first report
      {0, 1000, 1000, 0.5, 0, 1, 0.5},
      {400, 1000, 600, std::nullopt, 1, 2, 0.4},
      {900, 1000, 300, 0.5, 1, 2, 1.0},  // capped
  };
  for (const Case& c : cases) {
    const ExportRunState state{"j", {}, c.rowsDone, c.totalRows, c.currentFileRows, c.currentFileFraction,
                               c.filesDone, c.totalFiles, false};
    EXPECT_EQ(state.fraction(), c.expected) << c.rowsDone << "/" << c.totalRows << " files " << c.filesDone;
  }
}

TEST(TabRecords, EqualityAndHashCoverEveryField) {
  const SessionTab base = tab("t1", TabKind::notebook, "c1");
  SessionTab retitled = base;
  retitled.title = QStringLiteral("Other");
  SessionTab opened = base;
  opened.assistantOpen = true;
  EXPECT_NE(base, retitled);
  EXPECT_NE(base, opened);
  const SessionTab same = base;
  EXPECT_EQ(base, same);
  EXPECT_EQ(qHash(base), qHash(same));
  QSet<SessionTab> set{base, retitled, opened, same};
  EXPECT_EQ(set.size(), 3);

  const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  const TrashedTab trashed{base, "p1", at};
  EXPECT_EQ(trashed.id(), QStringLiteral("t1"));
  EXPECT_EQ(qHash(trashed), qHash(TrashedTab{base, "p1", at}));
  EXPECT_NE(trashed, (TrashedTab{base, "p2", at}));
  EXPECT_EQ((TrashedProfile{profile("p9"), {}, {}, at}).id(), QStringLiteral("p9"));
  EXPECT_EQ((TrashedConnection{connection("c9"), at}).id(), QStringLiteral("c9"));
}

}  // namespace
}  // namespace Wendrift::ModelTest
