// The agent server's costs beside their bare twins, in one run:
// - a ping round trip over loopback (connect, POST, 200, close) through MCPServer and the
//   JSON-RPC dispatch, beside a bare QTcpServer that echoes the same bytes (target: at most 1.5×);
// - a 4 MiB set_notebook body through the transport's parser and the dispatch up to the tool's
//   cell reading, beside nlohmann's parse of the same body (target: at most 1.3×);
// - with a test server (run under scripts/pg-test-server.sh), a small run_query through the app's
//   server, its read-only session and the results table it writes, beside a bare libpq connect,
//   the same statement and a disconnect (target: at most 2×).
// The first two ratios come from alternated rounds after the benchmarks' own lines.
// `bench_mcp --load[=SECONDS]` (under the test server) runs the load check instead: 200 pings at
// once, then eight clients for 30 s of pings and of small run_query calls, with the rates and the
// server's CPU.
// `bench_mcp --notebook-load[=CALLS]` (no test server needed) runs the flood check: CALLS (250)
// parallel read_notebook calls of a 3 MB notebook while a client pings and another thread posts
// events to the main thread; the slowest ping and event (targets: 100 ms and 50 ms), the server's
// CPU and the process's peak resident size.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <WendriftKit/Executor.h>

#include "../AlternatedRounds.h"
#include "../RatioReporter.h"
#include "database/InMemorySecretStore.h"
#include "database/service/ConnectionsService.h"
#include "mcp/MCPDispatch.h"
#include "mcp/MCPNotebookFormat.h"
#include "mcp/MCPServer.h"
#include "model/ModelMCP.h"
#include "model/AppModel.h"
#include "records/ConnectionPermissions.h"
#include "schema/service/SchemaRefreshService.h"
#include "store/Store.h"
#include "settings/SettingsService.h"
#include "../BenchGuard.h"

namespace Wendrift {
namespace {

const QString kBenchToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

class BenchHost final : public MCPDispatchHost {
 public:
  QList<MCPToolEntry> assistantTools(const QString&) const override { return {}; }
  std::optional<QString> currentDocument(const QString&) const override { return std::nullopt; }
  WendriftKit::Task<MCPToolResult> runManagementTool(QString, nlohmann::json arguments, QString) override {
    const MCPNotebookFormat::ReadCells read = MCPNotebookFormat::readCells(arguments);
    cells = read.cells.size();
    co_return MCPToolResult{QStringLiteral("ok"), false};
  }
  QString applicationVersion() const override { return QStringLiteral("bench"); }
  qsizetype cells = 0;
};

struct BenchLoop {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  void until(const std::function<bool()>& done) {
    while (!done()) {
      executor.runUntilIdle();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }
};

QByteArray pingRequest(quint16 port) {
  const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nAuthorization: Bearer " +
         kBenchToken.toLatin1() + "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Connects, sends, reads until the server closes; what was read.
QByteArray exchange(BenchLoop& loop, quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  QByteArray received;
  bool closed = false;
  QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
  socket.connectToHost(QHostAddress::LocalHost, port);
  socket.write(request);
  loop.until([&] { return closed; });
  return received;
}

// The same, the number of bytes read.
qsizetype roundTrip(BenchLoop& loop, quint16 port, const QByteArray& request) {
  return exchange(loop, port, request).size();
}

// The agent server on a loopback port, its dispatch answering pings.
struct PingServer {
  BenchHost host;
  WendriftKit::Observable<QSet<QString>> sessions;
  MCPDispatch dispatch{host, sessions};
  MCPServer server{0, kBenchToken,
                   [this](QByteArray body, std::optional<QString> session) {
                     return dispatch.handleMCPRequest(std::move(body), session);
                   },
                   [](const QString&) { return false; }};
  PingServer() { server.start(); }
  quint16 port() const { return server.port(); }
};

// A bare QTcpServer that, once the whole request is in, answers with `replyBytes` bytes and
// closes: the transport alone, without the server's checks and dispatch.
struct BareEcho {
  QTcpServer echo;
  qsizetype requestBytes = 0;
  qsizetype replyBytes = 1;
  BareEcho() {
    echo.listen(QHostAddress::LocalHost, 0);
    requestBytes = pingRequest(port()).size();
    QObject::connect(&echo, &QTcpServer::newConnection, &echo, [this] {
      while (QTcpSocket* socket = echo.nextPendingConnection()) {
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          if (buffer->size() < requestBytes) return;
          socket->write(QByteArray(std::max<qsizetype>(replyBytes, 1), 'x'));
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
          delete buffer;
          socket->deleteLater();
        });
      }
    });
  }
  quint16 port() const { return echo.serverPort(); }
};

void BM_PingThroughServer(benchmark::State& state) {
  BenchLoop loop;
  PingServer server;
  const QByteArray request = pingRequest(server.port());
  for (auto _ : state) benchmark::DoNotOptimize(roundTrip(loop, server.port(), request));
}
WENDRIFT_BENCHMARK(BM_PingThroughServer)->MinTime(1.0);

void BM_PingBareEcho(benchmark::State& state) {
  BenchLoop loop;
  BareEcho echo;
  {
    PingServer server;
    echo.replyBytes = roundTrip(loop, server.port(), pingRequest(server.port()));
  }
  const QByteArray request = pingRequest(echo.port());
  for (auto _ : state) roundTrip(loop, echo.port(), request);
}
WENDRIFT_BENCHMARK(BM_PingBareEcho)->MinTime(1.0);

QByteArray notebookBody() {
  nlohmann::json cells = nlohmann::json::array();
  std::size_t size = 0;
  int n = 0;
  while (size < 4u * 1024 * 1024 - 4096) {
    std::string source = "select id, name, total from orders where id = " + std::to_string(n++) + " -- " +
                         std::string(180, 'x');
    size += source.size() + 40;
    cells.push_back({{"kind", "sql"}, {"source", std::move(source)}});
  }
  return QByteArray::fromStdString(nlohmann::json({{"jsonrpc", "2.0"},
                                                   {"id", 1},
                                                   {"method", "tools/call"},
                                                   {"params", {{"name", "set_notebook"}, {"arguments", {{"cells", cells}}}}}})
                                       .dump());
}

// The 4 MiB set_notebook request through the transport's parser and the dispatch up to the tool's
// cell reading, and the same body's plain parse.
struct NotebookCase {
  BenchLoop loop;
  BenchHost host;
  WendriftKit::Observable<QSet<QString>> sessions;
  MCPDispatch dispatch{host, sessions};
  const QByteArray body = notebookBody();
  const QByteArray http = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body;
  void throughParseAndChecks() {
    MCPServer::ParseResult parsed = MCPServer::parseRequest(http, MCPServer::Limits{});
    auto reply = dispatch.handleMCPRequest(std::move(parsed.request->body), QStringLiteral("mcp:bench"));
    loop.until([&] { return reply.isDone(); });
    benchmark::DoNotOptimize(reply.result().body);
  }
  void plainParse() const {
    nlohmann::json parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size());
    benchmark::DoNotOptimize(parsed);
  }
};

void BM_SetNotebookThroughParseAndChecks(benchmark::State& state) {
  NotebookCase c;
  for (auto _ : state) c.throughParseAndChecks();
  state.counters["cells"] = double(c.host.cells);
}
WENDRIFT_BENCHMARK(BM_SetNotebookThroughParseAndChecks)->MinTime(1.0);

void BM_SetNotebookPlainParse(benchmark::State& state) {
  const NotebookCase c;
  for (auto _ : state) c.plainParse();
}
WENDRIFT_BENCHMARK(BM_SetNotebookPlainParse)->MinTime(1.0);

// The two ratios with their targets, each side in turn with its twin round after round: the
// benchmarks above run a second each, one after the other, and on a shared machine a change of
// load between those seconds moved the ratio by a third. Each side does just what its benchmark
// does.
void alternatedPing() {
  BenchLoop loop;
  PingServer server;
  BareEcho echo;
  const QByteArray ours = pingRequest(server.port());
  const QByteArray twin = pingRequest(echo.port());
  echo.replyBytes = roundTrip(loop, server.port(), ours);
  const Bench::Ratios ratios = Bench::inTurns(
      21, 300, [&] { roundTrip(loop, server.port(), ours); }, [&] { roundTrip(loop, echo.port(), twin); });
  ratios.print("  ping round trip through the server / bare echo", 1.5);
}

void alternatedSetNotebook() {
  NotebookCase c;
  const Bench::Ratios ratios = Bench::inTurns(15, 3, [&] { c.throughParseAndChecks(); }, [&] { c.plainParse(); });
  ratios.print("  4 MiB set_notebook through parse and checks / nlohmann parse", 1.3);
}

// The test server's connection, when the program runs under scripts/pg-test-server.sh.
struct TestServer {
  QByteArray host = qgetenv("WENDRIFT_TEST_PG_HOST");
  QByteArray port = qgetenv("WENDRIFT_TEST_PG_PORT");
  QByteArray database = qgetenv("WENDRIFT_TEST_PG_DATABASE");
  QByteArray user = qgetenv("WENDRIFT_TEST_PG_SCRAM_USER");
  QByteArray password = qgetenv("WENDRIFT_TEST_PG_SCRAM_PASSWORD");
  bool present() const { return !host.isEmpty(); }
  QByteArray conninfo() const {
    return "host=" + host + " port=" + port + " dbname=" + database + " user=" + user + " password=" + password +
           " sslmode=require";
  }
};

const char* const kSmallQuery = "SELECT 1 AS one";

// One POST of a JSON-RPC message on its own connection; the reply's body.
QByteArray rpc(BenchLoop& loop, quint16 port, const QByteArray& session, const nlohmann::json& message,
               QByteArray* sessionOut = nullptr) {
  const QByteArray body = QByteArray::fromStdString(message.dump());
  QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nAuthorization: Bearer " + kBenchToken.toLatin1() + "\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n";
  if (!session.isEmpty()) request += "mcp-session-id: " + session + "\r\n";
  request += "\r\n" + body;
  const QByteArray received = exchange(loop, port, request);
  const qsizetype headEnd = received.indexOf("\r\n\r\n");
  if (sessionOut) {
    for (const QByteArray& line : received.left(headEnd).split('\n'))
      if (line.toLower().startsWith("mcp-session-id: ")) *sessionOut = line.mid(16).trimmed();
  }
  return headEnd < 0 ? QByteArray() : received.mid(headEnd + 4);
}

nlohmann::json toolCall(const char* name, nlohmann::json arguments) {
  return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}};
}

// A bare client's fresh connection and the same query; the failure's text, or null.
const char* bareConnectAndQuery(const QByteArray& info) {
  static std::string failure;
  PGconn* conn = PQconnectdb(info.constData());
  if (PQstatus(conn) != CONNECTION_OK) {
    failure = PQerrorMessage(conn);
    PQfinish(conn);
    return failure.c_str();
  }
  PGresult* result = PQexec(conn, kSmallQuery);
  benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
  PQclear(result);
  PQfinish(conn);
  return nullptr;
}

double g_runQueryRatio = 0;

// A model with the agent server on, its connection "c1" on the test server with every table at
// auto; none when the server did not start.
std::unique_ptr<AppModel> benchModel(const TestServer& pg) {
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  deps.secretStore->write(kBenchToken, QStringLiteral("mcp:token"));
  auto model = std::make_unique<AppModel>(std::move(deps));
  model->settingsService().healthCheckEnabled.set(false);
  model->schemaRefreshService().setSchemaRefreshEnabled(false);
  Connection connection;
  connection.id = QStringLiteral("c1");
  connection.name = QStringLiteral("Bench");
  connection.host = QString::fromLatin1(pg.host);
  connection.port = QString::fromLatin1(pg.port);
  connection.database = QString::fromLatin1(pg.database);
  connection.user = QString::fromLatin1(pg.user);
  connection.sslMode = SSLMode::require;
  model->connectionsService().connections.set({connection});
  if (pg.present())
    (void)model->connectionsService().saveConnection(connection, QString::fromLatin1(pg.password), std::nullopt);
  ConnectionPermissions open = ConnectionPermissions::defaultPermissions();
  open.tableDefault = ToolPermission::automatic;
  model->permissionsByConnection.set({{QStringLiteral("c1"), open}});
  {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    model->settingsService().mcpPort.set(probe.serverPort());
  }
  ModelMCP& mcp = model->service<ModelMCP>();
  mcp.setMCPEnabled(true);
  if (!mcp.server()) return nullptr;
  return model;
}


void BM_RunQueryThroughServerBesideBareConnect(benchmark::State& state) {
  const TestServer pg;
  if (!pg.present()) {
    state.SkipWithError("no test server (run under scripts/pg-test-server.sh)");
    return;
  }
  BenchLoop loop;
  auto model = benchModel(pg);
  if (!model) {
    state.SkipWithError("the agent server did not start");
    return;
  }
  ModelMCP& mcp = model->service<ModelMCP>();
  const quint16 port = mcp.server()->port();
  QByteArray session;
  rpc(loop, port, {}, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}, &session);
  rpc(loop, port, session, toolCall("create_query", {{"connection", "c1"}}));
  const nlohmann::json run = toolCall("run_query", {{"sql", kSmallQuery}});
  // The first run loads the schema for the permission check; the loop times the later ones.
  const QByteArray first = rpc(loop, port, session, run);
  if (!first.contains("The query: ") || !first.contains("DuckDB table ai_result_")) {
    state.SkipWithError(("run_query did not store its result: " + first.toStdString()).c_str());
    return;
  }
  // Ours and the bare client take turns, so that a change in the machine's load falls on both.
  const QByteArray info = pg.conninfo();
  double ours = 0;
  double bare = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rpc(loop, port, session, run));
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    if (const char* failure = bareConnectAndQuery(info)) {
      state.SkipWithError(failure);
      break;
    }
    bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_runQueryRatio = bare > 0 ? ours / bare : 0;
  state.counters["ours_ms"] = ours / double(state.iterations()) * 1000;
  state.counters["bare_ms"] = bare / double(state.iterations()) * 1000;
  state.counters["ratio"] = g_runQueryRatio;
  mcp.stopMCPServer();
  model.reset();
  loop.executor.runUntilIdle();
}
WENDRIFT_BENCHMARK(BM_RunQueryThroughServerBesideBareConnect)->MinTime(4.0)->Unit(benchmark::kMillisecond);

// ---- Load (`bench_mcp --load`, under the test server): not a benchmark of its own, since it
// runs for a minute and its figures are rates, not times ----

// A loopback connection to the server with the request sent on it; -1 when either failed.
int sentRequest(quint16 port, const std::string& session, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + kBenchToken.toStdString() +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n";
    if (!session.empty()) request += "mcp-session-id: " + session + "\r\n";
    request += "\r\n" + body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) return fd;
  }
  ::close(fd);
  return -1;
}

// One request on a fresh loopback connection from a client thread: the reply's body, or the
// session id it issued ("" when the connection failed or the head never came).
std::string blockingRPC(quint16 port, const std::string& session, const std::string& body, bool sessionWanted = false) {
  std::string received;
  if (const int fd = sentRequest(port, session, body); fd >= 0) {
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, std::size_t(n));
    ::close(fd);
  }
  const std::size_t headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string::npos) return {};
  if (sessionWanted) {
    // The session id the server issued, in place of the body.
    const std::size_t at = received.find("Mcp-Session-Id: ");
    if (at != std::string::npos && at < headEnd)
      return received.substr(at + 16, received.find("\r\n", at) - at - 16);
  }
  return received.substr(headEnd + 4);
}

double threadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `clients` threads of `body` while the main thread serves; the CPU the server used, in
// seconds (the process's, less the clients' own).
double serveWhile(int clients, const std::function<void(int)>& body) {
  std::atomic<int> running{clients};
  std::vector<double> clientCPU(std::size_t(clients), 0);
  const double before = processCPUSeconds();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const double start = threadCPUSeconds();
      body(i);
      clientCPU[std::size_t(i)] = threadCPUSeconds() - start;
      if (--running == 0) QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
  }
  QCoreApplication::exec();
  for (std::thread& thread : threads) thread.join();
  double used = processCPUSeconds() - before;
  for (double c : clientCPU) used -= c;
  return used;
}

int runLoad(int seconds) {
  const TestServer pg;
  if (!pg.present()) {
    std::fprintf(stderr, "no test server (run under scripts/pg-test-server.sh)\n");
    return 2;
  }
  // The real main thread's executor: the event loop sleeps while nothing comes, so the CPU the
  // server uses is measurable.
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  auto model = benchModel(pg);
  if (!model) {
    std::fprintf(stderr, "the agent server did not start\n");
    return 2;
  }
  const quint16 port = model->service<ModelMCP>().server()->port();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
  using Clock = std::chrono::steady_clock;

  // 200 pings at once.
  {
    std::vector<double> latency(200, -1);
    const auto start = Clock::now();
    serveWhile(200, [&](int i) {
      if (blockingRPC(port, "", ping).find("\"result\"") != std::string::npos)
        latency[std::size_t(i)] = std::chrono::duration<double>(Clock::now() - start).count();
    });
    const auto answered = std::count_if(latency.begin(), latency.end(), [](double l) { return l >= 0; });
    std::printf("200 simultaneous pings: %lld answered, the last after %.3f s\n", (long long)answered,
                *std::max_element(latency.begin(), latency.end()));
  }

  // Eight clients for `seconds`: pings, then small run_query calls, each client in its own session
  // on its own document.
  for (const bool queries : {false, true}) {
    std::atomic<long> ok{0};
    std::atomic<long> failed{0};
    const std::string call =
        queries ? R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_query","arguments":{"sql":"SELECT 1 AS one"}}})"
                : ping;
    const double cpu = serveWhile(8, [&](int) {
      // The main thread serves: each client opens its session (and document) on its own thread.
      const std::string session = blockingRPC(port, "", initialize, true);
      if (queries)
        blockingRPC(port, session,
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_query","arguments":{"connection":"c1"}}})");
      const auto until = Clock::now() + std::chrono::seconds(seconds);
      while (Clock::now() < until) {
        const std::string reply = blockingRPC(port, session, call);
        const bool good = queries ? reply.find("The query: 1 row(s)") != std::string::npos
                                  : reply.find("\"result\"") != std::string::npos;
        ++(good ? ok : failed);
      }
    });
    std::printf("8 clients, %d s of %s: %.1f/s answered, %ld failed, the server at %.0f %% of a core\n", seconds,
                queries ? "run_query" : "ping", double(ok) / seconds, long(failed), 100 * cpu / seconds);
  }
  model->service<ModelMCP>().stopMCPServer();
  model.reset();
  WendriftKit::MainExecutor::shared().drain();
  return 0;
}

// One request on a fresh connection from a client thread, its reply counted as it comes and not
// kept: the reply's size and its last bytes.
struct CountedReply {
  std::size_t bytes = 0;
  std::string tail;
};
CountedReply countedRPC(quint16 port, const std::string& session, const std::string& body) {
  CountedReply reply;
  if (const int fd = sentRequest(port, session, body); fd >= 0) {
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      reply.bytes += std::size_t(n);
      reply.tail.append(buffer, std::size_t(n));
      if (reply.tail.size() > 256) reply.tail.erase(0, reply.tail.size() - 256);
    }
    ::close(fd);
  }
  return reply;
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int runNotebookLoad(int calls) {
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  auto model = benchModel(TestServer{});
  if (!model) {
    std::fprintf(stderr, "the agent server did not start\n");
    return 2;
  }
  const quint16 port = model->service<ModelMCP>().server()->port();
  // A notebook of 3 MB: 30 SQL cells of 100,000 characters, lines with quotes to escape.
  const std::string line = "select 'a', \"b\", c from t where d = 'e';\n";
  std::string source;
  while (source.size() + line.size() <= 100000) source += line;
  nlohmann::json cells = nlohmann::json::array();
  for (int i = 0; i < 30; ++i) cells.push_back({{"kind", "sql"}, {"source", source}});
  const std::string setNotebook =
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                     {"params", {{"name", "set_notebook"}, {"arguments", {{"cells", cells}}}}}}
          .dump();
  std::string session;
  serveWhile(1, [&](int) {
    session = blockingRPC(port, "", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", true);
    blockingRPC(port, session,
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_notebook","arguments":{"connection":"c1"}}})");
    const std::string written = blockingRPC(port, session, setNotebook);
    if (written.find("now has 30 cell(s)") == std::string::npos)
      std::fprintf(stderr, "set_notebook failed: %.200s\n", written.c_str());
  });
  const long peakBefore = peakResidentKiB();

  using Clock = std::chrono::steady_clock;
  const std::string read = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_notebook"}})";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::atomic<int> readsLeft{calls};
  std::atomic<int> readsGood{0};
  std::atomic<std::size_t> replyBytes{0};
  std::vector<double> pingSeconds;
  std::atomic<long long> slowestEventMicros{0};
  std::atomic<long> events{0};
  const auto start = Clock::now();
  double lastRead = 0;
  std::mutex lastReadMutex;
  const double cpu = serveWhile(calls + 2, [&](int i) {
    if (i < calls) {
      const CountedReply reply = countedRPC(port, session, read);
      replyBytes += reply.bytes;
      if (reply.tail.find("\"isError\":false") != std::string::npos) ++readsGood;
      {
        std::lock_guard guard(lastReadMutex);
        lastRead = std::max(lastRead, std::chrono::duration<double>(Clock::now() - start).count());
      }
      --readsLeft;
    } else if (i == calls) {
      // Pings one after the other while the reads are on.
      while (readsLeft > 0) {
        const auto sent = Clock::now();
        if (blockingRPC(port, "", ping).find("\"result\"") != std::string::npos)
          pingSeconds.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
      }
    } else {
      // A stand-in for keystrokes: an event posted to the main thread every 10 ms, timed to its run.
      while (readsLeft > 0) {
        const auto posted = Clock::now();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [posted, &slowestEventMicros, &events] {
          const long long waited =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
          long long seen = slowestEventMicros.load();
          while (waited > seen && !slowestEventMicros.compare_exchange_weak(seen, waited)) {
          }
          ++events;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
  const double slowestPing = pingSeconds.empty() ? -1 : *std::max_element(pingSeconds.begin(), pingSeconds.end());
  std::printf("%d parallel read_notebook calls of a 3 MB notebook: %d answered whole (%.0f MB in all), the last after "
              "%.2f s; the server used %.1f CPU-s\n",
              calls, readsGood.load(), double(replyBytes) / 1e6, lastRead, cpu);
  std::printf("  pings meanwhile: %zu, the slowest %.1f ms (target ≤ 100 ms)%s\n", pingSeconds.size(),
              slowestPing * 1000, slowestPing >= 0 && slowestPing <= 0.1 ? "" : "  MISSED");
  std::printf("  main-thread events meanwhile: %ld, the slowest %.1f ms (target ≤ 50 ms)%s\n", events.load(),
              double(slowestEventMicros) / 1000, slowestEventMicros <= 50000 ? "" : "  MISSED");
  std::printf("  peak resident size: %.0f MB (%.0f MB before the reads); reply budget %lld MB, its peak %lld MB\n",
              double(peakResidentKiB()) / 1024, double(peakBefore) / 1024,
              (long long)(model->service<ModelMCP>().replyBudget().capacity() >> 20),
              (long long)(model->service<ModelMCP>().replyBudget().peakReserved() >> 20));
  model->service<ModelMCP>().stopMCPServer();
  model.reset();
  WendriftKit::MainExecutor::shared().drain();
  return 0;
}

}  // namespace
}  // namespace Wendrift

int main(int argc, char** argv) {
  qputenv("XCTestConfigurationFilePath", "bench");
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--load", 6) == 0) return Wendrift::runLoad(argv[i][6] == '=' ? std::atoi(argv[i] + 7) : 30);
    if (std::strncmp(argv[i], "--notebook-load", 15) == 0)
      return Wendrift::runNotebookLoad(argv[i][15] == '=' ? std::atoi(argv[i] + 16) : 250);
  }
  benchmark::Initialize(&argc, argv);
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmcp: ratios beside their targets\n");
  if (reporter.secondsOf("BM_PingThroughServer/min_time:1.000") > 0) Wendrift::alternatedPing();
  if (reporter.secondsOf("BM_SetNotebookThroughParseAndChecks/min_time:1.000") > 0) Wendrift::alternatedSetNotebook();
  if (Wendrift::g_runQueryRatio > 0) {
    std::printf("  %-58s %6.2f×  (target ≤ 2.0×)%s\n", "small run_query through the server / bare connect and query",
                Wendrift::g_runQueryRatio, Wendrift::g_runQueryRatio <= 2.0 ? "" : "  MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
