// Executors that close with work in flight, wake-ups from other threads, and the thread-safe
// primitives under real threads. No Qt event loop, so ThreadSanitizer runs these too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TaskOutcome.h"
#include "WendriftKit/AsyncSemaphore.h"
#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

using namespace WendriftKit;
using namespace std::chrono_literals;

namespace {

class LifetimeTest : public ::testing::Test {
 protected:
  ManualExecutor home;
  ExecutorScope scope{home};

  void drainUntil(const AnyTask& task) { ASSERT_TRUE(home.runUntil([&] { return task.isDone(); })); }
};

// Makes a task on `executor` (so that it is the task's home) and hands it back.
template <class Make>
auto startOn(Executor& executor, Make make) -> Task<std::invoke_result_t<Make&>> {
  co_return co_await executor.run(make, RunPolicy::runRegardless);
}

// Runs a task made on `executor` and awaits it from here: its end comes back to this home.
template <class Make>
auto runOn(Executor& executor, Make make) -> Task<typename std::invoke_result_t<Make&>::Value> {
  auto inner = co_await executor.run(make, RunPolicy::runRegardless);
  co_return co_await inner;
}


Task<int> sleepThen(Clock& clock, Clock::Duration delay, std::atomic<bool>& wentOn, int value) {
  co_await sleep(clock, delay);
  wentOn = true;
  co_return value;
}

// An engine in the way the app's engines are written: state used only on its executor, the
// executor declared last so that it closes (and drains) while the state is still there.
class Engine {
 public:
  Task<int> store(int value) {
    auto job = [this, value] {
      m_values.push_back(value);
      return value;
    };
    co_return co_await m_executor.run(std::move(job));
  }
  SerialExecutor& executor() { return m_executor; }
  const std::vector<int>& values() const { return m_values; }

 private:
  std::vector<int> m_values;
  SerialExecutor m_executor{"test-engine"};
};

}  // namespace

TEST_F(LifetimeTest, ATaskWhoseExecutorClosesWhileItSleepsEndsInsteadOfResumingThere) {
  ManualClock clock;
  std::atomic<bool> wentOn{false};
  auto serial = std::make_unique<SerialExecutor>("test-closing");
  Task<Task<int>> starting = startOn(*serial, [&] { return sleepThen(clock, 1s, wentOn, 1); });
  drainUntil(starting);
  Task<int> sleeper = starting.result();
  auto watch = [](Task<int> sleeper) -> Task<std::string> {
    try {
      co_await sleeper;
    } catch (const ExecutorClosedError&) {
      co_return "ended: executor closed";
    }
    co_return "resumed";
  };
  Task<std::string> watching = watch(sleeper);
  serial.reset();
  clock.advance(1s);  // the wake-up finds the home closed
  drainUntil(watching);
  EXPECT_EQ(watching.result(), "ended: executor closed");
  EXPECT_FALSE(wentOn);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(LifetimeTest, AnEngineClosesWithWorkInFlight) {
  auto engine = std::make_unique<Engine>();
  std::latch release(1);
  std::atomic<bool> blocking{false};
  engine->executor().post([&] {
    blocking = true;
    release.wait();
  });
  Task<int> queued = engine->store(1);  // queued before the close: still runs
  while (!blocking) std::this_thread::yield();
  std::thread closer([&] { engine->executor().close(); });
  // Once the close has begun, posts from here are refused.
  while (engine->executor().post([] {})) std::this_thread::yield();
  Task<int> late = engine->store(2);
  drainUntil(late);
  EXPECT_EQ(outcomeOf(late), "executor closed");
  release.count_down();
  closer.join();
  drainUntil(queued);
  EXPECT_EQ(queued.result(), 1);
  EXPECT_EQ(engine->values(), std::vector<int>{1});
  EXPECT_TRUE(engine->executor().isClosed());
  EXPECT_FALSE(engine->executor().post([] {}));
  engine.reset();
}

TEST_F(LifetimeTest, WakeUpsFromTheTimerThreadContinueAtHomeAndHoldUpNoOtherSleep) {
  SerialExecutor first("test-first");
  SerialExecutor second("test-second");
  std::atomic<bool> released{false};
  // If the first task went on on the timer thread, its spin would keep the second's timer from
  // ever firing.
  auto spinner = [](std::atomic<bool>& released) -> Task<std::thread::id> {
    const auto home = std::this_thread::get_id();
    co_await sleep(Clock::system(), 1ms);
    while (!released) std::this_thread::yield();
    co_return std::this_thread::get_id() == home ? home : std::thread::id();
  };
  auto releaser = [](std::atomic<bool>& released) -> Task<void> {
    co_await sleep(Clock::system(), 5ms);
    released = true;
  };
  Task<std::thread::id> spun = runOn(first, [&] { return spinner(released); });
  Task<void> releasing = runOn(second, [&] { return releaser(released); });
  drainUntil(spun);
  drainUntil(releasing);
  EXPECT_NE(spun.result(), std::thread::id());
}

TEST_F(LifetimeTest, CancellingAParentChildChainFromAnotherThreadIsSafe) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> ignored{false};
    Task<int> parent;
    // Made on a plain thread: the pool is their home.
    std::thread maker([&] {
      auto plusOne = [](Task<int> child) -> Task<int> { co_return co_await child + 1; };
      parent = plusOne(sleepThen(Clock::system(), 1h, ignored, 1));
    });
    maker.join();
    std::thread canceller([&] { parent.cancel(); });
    canceller.join();
    std::atomic<bool> done{false};
    parent.whenDone([&] { done = true; });
    while (!done) std::this_thread::yield();
    EXPECT_EQ(outcomeOf(parent), "cancelled");
  }
}

TEST_F(LifetimeTest, ABoundedStreamBetweenTwoExecutorsNeverRunsAheadOfItsBound) {
  constexpr int kItems = 10000;
  constexpr std::size_t kBound = 4;
  SerialExecutor producerSide("test-producer");
  SerialExecutor consumerSide("test-consumer");
  auto [stream, producer] = AsyncStream<int>::make(StreamBuffering::bounded(kBound));
  std::atomic<int> produced{0};
  std::atomic<int> consumed{0};
  std::atomic<int> furthestAhead{0};
  auto produce = [](AsyncStream<int>::Producer producer, std::atomic<int>& produced, std::atomic<int>& consumed,
                    std::atomic<int>& furthestAhead) -> Task<void> {
    for (int i = 0; i < kItems; ++i) {
      co_await producer.send(i);
      const int ahead = ++produced - consumed.load();
      if (ahead > furthestAhead) furthestAhead = ahead;
    }
    producer.finish();
  };
  auto consume = [](AsyncStream<int> stream, std::atomic<int>& consumed) -> Task<bool> {
    int expected = 0;
    while (auto value = co_await stream.next()) {
      if (*value != expected++) co_return false;
      ++consumed;
    }
    co_return expected == kItems;
  };
  Task<bool> reader = runOn(consumerSide, [&, s = std::make_shared<AsyncStream<int>>(std::move(stream))] {
    return consume(std::move(*s), consumed);
  });
  Task<void> writer = runOn(producerSide, [&, producer = producer] {
    return produce(producer, produced, consumed, furthestAhead);
  });
  drainUntil(reader);
  drainUntil(writer);
  EXPECT_TRUE(reader.result());
  // In the buffer, plus the one the consumer holds.
  EXPECT_LE(furthestAhead.load(), static_cast<int>(kBound) + 1);
}

TEST_F(LifetimeTest, TheSemaphoreLimitsTasksOnSeveralThreads) {
  AsyncSemaphore limiter(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::unique_ptr<SerialExecutor>> executors;
  std::vector<Task<void>> users;
  auto user = [](AsyncSemaphore& limiter, SerialExecutor& executor, std::atomic<int>& inside,
                 std::atomic<int>& most) -> Task<void> {
    for (int i = 0; i < 50; ++i) {
      AsyncSemaphore::Permit permit = co_await limiter.acquire();
      const int now = ++inside;
      if (now > most) most = now;
      co_await executor.run([] { std::this_thread::yield(); });
      --inside;
    }
  };
  for (int i = 0; i < 4; ++i) {
    executors.push_back(std::make_unique<SerialExecutor>("test-limit-" + std::to_string(i)));
    SerialExecutor& executor = *executors.back();
    users.push_back(runOn(executor, [&] { return user(limiter, executor, inside, most); }));
  }
  for (auto& task : users) {
    drainUntil(task);
    EXPECT_EQ(outcomeOf(task), "ok");
  }
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(limiter.available(), 2u);
}
