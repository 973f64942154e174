// A job handed to `run` owns its captures once: every copy made is destroyed exactly once. GCC 12
// destroys the captures of a closure written inside the co_await expression itself twice, so
// the project names the lambda first or captures by reference to what the frame owns
// (scripts/check-await-lambdas.py keeps the other shape out); these are the shapes it allows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "ManualRuntime.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

using namespace WendriftKit;

namespace {

using AwaitedLambdaTest = ManualRuntimeTest;

// Counts its live copies and the ones destroyed twice; a surplus destruction drives `alive`
// below zero even where the freed memory still reads as it was.
struct CountedCapture {
  static inline int alive = 0;
  static inline int destroyedTwice = 0;
  std::shared_ptr<int> payload = std::make_shared<int>(7);
  bool live = true;
  CountedCapture() { ++alive; }
  CountedCapture(const CountedCapture& other) : payload(other.payload) { ++alive; }
  CountedCapture(CountedCapture&& other) noexcept : payload(std::move(other.payload)) { ++alive; }
  CountedCapture& operator=(const CountedCapture&) = delete;
  ~CountedCapture() {
    if (!live) ++destroyedTwice;
    live = false;
    --alive;
  }
  int value() const { return payload ? *payload : -1; }
};

Task<int> namedThenMoved(ManualExecutor& other) {
  CountedCapture capture;
  auto job = [capture] { return capture.value(); };
  co_return co_await other.run(std::move(job));
}

Task<int> namedThenCopied(ManualExecutor& other) {
  auto job = [capture = CountedCapture()] { return capture.value(); };
  const int value = co_await other.run(job);
  co_return value + co_await other.run(job) - value;
}

Task<int> byReferenceToTheFrame(ManualExecutor& other) {
  CountedCapture capture;
  co_return co_await other.run([&capture] { return capture.value(); });
}

}  // namespace

TEST_F(AwaitedLambdaTest, EachCaptureOfAnAwaitedJobIsDestroyedOnce) {
  struct Case {
    const char* name;
    Task<int> (*body)(ManualExecutor&);
  };
  const Case cases[] = {
      {"named, then moved into run", namedThenMoved},
      {"named, then copied into two runs", namedThenCopied},
      {"captured by reference to the frame", byReferenceToTheFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedCapture::alive = 0;
    CountedCapture::destroyedTwice = 0;
    {
      ManualExecutor other;
      Task<int> task = c.body(other);
      while (other.runUntilIdle() + executor.runUntilIdle() > 0) {
      }
      ASSERT_TRUE(task.isDone());
      EXPECT_EQ(task.result(), 7);
    }
    EXPECT_EQ(CountedCapture::alive, 0);
    EXPECT_EQ(CountedCapture::destroyedTwice, 0);
  }
}
