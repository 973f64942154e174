#include <gtest/gtest.h>

#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Continuation.h>

#include "mcp/MCPServer.h"
#include "mcp/tests/MCPTestClient.h"

namespace Wendrift {
namespace {

using MCPTest::RawExchange;
using MCPTest::pumpUntil;

const QByteArray kTestToken = QByteArrayLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A plain blocking socket that connects and sends its bytes before the server's thread turns
// another event, as a client in another process does; then read without waiting.
struct SentAtOnce {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  QByteArray received;

  SentAtOnce(quint16 port, const QByteArray& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
  }
  ~SentAtOnce() { ::close(socket); }
  // True once the server has closed the connection (or it failed).
  bool readToEnd() {
    char buffer[4096];
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) received.append(buffer, got);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
};

class MCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }
  void TearDown() override {
    server.reset();
    executor.runUntilIdle();
  }

  void startServer(MCPServer::Limits limits) {
    server.reset();
    server = std::make_unique<MCPServer>(
        0, QString::fromLatin1(kTestToken),
        [this](QByteArray body, std::optional<QString> session) { return handle(std::move(body), std::move(session)); },
        [this](const QString& id) {
          approvalsAsked.append(id);
          return id == QLatin1String("pending-1");
        },
        limits);
    ASSERT_EQ(server->start(), QStringLiteral("running"));
    port = server->port();
  }

  WendriftKit::Task<MCPServer::Reply> handle(QByteArray body, std::optional<QString> session) {
    ++handlerEntries;
    lastSession = session;
    if (body == "park") {
      // Held as a call awaiting an approval would be, until the connection goes.
      WendriftKit::Continuation<void> parkedCall;
      parked.push_back(parkedCall);
      co_await std::move(parkedCall);
    }
    if (hold) {
      try {
        co_await *hold;
      } catch (const WendriftKit::CancellationError&) {
        ++handlerCancellations;
        throw;
      }
    }
    if (body == "accept") co_return MCPServer::Reply{std::nullopt, session};
    co_return MCPServer::Reply{QByteArrayLiteral("echo:") + body, session};
  }

  // Sends `bytes` on a fresh connection and waits until the server closes it.
  std::unique_ptr<RawExchange> exchange(const QByteArray& bytes) {
    auto client = std::make_unique<RawExchange>(port);
    client->send(bytes);
    EXPECT_TRUE(pumpUntil(executor, [&] { return client->closed; }));
    return client;
  }

  // `count` calls held in the handler until their connections go.
  std::vector<std::unique_ptr<RawExchange>> parkCalls(int count) {
    std::vector<std::unique_ptr<RawExchange>> held;
    const std::size_t before = parked.size();
    for (int i = 0; i < count; ++i) {
      held.push_back(std::make_unique<RawExchange>(port));
      held.back()->send(MCPTest::post(port, "park", kTestToken));
    }
    EXPECT_TRUE(pumpUntil(executor, [&] { return parked.size() == before + std::size_t(count); }));
    return held;
  }

  QByteArray hostHeader() const { return QByteArrayLiteral("Host: 127.0.0.1:") + QByteArray::number(port) + "\r\n"; }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  std::unique_ptr<MCPServer> server;
  quint16 port = 0;
  int handlerEntries = 0;
  int handlerCancellations = 0;
  std::optional<QString> lastSession;
  std::optional<WendriftKit::Continuation<void>> hold;
  std::vector<WendriftKit::Continuation<void>> parked;
  QStringList approvalsAsked;
};

TEST_F(MCPServerTest, AuthorizationMustBeExactlyTheBearerToken) {
  struct Case {
    const char* name;
    QByteArray authorizationLine;
  };
  const Case cases[] = {
      {"none", {}},
      {"wrong token", "Authorization: Bearer 00\r\n"},
      {"lower-case scheme", "Authorization: bearer " + kTestToken + "\r\n"},
      {"two spaces", "Authorization: Bearer  " + kTestToken + "\r\n"},
      {"space before colon", "Authorization : Bearer " + kTestToken + "\r\n"},
      {"token with a byte more", "Authorization: Bearer " + kTestToken + "0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = exchange("POST /mcp HTTP/1.1\r\n" + hostHeader() + c.authorizationLine +
                                 "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client->statusLine(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(client->header("Connection"), "close");
  }
  EXPECT_EQ(handlerEntries, 0);

  const auto ok = exchange(MCPTest::post(port, "{}", kTestToken, "mcp-session-id: mcp:abc\r\n"));
  EXPECT_EQ(ok->statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(ok->body(), "echo:{}");
  EXPECT_EQ(ok->header("Content-Type"), "application/json");
  EXPECT_EQ(ok->header("Mcp-Session-Id"), "mcp:abc");
  EXPECT_EQ(lastSession, QStringLiteral("mcp:abc"));
  const auto accepted = exchange(MCPTest::post(port, "accept", kTestToken));
  EXPECT_EQ(accepted->statusLine(), "HTTP/1.1 202 Accepted");
  EXPECT_EQ(accepted->header("Content-Length"), "0");
  EXPECT_EQ(accepted->header("Mcp-Session-Id"), "");
}

TEST_F(MCPServerTest, HostAndOriginMustNameThisServer) {
  const QByteArray portText = QByteArray::number(port);
  const QByteArray auth = "Authorization: Bearer " + kTestToken + "\r\n";
  struct Case {
    const char* name;
    QByteArray head;
    QByteArray status;
  };
  const Case cases[] = {
      {"foreign host", "POST /mcp HTTP/1.1\r\nHost: evil.example:" + portText + "\r\n" + auth, "403 Forbidden"},
      {"other port", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + auth, "403 Forbidden"},
      {"no host", "POST /mcp HTTP/1.1\r\n" + auth, "400 Bad Request"},
      {"two hosts", "POST /mcp HTTP/1.1\r\n" + hostHeader() + hostHeader() + auth, "400 Bad Request"},
      {"two authorizations", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + auth, "400 Bad Request"},
      {"two origins", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "Origin: http://localhost:" + portText +
                          "\r\nOrigin: http://localhost:" + portText + "\r\n",
       "400 Bad Request"},
      {"foreign origin", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "Origin: http://evil.example\r\n",
       "403 Forbidden"},
      {"null origin", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "Origin: null\r\n", "403 Forbidden"},
      {"https origin", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "Origin: https://localhost:" + portText + "\r\n",
       "403 Forbidden"},
      {"foreign origin on the approval link",
       "GET /approve/pending-1 HTTP/1.1\r\n" + hostHeader() + "Origin: http://evil.example\r\n", "403 Forbidden"},
      {"null origin on the approval link", "GET /approve/pending-1 HTTP/1.1\r\n" + hostHeader() + "Origin: null\r\n",
       "403 Forbidden"},
      {"foreign host on the approval link", "GET /approve/pending-1 HTTP/1.1\r\nHost: evil.example:" + portText + "\r\n",
       "403 Forbidden"},
      {"own origin, localhost host",
       "POST /mcp HTTP/1.1\r\nHost: localhost:" + portText + "\r\n" + auth + "Origin: http://127.0.0.1:" + portText + "\r\n",
       "200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = exchange(c.head + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client->statusLine(), "HTTP/1.1 " + c.status);
  }
  EXPECT_EQ(handlerEntries, 1);
  EXPECT_TRUE(approvalsAsked.isEmpty());
}

TEST_F(MCPServerTest, RoutesByMethodAndExactPath) {
  const QByteArray auth = "Authorization: Bearer " + kTestToken + "\r\n";
  struct Case {
    const char* name;
    QByteArray requestLine;
    QByteArray status;
  };
  const Case cases[] = {
      {"GET /mcp", "GET /mcp HTTP/1.1", "405 Method Not Allowed"},
      {"DELETE /mcp", "DELETE /mcp HTTP/1.1", "405 Method Not Allowed"},
      {"DELETE /mcp/", "DELETE /mcp/ HTTP/1.1", "405 Method Not Allowed"},
      {"POST /mcp?x", "POST /mcp?x HTTP/1.1", "404 Not Found"},
      {"POST /approve", "POST /approve/pending-1 HTTP/1.1", "404 Not Found"},
      {"post lower case", "post /mcp HTTP/1.1", "405 Method Not Allowed"},
      {"POST /mcp/", "POST /mcp/ HTTP/1.1", "200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = exchange(c.requestLine + "\r\n" + hostHeader() + auth + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(client->statusLine(), "HTTP/1.1 " + c.status);
  }
}

TEST_F(MCPServerTest, ApprovalLinksAnswerWithARedirectOrTheExpiredPage) {
  const auto pending = exchange("GET /approve//pending-1/ HTTP/1.1\r\n" + hostHeader() + "\r\n");
  EXPECT_EQ(pending->statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(pending->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(pending->body().contains("window.location.href = 'wendrift://mcp-approval/pending-1';"));
  const auto unknown = exchange("GET /approve/0196f3a0-0000-7000-8000-000000000000 HTTP/1.1\r\n" + hostHeader() + "\r\n");
  EXPECT_TRUE(unknown->body().contains("This approval link expired or was already handled."));
  EXPECT_EQ(approvalsAsked, (QStringList{"pending-1", "0196f3a0-0000-7000-8000-000000000000"}));
}

TEST_F(MCPServerTest, MalformedHeadsAreRefusedBeforeAnyHandler) {
  const QByteArray auth = "Authorization: Bearer " + kTestToken + "\r\n";
  struct Case {
    const char* name;
    QByteArray bytes;
    QByteArray status;
  };
  const Case cases[] = {
      {"bare line feed in a header line", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "X-A: 1\nX-B: 2\r\n\r\n",
       "400 Bad Request"},
      {"bare carriage return", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "X-A: 1\rX-B: 2\r\n\r\n",
       "400 Bad Request"},
      {"NUL in a header", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + QByteArray("X-A: 1\0002\r\n\r\n", 12),
       "400 Bad Request"},
      {"two content lengths", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n",
       "400 Bad Request"},
      {"5 MiB announced", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "Content-Length: 5242880\r\n\r\n",
       "413 Content Too Large"},
      {"70 KiB of headers", "POST /mcp HTTP/1.1\r\n" + hostHeader() + auth + "X-Big: " + QByteArray(70 * 1024, 'a') +
                                "\r\n\r\n",
       "431 Request Header Fields Too Large"},
      {"70 KiB without an end of head", "POST /mcp HTTP/1.1\r\n" + QByteArray(70 * 1024, 'a'),
       "431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = exchange(c.bytes);
    EXPECT_EQ(client->statusLine(), "HTTP/1.1 " + c.status);
  }
  EXPECT_EQ(handlerEntries, 0);
}

TEST_F(MCPServerTest, ContentLengthReadsAsTheBodyLength) {
  struct Case {
    const char* name;
    QByteArray lengthLine;
    QByteArray body;
    QByteArray handled;
  };
  const Case cases[] = {
      {"exact", "Content-Length: 3\r\n", "abc", "abc"},
      {"extra bytes ignored", "Content-Length: 2\r\n", "abcd", "ab"},
      {"plus sign", "Content-Length: +2\r\n", "ab", "ab"},
      {"negative reads as 0", "Content-Length: -5\r\n", "ab", ""},
      {"not a number reads as 0", "Content-Length: 2x\r\n", "ab", ""},
      {"missing reads as 0", "", "ab", ""},
  };
  MCPServer::Limits limits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + c.lengthLine + "\r\n";
    const MCPServer::ParseResult parsed = MCPServer::parseRequest(head + c.body, limits);
    ASSERT_TRUE(parsed.request);
    EXPECT_EQ(parsed.request->body, c.handled);
  }
  EXPECT_FALSE(MCPServer::parseRequest("POST /mcp HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", limits).request);
  EXPECT_FALSE(MCPServer::parseRequest("POST /mcp HTTP/1.1\r\nContent-Length: 4\r\n", limits).request);
  const auto spaced = MCPServer::parseRequest("POST  /mcp HTTP/1.1\r\nX-Name:\t v \t\r\n\r\n", limits);
  ASSERT_TRUE(spaced.request);
  EXPECT_EQ(spaced.request->path, QString());
  EXPECT_EQ(spaced.request->headers.value("x-name"), QStringLiteral("v"));
}

// Each part of the head reads as it does within the whole head decoded at once: a byte order
// mark is skipped only at the head's start, a name is lower-cased whatever its script, and a byte
// that is not UTF-8 becomes a replacement character.
TEST(MCPServerParse, HeadPartsReadAsWithinTheWholeHead) {
  const auto parsed = MCPServer::parseRequest(
      "\xEF\xBB\xBFPOST \xEF\xBB\xBF/mcp HTTP/1.1\r\nX-A: \xEF\xBB\xBFv\r\nX-\xC3\x89: \xFF\r\n\r\n", {});
  ASSERT_TRUE(parsed.request);
  EXPECT_EQ(parsed.request->method, QStringLiteral("POST"));
  EXPECT_EQ(parsed.request->path, QStringLiteral("\uFEFF/mcp"));
  EXPECT_EQ(parsed.request->headers.value("x-a"), QStringLiteral("\uFEFFv"));
  EXPECT_EQ(parsed.request->headers.value(QStringLiteral("x-\u00E9")), QStringLiteral("\uFFFD"));
}

TEST_F(MCPServerTest, ARequestThatTricklesInIsAnsweredWhenTheTimeLimitPasses) {
  MCPServer::Limits limits;
  limits.requestTimeLimit = std::chrono::milliseconds(300);
  startServer(limits);
  RawExchange client(port);
  client.send("POST /mcp HTTP/1.1\r\n");
  // One byte at a time, each answered by the event loop, never completing the head.
  int sent = 0;
  ASSERT_TRUE(pumpUntil(executor, [&] {
    if (!client.closed && sent < 2000) {
      client.send("x");
      ++sent;
    }
    return client.closed;
  }));
  EXPECT_EQ(client.statusLine(), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(handlerEntries, 0);
}

// Without the token nobody keeps a client out: connections that send nothing or trickle a head,
// more of them arriving all the time, and calls held for a long time leave a client's pings
// answered.
TEST_F(MCPServerTest, FloodsWithoutTheTokenAndHeldCallsLeavePingsAnswered) {
  MCPServer::Limits limits;
  limits.maxConnections = 64;
  limits.maxIncomplete = 32;
  limits.maxWithoutHead = 8;
  limits.busyHeadTimeLimit = std::chrono::milliseconds(50);
  startServer(limits);
  const std::vector<std::unique_ptr<RawExchange>> held = parkCalls(32);
  ASSERT_EQ(parked.size(), 32u);

  std::deque<std::unique_ptr<RawExchange>> idle;
  std::vector<std::unique_ptr<RawExchange>> trickling;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawExchange>(port));
  for (int i = 0; i < 20; ++i) {
    trickling.push_back(std::make_unique<RawExchange>(port));
    trickling.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n");
  }
  // The first burst overflows the kernel's queue of connections waiting to be accepted; those
  // refused at first come back a second later. Once every one is in, the flood below adds one
  // connection a turn, which the server takes in that turn, so a client's connect never waits.
  ASSERT_TRUE(pumpUntil(executor, [&] {
    const auto in = [](const auto& exchange) {
      return exchange->closed || exchange->socket->state() == QAbstractSocket::ConnectedState;
    };
    return std::all_of(idle.cbegin(), idle.cend(), in) && std::all_of(trickling.cbegin(), trickling.cend(), in);
  }));
  // The flood goes on while the client pings: a new idle connection on every turn (the oldest
  // client socket given up, as a process that keeps reconnecting does), and a byte more of each
  // trickling head.
  const auto flood = [&] {
    idle.push_back(std::make_unique<RawExchange>(port));
    if (idle.size() > 150) idle.pop_front();
    for (const auto& slow : trickling)
      if (!slow->closed) slow->send("x");
  };
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // A client of its own, as another process is: its request is sent as it connects, not when
    // this thread's loop comes round to a socket of its own.
    SentAtOnce client(port, MCPTest::post(port, "ping", kTestToken));
    ASSERT_TRUE(pumpUntil(executor, [&] {
      flood();
      return client.readToEnd();
    }));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n")) << client.received.left(200).toStdString();
    EXPECT_TRUE(client.received.endsWith("\r\n\r\necho:ping"));
  }
  EXPECT_EQ(std::count_if(held.cbegin(), held.cend(), [](const auto& call) { return call->closed; }), 0);
  EXPECT_LE(server->openConnections(), limits.maxConnections + limits.maxIncomplete);
  EXPECT_EQ(handlerEntries, 32 + 20);
}

// A client that sent its whole request before the server's loop came round to it is not taken
// for an idle one: its bytes wait in the kernel, unread, while a busy server closes connections
// without a head, or while a full one makes room for a connection accepted after it.
TEST_F(MCPServerTest, ARequestSentButNotYetReadIsNeverClosedAsHeadless) {
  MCPServer::Limits busy;
  busy.maxWithoutHead = 0;
  busy.busyHeadTimeLimit = std::chrono::milliseconds(0);
  MCPServer::Limits full;
  full.maxIncomplete = 1;
  for (const auto& [name, limits] : {std::pair{"busy", busy}, std::pair{"full", full}}) {
    SCOPED_TRACE(name);
    handlerEntries = 0;
    startServer(limits);
    // Both connect before the server's thread turns an event: it accepts them in one turn.
    SentAtOnce client(port, MCPTest::post(port, "ping", kTestToken));
    SentAtOnce idle(port, {});
    ASSERT_TRUE(pumpUntil(executor, [&] { return client.readToEnd(); }));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n")) << client.received.left(200).toStdString();
    EXPECT_TRUE(client.received.endsWith("\r\n\r\necho:ping"));
    EXPECT_EQ(handlerEntries, 1);
  }
}

// Token holders that send their bodies slowly count among the connections still sending, not
// among those being served: filling every such place keeps nobody out, since the oldest of them
// gives its place to a client whose request is in; the calls in hand keep theirs.
TEST_F(MCPServerTest, AuthorisedClientsTricklingTheirBodiesLeaveAFreshClientsPingAnswered) {
  MCPServer::Limits limits;
  limits.maxConnections = 4;
  limits.maxIncomplete = 6;
  startServer(limits);
  const std::vector<std::unique_ptr<RawExchange>> held = parkCalls(2);
  ASSERT_EQ(parked.size(), 2u);
  // Twice as many tricklers as there are places for them, each with an authorised head and a
  // body of which one byte of a thousand has come.
  const QByteArray head = "POST /mcp HTTP/1.1\r\n" + hostHeader() + "Authorization: Bearer " + kTestToken +
                          "\r\nContent-Length: 1000\r\n\r\nx";
  std::vector<std::unique_ptr<RawExchange>> trickling;
  for (int i = 0; i < 2 * limits.maxIncomplete; ++i) {
    trickling.push_back(std::make_unique<RawExchange>(port));
    trickling.back()->send(head);
  }
  ASSERT_TRUE(pumpUntil(executor, [&] {
    const auto closed = std::count_if(trickling.cbegin(), trickling.cend(), [](const auto& slow) { return slow->closed; });
    return closed == limits.maxIncomplete && server->incompleteConnections() == limits.maxIncomplete &&
           server->connectionsWithoutHead() == 0;
  }));

  SentAtOnce client(port, MCPTest::post(port, "ping", kTestToken));
  ASSERT_TRUE(pumpUntil(executor, [&] { return client.readToEnd(); }));
  EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n")) << client.received.left(200).toStdString();
  EXPECT_TRUE(client.received.endsWith("\r\n\r\necho:ping"));
  EXPECT_EQ(std::count_if(held.cbegin(), held.cend(), [](const auto& call) { return call->closed; }), 0);
  EXPECT_EQ(handlerEntries, 3);

  // The places of calls in hand are bounded on their own: with all of them held, a whole request
  // is refused at once.
  std::vector<std::unique_ptr<SentAtOnce>> more;
  while (int(more.size()) < limits.maxConnections - 2)
    more.push_back(std::make_unique<SentAtOnce>(port, MCPTest::post(port, "park", kTestToken)));
  ASSERT_TRUE(pumpUntil(executor, [&] { return parked.size() == std::size_t(limits.maxConnections); }));
  SentAtOnce refused(port, MCPTest::post(port, "ping", kTestToken));
  ASSERT_TRUE(pumpUntil(executor, [&] { return refused.readToEnd(); }));
  EXPECT_TRUE(refused.received.startsWith("HTTP/1.1 503 Service Unavailable\r\n"))
      << refused.received.left(200).toStdString();
  EXPECT_EQ(handlerEntries, 3 + limits.maxConnections - 2);
}

TEST_F(MCPServerTest, StopAndAClientLeavingCancelTheRequestInHand) {
  hold.emplace();
  RawExchange leaving(port);
  leaving.send(MCPTest::post(port, "{}", kTestToken));
  ASSERT_TRUE(pumpUntil(executor, [&] { return handlerEntries == 1; }));
  leaving.socket->abort();
  ASSERT_TRUE(pumpUntil(executor, [&] { return handlerCancellations == 1; }));

  hold.emplace();
  RawExchange stopped(port);
  stopped.send(MCPTest::post(port, "{}", kTestToken));
  ASSERT_TRUE(pumpUntil(executor, [&] { return handlerEntries == 2; }));
  server->stop();
  ASSERT_TRUE(pumpUntil(executor, [&] { return handlerCancellations == 2 && stopped.closed; }));
  EXPECT_TRUE(stopped.received.isEmpty());
  EXPECT_FALSE(server->isListening());
  hold->resume();
  executor.runUntilIdle();
}

TEST_F(MCPServerTest, AHeldPortFailsTheStartWithTheSocketLayersReason) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  MCPServer second(holder.serverPort(), "t", nullptr, nullptr);
  EXPECT_TRUE(second.start().startsWith(QStringLiteral("failed: ")));
  EXPECT_FALSE(second.isListening());
}

TEST(MCPServerCompare, ConstantTimeEqualsComparesAllBytes) {
  EXPECT_TRUE(MCPServer::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(MCPServer::constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(MCPServer::constantTimeEquals("abc", QByteArray("abc\0", 4)));
  EXPECT_FALSE(MCPServer::constantTimeEquals("", "a"));
  EXPECT_TRUE(MCPServer::constantTimeEquals("", ""));
}

}  // namespace
}  // namespace Wendrift
