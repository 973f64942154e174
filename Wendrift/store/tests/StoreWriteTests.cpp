#include <gtest/gtest.h>

#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <WendriftAI/Chat.h>
#include <WendriftAI/ChatMessage.h>

#include "StoreTestSupport.h"
#include "records/ActivityEvent.h"
#include "records/DocumentVersion.h"
#include "records/ConnectionPermissions.h"
#include "records/AppNotification.h"
#include "records/SchemaTable.h"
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

QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, QTimeZone::utc()); }

WendriftAI::ChatMessage message(const QString& id, const QString& chatID, int seconds, const QString& text = "hi") {
  WendriftAI::ChatMessage m;
  m.id = id;
  m.chatID = chatID;
  m.text = text;
  m.createdAt = at(seconds);
  return m;
}

TEST_F(StoreWrites, AMessageKeepsTheSequenceNumberOfItsFirstWrite) {
  for (int i = 1; i <= 5; ++i) Store::upsertMessage(db, message(QString("m%1").arg(i), "c", i));
  Store::upsertMessage(db, message("m1", "c", 1, "edited"));
  EXPECT_EQ(count("SELECT seq FROM chatMessage WHERE id = 'm1'"), 1);
  EXPECT_EQ(value("SELECT text FROM chatMessage WHERE id = 'm1'"), "edited");
  Store::deleteMessage(db, "m5");
  Store::upsertMessage(db, message("n1", "c", 6));
  EXPECT_EQ(count("SELECT seq FROM chatMessage WHERE id = 'n1'"), 5);
  Store::deleteMessage(db, "m3");
  Store::upsertMessage(db, message("n2", "c", 7));
  EXPECT_EQ(count("SELECT seq FROM chatMessage WHERE id = 'n2'"), 6);
  Store::upsertMessage(db, message("other", "d", 0));
  EXPECT_EQ(count("SELECT seq FROM chatMessage WHERE id = 'other'"), 1);
}

TEST_F(StoreWrites, MessagesReadBackInSequenceThenTimeOrderWithLenientWords) {
  Store::upsertMessage(db, message("late", "c", 9));
  Store::upsertMessage(db, message("early", "c", 1));
  StoreSQL::execute(db, "UPDATE chatMessage SET seq = 1");  // equal numbers: creation time decides
  Store::upsertMessage(db, message("unnumbered", "c", 5));
  StoreSQL::execute(db, "UPDATE chatMessage SET seq = NULL, role = 'system', kind = 'widget' WHERE id = 'unnumbered'");
  const auto messages = Store::readMessages(db, "c");
  ASSERT_EQ(messages.size(), 3);
  EXPECT_EQ(messages[0].id, "unnumbered");
  EXPECT_EQ(messages[0].role, WendriftAI::ChatRole::assistant);
  EXPECT_EQ(messages[0].kind, WendriftAI::ChatItemKind::text);
  EXPECT_EQ(messages[1].id, "early");
  EXPECT_EQ(messages[2].id, "late");
  EXPECT_EQ(Store::readAllMessages(db).value("c").size(), 3);
  Store::clearMessages(db, "c");
  EXPECT_TRUE(Store::readMessages(db, "c").isEmpty());
}

TEST_F(StoreWrites, ContentRowsComeBackThroughTheLaunchAndDeferredReads) {
  WendriftAI::Chat chat;
  chat.id = "chat";
  chat.tabID = "t";
  chat.title = QString(600, 'x');
  chat.createdAt = at(0);
  chat.updatedAt = at(5);
  Store::writeChat(db, chat);
  chat.id = "newer";
  chat.modelID = "p\u0001m";
  chat.updatedAt = at(9);
  Store::writeChat(db, chat);
  Store::upsertMessage(db, message("m", "chat", 1));

  DocumentVersion version;
  version.id = "v2";
  version.number = 2;
  version.createdAt = at(3);
  version.cells = {VersionCell{"sql", "SELECT 2", 1, CellDisplayMode::visible}};
  Store::writeVersion(db, version, "t");
  version.id = "v1";
  version.number = 1;
  Store::writeVersion(db, version, "t");

  AppNotification done;
  done.id = "n1";
  done.kind = AppNotification::Kind::exportDone;
  done.tabID = "t";
  done.createdAt = at(1);
  Store::writeNotification(db, done);
  done.id = "n2";
  done.kind = AppNotification::Kind::queryFailed;
  done.createdAt = at(2);
  Store::writeNotification(db, done);
  StoreSQL::execute(db, "INSERT INTO notification VALUES ('n3', 'fromTheFuture', NULL, NULL, '', '', '', "
                        "'2030-01-01 00:00:00.000')");

  ActivityEvent event;
  event.id = "e1";
  event.sessionID = "s";
  event.at = at(1);
  Store::insertEvent(db, event);
  event.id = "e2";
  event.seq = 99;  // the database numbers events, whatever the model holds
  Store::insertEvent(db, event);

  SchemaTable first;
  first.name = "a";
  first.columns = {{"x", "int4"}, {"y", "text"}, {"z", "text"}};
  SchemaTable second;
  second.name = "b";
  second.columns = {{"u", "int4"}, {"v", "int4"}};
  Store::writeSchema(db, "conn", {first, second}, at(4));
  Store::writeSchema(db, "empty", {}, at(4));

  ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
  permissions.tableDefault = ToolPermission::automatic;
  Store::writePermissions(db, "conn", permissions);
  Store::writePermissions(db, "defaults", ConnectionPermissions::defaultPermissions());
  Store::writePermissions(db, "odd", std::nullopt);
  StoreSQL::execute(db, "INSERT INTO permission VALUES ('odd', 'column', 'x', 'ASK')");

  EXPECT_EQ(value("SELECT title FROM chat WHERE id = 'chat'"), std::string(512, 'x'));
  EXPECT_EQ(count("SELECT count(*) FROM schemaColumn WHERE connectionName = 'conn' AND tableName = 'b' AND position = 4"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM schemaMeta WHERE connectionName = 'empty'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM schemaTable WHERE connectionName = 'empty'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM permission WHERE connectionID = 'defaults'"), 0);

  const auto full = Store::readLoadedState(db, false);
  ASSERT_EQ(full.chats.size(), 2);
  EXPECT_EQ(full.chats[0].id, "newer");
  EXPECT_EQ(full.messageCountsByChat.value("chat"), 1);
  EXPECT_FALSE(full.messageCountsByChat.contains("newer"));
  EXPECT_TRUE(full.messagesByChat.isEmpty());
  ASSERT_EQ(full.schemaByConnection.value("conn").size(), 2);
  EXPECT_EQ(full.schemaByConnection.value("conn")[1].columns.size(), 2);

  const auto launch = Store::readLoadedState(db, true);
  EXPECT_TRUE(launch.chats.isEmpty());
  EXPECT_TRUE(launch.schemaByConnection.isEmpty());
  EXPECT_TRUE(launch.messageCountsByChat.isEmpty());
  ASSERT_EQ(launch.events.size(), 2);
  EXPECT_EQ(launch.events[0].id, "e1");
  EXPECT_LT(launch.events[0].seq, launch.events[1].seq);
  ASSERT_EQ(launch.notifications.size(), 2);
  EXPECT_EQ(launch.notifications[0].id, "n2");
  EXPECT_TRUE(launch.notifications[0].actions.isEmpty());
  EXPECT_EQ(launch.notifications[1].actions.size(), 1);
  ASSERT_EQ(launch.versionsByTab.value("t").size(), 2);
  EXPECT_EQ(launch.versionsByTab.value("t")[0].id, "v1");
  EXPECT_EQ(launch.versionsByTab.value("t")[1].cells, version.cells);
  EXPECT_EQ(launch.permissionsByConnection.value("conn"), permissions);
  EXPECT_FALSE(launch.permissionsByConnection.contains("defaults"));
  ASSERT_TRUE(launch.permissionsByConnection.contains("odd"));
  EXPECT_TRUE(launch.permissionsByConnection.value("odd").tools.isEmpty());
  EXPECT_EQ(launch.schemaRefreshTimes.value("conn"), at(4));

  const auto deferred = Store::readDeferred(db);
  EXPECT_EQ(deferred.chats.size(), 2);
  EXPECT_EQ(deferred.schemaByConnection.value("conn"), full.schemaByConnection.value("conn"));
  EXPECT_EQ(deferred.messageCountsByChat.value("chat"), 1);

  Store::deleteChat(db, "chat");
  EXPECT_EQ(count("SELECT count(*) FROM chatMessage"), 0);
  Store::writeDeleteSchema(db, "conn");
  EXPECT_EQ(count("SELECT count(*) FROM schemaColumn"), 0);
}

}  // namespace
}  // namespace Wendrift

namespace Wendrift {
namespace {

// The structures are parsed from the column's bytes; a text that is not valid UTF-8 still reads
// as QString decodes it, and a text that is not a structure still marks its document damaged.
TEST_F(StoreWrites, StructuresReadTheSameFromTheirStoredBytes) {
  const std::string cells = R"("cells":[{"id":"c1","kind":"sql","ordinal":1,"displayMode":"visible"}])";
  const std::string params =
      R"("parameters":[{"id":"p1","name":"since","type":"text","defaultValue":["x"],"config":{}}])";
  SQLite::Statement insert(db, "INSERT INTO document (id, structureJSON) VALUES (?, ?)");
  const std::pair<const char*, std::string> rows[] = {
      {"plain", "{" + cells + "," + params + ",\"nextOrdinal\":2}"},
      // A Latin-1 byte inside the cell's id.
      {"latin1", R"({"cells":[{"id":"c)" + std::string("\xE9") +
                     R"(","kind":"sql","ordinal":1,"displayMode":"visible"}],"parameters":[]})"},
      {"broken", "{" + cells},
  };
  for (const auto& [id, text] : rows) {
    insert.reset();
    insert.bind(1, id);
    insert.bind(2, text);
    insert.exec();
  }
  const auto launch = Store::readLoadedState(db, true);
  EXPECT_EQ(launch.damagedDocuments, QSet<QString>{QStringLiteral("broken")});
  ASSERT_EQ(launch.parametersByTab.value("plain").size(), 1);
  EXPECT_EQ(launch.parametersByTab.value("plain")[0].name, "since");
  const auto deferred = Store::readDeferred(db);
  EXPECT_EQ(deferred.damagedDocuments, QSet<QString>{QStringLiteral("broken")});
  EXPECT_EQ(deferred.nextOrdinalByTab.value("plain"), 2);
  ASSERT_EQ(deferred.notebookCellsByTab.value("latin1").size(), 1);
  EXPECT_EQ(deferred.notebookCellsByTab.value("latin1")[0].id, QStringLiteral("c\uFFFD"));
}

// Cells sharing an ordinal (a structure edited by hand) would share result tables: at load the
// first in file order keeps it and each repeat takes the next one past all in use.
TEST_F(StoreWrites, DuplicateOrdinalsAreMadeUniqueInFileOrder) {
  SQLite::Statement insert(db, "INSERT INTO document (id, structureJSON) VALUES (?, ?)");
  const auto cell = [](const char* id, int ordinal) {
    return std::string(R"({"id":")") + id + R"(","kind":"sql","ordinal":)" + std::to_string(ordinal) +
           R"(,"displayMode":"visible"})";
  };
  insert.bind(1, "dup");
  insert.bind(2, R"({"cells":[)" + cell("a", 3) + "," + cell("b", 1) + "," + cell("c", 3) + "," + cell("d", 1) +
                     R"(],"parameters":[],"nextOrdinal":5})");
  insert.exec();
  const auto deferred = Store::readDeferred(db);
  const auto cells = deferred.notebookCellsByTab.value("dup");
  ASSERT_EQ(cells.size(), 4);
  QList<std::int64_t> ordinals;
  for (const auto& c : cells) ordinals.append(c.ordinal);
  EXPECT_EQ(ordinals, (QList<std::int64_t>{3, 1, 5, 6}));
  EXPECT_EQ(deferred.nextOrdinalByTab.value("dup"), 7);
  EXPECT_TRUE(deferred.damagedDocuments.isEmpty());
}

}  // namespace
}  // namespace Wendrift
