#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

#include <WendriftAI/ChatEngine.h>
#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestServerConnection.h>

#include "model/ModelSync.h"
#include "sync/SyncService.h"
#include "model/tests/ModelTestSupport.h"
#include "sync/folder/SyncContainer.h"
#include "results/AnalysisStore.h"
#include "results/tests/ResultsTestSupport.h"
#include "store/service/ContentLoadService.h"
#include "sync/engine/SyncEngine.h"

namespace Wendrift::ModelTest {
namespace {

using namespace std::chrono_literals;

// The model's store as device "a", a bare store as device "b", one memory container between them.
class SyncReconcile : public ModelFixture {
 protected:
  void TearDown() override {
    if (model) {
      for (const auto& task : modelSync().releaseTasks()) EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, 60s));
      drainWrites(model->store());
    }
    if (modelB) {
      for (const auto& task : modelB->service<ModelSync>().releaseTasks())
        EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, 60s));
      drainWrites(modelB->store());
      modelB.reset();
    }
    engineB.reset();
    storeB.reset();
    ModelFixture::TearDown();
  }
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(executor, std::move(task));
  }
  // A profile with a notebook of one cell, saved, then both devices attached and in step.
  void start() {
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    if (auto task = m.contentLoadService().hydrationTask()) {
      ASSERT_TRUE(executor.runUntil([&] { return task->isDone(); }));
    }
    m.saveProfile(std::nullopt, "Work", 0x336699, std::nullopt);
    m.createNotebookTab("Sales", "select 1", false);
    tabID = *m.activeTabID();
    cellID = m.documentStore().cells(tabID).first().id;
    save();
    await(sync().attach(container, "a"));
    storeB = std::make_unique<Store>(QString::fromStdString((dir / "b.sqlite").string()));
    engineB = std::make_unique<SyncEngine>(*storeB, SyncEngine::Options{"b", container, {}});
    await(engineB->attach());
    await(engineB->runPass());
    ASSERT_EQ(valueB("SELECT title FROM tab"), "Sales");
  }
  SyncService& sync() { return model->service<SyncService>(); }
  ModelSync& modelSync() { return model->service<ModelSync>(); }
  void save() {
    model->persistenceService().flushPendingSaves(false);
    drainWrites(model->store());
  }
  // Runs `sql` on device b and sends it.
  void remote(const std::string& sql) {
    storeB->enqueueWrite([sql](SQLite::Database& db) { db.exec(sql); });
    ASSERT_TRUE(executor.runUntil([&] { return !storeB->hasPending(); }));
    await(engineB->runPass());
  }
  QString valueB(const std::string& sql) {
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) {
      SQLite::Statement query(db, sql);
      QStringList rows;
      while (query.executeStep()) rows.append(QString::fromStdString(query.getColumn(0).getString()));
      return rows.join("|");
    };
    return await(storeB->read<QString>(std::move(reader)));
  }
  // Lets the 200 ms window after local commits close and its pass run.
  void settleWindow() {
    clock->advance(250ms);
    executor.runUntilIdle();
    for (int i = 0; i < 50 && sync().isAttached(); ++i) {
      executor.runUntil([] { return false; }, 20ms);
      clock->advance(250ms);
    }
  }
  QString title() const { return model->tab(tabID)->title; }
  // Runs the executor in short turns until `done` holds: a condition on the server wakes no job.
  bool poll(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      executor.runUntil([] { return false; }, 50ms);
    }
    return true;
  }

  // A second real model over a store of its own, as device "b" (in place of the bare one).
  void startModelB() {
    engineB.reset();
    AppModel::Dependencies deps;
    deps.store = std::make_unique<Store>(QString::fromStdString((dir / "model-b.sqlite").string()));
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = clock.get();
    deps.database = database;
    deps.chatCredentials = chatCredentials;
    deps.backend = backend;
    modelB = std::make_unique<AppModel>(std::move(deps));
    if (auto task = modelB->contentLoadService().hydrationTask()) {
      ASSERT_TRUE(executor.runUntil([&] { return task->isDone(); }));
    }
    await(modelB->service<SyncService>().attach(container, "b"));
    ASSERT_TRUE(modelB->tab(tabID).has_value());
  }
  // Cell `cellID` of the tab as model b holds it, after loading the tab's content there.
  void typeInB(const QString& text) {
    modelB->switchToTab(tabID);
    ASSERT_TRUE(executor.runUntil([&] { return !modelB->documentStore().cells(tabID).isEmpty(); }));
    modelB->documentStore().updateCellSource(cellID, text, tabID, false);
    modelB->persistenceService().flushPendingSaves(false);
    drainWrites(modelB->store());
    await(modelB->service<SyncService>().syncNow());
  }
  QString valueA(const std::string& sql) {
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) {
      SQLite::Statement query(db, sql);
      QStringList rows;
      while (query.executeStep()) rows.append(QString::fromStdString(query.getColumn(0).getString()));
      return rows.join("|");
    };
    return await(model->store()->read<QString>(std::move(reader)));
  }

  // Model a deletes the notebook's cell, or moves its tab to the Trash and purges it there, while
  // model b types into that cell: once both have synced, both show the tab among their tabs and
  // the typed text in its notebook.
  void expectTypingBeatsDeleting(bool purge) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(startModelB());
    if (purge) {
      await(model->trashTab(tabID));
      await(model->purgeTrashedTab(tabID));
    } else {
      model->documentStore().deleteCell(cellID, tabID);
    }
    save();
    ASSERT_NO_FATAL_FAILURE(typeInB("typed in b"));
    await(sync().syncNow());
    await(modelB->service<SyncService>().syncNow());
    await(sync().syncNow());
    for (AppModel* m : {model.get(), modelB.get()}) {
      SCOPED_TRACE(m == model.get() ? "a" : "b");
      QStringList tabs, cells;
      for (const SessionTab& tab : m->tabsByProfile->value(m->activeProfileID.get())) tabs.append(tab.title);
      EXPECT_EQ(tabs.join(",").toStdString(), "Sales");
      for (const NotebookCell& cell : m->documentStore().cells(tabID)) cells.append(cell.source);
      EXPECT_EQ(cells.join(",").toStdString(), "typed in b");
    }
  }

  std::shared_ptr<MemorySyncContainer> container = std::make_shared<MemorySyncContainer>();
  std::unique_ptr<AppModel> modelB;
  std::unique_ptr<Store> storeB;
  std::unique_ptr<SyncEngine> engineB;
  QString tabID, cellID;
};

TEST_F(SyncReconcile, LocalSavesAreUploadedNotReadBackAndRemoteRowsReachTheModel) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int reconciles = sync().reconcileCount();
  model->documentStore().updateCellSource(cellID, "select 2", tabID, false);
  save();
  settleWindow();
  EXPECT_GT(sync().passCount(), 1);
  EXPECT_EQ(sync().reconcileCount(), reconciles) << "a local save is not reloaded over the model";
  await(engineB->runPass());
  EXPECT_EQ(valueB("SELECT source FROM cellContent"), "select 2");

  remote("UPDATE tab SET title = 'Revenue'");
  await(sync().syncNow());
  EXPECT_EQ(sync().reconcileCount(), reconciles + 1);
  EXPECT_EQ(title(), "Revenue");
  EXPECT_EQ(model->documentStore().cells(tabID).first().source, "select 2");
}

// Two real models: an edit on one reaches the other's open notebook, whose editors are told to
// take the new text; text typed and not yet saved when the other's edit arrives is kept, the
// losing side's text in a conflict copy, and both models end with the same rows.
TEST_F(SyncReconcile, AnOpenNotebookShowsARemoteEditAndKeepsWhatWasTypedMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(startModelB());
  DocumentStore& documents = model->documentStore();
  ASSERT_TRUE(documents.documentsByTab->contains(tabID)) << "the notebook is open in model a";
  const std::int64_t tick = documents.versions().notebookExternalEditTick->value(tabID);
  ASSERT_NO_FATAL_FAILURE(typeInB("from b"));
  await(sync().syncNow());
  EXPECT_EQ(documents.cells(tabID).first().source.toStdString(), "from b");
  EXPECT_GT(documents.versions().notebookExternalEditTick->value(tabID), tick) << "the open editors keep the old text";

  documents.updateCellSource(cellID, "typed in a", tabID, false);  // pending, not yet saved
  ASSERT_NO_FATAL_FAILURE(typeInB("b again"));
  await(sync().syncNow());
  await(modelB->service<SyncService>().syncNow());
  await(sync().syncNow());
  EXPECT_EQ(valueA("SELECT source FROM cellContent ORDER BY source").toStdString(), "b again|typed in a");
  EXPECT_EQ(valueA("SELECT title FROM tab ORDER BY title").toStdString(), "Sales|Sales (conflict)");
  const QString shown = documents.cells(tabID).first().source;
  EXPECT_EQ(shown.toStdString(), valueA("SELECT source FROM cellContent WHERE id = '" + cellID.toStdString() + "'").toStdString())
      << "model a shows what its store holds";
  ASSERT_TRUE(modelB->tab(tabID).has_value());
  EXPECT_EQ(modelB->tabsByProfile->value(modelB->activeProfileID.get()).size(), model->tabsByProfile->value(model->activeProfileID.get()).size());
}

TEST_F(SyncReconcile, TextTypedIntoACellTheOtherModelDeletedShowsOnBoth) { expectTypingBeatsDeleting(false); }

TEST_F(SyncReconcile, TextTypedIntoATabTheOtherModelPurgedShowsOnBoth) { expectTypingBeatsDeleting(true); }

TEST_F(SyncReconcile, WhatIsTypedDuringTheReloadOrStillUnsavedStays) {
  ASSERT_NO_FATAL_FAILURE(start());
  DocumentParameter region;
  region.id = "p1";
  region.name = "region";
  region.defaultValue = {"south"};
  model->documentStore().parametersByTab.modify([&](auto& all) { all[tabID] = {region}; });
  model->persistChange(Persist::Parameters{tabID});
  save();
  settleWindow();
  await(engineB->runPass());
  ASSERT_TRUE(valueB("SELECT structureJSON FROM document").contains("south"));

  remote("UPDATE tab SET title = 'Revenue'");
  remote("UPDATE cellContent SET source = 'select remote'");
  // Typed while the store is read, and saved at once: the read still holds the older rows, and by
  // the reconcile nothing waits to be saved.
  DocumentParameter typed = region;
  typed.defaultValue = {"north"};
  modelSync().onReloadStarted = [&] {
    model->documentStore().parametersByTab.modify([&](auto& all) { all[tabID] = {typed}; });
    model->persistChange(Persist::Parameters{tabID});
    model->documentStore().updateCellSource(cellID, "select typed", tabID, false);
    model->persistenceService().flushPendingSaves(false);
  };
  await(sync().syncNow());
  modelSync().onReloadStarted = {};
  ASSERT_GE(sync().reconcileCount(), 1);
  EXPECT_EQ(title(), "Revenue") << "the tab's row was not edited here";
  EXPECT_EQ(model->documentStore().cells(tabID).first().source, "select typed");
  EXPECT_EQ(model->documentStore().parametersByTab->value(tabID), QList<DocumentParameter>{typed});

  // A title renamed here and not yet saved stays too.
  model->renameTab(tabID, "Mine");
  remote("UPDATE profile SET name = 'Office'");
  await(sync().syncNow());
  EXPECT_EQ(model->profiles->first().name, "Office");
  EXPECT_EQ(title(), "Mine");
}

TEST_F(SyncReconcile, ChatsKeepTheirMessagesAndTakeNewOnes) {
  ASSERT_NO_FATAL_FAILURE(start());
  WendriftAI::ChatEngine& chats = model->chatEngine();
  const WendriftAI::Chat quiet = chats.newChat(tabID);
  chats.appendMessage(WendriftAI::ChatRole::user, "hello", quiet.id);
  chats.appendMessage(WendriftAI::ChatRole::assistant, "hi", quiet.id);
  const WendriftAI::Chat busy = chats.newChat(tabID);
  chats.appendMessage(WendriftAI::ChatRole::user, "first", busy.id);
  save();
  settleWindow();
  await(engineB->runPass());
  ASSERT_EQ(valueB("SELECT count(*) FROM chatMessage"), "3");
  // Device b adds a message to one chat: a copy of the first with a new id.
  remote("INSERT INTO chatMessage (id, chatID, role, text, createdAt, seq) SELECT 'remote-' || id, chatID, 'assistant',"
         " 'from b', createdAt, seq + 1 FROM chatMessage WHERE chatID = '" + busy.id.toStdString() + "'");
  await(sync().syncNow());
  ASSERT_GE(sync().reconcileCount(), 1);
  EXPECT_EQ(chats.messages(quiet.id).size(), 2);
  EXPECT_EQ(chats.messageCount(quiet.id), 2);
  EXPECT_EQ(chats.messageCount(busy.id), 2);
  const QList<WendriftAI::ChatMessage> both = chats.messages(busy.id);
  EXPECT_TRUE(both.size() == 2 || chats.isContentPending(busy.id)) << "either shown or waiting to be read";
}

TEST_F(SyncReconcile, AFolderIsUsedOnlyWhenItIsTheUsersAloneAndCanBeChosenAgain) {
  makeModel(std::make_unique<Store>(storePath()));
  const auto folder = [&](const char* name, mode_t mode) {
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
    return QString::fromStdString(path.string());
  };
  const QString shared = folder("shared", 0777);
  const std::optional<QString> refused = await(sync().setSyncFolder(shared));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(sync().isAttached());
  EXPECT_TRUE(sync().syncFolder().isEmpty()) << "a refused folder is not kept";
  for (const char* name : {"one", "two"}) {
    const QString path = folder(name, 0700);
    EXPECT_EQ(await(sync().setSyncFolder(path)), std::nullopt) << name;
    EXPECT_TRUE(sync().isAttached());
    EXPECT_EQ(sync().folderInUse.get(), path);
    EXPECT_EQ(sync().syncFolder(), path);
  }
  EXPECT_EQ(await(sync().setSyncFolder(QString())), std::nullopt);
  EXPECT_FALSE(sync().isAttached());
  EXPECT_TRUE(sync().syncFolder().isEmpty());
}

TEST_F(SyncReconcile, DuplicateOrdinalsTakeFreshOnesPastTheLargest) {
  auto cell = [](const char* id, std::int64_t ordinal) {
    NotebookCell c;
    c.id = id;
    c.ordinal = ordinal;
    return c;
  };
  using Fixes = QList<std::pair<QString, std::int64_t>>;
  EXPECT_EQ(ModelSync::duplicateOrdinalFixes({cell("x", 1), cell("b", 3), cell("a", 3), cell("y", 7)}), (Fixes{{"b", 8}}));
  EXPECT_EQ(ModelSync::duplicateOrdinalFixes({cell("x", 1), cell("b", 2)}), Fixes{});
  EXPECT_EQ(ModelSync::duplicateOrdinalFixes({}), Fixes{});
}

// A tab removed on the other device while a query of it runs here: the run is stopped and its
// engines closed, as when the tab is closed here.
TEST_F(SyncReconcile, ATabRemovedElsewhereWhileItRunsIsStoppedAndReleased) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  ASSERT_NO_FATAL_FAILURE(start());
  Connection c = WendriftTest::testServerConnection(server);
  model->connectionsService().connections.set({c});
  ASSERT_FALSE(model->connectionsService().saveConnection(c, QString::fromStdString(server.scramPassword), std::nullopt));
  model->createQueryTab("Long", "SELECT pg_sleep(30.25)", false);
  const QString running = *model->activeTabID();
  model->setConnection(c.id, running);
  save();
  settleWindow();
  await(engineB->runPass());
  ASSERT_EQ(valueB("SELECT count(*) FROM tab WHERE id = '" + running.toStdString() + "'"), "1");
  WendriftTest::ServerSession pg(server);
  ASSERT_TRUE(pg.connected());
  auto backend = [&] {
    return pg.scalar("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30.25)%' AND state = 'active' AND pid <> pg_backend_pid()");
  };
  model->runQuery(running);
  ASSERT_TRUE(poll([&] { return backend() == "1"; }, 30s));
  // Whatever the run saved of its tab has gone up before the other device removes it.
  save();
  settleWindow();
  await(engineB->runPass());

  remote("DELETE FROM tab WHERE id = '" + running.toStdString() + "'");
  await(sync().syncNow());
  EXPECT_FALSE(model->tab(running).has_value());
  ASSERT_FALSE(modelSync().releaseTasks().isEmpty());
  for (const auto& task : modelSync().releaseTasks()) ASSERT_TRUE(executor.runUntil([&] { return task.isDone(); }, 30s));
  EXPECT_TRUE(model->documentStore().runs().sessionsForTab(running).isEmpty());
  EXPECT_FALSE(model->analysisStore().analysisEngineByTab().contains(running));
  EXPECT_TRUE(poll([&] { return backend() == "0"; }, 5s)) << "the server still runs the removed tab's query";
  EXPECT_EQ(title(), "Sales") << "the other tab stays";
}

}  // namespace
}  // namespace Wendrift::ModelTest
