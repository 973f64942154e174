#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Debouncer.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/JobChain.h"
#include "WendriftKit/Task.h"
#include "ManualRuntime.h"

using namespace WendriftKit;
using namespace std::chrono_literals;

namespace {

using PrimitivesTest = ManualRuntimeTest;

template <class T>
Task<T> awaitContinuation(Continuation<T> continuation) {
  co_return co_await continuation;
}

template <class T>
bool endedCancelled(const Task<T>& task) {
  try {
    task.result();
  } catch (const CancellationError&) {
    return true;
  }
  return false;
}

}  // namespace

TEST_F(PrimitivesTest, ContinuationTakesTheFirstResumeOnly) {
  Continuation<int> early;
  EXPECT_TRUE(early.resume(1));
  EXPECT_FALSE(early.resume(2));
  Task<int> readsEarly = awaitContinuation(early);
  EXPECT_TRUE(readsEarly.isDone());  // resumed before the await: no suspension
  EXPECT_EQ(readsEarly.result(), 1);

  Continuation<int> late;
  Task<int> readsLate = awaitContinuation(late);
  EXPECT_FALSE(readsLate.isDone());
  EXPECT_TRUE(late.resumeThrowing(std::make_exception_ptr(std::runtime_error("refused"))));
  EXPECT_FALSE(late.resume(3));
  executor.runUntilIdle();
  ASSERT_TRUE(readsLate.isDone());
  EXPECT_THROW(readsLate.result(), std::runtime_error);
}

namespace {

// Waits for a decision; a cancellation decides "no".
Task<bool> askUser(Continuation<bool> decision, int& handlerRuns) {
  CancellationHandler onCancel([decision, &handlerRuns] {
    ++handlerRuns;
    decision.resume(false);
  });
  co_return co_await decision;
}

}  // namespace

TEST_F(PrimitivesTest, CancellationHandlerRunsOnceAndOnlyWhileInScope) {
  {
    int runs = 0;
    Continuation<bool> decision;
    Task<bool> task = askUser(decision, runs);
    task.cancel();
    task.cancel();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(decision.resume(true));
    executor.runUntilIdle();
    EXPECT_FALSE(task.result());
  }
  {
    int runs = 0;
    Continuation<bool> decision;
    Task<bool> task = askUser(decision, runs);
    decision.resume(true);
    executor.runUntilIdle();
    task.cancel();  // after the handler's scope ended
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(task.result());
  }
  {
    // Made in an already cancelled task: runs at once.
    int runs = 0;
    Continuation<void> gate;
    Continuation<bool> decision;
    auto body = [](Continuation<void> gate, Continuation<bool> decision, int& runs) -> Task<bool> {
      co_await gate;
      co_return co_await askUser(decision, runs);
    };
    Task<bool> task = body(gate, decision, runs);
    task.cancel();
    gate.resume();
    executor.runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(task.result());
  }
}

namespace {

Task<void> countUp(AsyncStream<int>::Producer producer, Clock& clock, std::vector<std::string>& log) {
  for (int i = 0;; ++i) {
    const YieldResult result = producer.yield(i);
    if (result == YieldResult::terminated) log.push_back("yield after end");
    co_await sleep(clock, 1s);
  }
}

Task<std::vector<int>> readAll(AsyncStream<int> stream) {
  std::vector<int> values;
  while (auto value = co_await stream.next()) values.push_back(*value);
  co_return values;
}

}  // namespace

TEST_F(PrimitivesTest, StreamCancelsItsProducerWhenTheConsumerGoesAway) {
  std::vector<std::string> log;
  std::vector<int> seen;
  auto consumer = [](AsyncStream<int> stream, std::vector<int>& seen) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      auto value = co_await stream.next();
      seen.push_back(*value);
    }
    // The stream dies with this frame.
  };
  auto stream = AsyncStream<int>::produce(
      [&](AsyncStream<int>::Producer producer) { return countUp(producer, clock, log); });
  Task<void> reading = consumer(std::move(stream), seen);
  advance(1s);
  advance(1s);
  ASSERT_TRUE(reading.isDone());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);  // the producer's sleep was cancelled
  advance(10s);
  EXPECT_TRUE(log.empty());
}

TEST_F(PrimitivesTest, StreamBuffersByPolicyAndEndsWithTheProducersError) {
  struct Case {
    const char* name;
    StreamBuffering buffering;
    std::vector<YieldResult> results;
    std::vector<int> read;
  };
  const auto enq = YieldResult::enqueued;
  const auto drop = YieldResult::dropped;
  const Case cases[] = {
      {"unbounded", StreamBuffering::unbounded(), {enq, enq, enq, enq}, {0, 1, 2, 3}},
      {"newest 2", StreamBuffering::newest(2), {enq, enq, drop, drop}, {2, 3}},
      {"oldest 2", StreamBuffering::oldest(2), {enq, enq, drop, drop}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [stream, producer] = AsyncStream<int>::make(c.buffering);
    std::vector<StreamTermination> terminations;
    producer.onTermination([&](StreamTermination t) { terminations.push_back(t); });
    std::vector<YieldResult> results;
    for (int i = 0; i < 4; ++i) results.push_back(producer.yield(i));
    EXPECT_EQ(results, c.results);
    producer.fail(std::make_exception_ptr(std::runtime_error("dropped connection")));
    EXPECT_EQ(producer.yield(9), YieldResult::terminated);
    Task<std::vector<int>> reading = readAll(std::move(stream));
    ASSERT_TRUE(reading.isDone());
    EXPECT_THROW(reading.result(), std::runtime_error);
    EXPECT_EQ(terminations, std::vector<StreamTermination>{StreamTermination::finished});
  }
  // A consumer that reads everything sees the buffered values before the end.
  auto [stream, producer] = AsyncStream<int>::make(StreamBuffering::newest(2));
  Task<std::vector<int>> reading = readAll(std::move(stream));
  producer.yield(1);
  producer.yield(2);
  producer.finish();
  executor.runUntilIdle();
  EXPECT_EQ(reading.result(), (std::vector<int>{1, 2}));
}

template <class T>
Task<std::vector<T>> readSome(AsyncStream<T>& stream, int count) {
  std::vector<T> read;
  for (int i = 0; i < count; ++i) {
    std::optional<T> value = co_await stream.next();
    if (!value) break;
    read.push_back(std::move(*value));
  }
  co_return read;
}

TEST_F(PrimitivesTest, AConsumerFallingBehindReadsEveryValueInOrder) {
  // Three in, two out, for a while: the buffer grows while its front is read away.
  auto [stream, producer] = AsyncStream<int>::make();
  std::vector<int> read;
  int next = 0;
  for (int round = 0; round < 100; ++round) {
    for (int i = 0; i < 3; ++i) producer.yield(next++);
    Task<std::vector<int>> reading = readSome(stream, 2);
    executor.runUntilIdle();
    const std::vector<int> got = reading.result();
    read.insert(read.end(), got.begin(), got.end());
  }
  producer.finish();
  Task<std::vector<int>> rest = readSome(stream, next);
  executor.runUntilIdle();
  const std::vector<int> last = rest.result();
  read.insert(read.end(), last.begin(), last.end());
  std::vector<int> expected;
  for (int i = 0; i < next; ++i) expected.push_back(i);
  EXPECT_EQ(read, expected);
}

TEST_F(PrimitivesTest, CancellingAWaitingConsumerEndsTheStream) {
  auto [stream, producer] = AsyncStream<int>::make();
  std::vector<StreamTermination> terminations;
  producer.onTermination([&](StreamTermination t) { terminations.push_back(t); });
  Task<std::vector<int>> reading = readAll(std::move(stream));
  producer.yield(1);
  executor.runUntilIdle();
  reading.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(reading.isDone());
  EXPECT_EQ(reading.result(), std::vector<int>{1});
  EXPECT_EQ(terminations, std::vector<StreamTermination>{StreamTermination::cancelled});
  EXPECT_EQ(producer.yield(2), YieldResult::terminated);
}

namespace {

Task<int> step(Clock& clock, std::vector<std::string>& log, std::string name, int value) {
  log.push_back(name + " start");
  co_await sleep(clock, 1s);
  log.push_back(name + " end");
  co_return value;
}

Task<int> note(std::vector<std::string>& log, std::string name, int value) {
  log.push_back(name + (isCancelled() ? " ran cancelled" : " ran"));
  co_return value;
}

}  // namespace

TEST_F(PrimitivesTest, JobChainRunsInOrderAndSkipsJobsCancelledBeforeTheirTurn) {
  JobChain<std::string> chain;
  std::vector<std::string> log;
  auto job = [&](const char* name, int value) { return [&, name, value] { return step(clock, log, name, value); }; };

  Task<int> first = chain.enqueue("tab", job("first", 1));
  Task<int> skipped = chain.enqueue("tab", job("skipped", 2));
  Task<int> regardless =
      chain.enqueue("tab", [&] { return note(log, "regardless", 3); }, JobChainPolicy::runRegardless);
  Task<int> last = chain.enqueue("tab", job("last", 4));
  Task<int> otherTab = chain.enqueue("other", job("other tab", 5));
  skipped.cancel();
  regardless.cancel();
  EXPECT_FALSE(first.isCancelled());
  EXPECT_TRUE(chain.isBusy("tab"));

  bool idle = false;
  auto watch = [](JobChain<std::string>& chain, bool& idle) -> Task<void> {
    co_await chain.idle("tab");
    idle = true;
  };
  Task<void> watcher = watch(chain, idle);
  for (int i = 0; i < 4; ++i) advance(1s);

  // A job's end starts the next one of its key in the same executor turn.
  EXPECT_EQ(log, (std::vector<std::string>{"first start", "other tab start", "first end", "regardless ran",
                                           "last start", "other tab end", "last end"}));
  EXPECT_EQ(first.result(), 1);
  EXPECT_TRUE(endedCancelled(skipped));
  EXPECT_EQ(regardless.result(), 3);
  EXPECT_EQ(last.result(), 4);
  EXPECT_EQ(otherTab.result(), 5);
  EXPECT_TRUE(idle);
  EXPECT_FALSE(chain.isBusy("tab"));
}

TEST_F(PrimitivesTest, DebouncerRunsTheLatestActionOnceQuietForTheDelay) {
  std::vector<std::string> ran;
  {
    Debouncer debouncer(clock, 500ms);
    debouncer.schedule([&] { ran.push_back("a"); });
    advance(300ms);
    debouncer.schedule([&] { ran.push_back("b"); });
    // A schedule inside the delay moves its end; it starts no timer of its own.
    EXPECT_EQ(clock.pendingTimerCount(), 1u);
    advance(300ms);
    EXPECT_TRUE(ran.empty());
    advance(200ms);
    EXPECT_EQ(ran, std::vector<std::string>{"b"});
    EXPECT_FALSE(debouncer.isPending());

    debouncer.schedule([&] { ran.push_back("flushed"); });
    EXPECT_TRUE(debouncer.flush());
    EXPECT_FALSE(debouncer.flush());
    advance(1s);
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "flushed"}));

    debouncer.schedule([&] { ran.push_back("cancelled"); });
    debouncer.cancel();
    debouncer.schedule([&] { ran.push_back("dropped with the debouncer"); });
  }
  advance(1s);
  EXPECT_EQ(ran, (std::vector<std::string>{"b", "flushed"}));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(PrimitivesTest, ManualClockFiresTimersInDeadlineOrderAndMovesAllReadings) {
  const auto start = clock.now();
  const auto wallStart = clock.wallNow();
  const auto continuousStart = clock.continuousNow();
  std::vector<std::pair<int, Clock::Duration>> fired;
  clock.schedule(start + 3s, [&] { fired.push_back({3, clock.now() - start}); });
  clock.schedule(start + 1s, [&] { fired.push_back({1, clock.now() - start}); });
  const auto removed = clock.schedule(start + 2s, [&] { fired.push_back({2, clock.now() - start}); });
  EXPECT_TRUE(clock.cancelTimer(removed));
  EXPECT_FALSE(clock.cancelTimer(removed));
  EXPECT_EQ(clock.nextDeadline(), start + 1s);
  clock.advance(5s);
  EXPECT_EQ(fired, (std::vector<std::pair<int, Clock::Duration>>{{1, 1s}, {3, 3s}}));
  EXPECT_EQ(clock.now() - start, 5s);
  EXPECT_EQ(clock.continuousNow() - continuousStart, 5s);
  EXPECT_EQ(clock.wallNow() - wallStart, 5s);
  clock.setWallTime(Clock::WallTime(std::chrono::seconds(-100)));
  EXPECT_EQ(clock.wallNow().time_since_epoch(), -100s);
  EXPECT_EQ(clock.now() - start, 5s);
}
