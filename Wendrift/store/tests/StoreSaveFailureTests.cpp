// Stores that cannot be written, met by the app model in a child process (StoreSaveFailureChild):
// a file or folder the user cannot write, and a file-size limit standing for a full disk. Each
// must show the save failure at once, never say "saved", and keep the edit once the cause is gone.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "StoreTestSupport.h"
#include "records/DocumentStructure.h"
#include "records/NotebookCell.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

namespace fs = std::filesystem;
using namespace StoreTest;

// A folder under /tmp that the user the child becomes ("nobody", when the tests run as root) can
// reach; the harness's own temporary folder is private to the test's user.
class SaveFailureCause : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wendrift-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::permissions(root, fs::perms(0755));
    home = root / "home";
    fs::create_directories(home);
    fs::permissions(home, fs::perms(0777));
  }

  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
  }

  // A folder holding a store with profile "p", its notebook tab "t" (one cell) and a meta entry
  // of a tab that no longer exists, which the launch clean-up deletes: a write at launch.
  QString seedStore(const std::string& folderName) {
    const auto folder = root / folderName;
    fs::create_directories(folder);
    const auto path = QString::fromStdString((folder / "wendrift.sqlite").string());
    Store store(path);
    store.write(true, [](SQLite::Database& db) {
      writeProfileWithNotebook(db);
      NotebookCell cell;
      cell.id = "c1";
      cell.ordinal = 1;
      Store::writeDocumentAndCells(db, "t", DocumentStructure::make({cell}, {}, 2).jsonString(), {{"c1", "select 1"}});
      Store::writeMeta(db, "runOptions:gone", "{}");
    });
    return path;
  }

  // Runs the child on `path`; `whenReady` runs once it has reported, before it retries. Returns
  // its reports by kind, the first ("notice", "badge") and those after the retry ("notice+",
  // "badge+").
  std::map<std::string, std::string> runChild(const char* cause, const QString& path,
                                              const std::function<void()>& whenReady = {}) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
      env.insert(name, QString::fromStdString(home.string()));
    }
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(WENDRIFT_STORE_SAVE_FAILURE_CHILD), {cause, path});
    std::map<std::string, std::string> reports;
    QByteArray output;
    bool ready = false;
    bool retried = false;
    while (true) {
      const qsizetype newline = output.indexOf('\n');
      if (newline < 0) {
        if (!child.waitForReadyRead(60000)) break;
        output += child.readAllStandardOutput();
        continue;
      }
      const std::string line = output.left(newline).toStdString();
      output.remove(0, newline + 1);
      if (line == "done") break;
      if (line == "ready") {
        ready = true;
        if (whenReady) whenReady();
        child.write("go\n");
        child.waitForBytesWritten();
        retried = true;
        continue;
      }
      const auto space = line.find(' ');
      reports[line.substr(0, space) + (retried ? "+" : "")] = line.substr(space + 1);
    }
    EXPECT_TRUE(ready) << "the child never got ready: " << child.readAllStandardError().toStdString();
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    return reports;
  }

  // The child showed `notice` from the start and never "saved" while the cause lasted; once it was
  // gone, the retry wrote the edit and the launch clean-up behind it.
  static void expectKeptOnceTheCauseIsGone(const std::map<std::string, std::string>& reports, const QString& path,
                                           const std::string& notice) {
    EXPECT_EQ(reports.at("notice"), notice);
    EXPECT_EQ(reports.at("badge"), "failed");
    EXPECT_EQ(reports.at("notice+"), "-");
    EXPECT_EQ(reports.at("badge+"), "saved");
    auto db = openDirect(path);
    EXPECT_EQ(db.execAndGet("SELECT notebookSetup FROM tab WHERE id = 't'").getString(), "select 'edited'");
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM meta WHERE key = 'runOptions:gone'").getInt(), 0);
  }

  fs::path root;
  fs::path home;
};

TEST_F(SaveFailureCause, AFileTheUserCannotWriteStartsFailingAndSavesOnceItCanBeWritten) {
  const auto path = seedStore("data");
  fs::permissions(root / "data", fs::perms(0777));
  fs::permissions(path.toStdString(), fs::perms(0444));
  const auto reports = runChild("read-only-file", path, [&] { fs::permissions(path.toStdString(), fs::perms(0666)); });
  expectKeptOnceTheCauseIsGone(reports, path,
                               "Couldn’t save your changes to disk — the file “" + path.toStdString() + "” can’t be written");
}

TEST_F(SaveFailureCause, AFolderTheUserCannotWriteIsNamedAndItsStoreOnlyReadsUntilItCanBeWritten) {
  const auto path = seedStore("locked");
  const auto folder = root / "locked";
  fs::permissions(folder, fs::perms(0555));
  const auto folderText = "the folder “" + folder.string() + "” can’t be written";

  // No store there yet: none can be made.
  const auto missing = QString::fromStdString((folder / "new.sqlite").string());
  const auto first = runChild("read-only-folder", missing);
  EXPECT_EQ(first.at("notice"),
            "Couldn’t read your saved data — running in a temporary session; changes won’t be saved so nothing "
            "gets overwritten. (" + folderText + ")");
  EXPECT_FALSE(fs::exists(missing.toStdString()));

  // The store there is read, and nothing is taken that could not be kept.
  const auto reports = runChild("read-only-folder", path, [&] {
    fs::permissions(folder, fs::perms(0777));
    fs::permissions(path.toStdString(), fs::perms(0666));
  });
  expectKeptOnceTheCauseIsGone(reports, path, "Couldn’t save your changes to disk — " + folderText);
}

TEST_F(SaveFailureCause, AFileThatCannotGrowFailsTheLaunchWriteAndSavesOnceItCan) {
  const auto path = seedStore("data");
  const auto reports = runChild("file-size-limit", path);
  expectKeptOnceTheCauseIsGone(reports, path,
                               "Couldn’t save your changes to disk — the file “" + path.toStdString() +
                                   "” has reached the largest size the system allows");
}

TEST_F(SaveFailureCause, AStoreThatCannotBeOpenedForLackOfSpaceSaysWhy) {
  const auto path = seedStore("data");
  const auto reports = runChild("launch-file-size-limit", path);
  const auto& notice = reports.at("notice");
  EXPECT_EQ(notice.rfind("Couldn’t read your saved data — running in a temporary session", 0), 0u) << notice;
  EXPECT_NE(notice.find("has reached the largest size the system allows)"), std::string::npos) << notice;
}

}  // namespace
}  // namespace Wendrift
