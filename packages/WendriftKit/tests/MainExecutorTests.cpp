#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QEventLoop>
#include <string>
#include <thread>
#include <vector>

#include "WendriftKit/Continuation.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

using namespace WendriftKit;

TEST(MainExecutor, IsTheMainThreadsDefaultAndRunsPostsInOrderFromAnyThread) {
  MainExecutor& main = MainExecutor::shared();
  EXPECT_EQ(Executor::current(), &main);
  std::vector<int> order;
  main.post([&] { order.push_back(1); });
  std::thread([&] { main.post([&] { order.push_back(2); }); }).join();
  main.post([&] {
    order.push_back(main.isCurrent() ? 3 : -3);
    main.post([&] { order.push_back(4); });  // runs in a later batch
  });
  EXPECT_TRUE(order.empty());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  {
    ManualExecutor manual;
    ExecutorScope scope(manual);
    EXPECT_EQ(Executor::current(), &manual);
  }
  EXPECT_EQ(Executor::current(), &main);
}

TEST(MainExecutor, ATaskOnTheMainThreadComesBackFromASerialExecutor) {
  SerialExecutor serial("test-main-hop");
  auto body = [](SerialExecutor& serial) -> Task<bool> {
    const auto mainThread = std::this_thread::get_id();
    const bool onWorker = co_await serial.run([&] { return std::this_thread::get_id() != mainThread; });
    co_return onWorker && std::this_thread::get_id() == mainThread && MainExecutor::shared().isCurrent();
  };
  Task<bool> task = body(serial);
  while (!task.isDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_TRUE(task.result());
}

TEST(MainExecutor, JobsKeepTheirOrderAcrossANestedEventLoop) {
  MainExecutor& main = MainExecutor::shared();
  std::vector<std::string> order;
  bool fourthRan = false;
  main.post([&] {
    order.push_back("first opens a modal loop");
    main.post([&] {
      order.push_back("fourth");
      fourthRan = true;
    });
    // What a modal dialog or a context menu does: an event loop inside a job.
    QEventLoop modal;
    while (!fourthRan) modal.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    order.push_back("first's loop closed");
  });
  main.post([&] { order.push_back("second"); });
  main.post([&] { order.push_back("third"); });
  while (order.size() < 5) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(order, (std::vector<std::string>{"first opens a modal loop", "second", "third", "fourth",
                                             "first's loop closed"}));
}

// A modal prompt shown after an await, with nothing posted first: the resumption taken in the
// same batch behind it goes on inside the prompt's loop, not once the prompt has closed.
TEST(MainExecutor, ANestedLoopOpenedAfterAnAwaitGoesOnWithTheResumptionsTakenBehindIt) {
  // The prompt's loop runs until the other task has gone on (or, failing that, for 10 s).
  auto prompter = [](Continuation<void> go, QEventLoop*& shown, const bool& otherResumed, bool spin) -> Task<bool> {
    co_await std::move(go);
    QEventLoop modal;
    if (spin) {
      // A loop that processes events by hand, as a progress prompt does.
      QDeadlineTimer limit(std::chrono::seconds(10));
      while (!otherResumed && !limit.hasExpired()) modal.processEvents(QEventLoop::AllEvents, 10);
    } else {
      shown = &modal;
      QTimer::singleShot(std::chrono::seconds(10), &modal, &QEventLoop::quit);
      modal.exec();
      shown = nullptr;
    }
    co_return otherResumed;
  };
  auto waiter = [](Continuation<void> go, QEventLoop*& shown, bool& resumed) -> Task<void> {
    co_await std::move(go);
    resumed = true;
    if (shown) shown->quit();
  };
  for (const bool spin : {false, true}) {
    SCOPED_TRACE(spin ? "a loop processing events by hand" : "a modal exec()");
    Continuation<void> first;
    Continuation<void> second;
    QEventLoop* shown = nullptr;
    bool secondResumed = false;
    Task<bool> prompting = prompter(first, shown, secondResumed, spin);
    Task<void> waiting = waiter(second, shown, secondResumed);
    // Both resumptions queued before the event loop takes them: one batch, the prompt's first.
    first.resume();
    second.resume();
    while (!prompting.isDone()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(prompting.result());
    EXPECT_TRUE(waiting.isDone());
  }
}

TEST(MainExecutor, TheShutdownDrainRunsWhatIsLeftOutsideTheEventLoop) {
  MainExecutor& main = MainExecutor::shared();
  SerialExecutor serial("test-shutdown");
  // The shutdown flush's shape: hops to another executor and back, awaited after exec() ended.
  auto flush = [](SerialExecutor& serial) -> Task<int> {
    const int written = co_await serial.run([] { return 3; });
    co_return written + co_await serial.run([] { return 4; });
  };
  Task<int> flushing = flush(serial);
  EXPECT_TRUE(main.runUntil([&] { return flushing.isDone(); }, std::chrono::seconds(30)));
  EXPECT_EQ(flushing.result(), 7);
  int ran = 0;
  main.post([&] { main.post([&] { ++ran; }); });
  EXPECT_EQ(main.drain(), 2u);
  EXPECT_EQ(ran, 1);
}
