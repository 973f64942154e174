#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <cstdlib>
#include <csignal>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/CancellationParts.h>

#include "backup/RestoredProfile.h"
#include "backup/BackupService.h"
#include "export/ExportService.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Prompter.h"
#include "results/tests/ResultsTestSupport.h"
#include "store/service/ContentLoadService.h"

namespace Wendrift::ModelTest {
namespace {

using Json = nlohmann::json;

Json cellJSON(const std::string& source, std::int64_t ordinal) {
  return {{"kind", "sql"}, {"source", source}, {"ordinal", ordinal}, {"displayMode", "visible"}};
}

Json tabJSON(const std::string& title, Json cells) {
  return {{"kind", "notebook"}, {"title", title}, {"assistantOpen", false}, {"setupSQL", ""}, {"cells", std::move(cells)}};
}

Json profileJSON(const std::string& name, Json tabs) {
  return {{"name", name}, {"accentHex", 0x112233}, {"tabs", std::move(tabs)}};
}

QByteArray fileOf(Json profiles) {
  return QByteArray::fromStdString(Json{{"formatVersion", 3}, {"profiles", std::move(profiles)}}.dump());
}

QSet<QString> firstIDs(int count) {
  QSet<QString> ids;
  for (int i = 0; i < count; ++i) ids.insert(QString::number(i));
  return ids;
}

// Every row of every table, as text: what `sqlite3 .dump` would tell apart.
QString dumpStore(const QString& path) {
  SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  QString out;
  while (tables.executeStep()) {
    const std::string name = tables.getColumn(0).getString();
    SQLite::Statement rows(db, "SELECT * FROM \"" + name + "\" ORDER BY 1");
    out += QString::fromStdString(name) + "\n";
    while (rows.executeStep()) {
      for (int i = 0; i < rows.getColumnCount(); ++i) out += QString::fromStdString(rows.getColumn(i).getString()) + "|";
      out += "\n";
    }
  }
  return out;
}

class BackupRestore : public ModelFixture {
 protected:
  void TearDown() override {
    if (model) drainWrites(model->store());
    ModelFixture::TearDown();
  }
  AppModel& openModel() {
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    settleHydration();
    return m;
  }
  void settleHydration() {
    if (auto task = model->contentLoadService().hydrationTask()) {
      ASSERT_TRUE(executor.runUntil([&] { return task->isDone(); }));
    }
  }
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(executor, std::move(task));
  }
  // The task's failure, rethrown as the sentence (empty when it succeeded).
  QString failureOf(WendriftKit::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, limit));
    try {
      task.result();
      return QString();
    } catch (const BackupError& error) {
      return error.errorDescription().value_or("?");
    }
  }
  BackupService& backup() { return model->service<BackupService>(); }
  // A saved library: two profiles, each a notebook with a version and a chat with two messages.
  void seedLibrary(AppModel& m) {
    for (const QString& name : {QStringLiteral("Work"), QStringLiteral("Home")}) {
      m.saveProfile(std::nullopt, name, 0x336699, std::nullopt);
      m.createNotebookTab(name + " notes", "select '" + name + "'", false);
      const QString tabID = *m.activeTabID();
      m.documentStore().versions().commitVersion("first", tabID);
      const WendriftAI::Chat chat = m.chatEngine().newChat(tabID);
      m.chatEngine().appendMessage(WendriftAI::ChatRole::user, "hello " + name, chat.id);
      m.chatEngine().appendMessage(WendriftAI::ChatRole::assistant, "hi", chat.id);
    }
    m.persistenceService().flushPendingSaves(false);
    drainWrites(m.store());
  }
  QStringList profileNames() const {
    QStringList names;
    for (const Profile& p : model->profiles.get()) names.append(p.name);
    return names;
  }
  const Profile* profileNamed(const QString& name) const {
    for (const Profile& p : model->profiles.get()) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
};

TEST_F(BackupRestore, ExportedProfilesComeBackInAFreshDataFolderWithDocumentsVersionsAndChats) {
  seedLibrary(openModel());
  QSet<QString> ids;
  for (const Profile& p : model->profiles.get()) {
    if (p.name == "Work" || p.name == "Home") ids.insert(p.id);
  }
  QList<std::pair<std::int64_t, std::int64_t>> steps;
  const QByteArray bytes = await(backup().exportBackup(ids, true, [&](auto d, auto t) { steps.append({d, t}); }));
  EXPECT_EQ(steps, (QList<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}, {2, 2}}));
  drainWrites(model->store());
  model.reset();

  dir = WendriftTest::makeTempDir("model-fresh");
  AppModel& fresh = openModel();
  const BackupPreview preview = backup().backupPreview(bytes);
  ASSERT_EQ(preview.profiles.size(), 2);
  EXPECT_EQ(preview.profiles[0].chatCount, 1);
  EXPECT_EQ(failureOf(backup().importBackup(bytes, {"0", "1"}, true)), QString());
  drainWrites(fresh.store());
  model.reset();

  // What a relaunch reads is what was restored.
  AppModel& relaunched = openModel();
  for (const QString& name : {QStringLiteral("Work"), QStringLiteral("Home")}) {
    SCOPED_TRACE(name.toStdString());
    const Profile* p = profileNamed(name);
    ASSERT_TRUE(p);
    const QList<SessionTab> tabs = relaunched.tabsByProfile->value(p->id);
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_EQ(tabs[0].title, name + " notes");
    await(relaunched.contentLoadService().loadContentIfNeeded(p->id));
    const QList<NotebookCell> cells = relaunched.documentStore().cells(tabs[0].id);
    ASSERT_EQ(cells.size(), 1);
    EXPECT_EQ(cells[0].source, "select '" + name + "'");
    const QList<DocumentVersion> versions = relaunched.documentStore().versions().versionsByTab->value(tabs[0].id);
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(relaunched.documentStore().versions().baseVersionIDByTab->value(tabs[0].id), versions[0].id);
    EXPECT_FALSE(relaunched.documentStore().versions().dirtyByTab->value(tabs[0].id));
    const QList<WendriftAI::Chat> chats = relaunched.chatEngine().chatsForTab(tabs[0].id);
    ASSERT_EQ(chats.size(), 1);
    const auto messages = await(relaunched.store()->messages(chats[0].id));
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2);
    EXPECT_EQ(messages->at(0).text, "hello " + name);
    EXPECT_EQ(messages->at(1).text, "hi");
    // The restored messages hold their places in the chat: one written after them follows them.
    relaunched.chatEngine().appendMessage(WendriftAI::ChatRole::user, "later", chats[0].id);
    drainWrites(relaunched.store());
    const auto withLater = await(relaunched.store()->messages(chats[0].id));
    ASSERT_TRUE(withLater);
    ASSERT_EQ(withLater->size(), 3);
    EXPECT_EQ(withLater->at(2).text, "later");
  }
}

TEST_F(BackupRestore, ARefusedFileChangesNothingAndNamesWhere) {
  AppModel& m = openModel();
  drainWrites(m.store());
  const QString before = dumpStore(storePath());
  const QStringList namesBefore = profileNames();
  const std::string longText(5000001, 'x');
  Json chat = {{"title", "Long"}, {"icon", "i"}, {"createdAt", 0}, {"updatedAt", 0},
               {"messages", Json::array({{{"role", "user"}, {"text", "ok"}, {"createdAt", 0}, {"kind", "text"}, {"failed", false}},
                                         {{"role", "user"}, {"text", longText}, {"createdAt", 0}, {"kind", "text"}, {"failed", false}}})}};
  Json third = tabJSON("Sales", Json::array({cellJSON("select 1", 1)}));
  third["chats"] = Json::array({chat});
  struct Case {
    const char* name;
    QByteArray file;
    QString expected;
  };
  const Case cases[] = {
      {"a third profile's last message over its limit",
       fileOf(Json::array({profileJSON("A", Json::array()), profileJSON("B", Json::array()),
                           profileJSON("C", Json::array({third}))})),
       QString::fromUtf8("This backup can't be restored: the text of message 2 of chat “Long” in document “Sales” of "
                         "profile “C” is longer than 5,000,000 characters.")},
      {"a NUL in cell SQL", fileOf(Json::array({profileJSON("A", Json::array({tabJSON("T", Json::array({cellJSON(std::string("select 1\0; drop", 15), 1)}))}))})),
       QString::fromUtf8("This backup can't be restored: cell 1 in document “T” of profile “A” holds a NUL character.")},
      {"a date past 9999",
       [] {
         Json tab = tabJSON("T", Json::array());
         tab["versions"] = Json::array({{{"number", 1}, {"message", ""}, {"createdAt", 1e12}, {"additions", 0},
                                         {"deletions", 0}, {"cells", Json::array()}}});
         return fileOf(Json::array({profileJSON("A", Json::array({tab}))}));
       }(),
       QString::fromUtf8("This backup can't be restored: version 1's date in document “T” of profile “A” is not a date "
                         "between 1970 and 9999.")},
      {"a negative ordinal", fileOf(Json::array({profileJSON("A", Json::array({tabJSON("T", Json::array({cellJSON("x", -1)}))}))})),
       QString::fromUtf8("This backup can't be restored: cell 1's ordinal in document “T” of profile “A” is out of range.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(backup().importBackup(c.file, firstIDs(3), true)).toStdString(), c.expected.toStdString());
    drainWrites(m.store());
    EXPECT_EQ(profileNames(), namesBefore);
  }
  EXPECT_EQ(dumpStore(storePath()), before);
}

TEST_F(BackupRestore, AFailedWriteOrACancelAddsNothingAnywhere) {
  AppModel& m = openModel();
  drainWrites(m.store());
  const QString before = dumpStore(storePath());
  const QStringList namesBefore = profileNames();
  const QByteArray file = fileOf(Json::array({profileJSON("A", Json::array({tabJSON("T1", Json::array({cellJSON("a", 1)}))})),
                                              profileJSON("B", Json::array({tabJSON("T2", Json::array({cellJSON("b", 1)}))}))}));

  m.store()->simulateWriteFailures = true;
  const QString failure = failureOf(backup().importBackup(file, {"0", "1"}, false));
  EXPECT_TRUE(failure.startsWith("Nothing was restored: the backup couldn't be saved")) << failure.toStdString();
  EXPECT_EQ(profileNames(), namesBefore);
  // The given-up write commits nothing when the queue retries it.
  m.store()->simulateWriteFailures = false;
  m.store()->retryFailedWrites();
  drainWrites(m.store());
  EXPECT_EQ(dumpStore(storePath()), before);

  // Cancelled at the second profile: nothing was added yet, so nothing stays.
  WendriftKit::Task<void> task = backup().importBackup(file, {"0", "1"}, false, [&](std::int64_t done, std::int64_t) {
    if (done == 1) task.cancel();
  });
  EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }));
  EXPECT_THROW(task.result(), WendriftKit::CancellationError);
  drainWrites(m.store());
  EXPECT_EQ(profileNames(), namesBefore);
  EXPECT_EQ(dumpStore(storePath()), before);
}

// A large restore: 10 profiles of 20 notebooks with 50 cells of 2 KB each.
QByteArray largeRestoreFile() {
  const std::string source(2048, 'x');
  Json profiles = Json::array();
  for (int p = 0; p < 10; ++p) {
    Json tabs = Json::array();
    for (int t = 0; t < 20; ++t) {
      Json cells = Json::array();
      for (int c = 1; c <= 50; ++c) cells.push_back(cellJSON(source, c));
      tabs.push_back(tabJSON("T" + std::to_string(t), std::move(cells)));
    }
    profiles.push_back(profileJSON("Killed " + std::to_string(p), std::move(tabs)));
  }
  return fileOf(std::move(profiles));
}

// A NUL has no place in a name, a title or a message: typed or restored, it is dropped, in the
// model as in the store (SQL holding one is refused, above).
TEST_F(BackupRestore, NulsAreDroppedFromNamesTitlesAndMessagesTypedOrRestored) {
  AppModel& m = openModel();
  const QString nul(QChar(0));
  m.saveProfile(std::nullopt, "Wo" + nul + "rk", 0x336699, std::nullopt);
  m.createNotebookTab("Notes", "select 1", false);
  const QString typedTab = *m.activeTabID();
  m.renameTab(typedTab, "Sa" + nul + "les");
  const std::optional<DocumentVersion> version = m.documentStore().versions().commitVersion("fi" + nul + "rst", typedTab);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->message.toStdString(), "first");
  EXPECT_TRUE(m.chatEngine().send("he" + nul + "llo", typedTab));

  const std::string n(1, '\0');
  Json tab = tabJSON("T" + n + "U", Json::array({cellJSON("select 1", 1)}));
  tab["versions"] = Json::array({{{"number", 1}, {"message", "v" + n + "w"}, {"createdAt", 0}, {"additions", 0},
                                  {"deletions", 0}, {"cells", Json::array()}}});
  tab["chats"] = Json::array({{{"title", "c" + n + "d"}, {"icon", "i"}, {"createdAt", 0}, {"updatedAt", 0},
                               {"messages", Json::array({{{"role", "user"}, {"text", "x" + n + "y"}, {"createdAt", 0},
                                                          {"kind", "text"}, {"failed", false}}})}}});
  EXPECT_EQ(failureOf(backup().importBackup(fileOf(Json::array({profileJSON("A" + n + "B", Json::array({tab}))})),
                                            firstIDs(1), true)),
            QString());
  m.persistenceService().flushPendingSaves(false);
  drainWrites(m.store());

  struct Seen {
    QString profile, title, version, chat, message;
  };
  const auto seen = [&](AppModel& at, const QString& profile) {
    Seen out;
    const Profile* p = profileNamed(profile);
    if (!p) return out;
    out.profile = p->name;
    const QList<SessionTab> tabs = at.tabsByProfile->value(p->id);
    if (tabs.isEmpty()) return out;
    out.title = tabs.last().title;
    await(at.contentLoadService().loadContentIfNeeded(p->id));
    const QList<DocumentVersion> versions = at.documentStore().versions().versionsByTab->value(tabs.last().id);
    if (!versions.isEmpty()) out.version = versions.first().message;
    const QList<WendriftAI::Chat> chats = at.chatEngine().chatsForTab(tabs.last().id);
    if (chats.isEmpty()) return out;
    out.chat = chats.first().title;
    const auto messages = await(at.store()->messages(chats.first().id));
    if (messages && !messages->isEmpty()) out.message = messages->first().text;
    return out;
  };
  // What the store gives a relaunch.
  model.reset();
  AppModel& relaunched = openModel();
  const Seen typed = seen(relaunched, "Work");
  EXPECT_EQ(typed.title.toStdString(), "Sales");
  EXPECT_EQ(typed.version.toStdString(), "first");
  EXPECT_EQ(typed.message.toStdString(), "hello");
  const Seen restored = seen(relaunched, "AB");
  EXPECT_EQ(restored.profile.toStdString(), "AB");
  EXPECT_EQ(restored.title.toStdString(), "TU");
  EXPECT_EQ(restored.version.toStdString(), "vw");
  EXPECT_EQ(restored.chat.toStdString(), "cd");
  EXPECT_EQ(restored.message.toStdString(), "xy");
}

// Run by the next test in a child process only: restores the large file into the store it is
// given, saying "writing" once everything is checked and the one store write is next.
TEST_F(BackupRestore, DISABLED_ChildRestoresUntilKilled) {
  const char* path = std::getenv("WENDRIFT_RESTORE_CHILD_STORE");
  ASSERT_NE(path, nullptr);
  AppModel& m = makeModel(std::make_unique<Store>(QString::fromUtf8(path)));
  settleHydration();
  drainWrites(m.store());
  const QByteArray file = largeRestoreFile();
  std::printf("ready\n");
  std::fflush(stdout);
  WendriftKit::Task<void> task = backup().importBackup(file, firstIDs(10), false, [](std::int64_t done, std::int64_t total) {
    if (done == total) {
      std::printf("writing\n");
      std::fflush(stdout);
    }
  });
  // The parent kills this process once the write is under way, however long the checks took on
  // a loaded machine, so it waits for nothing but that.
  EXPECT_EQ(failureOf(std::move(task), std::chrono::minutes(30)), QString());
}

TEST_F(BackupRestore, ARestoreKilledMidWriteLeavesTheStoreWhole) {
  seedLibrary(openModel());
  model.reset();
  const int before = [&] {
    SQLite::Database db(storePath().toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT count(*) FROM profile").getInt();
  }();
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("WENDRIFT_RESTORE_CHILD_STORE", storePath());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QFileInfo("/proc/self/exe").canonicalFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=BackupRestore.DISABLED_ChildRestoresUntilKilled"});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray said;
  while (!said.contains("writing") && child.state() == QProcess::Running) {
    child.waitForReadyRead(100);
    said += child.readAllStandardOutput();
  }
  ASSERT_TRUE(said.contains("writing")) << said.toStdString();
  // Killed once the write has put a good part of the restore into the write-ahead log.
  const QString wal = storePath() + "-wal";
  const qint64 start = QFileInfo(wal).size();
  while (child.state() == QProcess::Running && QFileInfo(wal).size() < start + 4 * 1024 * 1024) QThread::usleep(200);
  ::kill(pid_t(child.processId()), SIGKILL);
  child.waitForFinished();
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child ended before it was killed";

  Store reopened(storePath());
  const LoadedState state = reopened.load(false);
  const int after = int(state.profiles.size());
  EXPECT_TRUE(after == before || after == before + 10) << after;
  SQLite::Database db(storePath().toStdString(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM tab WHERE profileID NOT IN (SELECT id FROM profile)").getInt(), 0);
}

TEST_F(BackupRestore, ProfileLimitAndDuplicateOrdinals) {
  AppModel& m = openModel();
  QList<Profile> many = m.profiles.get();
  while (many.size() < AppModel::kMaxProfiles - 1) many.append(profile("p" + QString::number(many.size())));
  m.profiles.set(many);
  const QByteArray two = fileOf(Json::array({profileJSON("A", Json::array()), profileJSON("B", Json::array())}));
  EXPECT_EQ(failureOf(backup().importBackup(two, {"0", "1"}, false)),
            "This backup can't be restored: the library would hold more than 128 profiles.");
  EXPECT_EQ(m.profiles->size(), AppModel::kMaxProfiles - 1);

  const QByteArray ordinals = fileOf(Json::array(
      {profileJSON("O", Json::array({tabJSON("T", Json::array({cellJSON("a", 1), cellJSON("b", 3), cellJSON("c", 3)}))}))}));
  EXPECT_EQ(failureOf(backup().importBackup(ordinals, {"0"}, false)), QString());
  ASSERT_EQ(m.profiles->size(), AppModel::kMaxProfiles);
  const QList<SessionTab> tabs = m.tabsByProfile->value(m.profiles->last().id);
  ASSERT_EQ(tabs.size(), 1);
  QList<std::int64_t> seen;
  for (const NotebookCell& cell : m.documentStore().cells(tabs[0].id)) seen.append(cell.ordinal);
  EXPECT_EQ(seen, (QList<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(m.activeTabByProfile->value(m.profiles->last().id), tabs[0].id);
}

TEST_F(BackupRestore, AnExportBeforeTheLaunchLoadEndsHoldsEveryCellAndNoPassword) {
  seedLibrary(openModel());
  Connection conn = connection("c1");
  model->connectionsService().connections.set({conn});
  model.reset();
  // Relaunch and export at once, before the deferred phase has brought the cells.
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  QSet<QString> ids;
  for (const Profile& p : m.profiles.get()) ids.insert(p.id);
  const QByteArray bytes = await(backup().exportBackup(ids, false));
  const BackupFile file = decodeBackupFile(bytes);
  int cells = 0;
  for (const BackupProfile& p : file.profiles) {
    for (const BackupTab& t : p.tabs) {
      for (const BackupCell& c : t.cells) {
        EXPECT_FALSE(c.source.isEmpty());
        ++cells;
      }
    }
  }
  EXPECT_GE(cells, 2);
  EXPECT_FALSE(bytes.contains("password"));
  EXPECT_FALSE(bytes.contains("\"chats\""));
}

TEST_F(BackupRestore, ASaveThatFailsPartWayLeavesTheOldBackupWhole) {
  const QString folder = QString::fromStdString(dir.string());
  const QString path = folder + "/Wendrift backup.json";
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  WendriftKit::Task<void> save = BackupService::saveBackupFile(QByteArray(1 << 20, 'x'), path);
  const bool done = executor.runUntil([&] { return save.isDone(); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_TRUE(done);
  EXPECT_THROW(save.result(), BackupError);
  EXPECT_EQ(ResultsTest::contents(path), QByteArray("old"));
  await(BackupService::saveBackupFile("new", path));
  EXPECT_EQ(ResultsTest::contents(path), QByteArray("new"));
}

// Run by the next test in a child process only: saves a backup of 22 MB over and over, noting its
// temporary files in the ledger it is given, until it is killed.
TEST_F(BackupRestore, DISABLED_ChildSavesUntilKilled) {
  const char* path = std::getenv("WENDRIFT_SAVE_CHILD_PATH");
  const char* ledger = std::getenv("WENDRIFT_SAVE_CHILD_LEDGER");
  ASSERT_TRUE(path && ledger);
  const QByteArray bytes(22 * 1024 * 1024, 'x');
  for (;;) await(BackupService::saveBackupFile(bytes, QString::fromUtf8(path), QString::fromUtf8(ledger)));
}

// A save killed before its rename leaves its temporary file in the user's folder; the next
// launch's sweep removes it, and nothing else there: not the old backup, not the user's files, not
// a file named like a temporary file that no note names.
TEST_F(BackupRestore, ASaveKilledBeforeItsRenameLeavesNothingAfterTheNextLaunchsSweep) {
  AppModel& m = openModel();
  const QString folder = ResultsTest::tempFolder("backup-kill");
  const QString ledger = ResultsTest::tempFolder("backup-ledger");
  m.service<ExportService>().setLeftoverLedger(ledger);
  const QString path = folder + "/Wendrift backup.json";
  const QStringList names = {".wendrift-0F0F0F0F-1111-2222-3333-444444444444-1.part", "Wendrift backup.json", "notes.txt"};
  const std::string ours = names.join(" | ").toStdString();
  for (const QString& name : names) {
    QFile file(folder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
  }
  const auto entries = [&] {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names.join(" | ").toStdString();
  };
  // The kill may land just after a rename; then the child is started again.
  bool leftover = false;
  for (int attempt = 0; attempt < 10 && !leftover; ++attempt) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WENDRIFT_SAVE_CHILD_PATH", path);
    environment.insert("WENDRIFT_SAVE_CHILD_LEDGER", ledger);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QFileInfo("/proc/self/exe").canonicalFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=BackupRestore.DISABLED_ChildSavesUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    while (child.state() == QProcess::Running && entries() == ours) QThread::usleep(200);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child ended before it was killed";
    leftover = entries() != ours;
  }
  ASSERT_TRUE(leftover) << "no kill landed before a rename";

  await(m.service<ExportService>().sweepLeftovers());
  EXPECT_EQ(entries(), ours);
  EXPECT_TRUE(QDir(ledger).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(ResultsTest::contents(folder + "/notes.txt"), QByteArray("old"));
  const QByteArray saved = ResultsTest::contents(path);
  EXPECT_TRUE(saved == "old" || saved == QByteArray(22 * 1024 * 1024, 'x')) << saved.size();
}

}  // namespace
}  // namespace Wendrift::ModelTest
