// Two stores syncing through two folders joined by a copier, as two machines are: what one side
// sees of the other's edits, deletions and killed passes once both have passed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <random>

#include "store/tests/StoreTestSupport.h"
#include "SyncCopier.h"
#include "sync/folder/FolderSyncContainer.h"
#include "results/tests/ResultsTestSupport.h"
#include "records/DocumentStructure.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "store/StoreSyncTap.h"
#include "sync/engine/SyncEngine.h"
#include "sync/engine/SyncRecord.h"

#include <sys/stat.h>

namespace Wendrift {
namespace {

using namespace StoreTest;

// A notebook "Sales" (tab and document t, cells c and d) on both sides, shared.
class SyncPair : public ::testing::Test {
 protected:
  static constexpr const char* kNotebook =
      "INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 0, 0);"
      "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, notebookSetup)"
      " VALUES ('t', 'p', 'notebook', 'Sales', '', 0, 0, '');"
      "INSERT INTO document (id, structureJSON) VALUES ('t', '{\"cells\":[{\"id\":\"c\",\"kind\":\"sql\",\"ordinal\":1,"
      "\"displayMode\":\"visible\"},{\"id\":\"d\",\"kind\":\"markdown\",\"ordinal\":2,\"displayMode\":\"visible\"}],\"parameters\":[]}');"
      "INSERT INTO cellContent (id, documentID, source) VALUES ('c', 't', 'select 1');"
      "INSERT INTO cellContent (id, documentID, source) VALUES ('d', 't', '# notes');";

  void SetUp() override {
    for (Side* side : {&a, &b}) {
      side->folder = QString::fromStdString(WendriftTest::makeTempDir("sync-pair-folder").string());
      ::chmod(side->folder.toLocal8Bit().constData(), 0700);
      side->path = freshPath("sync-pair");
    }
    a.device = "deviceA";
    b.device = "deviceB";
    open(a);
    open(b);
    write(a, kNotebook);
    copier = std::make_unique<SyncCopier>(a.folder, a.device, b.folder, b.device, 5);
    attach(a);
    attach(b);
    passPairs(2);
  }

  struct Side {
    QString folder, path, device;
    std::unique_ptr<Store> store;
    std::unique_ptr<SyncEngine> engine;
  };

  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(main, std::move(task));
  }
  void open(Side& side) { side.store = std::make_unique<Store>(side.path); }
  void close(Side& side) {
    side.engine.reset();
    side.store.reset();
  }
  void attach(Side& side) {
    side.engine = std::make_unique<SyncEngine>(*side.store, SyncEngine::Options{side.device, std::make_shared<FolderSyncContainer>(side.folder), {}});
    await(side.engine->attach());
  }
  void write(Side& side, const std::string& sql) {
    side.store->enqueueWrite([sql](SQLite::Database& db) { db.exec(sql); });
    ASSERT_TRUE(main.runUntil([&] { return !side.store->hasPending(); }));
  }
  // A pass, the side's files carried to the other after it unless `carry` is false.
  SyncEngine::PassResult pass(Side& side, bool carry = true) {
    const SyncEngine::PassResult result = await(side.engine->runPass());
    if (carry) copier->flush();
    return result;
  }
  // a passes, then b, each side's files carried to the other after its pass.
  void passPairs(int count) {
    for (int i = 0; i < count; ++i) {
      pass(a);
      pass(b);
    }
  }
  QString value(Side& side, const std::string& sql) {
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) { return allColumns(db, sql); };
    return await(side.store->read<QString>(std::move(reader)));
  }
  // Every synced row of a side, in one text.
  QString everything(Side& side) {
    QStringList tables;
    for (const QString& table : StoreSyncTap::syncedTables()) {
      tables.append(table + ": " + value(side, "SELECT * FROM \"" + table.toStdString() + "\" ORDER BY id"));
    }
    return tables.join("\n");
  }
  std::string tabTitles(Side& side) { return value(side, "SELECT title FROM tab ORDER BY title").toStdString(); }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  Side a, b;
  std::unique_ptr<SyncCopier> copier;
};

// b last changed the cell; a, with b closed, changes it again and again (or has its file written
// again after it went missing). b never changed the row since, so it takes a's version as it
// comes: no merge, no conflict copy, on either side.
TEST_F(SyncPair, VersionsMadeFromThisSidesVersionWhileItWasClosedApplyCleanly) {
  struct Case {
    const char* name;
    bool repairedFile;  // a's second version is its first sent again, its file having gone
  };
  for (const Case& c : {Case{"two edits", false}, Case{"a file repaired", true}}) {
    SCOPED_TRACE(c.name);
    write(b, "UPDATE cellContent SET source = 'from b' WHERE id = 'c'");
    passPairs(2);
    ASSERT_EQ(value(a, "SELECT source FROM cellContent WHERE id = 'c'"), "from b");
    close(b);
    write(a, std::string("UPDATE cellContent SET source = 'a one ") + c.name + "' WHERE id = 'c'");
    pass(a);
    if (c.repairedFile) {
      ASSERT_TRUE(QFile::remove(QDir(a.folder).filePath(a.device + "/" + SyncRecord::fileName("c:cellContent") + ".json")));
      ASSERT_EQ(await(a.engine->repairOwnFiles()), 1);
    } else {
      write(a, std::string("UPDATE cellContent SET source = 'a two ") + c.name + "' WHERE id = 'c'");
    }
    EXPECT_EQ(pass(a).uploaded, 1);
    open(b);
    attach(b);
    const SyncEngine::PassResult taken = pass(b);
    EXPECT_EQ(taken.applied, 1);
    EXPECT_EQ(taken.merged + taken.conflicts + taken.uploaded, 0);
    const QString last = QString(c.repairedFile ? "a one " : "a two ") + c.name;
    EXPECT_EQ(value(b, "SELECT source FROM cellContent WHERE id = 'c'").toStdString(), last.toStdString());
    passPairs(2);
    EXPECT_EQ(tabTitles(a), "Sales");
    EXPECT_EQ(tabTitles(b), "Sales");
    EXPECT_EQ(everything(a).toStdString(), everything(b).toStdString());
  }
}


// Both sides edit the same notebook at once (their edits meet as conflicts, whose copies go up in
// the same pass) and each pass is killed at a write the seed picks, before or amid the files it
// sends. However the kills fall, three pass pairs after both are back leave both stores the same.
// WENDRIFT_SYNC_CONVERGE_TRIALS runs more trials than the few here.
TEST_F(SyncPair, KilledPassesOnBothSidesStillConverge) {
  const int trials = qEnvironmentVariableIsSet("WENDRIFT_SYNC_CONVERGE_TRIALS") ? qEnvironmentVariableIntValue("WENDRIFT_SYNC_CONVERGE_TRIALS") : 4;
  int different = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    if (trial > 0) SetUp();
    std::mt19937 random(unsigned(trial) + 17);
    close(a);
    close(b);
    for (int round = 0; round < 4; ++round) {
      QProcess children[2];
      Side* sides[2] = {&a, &b};
      for (int i = 0; i < 2; ++i) {
        const int killAt = std::uniform_int_distribution<int>(0, 7)(random);
        children[i].start(QStringLiteral(WENDRIFT_SYNC_CONVERGE_CHILD),
                          {sides[i]->path, sides[i]->folder, sides[i]->device, QString::number(trial * 100 + round * 2 + i + 1),
                           QString::number(killAt)});
      }
      for (QProcess& child : children) {
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_TRUE(child.exitStatus() == QProcess::CrashExit || child.exitCode() == 0) << child.readAllStandardError().toStdString();
      }
      copier->round(SyncCopier::Faults{0.2, 0, 0});
    }
    for (Side* side : {&a, &b}) {
      open(*side);
      attach(*side);
    }
    passPairs(3);
    const std::string rowsA = everything(a).toStdString(), rowsB = everything(b).toStdString();
    EXPECT_EQ(rowsA, rowsB);
    if (rowsA != rowsB) ++different;
  }
  EXPECT_EQ(different, 0) << "of " << trials << " trials";
}

// One side deletes a group of rows (purges the notebook's tab, or deletes one of its cells) while
// the other edits a cell of it: the edit beats the delete for the whole group. Whichever side
// passes first, or both before either's files arrive, both stores end with the same rows and both
// loads (what the model shows) hold the tab among the profile's tabs and the edited cell among the
// notebook's cells. Moving the tab to the Trash instead keeps the edit in the trashed tab.
TEST_F(SyncPair, AnEditedCellBringsBackTheGroupTheOtherSideDeleted) {
  enum class Order { deleterFirst, editorFirst, together };
  struct Case {
    const char* name;
    std::function<void(SQLite::Database&)> remove;
    Order order;
    const char* cells;  // the notebook's cells afterwards, in order: id=source
    bool trashed;
  };
  const auto purge = [](SQLite::Database& db) { Store::purgeTab(db, "t"); };
  const auto deleteCell = [](SQLite::Database& db) {
    Store::writeDocumentDeletingCell(db, "t",
                                     "{\"cells\":[{\"id\":\"d\",\"kind\":\"markdown\",\"ordinal\":2,\"displayMode\":\"visible\"}],"
                                     "\"parameters\":[]}",
                                     "c");
  };
  const auto trash = [](SQLite::Database& db) { Store::trashTab(db, "t", 1.0e9); };
  const Case cases[] = {
      {"purge, deleter first", purge, Order::deleterFirst, "c=edited", false},
      {"purge, editor first", purge, Order::editorFirst, "c=edited", false},
      {"purge, together", purge, Order::together, "c=edited", false},
      {"cell, deleter first", deleteCell, Order::deleterFirst, "c=edited|d=# notes", false},
      {"cell, editor first", deleteCell, Order::editorFirst, "c=edited|d=# notes", false},
      {"cell, together", deleteCell, Order::together, "c=edited|d=# notes", false},
      {"trash, together", trash, Order::together, "c=edited|d=# notes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto remove = [&] {
      a.store->enqueueWrite(c.remove);
      ASSERT_TRUE(main.runUntil([&] { return !a.store->hasPending(); }));
    };
    const auto edit = [&] { write(b, "UPDATE cellContent SET source = 'edited' WHERE id = 'c'"); };
    switch (c.order) {
      case Order::deleterFirst:
        remove();
        pass(a);
        edit();
        pass(b);
        break;
      case Order::editorFirst:
        edit();
        pass(b);
        remove();
        pass(a);
        break;
      case Order::together:
        remove();
        edit();
        pass(a, false);
        pass(b, false);
        copier->flush();
        break;
    }
    passPairs(2);
    EXPECT_EQ(everything(a).toStdString(), everything(b).toStdString());
    for (Side* side : {&a, &b}) {
      SCOPED_TRACE(side->device.toStdString());
      EXPECT_EQ(value(*side, "SELECT id || '/' || title || '/' || (deletedAt IS NOT NULL) FROM tab").toStdString(),
                std::string("t/Sales/") + (c.trashed ? "1" : "0"));
      const LoadedState loaded = await(side->store->loadAsync());
      QStringList tabs, trashed, cells;
      for (const SessionTab& tab : loaded.tabsByProfile.value("p")) tabs.append(tab.id);
      for (const TrashedTab& tab : loaded.trashedTabs) trashed.append(tab.tab.id);
      for (const NotebookCell& cell : loaded.notebookCellsByTab.value("t")) cells.append(cell.id + "=" + cell.source);
      EXPECT_EQ((c.trashed ? trashed : tabs).join(",").toStdString(), "t");
      EXPECT_EQ(cells.join("|").toStdString(), c.cells);
    }
  }
}

}  // namespace
}  // namespace Wendrift
