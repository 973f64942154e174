#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <thread>
#include <vector>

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
