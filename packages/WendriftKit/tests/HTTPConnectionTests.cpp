#include <gtest/gtest.h>

#include <QNetworkProxy>

#include <string>

#include "EventPump.h"
#include "WendriftKit/HTTPTransport.h"
#include "WendriftTest/FakeHTTPServer.h"

using namespace WendriftKit;
using WendriftTest::FakeHTTPServer;

namespace {

// "<status> <body>" of a response read whole (at most `limit` bytes of its body), or the
// failure's sentence.
Task<std::string> connectionOutcome(HTTPTransport& transport, HTTPRequest request, qsizetype limit = 1 << 20) {
  try {
    HTTPResponse response = co_await transport.send(std::move(request));
    const QByteArray body = co_await response.readBody(limit);
    co_return std::to_string(response.status()) + ' ' + body.toStdString();
  } catch (const NetworkFailure& failure) {
    co_return failure.errorString().toStdString();
  }
}

std::string exchangeWith(HTTPTransport& transport, HTTPRequest request, qsizetype limit = 1 << 20) {
  Task<std::string> outcome = connectionOutcome(transport, std::move(request), limit);
  if (!pumpFor([&] { return outcome.isDone(); })) return "no answer";
  return outcome.result();
}

FakeHTTPServer::Response keptOK(QByteArray body = "ok") {
  FakeHTTPServer::Response response = FakeHTTPServer::status(200, std::move(body));
  response.keepAlive = true;
  return response;
}

// `response` with `rest` written only once the test releases it.
FakeHTTPServer::Response heldBack(FakeHTTPServer::Response response, QByteArray rest) {
  response.chunks.append(std::move(rest));
  response.holdBefore = 1;
  return response;
}

FakeHTTPServer::Response hangingUp(bool reset) {
  FakeHTTPServer::Response response;
  response.hangUp = true;
  response.reset = reset;
  return response;
}

}  // namespace

// A connection goes back to the pool only when its response was HTTP read to its framed end: the
// next request then reads its own answer, never the rest of another protocol or another body.
TEST(HTTPConnectionReuse, OnlyAResponseReadToItsFramedEndLeavesItsConnectionForTheNext) {
  FakeHTTPServer::Response switching;
  switching.status = 101;
  switching.reason = "Switching Protocols";
  switching.headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}};
  const struct {
    const char* name;
    FakeHTTPServer::Response first;
    qsizetype readLimit;
    std::string firstOutcome;
    int connections;
  } cases[] = {
      {"a 200 read to its end", keptOK(), 1 << 20, "200 ok", 1},
      {"a 101 nobody asked for", switching, 1 << 20, "101 ", 2},
      {"a body the reader stopped short of", heldBack(keptOK("abc"), "def"), 2, "200 ab", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    HTTPTransport transport(clock);
    FakeHTTPServer server;
    server.enqueue(c.first);
    server.enqueue(keptOK("second"));
    EXPECT_EQ(exchangeWith(transport, HTTPRequest{server.url(), "GET"}, c.readLimit), c.firstOutcome);
    EXPECT_EQ(exchangeWith(transport, HTTPRequest{server.url(), "GET"}), "200 second");
    EXPECT_EQ(server.acceptedConnections(), c.connections);
  }
}

// A server may close a kept connection just as the next request goes out on it. When nothing of
// the answer came, the request goes again, once, on a fresh connection, body and all.
TEST(HTTPConnectionReuse, AKeptConnectionClosedUnderTheNextRequestIsRetriedOnceOnAFreshOne) {
  FakeHTTPServer::Response partial = keptOK("abcdef");
  partial.drop = true;
  const struct {
    const char* name;
    QList<FakeHTTPServer::Response> after;
    std::string outcome;
    int requests;
  } cases[] = {
      {"closed under it", {hangingUp(false), keptOK("signed in")}, "200 signed in", 3},
      {"reset under it", {hangingUp(true), keptOK("signed in")}, "200 signed in", 3},
      {"the fresh connection closes too", {hangingUp(false), hangingUp(false)}, "Connection closed", 3},
      {"part of the answer came", {partial, keptOK("never")}, "Connection closed", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    HTTPTransport transport(clock);
    FakeHTTPServer server;
    server.enqueue(keptOK());
    for (const FakeHTTPServer::Response& response : c.after) server.enqueue(response);
    EXPECT_EQ(exchangeWith(transport, HTTPRequest{server.url(), "GET"}), "200 ok");
    EXPECT_EQ(exchangeWith(transport, HTTPRequest{server.url(), "POST", {}, "{\"sign\":\"in\"}"}), c.outcome);
    ASSERT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(server.requests().last().body, QByteArray("{\"sign\":\"in\"}"));
  }

  // A connection of its own that closes at once is a failure: there is nothing fresher to try.
  ManualClock clock;
  HTTPTransport transport(clock);
  FakeHTTPServer server;
  server.enqueue(hangingUp(false));
  server.enqueue(keptOK("never"));
  EXPECT_EQ(exchangeWith(transport, HTTPRequest{server.url(), "GET"}), "Connection closed");
  EXPECT_EQ(server.requests().size(), 1);
}

// A body without a length ends where the connection does: an orderly close completes it, a reset
// cuts it.
TEST(HTTPConnectionEnd, ABodyToTheCloseIsCompleteOnlyAfterAnOrderlyClose) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    ManualClock clock;
    HTTPTransport transport(clock);
    FakeHTTPServer server;
    FakeHTTPServer::Response response = FakeHTTPServer::status(200, "Wikipedia");
    response.untilClose = true;
    response.reset = reset;
    server.enqueue(response);
    EXPECT_EQ(exchangeWith(transport, HTTPRequest{server.url(), "GET"}),
              reset ? "Connection reset by peer" : "200 Wikipedia");
  }
}

// Through an HTTP proxy, plain HTTP is a request to the proxy for the whole address; only TLS
// goes through a tunnel.
TEST(HTTPProxy, PlainHTTPAsksTheProxyForTheWholeAddressAndTLSTunnels) {
  FakeHTTPServer proxy;
  struct Restore {
    ~Restore() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
  } restore;
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(proxy.url().port()),
                    QStringLiteral("user"), QStringLiteral("secret")));
  ManualClock clock;
  HTTPTransport transport(clock);
  proxy.enqueue(FakeHTTPServer::status(200, "via proxy"));
  EXPECT_EQ(exchangeWith(transport, HTTPRequest{QUrl(QStringLiteral("http://wendrift.test/v1/models?x=1#f")), "GET"}),
            "200 via proxy");
  ASSERT_EQ(proxy.requests().size(), 1);
  const FakeHTTPServer::Request& forwarded = proxy.requests().first();
  EXPECT_EQ(forwarded.method, QByteArray("GET"));
  EXPECT_EQ(forwarded.path, QByteArray("http://wendrift.test/v1/models?x=1"));
  EXPECT_EQ(forwarded.header("Host"), QByteArray("wendrift.test"));
  EXPECT_EQ(forwarded.header("Proxy-Authorization"), "Basic " + QByteArray("user:secret").toBase64());

  proxy.enqueue(FakeHTTPServer::status(403, "no tunnel"));
  const std::string tunnelled =
      exchangeWith(transport, HTTPRequest{QUrl(QStringLiteral("https://wendrift.test/v1/models")), "GET"});
  EXPECT_NE(tunnelled.rfind("200", 0), 0u) << tunnelled;
  ASSERT_EQ(proxy.requests().size(), 2);
  EXPECT_EQ(proxy.requests().last().method, QByteArray("CONNECT"));
  EXPECT_EQ(proxy.requests().last().path, QByteArray("wendrift.test:443"));
}
