#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

using namespace WendriftKit;

namespace {

// The test thread plays the main thread: tasks start on a manual executor that it runs while
// waiting for work that other threads hand back.
class ThreadedTest : public ::testing::Test {
 protected:
  ManualExecutor home;
  ExecutorScope scope{home};

  void drainUntil(const AnyTask& task) {
    ASSERT_TRUE(home.runUntil([&] { return task.isDone(); }));
  }
};

Task<std::vector<std::string>> hopThere(SerialExecutor& serial, ManualExecutor& home) {
  std::vector<std::string> trail;
  const auto homeThread = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) {
    const bool onWorker = co_await serial.run([&] {
      return serial.isCurrent() && std::this_thread::get_id() != homeThread;
    });
    trail.push_back(onWorker ? "worker" : "wrong thread");
    trail.push_back(home.isCurrent() && std::this_thread::get_id() == homeThread ? "home" : "not home");
  }
  try {
    co_await serial.run([]() -> int { throw std::runtime_error("query failed"); });
  } catch (const std::runtime_error& error) {
    trail.push_back(error.what());
  }
  co_return trail;
}

}  // namespace

TEST_F(ThreadedTest, RunHopsToTheSerialExecutorAndResumesAtHome) {
  SerialExecutor serial("test-serial");
  Task<std::vector<std::string>> task = hopThere(serial, home);
  drainUntil(task);
  EXPECT_EQ(task.result(), (std::vector<std::string>{"worker", "home", "worker", "home", "worker", "home",
                                                     "query failed"}));
}

TEST_F(ThreadedTest, SerialExecutorRunsJobsInOrderAndDrainsOnDestruction) {
  std::vector<int> order;
  {
    SerialExecutor serial("test-order");
    for (int i = 0; i < 100; ++i) serial.post([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(ThreadedTest, PoolRunsEveryJob) {
  std::atomic<int> ran{0};
  {
    ThreadPoolExecutor pool("test-pool", 3);
    for (int i = 0; i < 200; ++i) pool.post([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 200);
}

TEST_F(ThreadedTest, CancellationIsVisibleInsideABlockingRun) {
  SerialExecutor serial("test-cancel");
  std::latch started(1);
  auto body = [](SerialExecutor& serial, std::latch& started) -> Task<bool> {
    co_return co_await serial.run([&] {
      started.count_down();
      while (!isCancelled()) std::this_thread::yield();
      return true;
    });
  };
  Task<bool> task = body(serial, started);
  started.wait();
  task.cancel();
  drainUntil(task);
  EXPECT_TRUE(task.result());
}

TEST_F(ThreadedTest, AContinuationResumedFromTwoThreadsAtOnceResumesOnce) {
  for (int round = 0; round < 200; ++round) {
    Continuation<int> continuation;
    auto body = [](Continuation<int> c) -> Task<int> { co_return co_await c; };
    Task<int> task = body(continuation);
    std::atomic<int> winners{0};
    std::latch go(2);
    std::thread a([&] {
      go.arrive_and_wait();
      if (continuation.resume(1)) winners.fetch_add(1);
    });
    std::thread b([&] {
      go.arrive_and_wait();
      if (continuation.resume(2)) winners.fetch_add(1);
    });
    a.join();
    b.join();
    drainUntil(task);
    EXPECT_EQ(winners.load(), 1);
    const int value = task.result();
    EXPECT_TRUE(value == 1 || value == 2);
  }
}

namespace {

Task<int> waitForAnswer(Continuation<int> answer, std::atomic<int>& handlerRuns) {
  CancellationHandler onCancel([answer, &handlerRuns] {
    handlerRuns.fetch_add(1);
    answer.resumeThrowing(std::make_exception_ptr(CancellationError()));
  });
  co_return co_await answer;
}

}  // namespace

TEST_F(ThreadedTest, ACancellationHandlerRacingCompletionRunsAtMostOnceAndDecidesConsistently) {
  int cancelledRounds = 0;
  for (int round = 0; round < 200; ++round) {
    Continuation<int> answer;
    std::atomic<int> handlerRuns{0};
    Task<int> task = waitForAnswer(answer, handlerRuns);
    std::latch go(2);
    std::thread canceller([&] {
      go.arrive_and_wait();
      task.cancel();
      task.cancel();
    });
    std::thread completer([&] {
      go.arrive_and_wait();
      answer.resume(7);
    });
    canceller.join();
    completer.join();
    drainUntil(task);
    EXPECT_LE(handlerRuns.load(), 1);
    try {
      EXPECT_EQ(task.result(), 7);
    } catch (const CancellationError&) {
      ++cancelledRounds;
      EXPECT_EQ(handlerRuns.load(), 1);
    }
  }
  SUCCEED() << cancelledRounds << " of 200 rounds ended by cancellation";
}

TEST_F(ThreadedTest, ATaskStartedOnAWorkerIsAwaitedFromHome) {
  SerialExecutor serial("test-child");
  Continuation<int> release;
  // The child starts on the worker (it is made inside a job there) and ends there.
  Continuation<Task<int>> made;
  serial.post([&] {
    auto child = [](Continuation<int> release) -> Task<int> { co_return co_await release * 3; };
    made.resume(child(release));
  });
  auto parent = [](Continuation<Task<int>> made, Continuation<int> release) -> Task<int> {
    Task<int> child = co_await made;
    std::thread([release] { release.resume(5); }).detach();
    co_return co_await child + 1;
  };
  Task<int> task = parent(made, release);
  drainUntil(task);
  EXPECT_EQ(task.result(), 16);
}

TEST_F(ThreadedTest, SleepOnTheSystemClockResumesFromItsTimerThread) {
  auto body = []() -> Task<bool> {
    Clock& clock = Clock::system();
    co_await sleepUntil(clock, clock.now());  // due already: no real waiting
    co_await sleep(clock, std::chrono::nanoseconds(1));
    co_return true;
  };
  Task<bool> task = body();
  drainUntil(task);
  EXPECT_TRUE(task.result());
  EXPECT_GT(Clock::system().continuousNow().count(), 0);
  EXPECT_GT(Clock::system().wallNow().time_since_epoch().count(), 0);
}

TEST_F(ThreadedTest, AStreamFedFromAnotherThreadDeliversEverythingInOrder) {
  auto [stream, producer] = AsyncStream<int>::make();
  auto read = [](AsyncStream<int> stream) -> Task<long> {
    long sum = 0;
    int expected = 0;
    while (auto value = co_await stream.next()) {
      if (*value != expected++) co_return -1;
      sum += *value;
    }
    co_return sum;
  };
  Task<long> task = read(std::move(stream));
  std::thread feeder([producer = producer] {
    for (int i = 0; i < 1000; ++i) producer.yield(i);
    producer.finish();
  });
  drainUntil(task);
  feeder.join();
  EXPECT_EQ(task.result(), 999L * 1000L / 2);
}
