#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "StoreTestSupport.h"
#include "store/LoadedState.h"
#include "store/MetaKeys.h"
#include "store/Store.h"
#include "store/StoreMigrations.h"
#include "store/StoreSQL.h"

namespace Wendrift {
namespace {

class StoreWrites : public ::testing::Test {
 protected:
  StoreWrites() : db(":memory:", SQLite::OPEN_READWRITE) { StoreMigrations::runPending(db); }

  int count(const std::string& sql) { return db.execAndGet(sql).getInt(); }
  std::string value(const std::string& sql) { return db.execAndGet(sql).getString(); }

  SQLite::Database db;
};

SessionTab tab(const QString& id, TabKind kind, const QString& title = "T") {
  SessionTab t;
  t.id = id;
  t.kind = kind;
  t.title = title;
  return t;
}

TEST_F(StoreWrites, TabListSkipsToolTabsButCountsTheirPositions) {
  Store::writeTabs(db, "p", {tab("q", TabKind::query), tab("s", TabKind::schema), tab("n", TabKind::notebook)},
                   {{"n", "SET x = 1"}});
  EXPECT_EQ(count("SELECT count(*) FROM tab"), 2);
  EXPECT_EQ(count("SELECT position FROM tab WHERE id = 'n'"), 2);
  EXPECT_EQ(value("SELECT notebookSetup FROM tab WHERE id = 'n'"), "SET x = 1");
  EXPECT_EQ(value("SELECT notebookSetup FROM tab WHERE id = 'q'"), "");
  // Rewriting a trashed tab keeps it in the trash.
  Store::trashTab(db, "q", 5.5);
  Store::writeTabs(db, "p", {tab("q", TabKind::query, "renamed")}, {});
  EXPECT_EQ(db.execAndGet("SELECT deletedAt FROM tab WHERE id = 'q'").getDouble(), 5.5);
  EXPECT_EQ(value("SELECT title FROM tab WHERE id = 'q'"), "renamed");
  EXPECT_EQ(count("SELECT viewMode FROM tab WHERE id = 'q'"), 0);
}

TEST_F(StoreWrites, LimitedTextsAreCutOnWholeCharacters) {
  Profile long1{"p1", QString(130, QLatin1Char('a')), 0x112233, std::nullopt, std::nullopt};
  Profile emoji{"p2", QString(127, QLatin1Char('b')) + QString::fromUtf8("\xF0\x9F\x98\x80"), 1, std::nullopt,
                std::nullopt};
  Store::writeProfiles(db, {long1, emoji}, {{"p1", "t1"}});
  EXPECT_EQ(count("SELECT length(name) FROM profile WHERE id = 'p1'"), 128);
  EXPECT_EQ(count("SELECT length(name) FROM profile WHERE id = 'p2'"), 127);
  EXPECT_EQ(value("SELECT activeTabID FROM profile WHERE id = 'p1'"), "t1");
  EXPECT_TRUE(db.execAndGet("SELECT activeTabID FROM profile WHERE id = 'p2'").isNull());

  Connection c;
  c.id = "c1";
  c.port = "543254325432";
  c.setupSQL = QString(100001, QLatin1Char('s'));
  Store::writeConnections(db, {c});
  EXPECT_EQ(value("SELECT port FROM connection"), "54325432");
  EXPECT_EQ(count("SELECT length(setupSQL) FROM connection"), 100000);
  EXPECT_EQ(value("SELECT kind FROM connection"), "PG");

  Store::writeDocumentAndCells(db, "t", "{}", {{"a", QString(1000001, QLatin1Char('x'))}, {"b", "B"}});
  EXPECT_EQ(count("SELECT length(source) FROM cellContent WHERE id = 'a'"), 1000000);
  Store::writeDocumentAndCells(db, "t", "{}", {{"a", "A"}});
  EXPECT_EQ(count("SELECT count(*) FROM cellContent WHERE documentID = 't'"), 1);
}

TEST_F(StoreWrites, PurgesRemoveExactlyWhatHangsOffTheirObject) {
  Store::writeProfiles(db, {{"p", "P", 1, std::nullopt, std::nullopt}, {"o", "O", 2, std::nullopt, std::nullopt}},
                       {{"p", "t1"}});
  Store::writeTabs(db, "p", {tab("t1", TabKind::notebook), tab("t2", TabKind::query)}, {});
  Store::writeTabs(db, "o", {tab("t3", TabKind::query)}, {});
  for (const auto& t : {"t1", "t2", "t3"}) {
    Store::writeMeta(db, MetaKey::activeChat + t, "chat");
    Store::writeDocumentAndCells(db, t, "{}", {{QString("cell-") + t, "x"}});
  }
  Store::writeMeta(db, "connHealthy:c1", "1");
  Store::purgeTab(db, "t1");
  EXPECT_TRUE(db.execAndGet("SELECT activeTabID FROM profile WHERE id = 'p'").isNull());
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'activeChat:t1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cellContent WHERE documentID = 't1'"), 0);

  Store::purgeProfile(db, "p");
  EXPECT_EQ(count("SELECT count(*) FROM tab"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key LIKE 'activeChat:%'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'connHealthy:c1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM profile"), 1);

  Store::writeMeta(db, "dbinfo:c1", "{}");
  Store::purgeConnection(db, "c1");
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key LIKE '%c1'"), 0);
  Store::writeMeta(db, "missing", std::nullopt);
}

TEST_F(StoreWrites, OrphanCleanupFollowsTheRowsAndIgnoresLetterCase) {
  Store::writeTabs(db, "p", {tab("live", TabKind::query)}, {});
  Store::trashTab(db, "live", 1);
  Store::writeMeta(db, "runOptions:live", "{}");
  Store::writeMeta(db, "runOptions:gone", "{}");
  Store::writeMeta(db, "RUNOPTIONS:gone", "{}");
  Store::writeMeta(db, "dbinfo:gone", "{}");
  StoreSQL::execute(db, "INSERT INTO notification VALUES ('n1', 'queryResult', 'gone', NULL, '', '', '', ''), "
                        "('n2', 'queryResult', NULL, NULL, '', '', '', '')");
  Store::deleteOrphans(db);
  EXPECT_EQ(count("SELECT count(*) FROM meta"), 1);
  EXPECT_EQ(value("SELECT id FROM notification"), "n2");
}

TEST_F(StoreWrites, LaunchReadPlacesTabsByTrashState) {
  Store::writeProfiles(db, {{"live", "L", 1, std::nullopt, std::nullopt}, {"gone", "G", 2, std::nullopt, std::nullopt}},
                       {});
  Store::trashProfile(db, "gone", 7);
  Store::writeTabs(db, "live", {tab("a", TabKind::query), tab("b", TabKind::query), tab("c", TabKind::notebook)}, {});
  Store::writeTab(db, tab("s", TabKind::settings), "live", 3, "setup of a tool tab");
  Store::writeTabs(db, "gone", {tab("g1", TabKind::query), tab("g2", TabKind::query)}, {});
  Store::writeTabs(db, "nobody", {tab("orphan", TabKind::query)}, {});
  Store::trashTab(db, "a", 5);
  Store::trashTab(db, "b", 9);
  Store::trashTab(db, "c", 9);
  Store::trashTab(db, "g2", 3);
  Connection tls;
  tls.id = "c";
  Store::writeConnections(db, {tls});
  StoreSQL::execute(db, "UPDATE connection SET sslMode = 'prefer'");
  Store::writeDocument(db, "orphan", "not json");

  const auto state = Store::readLoadedState(db, false);
  ASSERT_EQ(state.profiles.size(), 1);
  EXPECT_EQ(state.activeProfileID, "live");
  EXPECT_EQ(state.activeTabByProfile.value("live"), "");
  EXPECT_FALSE(state.activeTabByProfile.contains("gone"));
  ASSERT_EQ(state.trashedTabs.size(), 3);
  EXPECT_EQ(state.trashedTabs[0].tab.id, "b");
  EXPECT_EQ(state.trashedTabs[1].tab.id, "c");
  EXPECT_EQ(state.trashedTabs[2].tab.id, "a");
  ASSERT_EQ(state.trashedProfiles.size(), 1);
  EXPECT_EQ(state.trashedProfiles[0].tabs.size(), 1);
  EXPECT_EQ(state.trashedProfiles[0].trashed.size(), 1);
  EXPECT_EQ(state.tabsByProfile.value("nobody").size(), 1);
  EXPECT_FALSE(state.tabsByProfile.contains("live"));
  EXPECT_EQ(state.notebookSetupByTab.value("s"), "setup of a tool tab");
  ASSERT_EQ(state.connections.size(), 1);
  EXPECT_EQ(state.connections[0].sslMode, SSLMode::require);
  EXPECT_TRUE(state.notebookCellsByTab.value("orphan").isEmpty());
  EXPECT_TRUE(state.notebookCellsByTab.contains("orphan"));
  EXPECT_TRUE(Store::readLoadedState(db, true).notebookCellsByTab.isEmpty());
}

}  // namespace
}  // namespace Wendrift
