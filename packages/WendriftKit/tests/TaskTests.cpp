#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"
#include "ManualRuntime.h"

using namespace WendriftKit;
using namespace std::chrono_literals;

namespace {

using TaskTest = ManualRuntimeTest;

Task<int> immediate(int value) { co_return value; }

Task<int> sleepThen(Clock& clock, Clock::Duration delay, int value) {
  co_await sleep(clock, delay);
  co_return value;
}

Task<int> plusOne(Task<int> inner) { co_return co_await inner + 1; }

Task<int> failAfter(Clock& clock, Clock::Duration delay) {
  co_await sleep(clock, delay);
  throw std::runtime_error("boom");
}

template <class T>
std::string failureOf(const Task<T>& task) {
  try {
    task.result();
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

}  // namespace

TEST_F(TaskTest, StartsAtOnceAndCompletesWithoutSuspendingWhenNothingWaits) {
  Task<int> task = immediate(7);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(task.result(), 7);
  Task<int> chained = plusOne(immediate(1));
  EXPECT_TRUE(chained.isDone());
  EXPECT_EQ(chained.result(), 2);
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(TaskTest, AwaitResumesOnTheExecutorAfterTheChildEnds) {
  Task<int> task = plusOne(sleepThen(clock, 5s, 41));
  EXPECT_FALSE(task.isDone());
  advance(4s);
  EXPECT_FALSE(task.isDone());
  advance(1s);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(task.result(), 42);
}

TEST_F(TaskTest, SeveralAwaitersEachGetTheValue) {
  Task<int> shared = sleepThen(clock, 1s, 10);
  Task<int> a = plusOne(shared);
  Task<int> b = plusOne(shared);
  advance(1s);
  EXPECT_EQ(a.result(), 11);
  EXPECT_EQ(b.result(), 11);
}

TEST_F(TaskTest, AnExceptionCrossesTwoAwaits) {
  auto middle = [](Task<int> inner) -> Task<int> { co_return co_await inner * 2; };
  Task<int> outer = plusOne(middle(failAfter(clock, 1s)));
  advance(1s);
  ASSERT_TRUE(outer.isDone());
  EXPECT_EQ(failureOf(outer), "boom");
}

TEST_F(TaskTest, CancellationReachesTheChildAndItsSleep) {
  Task<int> child = sleepThen(clock, 1h, 1);
  Task<int> parent = plusOne(child);
  EXPECT_EQ(clock.pendingTimerCount(), 1u);

  parent.cancel();
  EXPECT_TRUE(child.isCancelled());
  EXPECT_EQ(clock.pendingTimerCount(), 0u);  // the sleep gave its timer back at once
  executor.runUntilIdle();
  ASSERT_TRUE(child.isDone());
  ASSERT_TRUE(parent.isDone());
  EXPECT_EQ(failureOf(child), "cancelled");
  EXPECT_EQ(failureOf(parent), "cancelled");
}

TEST_F(TaskTest, AlreadyCancelledAwaitsThrowWithoutWaiting) {
  Continuation<void> gate;
  // Waiting for another task's end does not throw when cancelled: the body gets past it.
  Task<void> opened = [](Continuation<void> gate) -> Task<void> { co_await gate; }(gate);
  std::vector<std::string> seen;
  auto body = [](Task<void> opened, Clock& clock, std::vector<std::string>& seen) -> Task<void> {
    co_await opened.completion();
    seen.push_back(isCancelled() ? "cancelled" : "running");
    try {
      co_await sleep(clock, 0s);  // zero still checks
    } catch (const CancellationError&) {
      seen.push_back("zero sleep threw");
    }
    try {
      co_await sleep(clock, 10s);
    } catch (const CancellationError&) {
      seen.push_back("sleep threw");
    }
    // A child started by a cancelled task is cancelled as soon as it is awaited.
    try {
      co_await sleepThen(clock, 10s, 0);
    } catch (const CancellationError&) {
      seen.push_back("child threw");
    }
    checkCancellation();
    seen.push_back("not reached");
  };
  Task<void> task = body(opened, clock, seen);
  task.cancel();
  gate.resume();
  executor.runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(failureOf(task), "cancelled");
  EXPECT_EQ(seen, (std::vector<std::string>{"cancelled", "zero sleep threw", "sleep threw", "child threw"}));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_FALSE(isCancelled());  // outside any task
}

TEST_F(TaskTest, DroppingEveryHandleNeitherCancelsNorStopsTheTask) {
  int ran = 0;
  auto body = [](Clock& clock, int& ran) -> Task<void> {
    co_await sleep(clock, 1s);
    ++ran;
  };
  (void)body(clock, ran);
  advance(1s);
  EXPECT_EQ(ran, 1);
}

TEST_F(TaskTest, ScopedTaskCancelsWhatItHoldsWhenReplacedOrDestroyed) {
  Task<int> first = sleepThen(clock, 1s, 1);
  Task<int> second = sleepThen(clock, 1s, 2);
  {
    ScopedTask owner(first);
    EXPECT_TRUE(owner.isRunning());
    owner.replace(second);
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(second.isCancelled());
  }
  EXPECT_TRUE(second.isCancelled());
  executor.runUntilIdle();
  EXPECT_EQ(failureOf(first), "cancelled");
  EXPECT_EQ(failureOf(second), "cancelled");
}

TEST_F(TaskTest, CompletionWaitsWithoutThrowingOrPassingCancellationOn) {
  Task<int> failing = failAfter(clock, 1s);
  auto waiter = [](AnyTask watched) -> Task<int> {
    co_await watched.completion();
    co_return watched.isCancelled() ? -1 : 1;
  };
  Task<int> watching = waiter(failing);
  watching.cancel();
  EXPECT_FALSE(failing.isCancelled());
  advance(1s);
  ASSERT_TRUE(watching.isDone());
  EXPECT_EQ(watching.result(), 1);
}

TEST_F(TaskTest, RunHopsToAnotherExecutorAndBack) {
  ManualExecutor other;
  std::vector<std::string> trail;
  auto body = [](ManualExecutor& home, ManualExecutor& other, std::vector<std::string>& trail) -> Task<int> {
    const int value = co_await other.run([&] {
      trail.push_back(other.isCurrent() ? "fn on other" : "fn elsewhere");
      return 5;
    });
    trail.push_back(home.isCurrent() ? "resumed at home" : "resumed elsewhere");
    co_await other.run([] { throw std::logic_error("from fn"); });
    co_return value;
  };
  Task<int> task = body(executor, other, trail);
  EXPECT_EQ(other.runUntilIdle(), 1u);
  EXPECT_TRUE(trail.size() == 1);
  EXPECT_EQ(executor.runUntilIdle(), 1u);
  other.runUntilIdle();
  executor.runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(trail, (std::vector<std::string>{"fn on other", "resumed at home"}));
  EXPECT_EQ(failureOf(task), "from fn");
}

namespace {

// A model object whose coroutine outlives it: it keeps a QPointer and checks it after each resume.
class Owner : public QObject {
 public:
  explicit Owner(std::vector<std::string>& log) : m_log(log) {}
  ~Owner() override { m_name = "destroyed"; }

  Task<void> refresh(Clock& clock) {
    QPointer<Owner> self(this);
    std::vector<std::string>& log = m_log;
    co_await sleep(clock, 1s);
    if (!self) {
      log.push_back("owner gone");
      co_return;
    }
    log.push_back(self->m_name);
  }

 private:
  std::vector<std::string>& m_log;
  std::string m_name = "alive";
};

}  // namespace

TEST_F(TaskTest, ACoroutineWhoseOwnerIsDestroyedWhileSuspendedTouchesNothingOfIt) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Owner>(log);
  Task<void> kept = owner->refresh(clock);
  auto second = std::make_unique<Owner>(log);
  Task<void> other = second->refresh(clock);
  owner.reset();
  advance(1s);
  EXPECT_TRUE(kept.isDone());
  EXPECT_TRUE(other.isDone());
  EXPECT_EQ(log, (std::vector<std::string>{"owner gone", "alive"}));
}

TEST(TaskTeardown, TasksCancelledByTheirOwnersUnwindWhenTheManualExecutorGoes) {
  ManualClock clock;
  AnyTask watched;
  {
    ManualExecutor executor;
    ExecutorScope scope(executor);
    ScopedTask owner(sleepThen(clock, 1h, 1));
    watched = owner.task();
    // The owner goes first and cancels; the executor then runs the unwinding.
  }
  EXPECT_TRUE(watched.isDone());
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}
