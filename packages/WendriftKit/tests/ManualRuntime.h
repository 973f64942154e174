#pragma once
#include <gtest/gtest.h>

#include "WendriftKit/Clock.h"
#include "WendriftKit/Executor.h"

// A fixture whose tasks run on a manual executor standing in for the main thread, with a manual
// clock: time moves only through `advance`, which then runs whatever fell due.
class ManualRuntimeTest : public ::testing::Test {
 protected:
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;

  void advance(WendriftKit::Clock::Duration step) {
    clock.advance(step);
    executor.runUntilIdle();
  }
};
