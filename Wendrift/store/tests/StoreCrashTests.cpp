// A child process queues a stream of writes and is killed with SIGKILL at a random moment; the
// store must reopen intact with every write whose completion was reported.
#include <gtest/gtest.h>

#include <QProcess>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <WendriftKit/Executor.h>

#include <random>
#include <signal.h>

#include "StoreTestSupport.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

using namespace StoreTest;

TEST(StoreCrash, KilledWriterLeavesAnIntactStoreWithEveryReportedWrite) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto path = freshPath("crash");
    QProcess child;
    child.start(QStringLiteral(WENDRIFT_STORE_CRASH_CHILD), {path});
    ASSERT_TRUE(child.waitForStarted());
    // Let it report a random number of writes, then kill it in the middle of the stream.
    const int target = std::uniform_int_distribution<int>(20, 400)(random);
    int lastReported = -1;
    QByteArray pendingOutput;
    while (lastReported < target) {
      ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child stopped writing";
      pendingOutput += child.readAllStandardOutput();
      qsizetype newline;
      while ((newline = pendingOutput.indexOf('\n')) >= 0) {
        const auto line = pendingOutput.left(newline);
        pendingOutput.remove(0, newline + 1);
        if (line.startsWith("done ")) lastReported = std::max(lastReported, line.mid(5).toInt());
      }
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();
    // Anything the child printed before it died was reported before the kill.
    pendingOutput += child.readAllStandardOutput();
    for (const auto& line : pendingOutput.split('\n')) {
      if (line.startsWith("done ")) lastReported = std::max(lastReported, line.mid(5).toInt());
    }

    {
      SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
      EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
      SQLite::Statement query(db, "SELECT count(*) FROM meta WHERE key = ?");
      for (int n = 0; n <= lastReported; ++n) {
        query.reset();
        query.bind(1, "crash:" + std::to_string(n));
        ASSERT_TRUE(query.executeStep());
        ASSERT_EQ(query.getColumn(0).getInt(), 1) << "write " << n << " was reported but is missing";
      }
    }
    WendriftKit::ManualExecutor main;
    WendriftKit::ExecutorScope scope(main);
    EXPECT_NO_THROW(Store reopened(path));
  }
}

}  // namespace
}  // namespace Wendrift
