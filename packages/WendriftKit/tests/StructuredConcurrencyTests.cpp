// Groups, races and time-outs; cancellation that has to reach; ordering guarantees of the job
// chain and of task endings. All on the manual executor and clock.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TaskOutcome.h"
#include "WendriftKit/AsyncSemaphore.h"
#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/JobChain.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TaskGroup.h"
#include "ManualRuntime.h"

using namespace WendriftKit;
using namespace std::chrono_literals;

namespace {

using Log = std::vector<std::string>;


Task<int> work(Clock& clock, Log& log, std::string name, Clock::Duration delay, int value) {
  log.push_back(name + " start");
  try {
    co_await sleep(clock, delay);
  } catch (const CancellationError&) {
    log.push_back(name + " cancelled");
    throw;
  }
  log.push_back(name + " end");
  co_return value;
}

Task<int> failing(Clock& clock, Log& log, std::string name, Clock::Duration delay) {
  co_await sleep(clock, delay);
  log.push_back(name + " throws");
  throw std::runtime_error(name + " failed");
}

// Captures what the runtime logs, for the cases that must log.
class RuntimeLog {
 public:
  RuntimeLog() {
    s_lines = &m_lines;
    m_previous = qInstallMessageHandler(&RuntimeLog::handle);
  }
  ~RuntimeLog() {
    qInstallMessageHandler(m_previous);
    s_lines = nullptr;
  }
  const std::vector<std::string>& lines() const { return m_lines; }

 private:
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (s_lines && context.category && std::string(context.category) == "com.wendrift.app.runtime") {
      s_lines->push_back(message.toStdString());
    }
  }
  static inline std::vector<std::string>* s_lines = nullptr;
  std::vector<std::string> m_lines;
  QtMessageHandler m_previous = nullptr;
};

}  // namespace

using GroupTest = ManualRuntimeTest;

// The connect-and-setup race: the first failure cancels its sibling, which is awaited before the
// failure is passed on.
TEST_F(GroupTest, WhenAllCancelsAndAwaitsTheSiblingsOfAFailedChild) {
  Log log;
  Task<int> connect = failing(clock, log, "connect", 1s);
  Task<int> setup = work(clock, log, "setup", 10s, 2);
  Task<std::vector<int>> both = whenAll(std::vector<Task<int>>{connect, setup});
  advance(1s);
  ASSERT_TRUE(both.isDone());
  EXPECT_EQ(outcomeOf(both), "connect failed");
  EXPECT_EQ(outcomeOf(setup), "cancelled");
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  advance(20s);
  EXPECT_EQ(log, (Log{"setup start", "connect throws", "setup cancelled"}));

  Task<std::vector<int>> fine = whenAll(std::vector<Task<int>>{work(clock, log, "a", 2s, 1), work(clock, log, "b", 1s, 2)});
  advance(2s);
  EXPECT_EQ(fine.result(), (std::vector<int>{1, 2}));
}

TEST_F(GroupTest, CancellingTheOwnerCancelsChildrenThatAreNotBeingAwaited) {
  Log log;
  auto owner = [](Clock& clock, Log& log) -> Task<void> {
    Task<int> connect = work(clock, log, "connect", 5s, 1);
    Task<void> setup = [](Clock& clock, Log& log) -> Task<void> { co_await work(clock, log, "setup", 5s, 2); }(clock, log);
    co_await whenAll(connect, setup);
    log.push_back("owner went on");
  };
  Task<void> parent = owner(clock, log);
  parent.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(parent), "cancelled");
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_EQ(log, (Log{"connect start", "setup start", "connect cancelled", "setup cancelled"}));

  // A group of its own: a child added but never awaited still goes with its owner.
  Task<int> orphan;
  auto byHand = [](Clock& clock, Log& log, Task<int>& orphan) -> Task<void> {
    co_await withTaskGroup([&](TaskGroup& group) -> Task<void> {
      orphan = work(clock, log, "orphan", 1h, 3);
      group.add(orphan);
      co_await sleep(clock, 1h);
    });
  };
  Task<void> handMade = byHand(clock, log, orphan);
  handMade.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(orphan), "cancelled");
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(GroupTest, WhenAnyTakesTheFirstAndDisposesOfTheRest) {
  Log log;
  Task<FirstResult<int>> race = whenAny(std::vector<Task<int>>{work(clock, log, "slow", 3s, 1), work(clock, log, "quick", 1s, 2)});
  advance(1s);
  ASSERT_TRUE(race.isDone());
  EXPECT_EQ(race.result().index, 1u);
  EXPECT_EQ(race.result().value, 2);
  EXPECT_EQ(log, (Log{"slow start", "quick start", "quick end", "slow cancelled"}));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(GroupTest, WithTimeoutCancelsTheLateChildAndThrowsATypedError) {
  Log log;
  Task<int> late = withTimeout(clock, 5s, work(clock, log, "connect", 30s, 1));
  advance(4s);
  EXPECT_EQ(outcomeOf(late), "running");
  advance(1s);
  EXPECT_EQ(outcomeOf(late), "timed out");
  try {
    late.result();
  } catch (const TimeoutError& error) {
    EXPECT_EQ(error.after(), 5s);
    EXPECT_EQ(error.errorDescription(), QStringLiteral("The operation timed out."));
  }
  EXPECT_EQ(log, (Log{"connect start", "connect cancelled"}));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);

  Task<int> inTime = withTimeout(clock, 5s, work(clock, log, "query", 2s, 7));
  advance(2s);
  EXPECT_EQ(inTime.result(), 7);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);  // the timer went with the race

  Task<int> failed = withTimeout(clock, 5s, failing(clock, log, "auth", 1s));
  advance(1s);
  EXPECT_EQ(outcomeOf(failed), "auth failed");

  Task<int> abandoned = withTimeout(clock, 5s, work(clock, log, "owner gone", 30s, 1));
  abandoned.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(abandoned), "cancelled");
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(GroupTest, ErrorsOfTopLevelJobsAreReportedOrLoggedOnceButNeverLost) {
  RuntimeLog runtimeLog;
  Log log;
  std::vector<std::string> reported;
  Task<void> job = spawn(failing(clock, log, "export", 1s), [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  Task<void> quiet = spawn(work(clock, log, "cancelled job", 1h, 1), [&](std::exception_ptr) { reported.push_back("cancellation reported"); });
  quiet.cancel();
  advance(1s);
  EXPECT_EQ(reported, std::vector<std::string>{"export failed"});
  EXPECT_EQ(outcomeOf(job), "ok");

  // Nobody awaits these: the failure is logged once, when the last handle goes; a cancellation is not.
  { (void)failing(clock, log, "background", 1s); }
  {
    Task<int> cancelled = work(clock, log, "dropped", 1h, 1);
    cancelled.cancel();
  }
  advance(1s);
  ASSERT_EQ(runtimeLog.lines().size(), 1u);
  EXPECT_NE(runtimeLog.lines()[0].find("background failed"), std::string::npos);
}

TEST_F(GroupTest, ACancellationHandlerThatThrowsIsLoggedAndTheCancellationGoesOn) {
  RuntimeLog runtimeLog;
  auto body = [](Clock& clock) -> Task<void> {
    CancellationHandler throws([] { throw std::runtime_error("cancel request failed"); });
    co_await sleep(clock, 1h);
  };
  Task<void> task = body(clock);
  task.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(task), "cancelled");
  ASSERT_EQ(runtimeLog.lines().size(), 1u);
  EXPECT_NE(runtimeLog.lines()[0].find("cancel request failed"), std::string::npos);
}

// A chain of tasks that end one after the other on one executor: the endings go on in one turn,
// without a post per level and without nesting resumptions on the stack.
TEST_F(GroupTest, ALongChainOfEndingsTakesOneTurnAndAFlatStack) {
  Continuation<int> leaf;
  auto wrap = [](Task<int> inner) -> Task<int> { co_return co_await inner + 1; };
  // Built bottom-up, so that making it nests nothing; ending it would nest every level if each
  // ending resumed its awaiter inline.
  constexpr int kDepth = 100000;
  Task<int> top = [](Continuation<int> leaf) -> Task<int> { co_return co_await leaf; }(leaf);
  for (int i = 0; i < kDepth; ++i) top = wrap(top);
  EXPECT_FALSE(top.isDone());
  leaf.resume(1);
  EXPECT_EQ(executor.runUntilIdle(), 1u);
  ASSERT_TRUE(top.isDone());
  EXPECT_EQ(top.result(), kDepth + 1);
}

TEST_F(GroupTest, CancellationReachesQueuedRunsBufferedStreamsAndUnansweredContinuations) {
  ManualExecutor other;
  Log log;
  // A run still queued when its task is cancelled does not start, unless it asks to.
  auto runs = [](ManualExecutor& other, Log& log) -> Task<void> {
    try {
      co_await other.run([&log] { log.push_back("skipped run ran"); });
    } catch (const CancellationError&) {
      log.push_back("run skipped");
    }
    co_await other.run([&log] { log.push_back(isCancelled() ? "regardless ran cancelled" : "regardless ran"); },
                       RunPolicy::runRegardless);
  };
  Task<void> running = runs(other, log);
  running.cancel();
  other.runUntilIdle();
  executor.runUntilIdle();
  other.runUntilIdle();
  executor.runUntilIdle();
  EXPECT_EQ(log, (Log{"run skipped", "regardless ran cancelled"}));
  EXPECT_EQ(outcomeOf(running), "ok");

  // A consumer cancelled before it reads reads nothing, even with everything buffered.
  auto [stream, producer] = AsyncStream<int>::make();
  for (int i = 0; i < 1000; ++i) producer.yield(i);
  Task<void> gate = [](Clock& clock) -> Task<void> { co_await sleep(clock, 1s); }(clock);
  auto afterGate = [](Task<void> gate, AsyncStream<int> stream) -> Task<int> {
    co_await gate.completion();
    int read = 0;
    while (co_await stream.next()) ++read;
    co_return read;
  };
  Task<int> reader = afterGate(gate, std::move(stream));
  reader.cancel();
  advance(1s);
  EXPECT_EQ(reader.result(), 0);
  EXPECT_EQ(producer.yield(1), YieldResult::terminated);

  // An unanswered continuation ends when its task is cancelled (no handler needed), and when
  // every handle that could answer it is gone.
  Continuation<int> unanswered;
  Task<int> waiting = [](Continuation<int> c) -> Task<int> { co_return co_await c; }(unanswered);
  waiting.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(waiting), "cancelled");
  EXPECT_FALSE(unanswered.resume(1));

  auto callback = std::make_unique<Continuation<int>>();
  Task<int> orphaned = [](Continuation<int> c) -> Task<int> { co_return co_await std::move(c); }(*callback);
  EXPECT_EQ(outcomeOf(orphaned), "running");
  callback.reset();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(orphaned), "abandoned");
}

TEST_F(GroupTest, ZeroLimitStreamsHandTheValueToAWaitingConsumer) {
  for (auto buffering : {StreamBuffering::newest(0), StreamBuffering::oldest(0), StreamBuffering::bounded(0)}) {
    auto [stream, producer] = AsyncStream<int>::make(buffering);
    EXPECT_EQ(producer.yield(1), YieldResult::dropped);  // nobody waits: nothing is kept
    Task<std::optional<int>> reader = [](AsyncStream<int> s) -> Task<std::optional<int>> { co_return co_await s.next(); }(std::move(stream));
    EXPECT_EQ(producer.yield(2), YieldResult::enqueued);
    executor.runUntilIdle();
    EXPECT_EQ(reader.result(), 2);
  }
}

TEST_F(GroupTest, ABoundedStreamHoldsTheProducerWhileTheBufferIsFull) {
  auto [stream, producer] = AsyncStream<int>::make(StreamBuffering::bounded(2));
  Log log;
  auto produce = [](AsyncStream<int>::Producer producer, Log& log) -> Task<void> {
    for (int i = 0; i < 5; ++i) {
      const YieldResult result = co_await producer.send(i);
      log.push_back("sent " + std::to_string(i) + (result == YieldResult::enqueued ? "" : " (ended)"));
    }
    producer.finish();
  };
  Task<void> producing = produce(producer, log);
  EXPECT_EQ(log, (Log{"sent 0", "sent 1"}));  // the third waits for room
  auto readTwo = [](AsyncStream<int>& stream) -> Task<std::vector<int>> {
    std::vector<int> values;
    for (int i = 0; i < 2; ++i) values.push_back(*co_await stream.next());
    co_return values;
  };
  Task<std::vector<int>> firstTwo = readTwo(stream);
  executor.runUntilIdle();
  EXPECT_EQ(firstTwo.result(), (std::vector<int>{0, 1}));
  EXPECT_EQ(log, (Log{"sent 0", "sent 1", "sent 2", "sent 3"}));

  // The consumer goes: the waiting producer is let go with "terminated".
  { auto gone = std::move(stream); }
  executor.runUntilIdle();
  EXPECT_EQ(log, (Log{"sent 0", "sent 1", "sent 2", "sent 3", "sent 4 (ended)"}));
  EXPECT_TRUE(producing.isDone());

  // A sender cancelled while it waits throws and sends nothing.
  auto [full, fullProducer] = AsyncStream<int>::make(StreamBuffering::bounded(1));
  fullProducer.yield(0);
  Task<YieldResult> blocked = [](AsyncStream<int>::Producer p) -> Task<YieldResult> { co_return co_await p.send(1); }(fullProducer);
  blocked.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(blocked), "cancelled");
  Task<std::optional<int>> one = [](AsyncStream<int>& s) -> Task<std::optional<int>> { co_return co_await s.next(); }(full);
  fullProducer.finish();
  Task<std::optional<int>> end = [](AsyncStream<int>& s) -> Task<std::optional<int>> { co_return co_await s.next(); }(full);
  executor.runUntilIdle();
  EXPECT_EQ(one.result(), 0);
  EXPECT_EQ(end.result(), std::nullopt);
}

TEST_F(GroupTest, JobsOfOneKeyStartInEnqueueOrderAndLeaveNothingBehind) {
  JobChain<std::string> chain;
  Log log;
  Task<int> followUp;
  auto first = [&]() -> Task<int> {
    log.push_back("A start");
    // Enqueued before A's first suspension: it still waits for A.
    followUp = chain.enqueue("tab", [&] { return work(clock, log, "B", 1s, 2); });
    co_await sleep(clock, 1s);
    log.push_back("A end");
    co_return 1;
  };
  Task<int> a = chain.enqueue("tab", first);
  EXPECT_EQ(chain.busyKeyCount(), 1u);
  advance(1s);
  advance(1s);
  EXPECT_EQ(log, (Log{"A start", "A end", "B start", "B end"}));
  EXPECT_EQ(a.result(), 1);
  EXPECT_EQ(followUp.result(), 2);
  EXPECT_EQ(chain.busyKeyCount(), 0u);
  EXPECT_FALSE(chain.isBusy("tab"));
}

TEST_F(GroupTest, TheSemaphoreServesWaitersInOrderAndLosesNoPermitToCancellation) {
  AsyncSemaphore limiter(1);
  Log log;
  auto user = [](AsyncSemaphore& limiter, Clock& clock, Log& log, std::string name) -> Task<void> {
    AsyncSemaphore::Permit permit = co_await limiter.acquire();
    log.push_back(name + " in");
    co_await sleep(clock, 1s);
    log.push_back(name + " out");
  };
  Task<void> a = user(limiter, clock, log, "a");
  Task<void> b = user(limiter, clock, log, "b");
  Task<void> c = user(limiter, clock, log, "c");
  Task<void> d = user(limiter, clock, log, "d");
  EXPECT_EQ(limiter.waiterCount(), 3u);
  c.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(c), "cancelled");
  EXPECT_EQ(limiter.waiterCount(), 2u);
  // Handed a permit and cancelled before it could go on: it keeps the permit until it ends.
  clock.advance(1s);
  ASSERT_TRUE(executor.runOne());  // a goes out and hands its permit to b
  b.cancel();
  executor.runUntilIdle();
  for (int i = 0; i < 3; ++i) advance(1s);
  EXPECT_EQ(log, (Log{"a in", "a out", "b in", "d in", "d out"}));
  EXPECT_EQ(outcomeOf(b), "cancelled");
  EXPECT_EQ(limiter.available(), 1u);
  EXPECT_TRUE(limiter.tryAcquire().has_value());
}
