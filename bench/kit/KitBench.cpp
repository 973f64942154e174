// The runtime's basic costs, each next to the same work done the plain way: std::function jobs in
// a mutex-guarded queue (with a condition variable where a thread waits).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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
#include "WendriftKit/HTTPTransport.h"
#include "WendriftKit/Observable.h"
#include "WendriftKit/QtAwaitables.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TaskGroup.h"

#include "../RatioReporter.h"
#include "../BenchGuard.h"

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
WENDRIFT_BENCHMARK(BM_AwaitCompletedTask);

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
WENDRIFT_BENCHMARK(BM_Plain_ReadCompletedResult);

Task<void> hopLoop(benchmark::State& state, SerialExecutor& serial) {
  int counter = 0;
  for (auto _ : state) {
    auto job = [counter] { return counter + 1; };
    counter = co_await serial.run(std::move(job));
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
WENDRIFT_BENCHMARK(BM_HopToSerialExecutorAndBack)->UseRealTime();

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
WENDRIFT_BENCHMARK(BM_Plain_HopToWorkerAndBack)->UseRealTime();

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
WENDRIFT_BENCHMARK(BM_PostToMainExecutor)->Arg(1)->Arg(100);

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
WENDRIFT_BENCHMARK(BM_Plain_PostToQueue)->Arg(1)->Arg(100);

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
WENDRIFT_BENCHMARK(BM_ObservableSetTenSubscribers);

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
WENDRIFT_BENCHMARK(BM_Plain_SetTenListeners);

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
WENDRIFT_BENCHMARK(BM_WhenAllOfAThousandChildren);

void BM_AThousandSequentialAwaits(benchmark::State& state) {
  awaitThousandChildren(state, [](std::vector<Task<void>> children) { return awaitEach(std::move(children)); });
}
WENDRIFT_BENCHMARK(BM_AThousandSequentialAwaits);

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
WENDRIFT_BENCHMARK(BM_BoundedStreamBetweenTwoExecutors)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 64 MiB HTTP body from a loopback server on its own thread, read as it comes: through
// replyChunks, through the same reply read by hand, and by a bare QTcpSocket that sends the
// request and reads the same bytes.
constexpr qint64 kBodyBytes = 64 * 1024 * 1024;

// Answers every connection with one response of kBodyBytes, written as the socket drains.
class BodyServer {
 public:
  BodyServer() {
    m_context.moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(&m_context, [this] { listen(); }, Qt::BlockingQueuedConnection);
  }
  ~BodyServer() {
    QMetaObject::invokeMethod(&m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
  }
  quint16 port() const { return m_port; }

 private:
  void listen() {
    m_server = std::make_unique<QTcpServer>();
    m_server->listen(QHostAddress::LocalHost);
    m_port = m_server->serverPort();
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
      QTcpSocket* socket = m_server->nextPendingConnection();
      auto left = std::make_shared<qint64>(-1);
      auto writeMore = [socket, left] {
        static const QByteArray kPiece(256 * 1024, 'x');
        while (*left > 0 && socket->bytesToWrite() < kPiece.size()) {
          const qint64 piece = std::min<qint64>(kPiece.size(), *left);
          socket->write(kPiece.constData(), piece);
          *left -= piece;
        }
        if (*left == 0 && socket->bytesToWrite() == 0) socket->disconnectFromHost();
      };
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, left, writeMore] {
        socket->readAll();
        if (*left >= 0) return;
        socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(kBodyBytes) +
                      QByteArrayLiteral("\r\nConnection: close\r\n\r\n"));
        *left = kBodyBytes;
        writeMore();
      });
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, writeMore);
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
  }
  QThread m_thread;
  QObject m_context;  // lives on m_thread
  std::unique_ptr<QTcpServer> m_server;
  quint16 m_port = 0;
};

// Made once, by the first body benchmark that runs, and gone before the application.
std::unique_ptr<BodyServer> g_bodyServer;

BodyServer& bodyServer() {
  if (!g_bodyServer) g_bodyServer = std::make_unique<BodyServer>();
  return *g_bodyServer;
}

QUrl bodyURL() { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(bodyServer().port())); }

template <class Done>
void runEventsUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

Task<qint64> countChunks(AsyncStream<QByteArray> chunks) {
  qint64 bytes = 0;
  while (auto chunk = co_await chunks.next()) bytes += chunk->size();
  co_return bytes;
}

// One read of the body each way; each returns the bytes it read.
qint64 readByReplyChunks(QNetworkAccessManager& network) {
  QNetworkReply* reply = network.get(QNetworkRequest(bodyURL()));
  Task<qint64> reading = countChunks(replyChunks(reply));
  runEventsUntil([&] { return reading.isDone(); });
  delete reply;
  return reading.result();
}

// The same body through the transport the app's requests take, its idle watch running.
Task<qint64> countBody(HTTPTransport& transport, QUrl url) {
  HTTPRequest request{url, "GET"};
  HTTPResponse response = co_await transport.send(std::move(request));
  qint64 bytes = 0;
  // Named, not temporaries of the awaiting expression: GCC 12 destroys those twice.
  while (true) {
    std::optional<QByteArray> chunk = co_await response.next();
    if (!chunk) break;
    bytes += chunk->size();
  }
  co_return bytes;
}

qint64 readByTransport(HTTPTransport& transport) {
  Task<qint64> reading = countBody(transport, bodyURL());
  runEventsUntil([&] { return reading.isDone(); });
  return reading.result();
}

// The same reply read by hand, with the read buffer unbounded (0) or limited to what
// replyChunks sets (2 MiB): the latter is Qt's own cost of a bounded reply, which replyChunks
// cannot go below.
qint64 readReplyByHand(QNetworkAccessManager& network, qint64 readBuffer) {
  QNetworkReply* reply = network.get(QNetworkRequest(bodyURL()));
  reply->setReadBufferSize(readBuffer);
  qint64 bytes = 0;
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply, &bytes] { bytes += reply->readAll().size(); });
  runEventsUntil([&] { return reply->isFinished(); });
  bytes += reply->readAll().size();
  delete reply;
  return bytes;
}

// The head, then the body.
qint64 readBySocket() {
  QTcpSocket socket;
  qint64 bytes = 0;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::connected, &socket,
                   [&] { socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); });
  QObject::connect(&socket, &QIODevice::readyRead, &socket, [&] { bytes += socket.readAll().size(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
  socket.connectToHost(QHostAddress::LocalHost, bodyServer().port());
  runEventsUntil([&] { return closed; });
  return bytes + socket.readAll().size();
}

void BM_ReplyChunksOf64MiB(benchmark::State& state) {
  QNetworkAccessManager network;
  for (auto _ : state)
    if (readByReplyChunks(network) != kBodyBytes) state.SkipWithError("short body");
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
WENDRIFT_BENCHMARK(BM_ReplyChunksOf64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HTTPTransportBodyOf64MiB(benchmark::State& state) {
  HTTPTransport transport(Clock::system());
  for (auto _ : state)
    if (readByTransport(transport) != kBodyBytes) state.SkipWithError("short body");
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
WENDRIFT_BENCHMARK(BM_HTTPTransportBodyOf64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Plain_ReplyReadAllOf64MiB(benchmark::State& state) {
  QNetworkAccessManager network;
  for (auto _ : state)
    if (readReplyByHand(network, state.range(0)) != kBodyBytes) state.SkipWithError("short body");
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
WENDRIFT_BENCHMARK(BM_Plain_ReplyReadAllOf64MiB)->Arg(0)->Arg(2048 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Plain_TcpSocketReadOf64MiB(benchmark::State& state) {
  for (auto _ : state)
    if (readBySocket() < kBodyBytes) state.SkipWithError("short body");
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
}
WENDRIFT_BENCHMARK(BM_Plain_TcpSocketReadOf64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The body's reads in alternated rounds, so that a busy machine slows every side alike: the
// median of each round's ratio to the bare socket, by wall time and by the process's CPU time
// (the server's thread included on both sides alike).
void printBodyTargets() {
  constexpr int kRounds = 7;
  QNetworkAccessManager network;
  HTTPTransport transport(Clock::system());
  struct Side {
    const char* name;
    std::function<qint64()> read;
    std::vector<double> wall, cpu;
  };
  Side sides[] = {
      {"socket", [] { return readBySocket(); }, {}, {}},
      {"replyChunks", [&] { return readByReplyChunks(network); }, {}, {}},
      {"by hand, 2 MiB buffer", [&] { return readReplyByHand(network, 2048 * 1024); }, {}, {}},
      {"HTTPTransport", [&] { return readByTransport(transport); }, {}, {}},
  };
  for (Side& side : sides) side.read();  // each road's first connection apart
  for (int round = 0; round < kRounds; ++round) {
    for (Side& side : sides) {
      const double cpu = processCPUSeconds();
      const auto start = std::chrono::steady_clock::now();
      if (side.read() < kBodyBytes) std::printf("%s: short body\n", side.name);
      side.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      side.cpu.push_back(processCPUSeconds() - cpu);
    }
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const auto ratios = [&](const Side& ours, const Side& bare, bool cpu) {
    std::vector<double> each;
    for (int round = 0; round < kRounds; ++round)
      each.push_back(cpu ? ours.cpu[round] / bare.cpu[round] : ours.wall[round] / bare.wall[round]);
    return median(each);
  };
  Wendrift::Bench::printLoadAverage("at the body targets");
  for (int i = 1; i < 4; ++i) {
    const double wall = ratios(sides[i], sides[0], false), cpu = ratios(sides[i], sides[0], true);
    std::printf("%-22s of 64 MiB: %.2fx a bare QTcpSocket read by wall time, %.2fx by CPU time (median of %d alternated "
                "rounds%s)\n",
                sides[i].name, wall, cpu, kRounds, i == 2 ? "" : wall <= 1.2 ? "; target 1.2x: met" : "; target 1.2x: MISSED");
  }
  std::printf("replyChunks of 64 MiB: %.2fx by wall time the same reply read by hand with the same 2 MiB read buffer\n",
              ratios(sides[1], sides[2], false));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  try {
    printBodyTargets();
  } catch (const std::exception& error) {
    std::printf("the body targets failed: %s\n", error.what());
  }
  g_bodyServer.reset();
  benchmark::Shutdown();
  return 0;
}
