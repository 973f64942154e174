// The runtime's basic costs, each next to the same work done the plain way: std::function jobs in
// a mutex-guarded queue (with a condition variable where a thread waits).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Observable.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TaskGroup.h"

using namespace WendriftKit;

namespace {

// The plain way: a queue of std::function jobs behind a mutex.
class PlainQueue {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_posted.notify_one();
  }
  // Runs one job, waiting for it if none is queued.
  void runOne() {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_posted.wait(lock, [this] { return !m_jobs.empty(); });
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
  }
  bool tryRunOne() {
    std::function<void()> job;
    {
      std::lock_guard lock(m_mutex);
      if (m_jobs.empty()) return false;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_jobs;
};

// A worker thread draining a PlainQueue until it is told to stop.
class PlainWorker {
 public:
  PlainWorker() : m_thread([this] { run(); }) {}
  ~PlainWorker() {
    queue.post([this] { m_stop = true; });
    m_thread.join();
  }
  PlainQueue queue;

 private:
  void run() {
    while (!m_stop) queue.runOne();
  }
  bool m_stop = false;
  std::thread m_thread;
};

Task<int> completed(int value) { co_return value; }

Task<void> awaitCompletedLoop(benchmark::State& state, Task<int> done) {
  long sum = 0;
  for (auto _ : state) sum += co_await done;
  benchmark::DoNotOptimize(sum);
}

void BM_AwaitCompletedTask(benchmark::State& state) {
  ManualExecutor executor;
  ExecutorScope scope(executor);
  Task<void> loop = awaitCompletedLoop(state, completed(1));
  executor.runUntilIdle();
}
BENCHMARK(BM_AwaitCompletedTask);

// The plain counterpart: read a finished result under its lock and hand it to a callback.
void BM_Plain_ReadCompletedResult(benchmark::State& state) {
  std::mutex mutex;
  bool done = true;
  int value = 1;
  long sum = 0;
  std::function<void(int)> deliver = [&](int v) { sum += v; };
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    if (done) {
      const int v = value;
      lock.unlock();
      deliver(v);
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Plain_ReadCompletedResult);

Task<void> hopLoop(benchmark::State& state, SerialExecutor& serial) {
  int counter = 0;
  for (auto _ : state) {
    counter = co_await serial.run([counter] { return counter + 1; });
  }
  benchmark::DoNotOptimize(counter);
}

void BM_HopToSerialExecutorAndBack(benchmark::State& state) {
  ManualExecutor home;
  ExecutorScope scope(home);
  SerialExecutor serial("bench-serial");
  Task<void> loop = hopLoop(state, serial);
  home.runUntil([&] { return loop.isDone(); }, std::chrono::hours(1));
}
BENCHMARK(BM_HopToSerialExecutorAndBack)->UseRealTime();

void BM_Plain_HopToWorkerAndBack(benchmark::State& state) {
  PlainQueue home;
  PlainWorker worker;
  int counter = 0;
  for (auto _ : state) {
    worker.queue.post([&] {
      const int next = counter + 1;
      home.post([&counter, next] { counter = next; });
    });
    home.runOne();
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_Plain_HopToWorkerAndBack)->UseRealTime();

// Posts `range(0)` jobs, then lets the event loop run them: the cost per job.
void BM_PostToMainExecutor(benchmark::State& state) {
  MainExecutor& main = MainExecutor::shared();
  const int perTurn = static_cast<int>(state.range(0));
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < perTurn; ++i) main.post([&ran] { ++ran; });
    QCoreApplication::sendPostedEvents();
  }
  state.SetItemsProcessed(state.iterations() * perTurn);
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_PostToMainExecutor)->Arg(1)->Arg(100);

void BM_Plain_PostToQueue(benchmark::State& state) {
  PlainQueue queue;
  const int perTurn = static_cast<int>(state.range(0));
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < perTurn; ++i) queue.post([&ran] { ++ran; });
    while (queue.tryRunOne()) {
    }
  }
  state.SetItemsProcessed(state.iterations() * perTurn);
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_Plain_PostToQueue)->Arg(1)->Arg(100);

constexpr int kSubscribers = 10;

void BM_ObservableSetTenSubscribers(benchmark::State& state) {
  Observable<int> value(0);
  QObject context;
  long seen = 0;
  for (int i = 0; i < kSubscribers; ++i) value.subscribe(&context, [&seen](const int& v) { seen += v; });
  int next = 0;
  for (auto _ : state) value.set(++next);
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_ObservableSetTenSubscribers);

void BM_Plain_SetTenListeners(benchmark::State& state) {
  std::mutex mutex;
  int stored = 0;
  long seen = 0;
  std::vector<std::function<void(int)>> listeners;
  for (int i = 0; i < kSubscribers; ++i) listeners.push_back([&seen](int v) { seen += v; });
  int next = 0;
  for (auto _ : state) {
    ++next;
    std::vector<std::function<void(int)>>* toCall = nullptr;
    {
      std::lock_guard lock(mutex);
      if (stored != next) {
        stored = next;
        toCall = &listeners;
      }
    }
    if (toCall) {
      for (auto& listener : *toCall) listener(next);
    }
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_Plain_SetTenListeners);

// A thousand children that each wait once for a shared gate, awaited together by whenAll or one
// after the other: the group's own cost is the difference.
constexpr int kChildren = 1000;

Task<void> openedBy(Continuation<void> open) { co_await open; }
Task<void> childWaitingFor(Task<void> gate) { co_await gate.completion(); }

Task<void> awaitEach(std::vector<Task<void>> children) {
  for (const auto& child : children) co_await child;
}

template <class AwaitAll>
void awaitThousandChildren(benchmark::State& state, AwaitAll awaitAll) {
  ManualExecutor executor;
  ExecutorScope scope(executor);
  for (auto _ : state) {
    Continuation<void> open;
    Task<void> gate = openedBy(open);
    std::vector<Task<void>> children;
    children.reserve(kChildren);
    for (int i = 0; i < kChildren; ++i) children.push_back(childWaitingFor(gate));
    Task<void> all = awaitAll(std::move(children));
    open.resume();
    executor.runUntilIdle();
    if (!all.isDone()) state.SkipWithError("the children did not end");
  }
  state.SetItemsProcessed(state.iterations() * kChildren);
}

void BM_WhenAllOfAThousandChildren(benchmark::State& state) {
  awaitThousandChildren(state, [](std::vector<Task<void>> children) { return whenAll(std::move(children)); });
}
BENCHMARK(BM_WhenAllOfAThousandChildren);

void BM_AThousandSequentialAwaits(benchmark::State& state) {
  awaitThousandChildren(state, [](std::vector<Task<void>> children) { return awaitEach(std::move(children)); });
}
BENCHMARK(BM_AThousandSequentialAwaits);

// A million items in chunks of 64 through a bounded stream, producer and consumer on two serial
// executors (the shape of rows going from a PostgreSQL session to a DuckDB appender).
constexpr int kStreamItems = 1000000;
constexpr int kChunk = 64;
using Chunk = std::vector<int>;

Task<void> produceChunks(AsyncStream<Chunk>::Producer producer) {
  for (int start = 0; start < kStreamItems; start += kChunk) {
    Chunk chunk(kChunk);
    for (int i = 0; i < kChunk; ++i) chunk[static_cast<std::size_t>(i)] = start + i;
    co_await producer.send(std::move(chunk));
  }
  producer.finish();
}

Task<long> consumeChunks(std::shared_ptr<AsyncStream<Chunk>> stream) {
  long sum = 0;
  while (auto chunk = co_await stream->next()) {
    for (int value : *chunk) sum += value;
  }
  co_return sum;
}

// Runs a task made on `executor` and awaits it from here.
template <class Make>
auto runOn(Executor& executor, Make make) -> Task<typename std::invoke_result_t<Make&>::Value> {
  auto inner = co_await executor.run(make);
  co_return co_await inner;
}

void BM_BoundedStreamBetweenTwoExecutors(benchmark::State& state) {
  ManualExecutor home;
  ExecutorScope scope(home);
  SerialExecutor producerSide("bench-producer");
  SerialExecutor consumerSide("bench-consumer");
  for (auto _ : state) {
    auto [stream, producer] = AsyncStream<Chunk>::make(StreamBuffering::bounded(static_cast<std::size_t>(state.range(0))));
    auto shared = std::make_shared<AsyncStream<Chunk>>(std::move(stream));
    Task<long> reader = runOn(consumerSide, [shared] { return consumeChunks(shared); });
    Task<void> writer = runOn(producerSide, [producer = producer] { return produceChunks(producer); });
    home.runUntil([&] { return reader.isDone() && writer.isDone(); }, std::chrono::hours(1));
    benchmark::DoNotOptimize(reader.result());
  }
  state.SetItemsProcessed(state.iterations() * kStreamItems);
}
BENCHMARK(BM_BoundedStreamBetweenTwoExecutors)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
