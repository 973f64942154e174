// The single-instance road over real processes and one temporary data folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <WendriftTest/TestEnvironment.h>

#include <memory>

#include <signal.h>
#include <unistd.h>

#include "platform/SingleInstance.h"
#include "shell/IncomingURLs.h"

namespace Wendrift {
namespace {

// A child start over the fixture's data folder, reading its output line by line.
class Start {
 public:
  // `application`: the application's whole start rather than its single-instance road alone.
  Start(const QString& home, const QString& runtime, const QStringList& arguments, bool application = false) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    if (application) env.insert(QStringLiteral("WENDRIFT_INSTANCE_CHILD_APPLICATION"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(WENDRIFT_SHELL_INSTANCE_CHILD), arguments);
  }
  ~Start() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }
  // Waits for a line that starts with `prefix`; false when the child ends or 20 s pass first.
  bool waitForLine(const QByteArray& prefix) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
      while (process.canReadLine()) {
        const QByteArray line = process.readLine().trimmed();
        lines.append(line);
        if (line.startsWith(prefix)) return true;
      }
      if (process.state() == QProcess::NotRunning) return false;
      process.waitForReadyRead(200);
    }
    return false;
  }
  QProcess process;
  QList<QByteArray> lines;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  QString home = QString::fromStdString(WendriftTest::makeTempDir("instance").string());
  // Socket paths are short: the runtime folder lives directly in /tmp.
  QTemporaryDir runtimeDir{QStringLiteral("/tmp/wdr-XXXXXX")};
  QString runtime = runtimeDir.path();
};

TEST_F(SingleInstanceTest, OfTwoStartsAtOnceOneStaysAndTheOtherHandsItsURLOver) {
  const QStringList arguments{QStringLiteral("--flag"), QStringLiteral("wendrift://mcp-approval/s/a"),
                              QStringLiteral("https://example.com/")};
  Start first(home, runtime, arguments);
  Start second(home, runtime, arguments);
  ASSERT_TRUE(first.process.waitForStarted());
  ASSERT_TRUE(second.process.waitForStarted());
  // Exactly one of them ends, with status 0, having been heard by the other.
  Start* gone = nullptr;
  Start* stays = nullptr;
  QElapsedTimer timer;
  timer.start();
  while (!gone && timer.elapsed() < 20000) {
    for (auto* start : {&first, &second}) {
      if (start->process.waitForFinished(50)) gone = start;
    }
  }
  ASSERT_NE(gone, nullptr) << "neither start handed over";
  stays = gone == &first ? &second : &first;
  EXPECT_EQ(gone->process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(gone->process.exitCode(), 0);
  ASSERT_TRUE(stays->waitForLine("routed"));
  EXPECT_EQ(stays->lines.last(), QByteArray("routed mcp-approval wendrift://mcp-approval/s/a"));
  EXPECT_TRUE(stays->lines.contains(QByteArray("primary")));
  // Only the one URL was passed on: neither the flag nor the web address.
  EXPECT_TRUE(stays->lines.contains(QByteArray("handoff 1")));
  EXPECT_EQ(stays->process.state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, AStartAfterTheHolderWasKilledTakesTheLockAndTheSocketOver) {
  {
    Start first(home, runtime, {});
    ASSERT_TRUE(first.waitForLine("primary"));
    ::kill(pid_t(first.process.processId()), SIGKILL);
    first.process.waitForFinished();
  }
  // The dead holder left its lock file and socket file behind.
  EXPECT_TRUE(QFile::exists(home + QStringLiteral("/data/Wendrift/wendrift.lock")));
  Start next(home, runtime, {});
  ASSERT_TRUE(next.waitForLine("primary"));
  Start third(home, runtime, {QStringLiteral("wendrift://auth/callback?code=1")});
  ASSERT_TRUE(third.process.waitForFinished(20000));
  EXPECT_EQ(third.process.exitCode(), 0);
  ASSERT_TRUE(next.waitForLine("routed"));
  EXPECT_EQ(next.lines.last(), QByteArray("routed auth wendrift://auth/callback?code=1"));
}

// The lock is the holder's while it lives, whatever a file left behind says, even to another
// holder in the same process; a holder that goes removes the file and frees the lock.
TEST_F(SingleInstanceTest, TheLockHasOneHolderAtATimeAndGoesWithIt) {
  const QString folder = home + QStringLiteral("/data/Wendrift");
  const QString file = folder + QStringLiteral("/wendrift.lock");
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    QFile left(file);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("1\nWendrift\nsomewhere-else\n");
  }
  auto first = std::make_unique<SingleInstance>(folder);
  ASSERT_TRUE(first->lock()) << first->errorString().toStdString();
  SingleInstance second(folder);
  EXPECT_FALSE(second.lock());
  EXPECT_FALSE(second.lock());
  first.reset();
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(second.lock());
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_FALSE(SingleInstance(folder).lock());
}

// The store's launch load begins as early as the process may, but only once the lock is held:
// an application start refused the lock hands its URL over and ends without ever opening the
// store. The holder here is the road alone, which opens no store, so a store file in the data
// folder could only be the refused start's. Once the lock is free, the same start holds it and
// opens the store.
TEST_F(SingleInstanceTest, AnApplicationStartRefusedTheLockNeverOpensTheStore) {
  const QDir folder(home + QStringLiteral("/data/Wendrift"));
  const QStringList storeFiles{QStringLiteral("wendrift.sqlite*")};
  {
    Start holder(home, runtime, {});
    ASSERT_TRUE(holder.waitForLine("primary"));
    Start refused(home, runtime, {QStringLiteral("wendrift://mcp-approval/s/b")}, true);
    ASSERT_TRUE(refused.process.waitForFinished(20000));
    EXPECT_EQ(refused.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(refused.process.exitCode(), 0);
    ASSERT_TRUE(holder.waitForLine("routed"));
    EXPECT_EQ(holder.lines.last(), QByteArray("routed mcp-approval wendrift://mcp-approval/s/b"));
    EXPECT_EQ(folder.entryList(storeFiles, QDir::Files), QStringList());
  }

  Start holding(home, runtime, {}, true);
  ASSERT_TRUE(holding.process.waitForStarted());
  QElapsedTimer timer;
  timer.start();
  while (!folder.exists(QStringLiteral("wendrift.sqlite")) && timer.elapsed() < 20000 &&
         holding.process.state() == QProcess::Running) {
    holding.process.waitForFinished(50);
  }
  EXPECT_TRUE(folder.exists(QStringLiteral("wendrift.sqlite")))
      << holding.process.readAllStandardError().toStdString();
}

// The app ends its process as soon as its run is over, skipping the toolkit's teardown: only after
// the shutdown has closed the store (whose close checkpoints and removes the write-ahead log) and
// the single-instance socket.
TEST_F(SingleInstanceTest, TheApplicationEndsOnSIGTERMOnlyOnceItsStoreIsClosed) {
  const QDir folder(home + QStringLiteral("/data/Wendrift"));
  Start app(home, runtime, {}, true);
  ASSERT_TRUE(app.waitForLine("shown")) << app.process.readAllStandardError().toStdString();
  // The child's runtime folder, not this process's.
  const QString socket = QDir(runtime).filePath(QFileInfo(SingleInstance::serverPath(folder.path())).fileName());
  ASSERT_TRUE(folder.exists(QStringLiteral("wendrift.sqlite-wal")));
  ASSERT_TRUE(QFileInfo::exists(socket));
  ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0);
  ASSERT_TRUE(app.process.waitForFinished(20000));
  EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.process.exitCode(), 0);
  EXPECT_EQ(folder.entryList({QStringLiteral("wendrift.sqlite*")}, QDir::Files), QStringList{QStringLiteral("wendrift.sqlite")});
  EXPECT_FALSE(QFileInfo::exists(socket));
}

// The loader looks for the app's libraries only in fixed folders: a folder the app is started
// from (a download, a project's checkout) must not be able to supply a library of its own.
TEST(AppStart, TheLoaderSearchesNoFolderRelativeToWhereTheAppStarts) {
  QTemporaryDir cwd;
  ASSERT_TRUE(cwd.isValid());
  QProcess loader;
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  // The loader lists what it loads and how it searched, then ends before main.
  env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
  env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
  loader.setProcessEnvironment(env);
  loader.setWorkingDirectory(cwd.path());
  loader.setProcessChannelMode(QProcess::MergedChannels);
  loader.start(QStringLiteral(WENDRIFT_APP_PROGRAM), {});
  ASSERT_TRUE(loader.waitForFinished(60000));
  const QString trace = QString::fromLocal8Bit(loader.readAll());
  ASSERT_TRUE(trace.contains(QStringLiteral("find library=libQt6Core"))) << trace.left(2000).toStdString();
  QStringList relative;
  for (const QString& line : trace.split(u'\n')) {
    const qsizetype at = line.indexOf(QStringLiteral("trying file="));
    if (at >= 0 && !line.mid(at + 12).startsWith(u'/')) relative.append(line.trimmed());
  }
  EXPECT_TRUE(relative.isEmpty()) << relative.size() << " relative tries, the first: "
                                  << relative.value(0).toStdString();
}

// Runs the event loop until `done` holds or 20 s pass.
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST_F(SingleInstanceTest, APeerOfAnotherUIDAndAnOversizedMessageAreRefused) {
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  const QString dataFolder = home + QStringLiteral("/data/Wendrift");
  SingleInstance holder(dataFolder);
  ASSERT_EQ(holder.acquire({}), SingleInstance::Outcome::primary);
  ASSERT_TRUE(holder.isListening());
  int heard = 0;
  holder.onHandOff = [&](const QStringList&) { ++heard; };

  // The socket file is ours alone.
  const auto permissions = QFileInfo(SingleInstance::serverPath(dataFolder)).permissions();
  EXPECT_FALSE(permissions & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup |
                              QFileDevice::WriteGroup));

  // Heard from our own uid; a holder that admits only another uid drops the same peer unheard.
  for (const unsigned uid : {unsigned(::getuid()), unsigned(::getuid()) + 1}) {
    SCOPED_TRACE(uid);
    holder.allowedUID = uid;
    const int before = heard;
    QProcess start;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    start.setProcessEnvironment(env);
    start.start(QStringLiteral(WENDRIFT_SHELL_INSTANCE_CHILD), {QStringLiteral("wendrift://mcp-approval/x")});
    ASSERT_TRUE(spinUntil([&] { return start.state() == QProcess::NotRunning; }));
    const bool admitted = uid == unsigned(::getuid());
    EXPECT_EQ(start.exitCode(), admitted ? 0 : 1);
    EXPECT_EQ(heard, before + (admitted ? 1 : 0));
  }

  // A length above 64 KiB is refused before the body is read.
  holder.allowedUID = unsigned(::getuid());
  {
    const qint64 size = 70 * 1024;
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverPath(dataFolder));
    ASSERT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    QByteArray message(4, '\0');
    qToBigEndian(quint32(size), message.data());
    message += QByteArray(size, '[');
    socket.write(message);
    ASSERT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_FALSE(socket.readAll().startsWith("ok"));
  }
  EXPECT_EQ(heard, 1);
  qunsetenv("XDG_RUNTIME_DIR");
}

TEST(IncomingURL, OnlyWendriftURLsArePassedOnAndRoutedByHost) {
  EXPECT_EQ(SingleInstance::wendriftURLs({QStringLiteral("/usr/bin/wendrift"), QStringLiteral("wendrift://auth/x"),
                                          QStringLiteral("--help"), QStringLiteral("file:///etc/passwd"),
                                          QStringLiteral("WENDRIFT://mcp-approval/s/a"), QStringLiteral("wendrift")}),
            (QStringList{QStringLiteral("wendrift://auth/x"), QStringLiteral("WENDRIFT://mcp-approval/s/a")}));
  const struct {
    const char* url;
    IncomingURLRoute route;
  } cases[] = {
      {"wendrift://mcp-approval/s/a", IncomingURLRoute::mcpApproval},
      {"wendrift://MCP-Approval/s/a", IncomingURLRoute::mcpApproval},
      {"wendrift://auth/callback?code=1", IncomingURLRoute::auth},
      {"wendrift://elsewhere/x", IncomingURLRoute::ignored},
      {"https://mcp-approval/s/a", IncomingURLRoute::ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    QStringList approvals, auths;
    IncomingURLHandlers handlers{[&](const QUrl& u) { approvals.append(u.toString()); },
                                 [&](const QUrl& u) { auths.append(u.toString()); }};
    EXPECT_EQ(routeIncomingURL(QUrl(QString::fromLatin1(c.url)), handlers), c.route);
    EXPECT_EQ(approvals.size(), c.route == IncomingURLRoute::mcpApproval ? 1 : 0);
    EXPECT_EQ(auths.size(), c.route == IncomingURLRoute::auth ? 1 : 0);
  }
}

}  // namespace
}  // namespace Wendrift
