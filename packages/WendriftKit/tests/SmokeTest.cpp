#include <gtest/gtest.h>

#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Debouncer.h"
#include "WendriftKit/JobChain.h"
#include "WendriftKit/Observable.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TextUtilities.h"
#include "WendriftKit/UserFacingError.h"

using namespace WendriftKit;

namespace {
Task<int> answer(Clock& clock) {
  co_await sleep(clock, std::chrono::seconds(1));
  co_return 42;
}
Task<int> outer(Clock& clock) { co_return co_await answer(clock) + 1; }
}  // namespace

TEST(Smoke, SleepAndAwait) {
  ManualExecutor executor;
  ExecutorScope scope(executor);
  ManualClock clock;
  Task<int> task = outer(clock);
  executor.runUntilIdle();
  EXPECT_FALSE(task.isDone());
  clock.advance(std::chrono::seconds(1));
  executor.runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(task.result(), 43);
}
