// The runtime tried as an adversary would: groups left through an exception, time-outs racing the
// end they guard, hand-over streams, clocks and executors that go under sleeping or deep chains
// of tasks, cancelled acquires, and objects used off their thread. Manual executors and clocks,
// plus real threads for the races (repeated many times); no Qt event loop, so ThreadSanitizer
// runs these too.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TaskOutcome.h"
#include "WendriftKit/AsyncSemaphore.h"
#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Debouncer.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TaskGroup.h"
#include "WendriftKit/UndoManager.h"
#include "ManualRuntime.h"

using namespace WendriftKit;
using namespace std::chrono_literals;

namespace {

using AdversaryTest = ManualRuntimeTest;

// A child that, once cancelled, still has cleaning up to do elsewhere before it writes its last
// line into state its owner keeps: a rollback sent to a session's executor.
Task<void> cleansUpAfterCancel(Clock& clock, Executor& session, std::vector<std::string>& log) {
  try {
    co_await sleep(clock, 1h);
  } catch (const CancellationError&) {
  }
  co_await session.run([] { std::this_thread::yield(); }, RunPolicy::runRegardless);
  log.push_back("cleaned up");
}

// An owner whose own work fails while its child is still running.
Task<std::vector<std::string>> failingOwner(Clock& clock, Executor& session) {
  std::vector<std::string> log;
  try {
    co_await withTaskGroup([&](TaskGroup& group) -> Task<void> {
      group.add(cleansUpAfterCancel(clock, session, log));
      co_await session.run([] {});
      throw std::runtime_error("owner failed");
    });
  } catch (const std::runtime_error& error) {
    log.push_back(error.what());
  }
  co_return log;
}

Task<int> awaitValue(Continuation<int> answer) { co_return co_await std::move(answer); }

// A chain of tasks, each awaiting the next, `depth` levels deep, the last waiting on `bottom`.
// Each level first hops through its executor, so that making the chain does not nest either.
Task<void> chainLevel(Executor& executor, int depth, Continuation<void> bottom) {
  co_await executor.run([] {}, RunPolicy::runRegardless);
  if (depth == 0) {
    co_await std::move(bottom);
  } else {
    co_await chainLevel(executor, depth - 1, std::move(bottom));
  }
}

constexpr int kChainDepth = 100000;

// The same chain made eagerly: each level awaits the next while it is made, one start inside the
// other.
Task<int> eagerLevel(int depth, Continuation<void> bottom) {
  if (depth == 0) {
    co_await std::move(bottom);
    co_return 0;
  }
  co_return 1 + co_await eagerLevel(depth - 1, std::move(bottom));
}

// A task made on `executor` (its home), handed back to the caller's.
template <class Make>
auto madeOn(Executor& executor, Make make) -> Task<std::invoke_result_t<Make&>> {
  co_return co_await executor.run(make, RunPolicy::runRegardless);
}

// A child that, woken or cancelled, writes into a slot of its owner's frame.
Task<void> writesWhenWoken(Continuation<void> woken, int& slot, std::vector<std::string>& log) {
  try {
    co_await std::move(woken);
  } catch (const CancellationError&) {
  }
  slot += 1;
  log.push_back("child wrote");
}

// Logs the end of the frame it lives in.
struct FrameWitness {
  std::vector<std::string>& log;
  ~FrameWitness() { log.push_back("owner's frame gone"); }
};

enum class Combinator { taskGroup, timeout, all };

// An owner that hands a slot of its frame to two children homed on `childHome` (with
// `withTimeout`, one child and the deadline) and waits for them through `kind`.
Task<void> ownerOfTwo(Combinator kind, Executor& childHome, Clock& clock, Continuation<void> quick,
                      Continuation<void> slow, std::vector<std::string>& log) {
  FrameWitness witness{log};
  int slot = 0;
  auto child = [&](Continuation<void> woken) {
    ExecutorScope onChildHome(childHome);
    return writesWhenWoken(std::move(woken), slot, log);
  };
  switch (kind) {
    case Combinator::taskGroup:
      co_await withTaskGroup([&](TaskGroup& group) -> Task<void> {
        group.add(child(quick));
        group.add(child(slow));
        while (co_await group.next()) {
        }
      });
      break;
    case Combinator::timeout:
      co_await withTimeout(clock, 1s, child(slow));
      break;
    case Combinator::all: {
      std::vector<Task<void>> children;
      children.push_back(child(quick));
      children.push_back(child(slow));
      co_await whenAll(std::move(children));
      break;
    }
  }
  log.push_back("owner went on");
}

}  // namespace

// The owner's home closes while its children run: the first end (or the deadline) finds the home
// refusing, yet no frame a child may use goes before that child has been cancelled and has ended.
TEST_F(AdversaryTest, AnOwnerWhoseHomeClosesOutlivesTheChildrenItsGroupsStarted) {
  const std::vector<std::pair<Combinator, std::string>> kinds{
      {Combinator::taskGroup, "withTaskGroup"}, {Combinator::timeout, "withTimeout"}, {Combinator::all, "whenAll"}};
  for (const auto& [kind, name] : kinds) {
    SCOPED_TRACE(name);
    std::vector<std::string> log;
    Continuation<void> quick;
    Continuation<void> slow;
    ManualExecutor ownerHome;
    Task<void> owner;
    {
      ExecutorScope onOwnerHome(ownerHome);
      owner = ownerOfTwo(kind, executor, clock, quick, slow, log);
    }
    executor.runUntilIdle();
    ownerHome.close();
    if (kind == Combinator::timeout) {
      clock.advance(1s);
    } else {
      quick.resume();
    }
    executor.runUntilIdle();
    ASSERT_TRUE(owner.isDone());
    EXPECT_EQ(outcomeOf(owner), "executor closed");
    std::vector<std::string> expected(kind == Combinator::timeout ? 1 : 2, "child wrote");
    expected.push_back("owner's frame gone");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
  }

  // With real threads: the owner's home a serial executor that closes, the children's another.
  SerialExecutor childHome("test-children");
  for (int round = 0; round < 100; ++round) {
    for (const auto& [kind, name] : kinds) {
      if (kind == Combinator::timeout) continue;
      SCOPED_TRACE(name);
      std::vector<std::string> log;
      Continuation<void> quick;
      Continuation<void> slow;
      auto ownerHome = std::make_unique<SerialExecutor>("test-owner");
      Task<Task<void>> making = madeOn(*ownerHome, [&] { return ownerOfTwo(kind, childHome, clock, quick, slow, log); });
      ASSERT_TRUE(executor.runUntil([&] { return making.isDone(); }));
      Task<void> owner = making.result();
      std::atomic<bool> ended{false};
      owner.whenDone([&] { ended = true; });
      ownerHome.reset();
      quick.resume();
      while (!ended) std::this_thread::yield();
      ASSERT_EQ(outcomeOf(owner), "executor closed");
      ASSERT_EQ(log, (std::vector<std::string>{"child wrote", "child wrote", "owner's frame gone"}));
    }
  }
}

TEST_F(AdversaryTest, AGroupLeftThroughAnExceptionWaitsForItsChildrensCleanUp) {
  SerialExecutor session("test-rollback");
  for (int round = 0; round < 200; ++round) {
    Task<std::vector<std::string>> owner = failingOwner(clock, session);
    ASSERT_TRUE(executor.runUntil([&] { return owner.isDone(); }));
    // The child's last line came before the owner went on, into the owner's living frame.
    ASSERT_EQ(owner.result(), (std::vector<std::string>{"cleaned up", "owner failed"}));
  }
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(AdversaryTest, AGroupThatReturnsWaitsForItsChildrenAndItsOwnersCancellationReachesThem) {
  std::vector<std::string> log;
  auto child = [](Clock& clock, std::vector<std::string>& log, std::string name, Clock::Duration delay) -> Task<int> {
    try {
      co_await sleep(clock, delay);
    } catch (const CancellationError&) {
      log.push_back(name + " cancelled");
      throw;
    }
    log.push_back(name + " done");
    co_return 1;
  };
  // The body returns at once; the child it left running is awaited, not cancelled.
  Task<std::string> returns = withTaskGroup([&](TaskGroup& group) -> Task<std::string> {
    group.add(child(clock, log, "left running", 2s));
    co_return "body's value";
  });
  advance(1s);
  EXPECT_EQ(outcomeOf(returns), "running");
  advance(1s);
  EXPECT_EQ(returns.result(), "body's value");

  Task<void> cancelled = withTaskGroup([&](TaskGroup& group) -> Task<void> {
    group.add(child(clock, log, "child", 1h));
    co_await sleep(clock, 2h);
    log.push_back("body went on");
  });
  cancelled.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(cancelled), "cancelled");
  EXPECT_EQ(log, (std::vector<std::string>{"left running done", "child cancelled"}));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// The deadline and the child's own end fall on one tick: whichever is queued first, a child that
// has its answer gives it; only a child ended by the time-out's cancellation is timed out.
TEST_F(AdversaryTest, ATimeOutRacingTheChildsEndNeverLosesTheChildsResult) {
  for (const bool childFirst : {true, false}) {
    SCOPED_TRACE(childFirst ? "the child's end queued first" : "the deadline queued first");
    Continuation<int> answer;
    const auto deadline = clock.now() + 5s;
    auto answerAt = [&] { clock.schedule(deadline, [answer] { answer.resume(42); }); };
    if (childFirst) answerAt();
    Task<int> guarded = withTimeout(clock, 5s, awaitValue(answer));
    if (!childFirst) answerAt();
    advance(5s);
    ASSERT_TRUE(guarded.isDone());
    EXPECT_EQ(outcomeOf(guarded), "ok");
    EXPECT_EQ(guarded.result(), 42);
  }
  // The child ends on the same tick with an error of its own: that error, not a time-out.
  Continuation<int> failing;
  clock.schedule(clock.now() + 1s, [failing] { failing.resumeThrowing(std::make_exception_ptr(std::runtime_error("write failed"))); });
  Task<int> guardedFailure = withTimeout(clock, 1s, awaitValue(failing));
  advance(1s);
  EXPECT_EQ(outcomeOf(guardedFailure), "write failed");
  // Ended by the cancellation: timed out, as before.
  Continuation<int> never;
  Task<int> late = withTimeout(clock, 1s, awaitValue(never));
  advance(1s);
  EXPECT_EQ(outcomeOf(late), "timed out");
}

TEST_F(AdversaryTest, ATimeOutRacingTheChildsEndOnAnotherThreadReportsWhatHappened) {
  for (int round = 0; round < 300; ++round) {
    Continuation<int> answer;
    Task<int> guarded = withTimeout(clock, 5s, awaitValue(answer));
    std::latch go(1);
    std::thread answerer([&] {
      go.wait();
      answer.resume(7);
    });
    go.count_down();
    clock.advance(5s);
    answerer.join();
    ASSERT_TRUE(executor.runUntil([&] { return guarded.isDone(); }));
    // Either the answer came in time or it came too late; never a time-out with a value kept.
    const std::string outcome = outcomeOf(guarded);
    ASSERT_TRUE(outcome == "ok" || outcome == "timed out") << outcome;
    if (outcome == "ok") {
      ASSERT_EQ(guarded.result(), 7);
    }
  }
}

TEST_F(AdversaryTest, AZeroBoundStreamHandsOverWhicheverSideComesFirst) {
  auto sendAll = [](AsyncStream<int>::Producer producer, int count) -> Task<std::vector<YieldResult>> {
    std::vector<YieldResult> results;
    for (int i = 0; i < count; ++i) results.push_back(co_await producer.send(i));
    producer.finish();
    co_return results;
  };
  auto readAll = [](AsyncStream<int> stream) -> Task<std::vector<int>> {
    std::vector<int> values;
    while (auto value = co_await stream.next()) values.push_back(*value);
    co_return values;
  };
  for (const bool senderFirst : {true, false}) {
    SCOPED_TRACE(senderFirst ? "sender first" : "reader first");
    auto [stream, producer] = AsyncStream<int>::make(StreamBuffering::bounded(0));
    Task<std::vector<YieldResult>> sender;
    Task<std::vector<int>> reader;
    if (senderFirst) {
      sender = sendAll(producer, 3);
      executor.runUntilIdle();
      EXPECT_EQ(outcomeOf(sender), "running");
      reader = readAll(std::move(stream));
    } else {
      reader = readAll(std::move(stream));
      executor.runUntilIdle();
      sender = sendAll(producer, 3);
    }
    executor.runUntilIdle();
    ASSERT_TRUE(reader.isDone());
    ASSERT_TRUE(sender.isDone());
    EXPECT_EQ(reader.result(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(sender.result(), std::vector<YieldResult>(3, YieldResult::enqueued));
  }

  // Between two threads, many times over: neither side ever waits for good.
  SerialExecutor sending("test-handover");
  SerialExecutor reading("test-taker");
  for (int round = 0; round < 50; ++round) {
    auto [stream, producer] = AsyncStream<int>::make(StreamBuffering::bounded(0));
    auto startOn = [](Executor& on, auto make) -> decltype(make()) {
      auto inner = co_await on.run(make, RunPolicy::runRegardless);
      co_return co_await inner;
    };
    Task<std::vector<int>> reader =
        startOn(reading, [&, s = std::make_shared<AsyncStream<int>>(std::move(stream))] { return readAll(std::move(*s)); });
    Task<std::vector<YieldResult>> sender = startOn(sending, [&, producer = producer] { return sendAll(producer, 100); });
    ASSERT_TRUE(executor.runUntil([&] { return reader.isDone() && sender.isDone(); }));
    ASSERT_EQ(reader.result().size(), 100u);
  }
}

// The stream goes, with its producer, while another coroutine waits in next(): the reader
// resumes with the end, reading nothing of the freed stream.
TEST_F(AdversaryTest, DroppingAStreamWhileAnotherCoroutineWaitsInNextEndsTheRead) {
  auto readOne = [](AsyncStream<int>& stream) -> Task<std::optional<int>> { co_return co_await stream.next(); };
  for (const bool produced : {false, true}) {
    SCOPED_TRACE(produced ? "a stream fed by a producer task" : "a stream and its producer");
    std::optional<AsyncStream<int>> stream;
    Continuation<void> never;
    if (produced) {
      stream.emplace(AsyncStream<int>::produce([never](AsyncStream<int>::Producer) -> Task<void> { co_await Continuation<void>(never); }));
    } else {
      stream.emplace(AsyncStream<int>::make().first);
    }
    Task<std::optional<int>> reader = readOne(*stream);
    executor.runUntilIdle();
    EXPECT_EQ(outcomeOf(reader), "running");
    stream.reset();
    executor.runUntilIdle();
    ASSERT_EQ(outcomeOf(reader), "ok");
    EXPECT_EQ(reader.result(), std::nullopt);
  }
}

TEST_F(AdversaryTest, AManualClockThatGoesEndsItsSleepsAsCancelled) {
  auto clockOfItsOwn = std::make_unique<ManualClock>();
  std::vector<std::string> log;
  auto sleeper = [](Clock& clock, std::vector<std::string>& log) -> Task<void> {
    try {
      co_await sleep(clock, 1h);
    } catch (const CancellationError&) {
      log.push_back("woken as cancelled");
      throw;
    }
  };
  Task<void> sleeping = sleeper(*clockOfItsOwn, log);
  clockOfItsOwn.reset();
  // A cancel after the clock went touches nothing of it; the sleep goes on at its home.
  sleeping.cancel();
  EXPECT_EQ(outcomeOf(sleeping), "running");
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(sleeping), "cancelled");
  EXPECT_EQ(log, std::vector<std::string>{"woken as cancelled"});

  // The clock going on one thread while the sleeper is cancelled on another.
  for (int round = 0; round < 300; ++round) {
    auto racing = std::make_unique<ManualClock>();
    Task<void> task = sleeper(*racing, log);
    std::latch go(2);
    std::thread canceller([&] {
      go.arrive_and_wait();
      task.cancel();
    });
    go.arrive_and_wait();
    racing.reset();
    canceller.join();
    ASSERT_TRUE(executor.runUntil([&] { return task.isDone(); }));
    ASSERT_EQ(outcomeOf(task), "cancelled");
  }
}

TEST_F(AdversaryTest, ClosingTheHomeUnderAVeryDeepChainEndsItWithoutNesting) {
  ManualExecutor chainHome;
  Continuation<void> bottom;
  Task<void> top;
  {
    ExecutorScope onChainHome(chainHome);
    top = chainLevel(chainHome, kChainDepth, bottom);
  }
  chainHome.runUntilIdle();
  EXPECT_EQ(outcomeOf(top), "running");
  chainHome.close();
  // The bottom's answer finds its home closed: every level ends in turn.
  bottom.resume();
  ASSERT_TRUE(top.isDone());
  EXPECT_EQ(outcomeOf(top), "executor closed");
}

// Made eagerly, a chain deeper than the stack holds nested starts runs them in turns of its home.
TEST_F(AdversaryTest, AVeryDeepEagerChainIsMadeWithoutNesting) {
  Continuation<void> bottom;
  Task<int> top = eagerLevel(kChainDepth, bottom);
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(top), "running");
  bottom.resume();
  executor.runUntilIdle();
  ASSERT_EQ(outcomeOf(top), "ok");
  EXPECT_EQ(top.result(), kChainDepth);

  // A shallow chain still starts inside its call: nothing of it waits for a turn of its home.
  Continuation<void> shallowBottom;
  Task<int> shallow = eagerLevel(100, shallowBottom);
  EXPECT_EQ(executor.pendingCount(), 0u);
  shallowBottom.resume();
  executor.runUntilIdle();
  EXPECT_EQ(shallow.result(), 100);
}

TEST_F(AdversaryTest, CancellingAVeryDeepChainReachesItsBottomWithoutNesting) {
  Continuation<void> bottom;
  Task<void> top = chainLevel(executor, kChainDepth, bottom);
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(top), "running");
  top.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(top.isDone());
  EXPECT_EQ(outcomeOf(top), "cancelled");
  EXPECT_FALSE(bottom.resume());  // the bottom's cancellation settled it
}

TEST_F(AdversaryTest, ACancelledTaskIsNotGrantedAFreePermit) {
  AsyncSemaphore limiter(1);
  auto user = [](AsyncSemaphore& limiter, Continuation<void> go, bool& entered) -> Task<void> {
    try {
      co_await std::move(go);
    } catch (const CancellationError&) {
      // Cancelled while waiting for its turn; it still asks for the permit.
    }
    AsyncSemaphore::Permit permit = co_await limiter.acquire();
    entered = true;
  };
  bool entered = false;
  Continuation<void> go;
  Task<void> task = user(limiter, go, entered);
  task.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(task), "cancelled");
  EXPECT_FALSE(entered);
  EXPECT_EQ(limiter.available(), 1u);

  // Cancelled from another thread while it acquires on its own: it gets the permit or it does
  // not, and none is lost.
  SerialExecutor worker("test-acquirer");
  auto acquireAfter = [](Continuation<void> go, AsyncSemaphore& limiter) -> Task<bool> {
    try {
      co_await std::move(go);
    } catch (const CancellationError&) {
    }
    AsyncSemaphore::Permit permit = co_await limiter.acquire();
    co_return true;
  };
  for (int round = 0; round < 300; ++round) {
    Continuation<void> start;
    Task<Task<bool>> making = madeOn(worker, [&] { return acquireAfter(start, limiter); });
    ASSERT_TRUE(executor.runUntil([&] { return making.isDone(); }));
    Task<bool> acquiring = making.result();
    std::atomic<bool> ended{false};
    acquiring.whenDone([&] { ended = true; });
    start.resume();
    acquiring.cancel();
    while (!ended) std::this_thread::yield();
    const std::string outcome = outcomeOf(acquiring);
    ASSERT_TRUE(outcome == "ok" || outcome == "cancelled") << outcome;
    ASSERT_EQ(limiter.available(), 1u);
  }
}

// Its wait would resume on the pool, racing with the owner: refused in every build.
TEST_F(AdversaryTest, ADebouncerIsRefusedOnAThreadWithoutAnExecutorOfItsOwn) {
  auto refused = [&] {
    try {
      Debouncer debouncer(clock, 500ms);
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  };
  bool onPlainThread = false;
  std::thread([&] { onPlainThread = refused(); }).join();
  EXPECT_TRUE(onPlainThread);
  ThreadPoolExecutor pool("test-pool", 2);
  Task<bool> onPool = [](Executor& pool, std::function<bool()> refused) -> Task<bool> {
    co_return co_await pool.run(refused);
  }(pool, refused);
  ASSERT_TRUE(executor.runUntil([&] { return onPool.isDone(); }));
  EXPECT_TRUE(onPool.result());
  SerialExecutor serial("test-serial");
  Task<bool> onSerial = [](Executor& serial, std::function<bool()> refused) -> Task<bool> {
    co_return co_await serial.run(refused);
  }(serial, refused);
  ASSERT_TRUE(executor.runUntil([&] { return onSerial.isDone(); }));
  EXPECT_FALSE(onSerial.result());
  EXPECT_FALSE(refused());
}

TEST(OwnerThreadDeathTest, DebouncerAndUndoManagerCatchCallsFromAnotherThread) {
#ifdef QT_NO_DEBUG
  GTEST_SKIP() << "the thread checks are debug-build assertions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManualClock clock;
  ManualExecutor executor;
  ExecutorScope scope(executor);
  Debouncer debouncer(clock, 500ms);
  UndoManager undo;
  const int target = 0;
  EXPECT_DEATH(std::thread([&] { debouncer.schedule([] {}); }).join(), "called off the thread");
  EXPECT_DEATH(std::thread([&] { undo.registerUndo(&target, [] {}); }).join(), "called off the thread");
  EXPECT_DEATH(std::thread([&] { (void)undo.canUndo(); }).join(), "called off the thread");
  // On their own thread both go on as usual.
  debouncer.schedule([] {});
  undo.setGroupsByEvent(false);
  undo.registerUndo(&target, [] {});
  EXPECT_TRUE(debouncer.isPending());
  EXPECT_TRUE(undo.canUndo());
#endif
}
