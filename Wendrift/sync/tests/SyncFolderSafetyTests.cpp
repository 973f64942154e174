// Two stores syncing through one real folder that another program (or another device) has
// tampered with: links and hard links in the folder never carry a write outside it, a full folder
// says so and loses nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "store/tests/StoreTestSupport.h"
#include "sync/folder/FolderSyncContainer.h"
#include "results/tests/ResultsTestSupport.h"
#include "store/Store.h"
#include "sync/engine/SyncEngine.h"
#include "sync/engine/SyncRecord.h"

#include <cerrno>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wendrift {
namespace {

using namespace StoreTest;

void safetyPut(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

class SharedSyncFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = QString::fromStdString(WendriftTest::makeTempDir("sync-shared").string());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    outside = QString::fromStdString(WendriftTest::makeTempDir("sync-outside").string());
    ::chmod(QFile::encodeName(outside).constData(), 0755);
    a = std::make_unique<Store>(freshPath("sync-a"));
    b = std::make_unique<Store>(freshPath("sync-b"));
    write(*a,
          "INSERT INTO profile (id, name, accentHex, position) VALUES ('p', 'P', 0, 0);"
          "INSERT INTO tab (id, profileID, kind, title, connectionName, position, assistantOpen, notebookSetup)"
          " VALUES ('t', 'p', 'notebook', 'Sales', '', 0, 0, '');"
          "INSERT INTO document (id, structureJSON) VALUES ('t', '{\"cells\":[{\"id\":\"c\",\"kind\":\"sql\",\"ordinal\":1,"
          "\"displayMode\":\"visible\"}],\"parameters\":[]}');"
          "INSERT INTO cellContent (id, documentID, source) VALUES ('c', 't', 'select 1');");
    containerA = std::make_shared<FolderSyncContainer>(folder);
    containerB = std::make_shared<FolderSyncContainer>(folder);
    engineA = std::make_unique<SyncEngine>(*a, SyncEngine::Options{"deviceA", containerA, {}});
    engineB = std::make_unique<SyncEngine>(*b, SyncEngine::Options{"deviceB", containerB, {}});
    await(engineA->attach());
    await(engineB->attach());
    await(engineA->runPass());
    await(engineB->runPass());
    ASSERT_EQ(value(*b, "SELECT title FROM tab"), "Sales");
  }
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(main, std::move(task));
  }
  void write(Store& store, const std::string& sql) {
    store.enqueueWrite([sql](SQLite::Database& db) { db.exec(sql); });
    ASSERT_TRUE(main.runUntil([&] { return !store.hasPending(); }));
  }
  QString value(Store& store, const std::string& sql) {
    std::function<QString(SQLite::Database&)> reader = [sql](SQLite::Database& db) { return firstColumns(db, sql); };
    return await(store.read<QString>(std::move(reader)));
  }
  // The path of device A's record file of a row.
  QString recordPath(const QString& id, const QString& table) const {
    SyncRecord record;
    record.id = id;
    record.table = table;
    return folder + "/deviceA/" + SyncRecord::fileName(record.recordName()) + ".json";
  }
  // The sentence the pass threw, empty when it threw none.
  QString failedPass(SyncEngine& engine) {
    try {
      await(engine.runPass());
    } catch (const SyncFolderError& error) {
      return error.sentence();
    }
    return {};
  }
  // What a folder holds, leftovers included.
  static QStringList entries(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  QString folder, outside;
  std::unique_ptr<Store> a, b;
  std::shared_ptr<FolderSyncContainer> containerA, containerB;
  std::unique_ptr<SyncEngine> engineA, engineB;
};

// After a pass, the tab's record file becomes a symbolic link to a file outside the folder, and the
// cell's a hard link of another one: the next edits replace the names in the folder and reach the
// other device, and neither outside file changes by a byte.
TEST_F(SharedSyncFolder, LinksAndHardLinksAtRecordFilesAreReplacedNeverWrittenThrough) {
  const QString marker = outside + "/wendrift.sqlite";
  const QByteArray markerBytes = "SQLite format 3\0 the user's other library"_qba;
  safetyPut(marker, markerBytes);
  const QString tabFile = recordPath("t", "tab");
  ASSERT_TRUE(QFile::remove(tabFile));
  ASSERT_TRUE(QFile::link(marker, tabFile));
  const QString cellFile = recordPath("c", "cellContent");
  const QString hardLink = outside + "/notes.txt";
  const std::string hardLinkBytes = "the user's notes";
  safetyPut(hardLink, QByteArray::fromStdString(hardLinkBytes));
  ASSERT_TRUE(QFile::remove(cellFile));
  ASSERT_EQ(::link(QFile::encodeName(hardLink).constData(), QFile::encodeName(cellFile).constData()), 0);

  write(*a, "UPDATE tab SET title = 'Revenue' WHERE id = 't'; UPDATE cellContent SET source = 'select 2' WHERE id = 'c'");
  await(engineA->runPass());

  EXPECT_EQ(fileBytes(marker), markerBytes.toStdString());
  EXPECT_EQ(fileBytes(hardLink), hardLinkBytes);
  EXPECT_FALSE(QFileInfo(tabFile).isSymLink());
  struct stat cellInfo {};
  ASSERT_EQ(::lstat(QFile::encodeName(cellFile).constData(), &cellInfo), 0);
  EXPECT_EQ(cellInfo.st_nlink, 1u);
  await(engineB->runPass());
  EXPECT_EQ(value(*b, "SELECT title FROM tab").toStdString(), "Revenue");
  EXPECT_EQ(value(*b, "SELECT source FROM cellContent").toStdString(), "select 2");
  EXPECT_TRUE(entries(folder + "/deviceA").filter(".partial-").isEmpty());
}

// The device's folder is replaced by a link to a folder elsewhere: the pass refuses it with a
// sentence that says why, the target keeps its mode and stays empty, and once a real folder is
// back the edit goes up as if nothing had happened.
TEST_F(SharedSyncFolder, ADeviceFolderThatIsALinkIsRefusedAndItsTargetUntouched) {
  ASSERT_TRUE(QDir().rename(folder + "/deviceA", folder + "/.deviceA-moved"));
  ASSERT_TRUE(QFile::link(outside, folder + "/deviceA"));
  write(*a, "UPDATE tab SET title = 'Revenue' WHERE id = 't'");

  const QString refused = failedPass(*engineA);
  EXPECT_TRUE(refused.contains("\u201CdeviceA\u201D")) << refused.toStdString();
  EXPECT_TRUE(refused.contains("is a link or not a folder")) << refused.toStdString();
  EXPECT_TRUE(refused.contains("Nothing was lost")) << refused.toStdString();
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_TRUE(entries(outside).isEmpty()) << entries(outside).join(", ").toStdString();

  ASSERT_TRUE(QFile::remove(folder + "/deviceA"));
  ASSERT_TRUE(QDir().rename(folder + "/.deviceA-moved", folder + "/deviceA"));
  await(engineA->runPass());
  await(engineB->runPass());
  EXPECT_EQ(value(*b, "SELECT title FROM tab").toStdString(), "Revenue");
}

// A folder with no room left (a full disk, a spent quota): the pass says the folder is full and
// that nothing was lost, leaves no temporary file, and the edit goes up once there is room.
TEST_F(SharedSyncFolder, AFullFolderSaysSoLeavesNothingAndSendsTheEditLater) {
  for (const int error : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    const std::string title = "Title " + std::to_string(error);
    write(*a, "UPDATE tab SET title = '" + title + "' WHERE id = 't'");
    containerA->failWritesWith(error);
    const QString refused = failedPass(*engineA);
    EXPECT_TRUE(refused.contains("is full")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("Nothing was lost")) << refused.toStdString();
    EXPECT_TRUE(entries(folder + "/deviceA").filter(".partial-").isEmpty());
    containerA->failWritesWith(0);
    await(engineA->runPass());
    await(engineB->runPass());
    EXPECT_EQ(value(*b, "SELECT title FROM tab").toStdString(), title);
  }
}

// The same on a folder that is really full: a tiny file system of its own, where the process may
// mount one.
TEST(FolderSyncContainerSafety, AReallyFullFolderSaysSoAndKeepsNoTemporaryFile) {
  const QString folder = QString::fromStdString(WendriftTest::makeTempDir("sync-full").string());
  const QByteArray where = QFile::encodeName(folder);
  if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  const struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{where};
  FolderSyncContainer container(folder);
  try {
    container.write("devA", "big", QByteArray(1024 * 1024, 'x'));
    ADD_FAILURE() << "a megabyte fit in 64 KB";
  } catch (const SyncFolderError& error) {
    EXPECT_TRUE(error.sentence().contains("is full")) << error.sentence().toStdString();
    EXPECT_TRUE(error.sentence().contains("Nothing was lost")) << error.sentence().toStdString();
  }
  EXPECT_TRUE(QDir(folder + "/devA").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Something that is not a file in a record's place is refused by name; the temporary files a
// killed run left in this device's folder go with the first write, and nothing else there does.
TEST(FolderSyncContainerSafety, RefusesANonFileAtARecordsNameAndSweepsOnlyItsOwnLeftovers) {
  const QString folder = QString::fromStdString(WendriftTest::makeTempDir("sync-own").string());
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  ASSERT_TRUE(QDir().mkpath(folder + "/devA/blocked.json"));
  safetyPut(folder + "/devA/abc.json.partial-1f2e", "half a record");
  safetyPut(folder + "/devA/notes.txt", "the user's notes");
  FolderSyncContainer container(folder);
  try {
    container.write("devA", "blocked", "{}");
    ADD_FAILURE() << "a folder at a record's name was written over";
  } catch (const SyncFolderError& error) {
    EXPECT_TRUE(error.sentence().contains("devA/blocked.json")) << error.sentence().toStdString();
  }
  container.write("devA", "abc", "{}");
  EXPECT_EQ(QDir(folder + "/devA").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"abc.json", "blocked.json", "notes.txt"}));
  EXPECT_EQ(fileBytes(folder + "/devA/notes.txt"), "the user's notes");
}

}  // namespace
}  // namespace Wendrift
