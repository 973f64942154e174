#include <gtest/gtest.h>

#include <QTimeZone>

#include <SQLiteCpp/Database.h>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "ModelOverStore.h"
#include "StoreTestSupport.h"
#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "records/DocumentStructure.h"
#include "records/NotebookRunOptions.h"
#include "model/AppModel.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/StoreSQL.h"

namespace Wendrift {
namespace {

using namespace StoreTest;
using namespace std::chrono_literals;

QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, QTimeZone::utc()); }

NotebookCell cell(const QString& id, std::int64_t ordinal) {
  NotebookCell c;
  c.id = id;
  c.ordinal = ordinal;
  return c;
}

SessionTab tab(const QString& id, TabKind kind) {
  SessionTab t;
  t.id = id;
  t.kind = kind;
  t.title = id;
  return t;
}

// A profile "p" with the notebooks A and B and the query tab C, B active; every document has two
// cells whose stored sources name them; B's chat "chat" holds two messages.
void seedWorkspace(const QString& path) {
  { Store migrated(path); }
  auto db = openDirect(path);
  Store::writeProfiles(db, {{"p", "P", 1, std::nullopt, std::nullopt}}, {{"p", "B"}});
  Store::writeTabs(db, "p", {tab("A", TabKind::notebook), tab("B", TabKind::notebook), tab("C", TabKind::query)}, {});
  Store::writeMeta(db, "activeProfileID", "p");
  for (const QString& id : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
    const QList<NotebookCell> cells{cell(id + "1", 1), cell(id + "2", 2)};
    Store::writeDocumentAndCells(db, id, DocumentStructure::make(cells, {}, 3).jsonString(),
                                 {{id + "1", "stored " + id + "1"}, {id + "2", "stored " + id + "2"}});
  }
  WendriftAI::Chat chat;
  chat.id = "chat";
  chat.tabID = "B";
  chat.createdAt = at(0);
  chat.updatedAt = at(1);
  Store::writeChat(db, chat);
  Store::writeMeta(db, "activeChat:B", "chat");
  for (int i = 1; i <= 2; ++i) {
    WendriftAI::ChatMessage message;
    message.id = QString("m%1").arg(i);
    message.chatID = "chat";
    message.text = QString("said %1").arg(i);
    message.createdAt = at(i);
    Store::upsertMessage(db, message);
  }
}

QString source(const AppModel& m, const QString& tabID, const QString& cellID) {
  for (const auto& c : m.documentStore().cells(tabID)) {
    if (c.id == cellID) return c.source;
  }
  return "<missing>";
}

class ContentLoad : public ModelOverStore {
 protected:
  AppModel& makeModel() { return ModelOverStore::makeModel(std::make_unique<Store>(path)); }

  void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(main.runUntil(done)); }
  void drain() { runUntil([&] { return !model->store()->hasPending(); }); }
  bool pending(const QString& tabID) { return model->documentStore().isPending(tabID); }
  std::string stored(const std::string& sql) { return openDirect(path).execAndGet(sql).getString(); }
  int count(const std::string& sql) { return openDirect(path).execAndGet(sql).getInt(); }

  const QString path = freshPath("content");
};

TEST_F(ContentLoad, LaunchFillsTheActiveTabFirstThenTheRestAndTheActiveChat) {
  seedWorkspace(path);
  AppModel& m = makeModel();
  EXPECT_TRUE(m.documentStore().structurePendingTabs->contains("A"));
  EXPECT_EQ(source(m, "B", "B1"), "<missing>");
  QObject context;
  QStringList filled;
  QSet<QString> before;
  m.documentStore().contentPendingTabs.subscribe(&context, [&](const QSet<QString>& now) {
    for (const QString& id : before) {
      if (!now.contains(id)) filled.append(id);
    }
    before = now;
  });

  runUntil([&] { return !pending("A") && !pending("B") && !pending("C") && !m.chatEngine().isContentPending("chat"); });
  EXPECT_EQ(filled, QStringList({"B", "A", "C"}));
  EXPECT_EQ(source(m, "B", "B1"), "stored B1");
  EXPECT_EQ(source(m, "A", "A2"), "stored A2");
  EXPECT_EQ(source(m, "C", "C1"), "stored C1");
  EXPECT_EQ(m.documentStore().documentsByTab->value("A").role, Document::Role::notebook);
  EXPECT_EQ(m.documentStore().documentsByTab->value("C").role, Document::Role::query);
  EXPECT_EQ(m.documentStore().nextCellOrdinal("A"), 3);
  ASSERT_EQ(m.chatEngine().messagesByChat->value("chat").size(), 2);
  EXPECT_EQ(m.chatEngine().messagesByChat->value("chat")[1].text, "said 2");
  EXPECT_FALSE(m.contentLoadService().contentLoadFailure->has_value());
}

TEST_F(ContentLoad, OverlappingLoadsNeverPutStoredSourcesOverAnEdit) {
  seedWorkspace(path);
  AppModel& m = makeModel();
  runUntil([&] { return m.contentLoadService().hydrationTask()->isDone(); });
  // The launch load is reading B; a second load of the profile starts meanwhile.
  auto second = m.contentLoadService().loadContentIfNeeded("p");
  runUntil([&] { return !pending("B"); });
  m.documentStore().documentsByTab.modify([](auto& documents) { documents["B"].cells[0].source = "edited"; });
  auto third = m.contentLoadService().loadContentIfNeeded("p");
  runUntil([&] { return second.isDone() && third.isDone() && !pending("A") && !pending("C"); });
  main.runUntilIdle();
  EXPECT_EQ(source(m, "B", "B1"), "edited");
  EXPECT_EQ(source(m, "A", "A1"), "stored A1");

  // A tab filled by someone else while a read of it was under way keeps what it has.
  m.documentStore().contentPendingTabs.modify([](auto& tabs) { tabs.insert("C"); });
  auto fourth = m.contentLoadService().loadContentIfNeeded("p");
  m.documentStore().applyLoadedContent({{"C1", "reconciled"}}, "C");
  runUntil([&] { return fourth.isDone(); });
  EXPECT_EQ(source(m, "C", "C1"), "reconciled");
}

TEST_F(ContentLoad, AFailedSourceReadKeepsTheTabsPendingAndIsTriedAgain) {
  seedWorkspace(path);
  AppModel& m = makeModel();
  openDirect(path).exec("ALTER TABLE cellContent RENAME TO cellContentAway");
  runUntil([&] { return m.contentLoadService().contentLoadFailure->has_value(); });
  main.runUntilIdle();
  for (const char* id : {"A", "B", "C"}) EXPECT_TRUE(pending(id)) << id;

  // A write of a pending document waits, so the missing sources are never saved as empty ones.
  m.persistChange(Persist::NotebookCells{"A"});
  m.persistChange(Persist::DeleteCell{"A", "A2"});
  drain();
  openDirect(path).exec("ALTER TABLE cellContentAway RENAME TO cellContent");
  EXPECT_EQ(count("SELECT count(*) FROM cellContent WHERE source <> ''"), 6);

  clock.advance(1s);
  runUntil([&] { return !pending("A") && !pending("B") && !pending("C"); });
  drain();
  EXPECT_FALSE(m.contentLoadService().contentLoadFailure->has_value());
  EXPECT_EQ(source(m, "B", "B2"), "stored B2");
  EXPECT_EQ(stored("SELECT source FROM cellContent WHERE id = 'A1'"), "stored A1");
}

TEST_F(ContentLoad, AFailedDeferredReadIsReportedAndTriedAgain) {
  seedWorkspace(path);
  openDirect(path).exec("ALTER TABLE chat RENAME TO chatAway");  // only the deferred phase reads it
  AppModel& m = makeModel();
  runUntil([&] { return m.contentLoadService().hydrationTask()->isDone(); });
  EXPECT_TRUE(m.contentLoadService().contentLoadFailure->has_value());
  EXPECT_TRUE(m.documentStore().structurePendingTabs->contains("B"));
  EXPECT_TRUE(m.documentStore().documentsByTab->isEmpty());

  openDirect(path).exec("ALTER TABLE chatAway RENAME TO chat");
  clock.advance(1s);
  runUntil([&] { return !pending("A") && !pending("B") && !pending("C") && !m.chatEngine().isContentPending("chat"); });
  EXPECT_EQ(source(m, "B", "B1"), "stored B1");
  EXPECT_FALSE(m.contentLoadService().contentLoadFailure->has_value());
}

// A row that does not decode used to fail its whole read, again at every retry, and every
// document stayed read-only for good.
TEST_F(ContentLoad, UnreadableChatAndMessageRowsAreSkippedReportedOnceAndKept) {
  seedWorkspace(path);
  {
    auto db = openDirect(path);
    db.exec("INSERT INTO chat (id, tabID, title, icon, contextTokens, createdAt, updatedAt) "
            "VALUES ('bad', 'A', 'Bad', 'i', 0, 'not a date', '2024-01-01 00:00:00.000')");
    db.exec("INSERT INTO chatMessage (id, chatID, role, text, createdAt, kind, failed, seq) "
            "VALUES ('m3', 'chat', 'user', 'said 3', 'not a date', 'text', 0, 3)");
  }
  AppModel& m = makeModel();
  QObject context;
  QStringList notices;
  m.persistenceService().skippedRowsNotice.subscribe(&context, [&](const std::optional<QString>& notice) {
    if (notice) notices.append(*notice);
  });
  runUntil([&] { return !pending("A") && !pending("B") && !pending("C") && !m.chatEngine().isContentPending("chat"); });
  ASSERT_EQ(m.chatEngine().chats->size(), 1);
  EXPECT_EQ(m.chatEngine().chats.get()[0].id, "chat");
  EXPECT_EQ(m.chatEngine().messagesByChat->value("chat").size(), 2);
  EXPECT_EQ(source(m, "A", "A1"), "stored A1");
  EXPECT_FALSE(m.contentLoadService().contentLoadFailure->has_value());

  clock.advance(60s);
  main.runUntilIdle();
  EXPECT_EQ(notices, QStringList({"One saved chat couldn’t be read and was skipped.",
                                  "One saved chat message couldn’t be read and was skipped."}));
  model.reset();
  EXPECT_EQ(count("SELECT count(*) FROM chat WHERE id = 'bad' AND createdAt = 'not a date'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM chatMessage WHERE id = 'm3'"), 1);
}

TEST_F(ContentLoad, StructureWritesOfAPendingDocumentWaitForItsCells) {
  seedWorkspace(path);
  {
    // Every structure A is given is kept, so the test reads what was written, whenever the
    // deferred phase happened to land.
    auto db = openDirect(path);
    db.exec("CREATE TABLE structureLog (seq INTEGER PRIMARY KEY, json TEXT)");
    for (const char* event : {"INSERT", "UPDATE"}) {
      db.exec(std::string("CREATE TRIGGER log") + event + " AFTER " + event +
              " ON document WHEN new.id = 'A' BEGIN INSERT INTO structureLog (json) VALUES (new.structureJSON); END");
    }
  }
  AppModel& m = makeModel();
  // Before the deferred phase the document's cells are unknown: a parameter change must not
  // store a structure without them.
  DocumentParameter parameter;
  parameter.id = "x";
  parameter.name = "since";
  m.documentStore().parametersByTab.modify([&](auto& parameters) { parameters["A"].append(parameter); });
  m.persistChange(Persist::Parameters{"A"});
  m.persistChange(Persist::ReorderCells{"A"});
  drain();

  runUntil([&] { return !pending("A"); });
  drain();
  auto db = openDirect(path);
  SQLite::Statement written(db, "SELECT json FROM structureLog ORDER BY seq");
  int writes = 0;
  while (written.executeStep()) {
    ++writes;
    const auto logged = DocumentStructure::fromJSON(QString::fromStdString(written.getColumn(0).getString()));
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->cells.size(), 2) << "write " << writes;
  }
  EXPECT_GE(writes, 1);
  const auto structure =
      DocumentStructure::fromJSON(QString::fromStdString(stored("SELECT structureJSON FROM document WHERE id = 'A'")));
  ASSERT_TRUE(structure);
  EXPECT_EQ(structure->cells.size(), 2);
  ASSERT_EQ(structure->parameters.size(), 1);
  EXPECT_EQ(structure->parameters[0].name, "since");
  EXPECT_EQ(stored("SELECT source FROM cellContent WHERE id = 'A2'"), "stored A2");
}

TEST_F(ContentLoad, AFailedMessageReadKeepsTheChatPending) {
  seedWorkspace(path);
  AppModel& m = makeModel();
  runUntil([&] { return !m.chatEngine().isContentPending("chat") && !pending("A"); });
  m.chatEngine().load(m.chatEngine().chats.get(), {{"chat", 2}});
  openDirect(path).exec("ALTER TABLE chatMessage RENAME TO chatMessageAway");
  auto load = m.contentLoadService().loadMessages("chat");
  runUntil([&] { return load.isDone(); });
  EXPECT_TRUE(m.chatEngine().isContentPending("chat"));
  EXPECT_TRUE(m.contentLoadService().contentLoadFailure->has_value());
  EXPECT_EQ(m.chatEngine().messageCount("chat"), 2);

  openDirect(path).exec("ALTER TABLE chatMessageAway RENAME TO chatMessage");
  clock.advance(1s);
  runUntil([&] { return !m.chatEngine().isContentPending("chat"); });
  EXPECT_EQ(m.chatEngine().messagesByChat->value("chat").size(), 2);
  EXPECT_FALSE(m.contentLoadService().contentLoadFailure->has_value());
}

TEST_F(ContentLoad, ChangesWriteWhatTheServicesHoldWhenPersisted) {
  seedWorkspace(path);
  AppModel& m = makeModel();
  runUntil([&] { return !pending("A") && !pending("B") && !m.chatEngine().isContentPending("chat"); });
  DocumentStore& documents = m.documentStore();
  WendriftAI::ChatEngine& chats = m.chatEngine();

  chats.chats.modify([](auto& list) { list[0].title = "renamed"; });
  chats.messagesByChat.modify([](auto& loaded) { loaded["chat"][0].text = "reworded"; });
  chats.activeChatByTab.modify([](auto& active) { active.remove("B"); });
  m.persistChange(Persist::ChatChange{"chat"});
  m.persistChange(Persist::ChatChange{"no such chat"});
  m.persistChange(Persist::Message{"chat", "m1"});
  m.persistChange(Persist::ActiveChat{"B"});

  DocumentVersion version;
  version.id = "v1";
  version.number = 1;
  version.createdAt = at(2);
  documents.versions().versionsByTab.modify([&](auto& versions) { versions["A"].append(version); });
  documents.versions().baseVersionIDByTab.modify([](auto& bases) { bases.insert("A", "v1"); });
  documents.runs().runOptionsByTab.modify([](auto& options) { options.insert("A", NotebookRunOptions{true, QStringList{"A1"}, false}); });
  m.persistChange(Persist::Version{"A", "v1"});
  m.persistChange(Persist::BaseVersion{"A"});
  m.persistChange(Persist::RunOptions{"A"});
  m.persistChange(Persist::RunOptions{"B"});

  ActivityEvent event;
  event.id = "e";
  event.sessionID = "s";
  event.at = at(3);
  m.persistChange(Persist::InsertEvent{event});

  documents.documentsByTab.modify([](auto& all) {
    all["A"].cells[0].source = QString(1000001, 'x');
    all["A"].cells[1].source = "changed A2";
  });
  m.persistChange(Persist::UpdateCell{"A", "A1"});
  m.persistenceService().scheduleNotebookCellSave("A2", "A");
  m.persistenceService().flushPendingSaves(false);
  drain();

  EXPECT_EQ(stored("SELECT title FROM chat WHERE id = 'chat'"), "renamed");
  EXPECT_EQ(stored("SELECT text FROM chatMessage WHERE id = 'm1'"), "reworded");
  EXPECT_EQ(count("SELECT seq FROM chatMessage WHERE id = 'm1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'activeChat:B'"), 0);
  EXPECT_EQ(stored("SELECT tabID FROM documentVersion WHERE id = 'v1'"), "A");
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'baseVersion:A'"), "v1");
  EXPECT_EQ(NotebookRunOptions::fromJSON(QString::fromStdString(stored("SELECT value FROM meta WHERE key = 'runOptions:A'"))),
            (NotebookRunOptions{true, QStringList{"A1"}, false}));
  EXPECT_EQ(count("SELECT count(*) FROM meta WHERE key = 'runOptions:B'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM event WHERE id = 'e'"), 1);
  EXPECT_EQ(count("SELECT length(source) FROM cellContent WHERE id = 'A1'"), 1000000);
  EXPECT_EQ(stored("SELECT source FROM cellContent WHERE id = 'A2'"), "changed A2");
  EXPECT_EQ(m.persistenceService().saveStateByTab->value("A"), AppModel::SaveState::saved);
}

TEST_F(ContentLoad, WithoutAStoreNothingIsReadAndTheMarksStay) {
  ModelOverStore::makeModel(nullptr);
  model->documentStore().contentPendingTabs.set({"t"});
  model->chatEngine().load({}, {{"chat", 1}});
  auto load = model->contentLoadService().loadMessages("chat");
  auto content = model->contentLoadService().loadContentIfNeeded("p");
  main.runUntilIdle();
  EXPECT_TRUE(load.isDone() && content.isDone());
  EXPECT_TRUE(model->documentStore().contentPendingTabs->contains("t"));
  EXPECT_TRUE(model->chatEngine().isContentPending("chat"));
  EXPECT_FALSE(model->contentLoadService().hydrationTask());
}

}  // namespace
}  // namespace Wendrift
