#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventPump.h"
#include "TaskOutcome.h"
#include "WendriftKit/HTTPTransport.h"
#include "WendriftKit/QtAwaitables.h"
#include "ManualRuntime.h"

using namespace WendriftKit;
using namespace std::chrono_literals;

namespace {

class Sender : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void answered(int code, const QString& text);
};


using SignalTest = ManualRuntimeTest;

Task<std::tuple<int, QString>> answer(Sender* sender, Clock& clock) {
  co_return co_await awaitSignal(sender, &Sender::answered, clock, 5s);
}

}  // namespace

TEST_F(SignalTest, ASignalIsAwaitedWithATimeOutAndItsSendersLife) {
  Sender sender;
  Task<std::tuple<int, QString>> answered = answer(&sender, clock);
  Q_EMIT sender.answered(200, QStringLiteral("OK"));
  Q_EMIT sender.answered(500, QStringLiteral("ignored: the await has its answer"));
  executor.runUntilIdle();
  EXPECT_EQ(answered.result(), std::make_tuple(200, QStringLiteral("OK")));
  EXPECT_EQ(clock.pendingTimerCount(), 0u);

  Task<std::tuple<int, QString>> late = answer(&sender, clock);
  advance(5s);
  EXPECT_EQ(outcomeOf(late), "timed out");

  auto doomed = std::make_unique<Sender>();
  Task<std::tuple<int, QString>> orphaned = answer(doomed.get(), clock);
  doomed.reset();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(orphaned), "sender destroyed");

  Task<std::tuple<int, QString>> cancelled = answer(&sender, clock);
  cancelled.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(outcomeOf(cancelled), "cancelled");
  Q_EMIT sender.answered(1, QString());  // nothing is connected any more
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

namespace {

// A one-connection HTTP server on loopback that answers with `head` at once and `tail` once
// told to, or never answers when `head` is empty.
class TinyServer {
 public:
  explicit TinyServer(QByteArray head) : m_head(std::move(head)) {
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      m_socket = m_server.nextPendingConnection();
      QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] {
        m_socket->readAll();
        if (!m_head.isEmpty()) m_socket->write(std::exchange(m_head, QByteArray()));
      });
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
  void finish(const QByteArray& tail) {
    m_socket->write(tail);
    m_socket->disconnectFromHost();
  }
  bool connected() const { return m_socket != nullptr; }

 private:
  QTcpServer m_server;
  QTcpSocket* m_socket = nullptr;
  QByteArray m_head;
};

template <class Done>
void pumpUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

Task<QByteArray> readBody(AsyncStream<QByteArray> chunks, std::vector<QByteArray>& seen) {
  QByteArray body;
  while (auto chunk = co_await chunks.next()) {
    seen.push_back(*chunk);
    body += *chunk;
  }
  co_return body;
}

// Serves one HTTP response of `size` bytes on loopback, writing only while little is waiting in
// its own socket, so that what the server holds stays small and the rest is the client's.
class BulkServer {
 public:
  explicit BulkServer(qint64 size) : m_size(size) {
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      m_socket = m_server.nextPendingConnection();
      QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] {
        m_socket->readAll();
        if (m_queued > 0) return;
        const QByteArray head = QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(m_size) +
                                QByteArrayLiteral("\r\nConnection: close\r\n\r\n");
        m_socket->write(head);
        m_headBytes = head.size();
        m_queued = head.size();
        writeMore();
      });
      QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] { writeMore(); });
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
  // Body bytes handed to the kernel so far.
  qint64 sent() const { return m_socket ? m_queued - m_headBytes - m_socket->bytesToWrite() : 0; }

 private:
  void writeMore() {
    static const QByteArray kPiece(256 * 1024, 'x');
    while (m_queued - m_headBytes < m_size && m_socket->bytesToWrite() < kPiece.size()) {
      const qint64 piece = std::min<qint64>(kPiece.size(), m_size - (m_queued - m_headBytes));
      m_socket->write(kPiece.constData(), piece);
      m_queued += piece;
    }
    if (m_queued - m_headBytes == m_size && m_socket->bytesToWrite() == 0) m_socket->disconnectFromHost();
  }
  QTcpServer m_server;
  QTcpSocket* m_socket = nullptr;
  qint64 m_size;
  qint64 m_queued = 0;
  qint64 m_headBytes = 0;
};

// The peak resident size of this process so far, in KiB (VmHWM).
long peakResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

}  // namespace

// These run on the real main executor: the replies need the Qt event loop.
TEST(NetworkAwaits, TheBodyArrivesInChunksAndCancellingAbortsTheReply) {
  QNetworkAccessManager network;
  TinyServer server("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nhello ");
  QNetworkReply* reply = network.get(QNetworkRequest(server.url()));
  std::vector<QByteArray> seen;
  Task<QByteArray> body = readBody(replyChunks(reply), seen);
  pumpUntil([&] { return !seen.empty(); });
  server.finish("world");
  pumpUntil([&] { return body.isDone(); });
  EXPECT_EQ(body.result(), QByteArray("hello world"));
  EXPECT_GE(seen.size(), 2u);
  reply->deleteLater();

  TinyServer silent{QByteArray()};
  QNetworkReply* hanging = network.get(QNetworkRequest(silent.url()));
  Task<void> finished = awaitFinished(hanging);
  pumpUntil([&] { return silent.connected(); });
  finished.cancel();
  pumpUntil([&] { return finished.isDone(); });
  EXPECT_EQ(outcomeOf(finished), "cancelled");
  EXPECT_EQ(hanging->error(), QNetworkReply::OperationCanceledError);
  hanging->deleteLater();

  // A dropped body stream aborts its reply too.
  TinyServer slow("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npart");
  QNetworkReply* dropped = network.get(QNetworkRequest(slow.url()));
  {
    std::vector<QByteArray> partial;
    auto firstChunk = [](AsyncStream<QByteArray> chunks) -> Task<QByteArray> { co_return (co_await chunks.next()).value_or(QByteArray()); };
    Task<QByteArray> one = firstChunk(replyChunks(dropped));
    pumpUntil([&] { return one.isDone(); });
    EXPECT_EQ(one.result(), QByteArray("part"));
  }
  pumpUntil([&] { return dropped->isFinished(); });
  EXPECT_EQ(dropped->error(), QNetworkReply::OperationCanceledError);
  dropped->deleteLater();
}

// The most the kernel may keep in one loopback connection's two socket buffers: the receiver's
// grows with how it is read, up to tcp_rmem's last field, which differs from machine to machine
// (4 MiB to 32 MiB and more).
qint64 kernelSocketBytes() {
  const auto largest = [](const char* path, qint64 fallback) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 value = fields.value(2).toLongLong(&ok);
    return ok ? value : fallback;
  };
  return largest("/proc/sys/net/ipv4/tcp_rmem", 6 << 20) + largest("/proc/sys/net/ipv4/tcp_wmem", 4 << 20);
}

// A reader much slower than the loopback: what is held between the server and the reader (the
// kernel's socket buffers, the reply's buffer, the stream) stays bounded, so the socket slows.
TEST(NetworkAwaits, ASlowReaderSlowsTheSocketInsteadOfBufferingTheBody) {
  // Beyond the kernel's buffers only a few MiB may be held: the reply's buffer, the stream's
  // room and a chunk in hand. The body is well over that bound, so that an unbounded reader,
  // which holds nearly all of it, is told apart on any machine.
  const qint64 bound = kernelSocketBytes() + 8 * 1024 * 1024;
  const qint64 body = std::max<qint64>(64 * 1024 * 1024, 2 * bound);
  QNetworkAccessManager network;
  BulkServer server(body);
  const long peakBefore = peakResidentKiB();
  QNetworkReply* reply = network.get(QNetworkRequest(server.url()));
  auto slowRead = [](AsyncStream<QByteArray> chunks, BulkServer& server, qint64& mostHeld) -> Task<qint64> {
    qint64 read = 0;
    qint64 sinceRest = 0;
    while (auto chunk = co_await chunks.next()) {
      read += chunk->size();
      sinceRest += chunk->size();
      mostHeld = std::max(mostHeld, server.sent() - read);
      if (sinceRest >= 1024 * 1024) {
        sinceRest = 0;
        co_await sleep(Clock::system(), 15ms);
      }
    }
    co_return read;
  };
  qint64 mostHeld = 0;
  Task<qint64> reading = slowRead(replyChunks(reply), server, mostHeld);
  pumpUntil([&] { return reading.isDone(); });
  EXPECT_EQ(reading.result(), body);
  std::printf("replyChunks of %lld MiB with a slow reader: at most %.1f MiB held between server and reader; "
              "peak resident size grew by %.1f MiB\n",
              static_cast<long long>(body >> 20), mostHeld / 1048576.0, (peakResidentKiB() - peakBefore) / 1024.0);
  // Unbounded, nearly the whole body would be held: the reader takes a second or more, the
  // loopback needs a few milliseconds.
  EXPECT_LT(mostHeld, bound);
  reply->deleteLater();
}

namespace {

// A one-connection HTTP server on loopback that writes only what the test hands it, when it does.
class PacedServer {
 public:
  PacedServer() {
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      QTcpSocket* socket = m_server.nextPendingConnection();
      m_socket = socket;
      ++m_connections;
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { m_request += socket->readAll(); });
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
  bool hasRequest() const { return m_request.contains("\r\n\r\n"); }
  void write(const QByteArray& bytes) {
    m_socket->write(bytes);
    m_socket->flush();
  }
  void close() { m_socket->disconnectFromHost(); }
  const QByteArray& request() const { return m_request; }
  qsizetype requestCount() const { return m_request.count(" HTTP/1.1\r\n"); }
  int connections() const { return m_connections; }

 private:
  QTcpServer m_server;
  QTcpSocket* m_socket = nullptr;
  QByteArray m_request;
  int m_connections = 0;
};

Task<std::optional<QByteArray>> readNextOf(HTTPResponse& response) { co_return co_await response.next(); }

// A GET to `server`, answered with `head`: the response once its head is in.
std::optional<HTTPResponse> answeredWith(HTTPTransport& transport, PacedServer& server, const QByteArray& head,
                                         Clock::Duration idle) {
  HTTPRequest request{server.url(), "GET"};
  request.idleTimeout = idle;
  Task<HTTPResponse> sending = transport.send(request);
  if (!pumpFor([&] { return server.hasRequest(); })) return std::nullopt;
  server.write(head);
  if (!pumpFor([&] { return sending.isDone(); })) return std::nullopt;
  return sending.result();
}

template <class T>
std::string networkFailureOf(const Task<T>& task) {
  try {
    task.result();
  } catch (const NetworkFailure& failure) {
    return failure.errorString().toStdString();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "ok";
}

}  // namespace

// Bytes that keep arriving keep a request alive, however long its reader pauses: the idle
// time-out is for silence. A reply dropped while a read waits fails that read.
TEST(HTTPTransportTimeOut, BytesArrivingRestartTheIdleWatchWhileTheReaderPauses) {
  constexpr auto kIdle = 60s;
  ManualClock clock;
  HTTPTransport transport(clock);
  PacedServer server;
  std::optional<HTTPResponse> answered =
      answeredWith(transport, server, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n", kIdle);
  ASSERT_TRUE(answered);
  HTTPResponse& response = *answered;
  // Nobody reads while the pieces come, 40 s apart: 160 s in all, never 60 s of silence.
  for (const QByteArray piece : {"a", "b", "c"}) {
    SCOPED_TRACE(piece.toStdString());
    clock.advance(40s);
    server.write(piece);
    ASSERT_TRUE(pumpFor([&] { return clock.nextDeadline() == clock.now() + kIdle; }));
  }
  clock.advance(40s);
  server.write("d");
  Task<QByteArray> body = response.readBody(16);
  ASSERT_TRUE(pumpFor([&] { return body.isDone(); }));
  EXPECT_EQ(networkFailureOf(body), "ok");
  EXPECT_EQ(body.result(), QByteArray("abcd"));

  // The response goes while its reader waits for more.
  PacedServer stalled;
  Task<HTTPResponse> second = transport.send(HTTPRequest{stalled.url(), "GET"});
  ASSERT_TRUE(pumpFor([&] { return stalled.hasRequest(); }));
  stalled.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\npart");
  ASSERT_TRUE(pumpFor([&] { return second.isDone(); }));
  auto held = std::make_unique<HTTPResponse>(second.result());
  Task<std::optional<QByteArray>> first = readNextOf(*held);
  ASSERT_TRUE(pumpFor([&] { return first.isDone(); }));
  EXPECT_EQ(first.result(), QByteArray("part"));
  Task<std::optional<QByteArray>> waiting = readNextOf(*held);
  QCoreApplication::processEvents();
  EXPECT_FALSE(waiting.isDone());
  held.reset();
  ASSERT_TRUE(pumpFor([&] { return waiting.isDone(); }));
  EXPECT_EQ(networkFailureOf(waiting), "The request was closed.");
}

namespace {

// The status and body of a response read whole, or the failure's sentence.
Task<std::string> outcomeOfExchange(HTTPTransport& transport, HTTPRequest request) {
  try {
    HTTPResponse response = co_await transport.send(std::move(request));
    const QByteArray body = co_await response.readBody(1 << 20);
    co_return std::to_string(response.status()) + ' ' + body.toStdString();
  } catch (const NetworkFailure& failure) {
    co_return failure.errorString().toStdString();
  }
}

// Hands the server's bytes over one piece at a time, each a read of its own: before each the
// clock moves on by `step`, and the test waits for the piece's arrival to restart the client's
// idle watch (or for the exchange to end).
bool writeInPieces(PacedServer& server, ManualClock& clock, Clock::Duration idle, const QList<QByteArray>& pieces,
                   const Task<std::string>& outcome, Clock::Duration step = 1s) {
  for (const QByteArray& piece : pieces) {
    clock.advance(step);
    server.write(piece);
    if (!pumpFor([&] { return outcome.isDone() || clock.nextDeadline() == clock.now() + idle; })) return false;
    if (outcome.isDone()) return true;
  }
  return true;
}

}  // namespace

// A head that trickles in, one byte every 5 ms, against an idle time-out of 20 ms: every byte is
// an arrival, so the request never times out, however long the whole head takes.
TEST(HTTPTransportTimeOut, EachByteOfATricklingHeadRestartsTheIdleWatch) {
  constexpr auto kIdle = 20ms;
  ManualClock clock;
  HTTPTransport transport(clock);
  PacedServer server;
  HTTPRequest request{server.url(), "GET"};
  request.idleTimeout = kIdle;
  Task<std::string> outcome = outcomeOfExchange(transport, request);
  ASSERT_TRUE(pumpFor([&] { return server.hasRequest(); }));
  const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n";
  QList<QByteArray> bytes;
  for (char byte : head) bytes.append(QByteArray(1, byte));
  ASSERT_TRUE(writeInPieces(server, clock, kIdle, bytes, outcome, 5ms));
  EXPECT_FALSE(outcome.isDone()) << outcomeOf(outcome);
  ASSERT_TRUE(writeInPieces(server, clock, kIdle, {"o", "k"}, outcome, 5ms));
  ASSERT_TRUE(pumpFor([&] { return outcome.isDone(); }));
  EXPECT_EQ(outcome.result(), "200 ok");

  // Silence after part of a head is still silence.
  PacedServer stalled;
  Task<std::string> stalling = outcomeOfExchange(transport, HTTPRequest{stalled.url(), "GET", {}, {}, kIdle});
  ASSERT_TRUE(pumpFor([&] { return stalled.hasRequest(); }));
  ASSERT_TRUE(writeInPieces(stalled, clock, kIdle, {"HTTP/1.1 200 OK\r\n"}, stalling, 5ms));
  clock.advance(kIdle);
  ASSERT_TRUE(pumpFor([&] { return stalling.isDone(); }));
  EXPECT_EQ(stalling.result(), NetworkFailure::idleTimeoutString().toStdString());

  // Bytes moments after a restart leave the clock's timer as it is; when it falls due it waits on
  // from the last of them, so the request ends only after a whole time-out of silence.
  constexpr auto kLong = 64s;
  PacedServer late;
  std::optional<HTTPResponse> answered = answeredWith(transport, late, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", kLong);
  ASSERT_TRUE(answered);
  HTTPResponse& response = *answered;
  const auto deadline = clock.nextDeadline();
  clock.advance(500ms);
  late.write("ab");
  Task<std::optional<QByteArray>> piece = readNextOf(response);
  ASSERT_TRUE(pumpFor([&] { return piece.isDone(); }));
  EXPECT_EQ(piece.result(), QByteArray("ab"));
  EXPECT_EQ(clock.nextDeadline(), deadline);
  Task<std::optional<QByteArray>> rest = readNextOf(response);
  clock.advance(kLong - 500ms);
  ASSERT_TRUE(pumpFor([&] { return rest.isDone() || clock.nextDeadline() == clock.now() + 500ms; }));
  EXPECT_FALSE(rest.isDone());
  clock.advance(500ms);
  ASSERT_TRUE(pumpFor([&] { return rest.isDone(); }));
  EXPECT_EQ(networkFailureOf(rest), NetworkFailure::idleTimeoutString().toStdString());
}

// The transport reads HTTP/1.1 itself: bodies framed every way a server may frame them, however
// the reads split them, and heads or bodies that are not HTTP end as failures that say so.
TEST(HTTPTransportWire, ResponsesAreReadWhateverTheirFramingAndSplitAndBadOnesFail) {
  constexpr auto kIdle = 60s;
  const QByteArray ok = "HTTP/1.1 200 OK\r\n";
  const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    QList<QByteArray> pieces;
    bool closeAfter;
    std::string outcome;
  } cases[] = {
      {"by length, split in the body", {ok + "Content-Length: 9\r\n\r\nWiki", "pedia"}, false, "200 Wikipedia"},
      {"chunked, split in sizes, ends and data",
       {chunked + "4\r", "\nWi", "ki\r", "\n5;name=value\r\npedia\r\n0\r\nChecksum: x\r", "\n", "\r\n"},
       false,
       "200 Wikipedia"},
      {"chunked, upper-case size and no trailers", {chunked + "A\r\n0123456789\r\n0\r\n\r\n"}, false, "200 0123456789"},
      {"to the close", {ok + "\r\nWiki", "pedia"}, true, "200 Wikipedia"},
      {"an interim response first", {"HTTP/1.1 100 Continue\r\n\r\n", ok + "Content-Length: 2\r\n\r\nhi"}, false,
       "200 hi"},
      {"no body for 204", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, "204 "},
      {"a folded header", {ok + "X-Long: a\r\n b\r\nContent-Length: 1\r\n\r\n!"}, false, "200 !"},
      {"a bad chunk size", {chunked + "zz\r\nabc"}, false, "The response's chunked body was malformed."},
      {"a chunk size past any body", {chunked + "fffffffffffffffffff\r\n"}, false,
       "The response's chunked body was malformed."},
      {"a chunk without its line end", {chunked + "3\r\nabcX\r\n0\r\n\r\n"}, false,
       "The response's chunked body was malformed."},
      {"a chunk-size line that never ends", {chunked + QByteArray(5000, '1')}, false,
       "The response's chunked body was malformed."},
      {"a chunked body cut short", {chunked + "9\r\nWiki"}, true, "Connection closed"},
      {"a body cut short", {ok + "Content-Length: 9\r\n\r\nWiki"}, true, "Connection closed"},
      {"a head cut short", {ok + "Content-Le"}, true, "Connection closed"},
      {"a head too large", {ok + "X-Big: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n"}, false,
       "The response's head was too large."},
      {"many headers too large", {ok + QByteArray("X-Many: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n").repeated(2000)}, false,
       "The response's head was too large."},
      {"not HTTP", {"SSH-2.0-OpenSSH_9.0\r\n\r\n"}, false, "The response was not an HTTP response."},
      {"a header without a name", {ok + ": value\r\n\r\n"}, false, "The response had a malformed header."},
      {"two lengths", {ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"}, false,
       "The response's length was not valid."},
      {"a signed length", {ok + "Content-Length: +2\r\n\r\nab"}, false, "The response's length was not valid."},
      {"a compressed transfer coding", {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n"}, false,
       "The response used a transfer coding that cannot be read."},
  };
  ManualClock clock;
  HTTPTransport transport(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacedServer server;
    Task<std::string> outcome = outcomeOfExchange(transport, HTTPRequest{server.url(), "GET", {}, {}, kIdle});
    ASSERT_TRUE(pumpFor([&] { return server.hasRequest(); }));
    ASSERT_TRUE(writeInPieces(server, clock, kIdle, c.pieces, outcome));
    if (c.closeAfter) server.close();
    ASSERT_TRUE(pumpFor([&] { return outcome.isDone(); }));
    EXPECT_EQ(outcome.result(), c.outcome);
  }
}

// What goes out: the request line, the caller's headers (a later one replacing an earlier one),
// the framing; a header that could write headers of its own sends nothing at all.
TEST(HTTPTransportWire, TheRequestIsWrittenAsAskedAndAnInjectedHeaderIsRefused) {
  ManualClock clock;
  HTTPTransport transport(clock);
  PacedServer server;
  QUrl url = server.url();
  url.setPath(QStringLiteral("/v1/chat"));
  url.setQuery(QStringLiteral("a=1&b=two"));
  url.setFragment(QStringLiteral("never-sent"));
  HTTPRequest request{url, "POST", {{"Authorization", "Bearer one"}, {"X-Mine", "m"}, {"authorization", "Bearer two"}},
                      "{\"q\":1}"};
  Task<std::string> outcome = outcomeOfExchange(transport, request);
  ASSERT_TRUE(pumpFor([&] { return server.hasRequest() && server.request().endsWith("{\"q\":1}"); }));
  const QByteArray sent = server.request();
  EXPECT_TRUE(sent.startsWith("POST /v1/chat?a=1&b=two HTTP/1.1\r\n")) << sent.toStdString();
  EXPECT_TRUE(sent.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) + "\r\n"));
  EXPECT_TRUE(sent.contains("\r\nauthorization: Bearer two\r\n"));
  EXPECT_FALSE(sent.contains("Bearer one"));
  EXPECT_TRUE(sent.contains("\r\nX-Mine: m\r\n"));
  EXPECT_TRUE(sent.contains("\r\nContent-Length: 7\r\n"));
  EXPECT_TRUE(sent.contains("\r\nAccept-Encoding: identity\r\n"));
  server.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(pumpFor([&] { return outcome.isDone(); }));
  EXPECT_EQ(outcome.result(), "200 ");

  PacedServer untouched;
  Task<std::string> refused = outcomeOfExchange(
      transport, HTTPRequest{untouched.url(), "GET", {{"Authorization", "Bearer k\r\nX-Injected: 1"}}});
  ASSERT_TRUE(pumpFor([&] { return refused.isDone(); }));
  EXPECT_EQ(refused.result(), "The request header “Authorization” is not a valid header.");
  QCoreApplication::processEvents();
  EXPECT_FALSE(untouched.hasRequest());

  // A response that outlives its transport fails its reads as closed.
  PacedServer orphaned;
  auto owner = std::make_unique<HTTPTransport>(clock);
  std::optional<HTTPResponse> response =
      answeredWith(*owner, orphaned, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", 60s);
  ASSERT_TRUE(response);
  owner.reset();
  Task<QByteArray> rest = response->readBody(64);
  ASSERT_TRUE(pumpFor([&] { return rest.isDone(); }));
  EXPECT_EQ(networkFailureOf(rest), "The request was closed.");
}

// A connection whose response was read to its end carries the next request to the same server
// for a few seconds, unless either side may not go on with it.
TEST(HTTPTransportWire, AConnectionReadToItsEndCarriesTheNextRequestForAFewSeconds) {
  ManualClock clock;
  HTTPTransport transport(clock);
  PacedServer server;
  auto exchange = [&](const QByteArray& answer, bool closeAfter = false) -> std::string {
    const qsizetype before = server.requestCount();
    Task<std::string> outcome = outcomeOfExchange(transport, HTTPRequest{server.url(), "GET"});
    if (!pumpFor([&] { return server.requestCount() == before + 1; })) return "no request";
    server.write(answer);
    if (closeAfter) server.close();
    if (!pumpFor([&] { return outcome.isDone(); })) return "no answer";
    return outcome.result();
  };
  const QByteArray kept = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  EXPECT_EQ(exchange(kept), "200 ok");
  EXPECT_EQ(exchange("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"), "200 ok");
  EXPECT_EQ(server.connections(), 1);
  // Each request's own answer decides whether the next one may use its connection.
  const struct {
    const char* name;
    Clock::Duration wait;
    QByteArray answer;
    bool closeAfter;
    bool newConnection;
  } next[] = {
      {"kept too long", 5s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false, true},
      {"after the server said close", 0s, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true},
      {"after an HTTP/1.0 answer", 0s, "HTTP/1.1 200 OK\r\n\r\nok", true, true},
      {"after a body to the close", 0s, kept, false, true},
      {"kept again", 0s, kept, false, false},
  };
  int connections = 1;
  for (const auto& c : next) {
    SCOPED_TRACE(c.name);
    clock.advance(c.wait);
    EXPECT_EQ(exchange(c.answer, c.closeAfter), "200 ok");
    if (c.newConnection) ++connections;
    EXPECT_EQ(server.connections(), connections);
  }
}

#include "QtAwaitablesTests.moc"
