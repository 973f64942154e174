// The account API and hand-off broker clients against the harness's TLS servers.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <WendriftKit/Clock.h>
#include <WendriftKit/HTTPTransport.h>
#include <WendriftTest/FakeHTTPServer.h>

#include "QuorvaneKit/HandoffBrokerClient.h"
#include "QuorvaneKit/QuorvaneAccountClient.h"
#include "TestPump.h"

namespace QuorvaneKit {
namespace {

using Testing::await;
using Testing::failureOf;
using WendriftTest::FakeHTTPServer;

class AccountClientOverTLS : public ::testing::Test {
 protected:
  AccountClientOverTLS() {
    config.apiURL = server.url("/v1");
    config.brokerURL = broker.url(QString());
  }
  QuorvaneAccountClient client(std::function<WendriftKit::Task<QString>()> token = nullptr) {
    if (!token) token = []() -> WendriftKit::Task<QString> { co_return QStringLiteral("token-1"); };
    return QuorvaneAccountClient(config, transport, std::move(token), [origin = server.url()](const QUrl& url) {
      QHash<QString, QString> headers;
      if (url.port() == origin.port())
        headers = {{"X-Quorvane-App", "wendrift"}, {"X-Quorvane-App-Key", "k"}, {"CF-Access-Client-Id", "gw"}};
      return headers;
    });
  }

  WendriftKit::ManualClock clock;
  WendriftKit::HTTPTransport transport{clock};
  FakeHTTPServer server{FakeHTTPServer::Mode::tls};
  FakeHTTPServer broker{FakeHTTPServer::Mode::tls};
  FakeHTTPServer elsewhere{FakeHTTPServer::Mode::tls};
  QuorvaneConfig config;
};

TEST_F(AccountClientOverTLS, RequestCarriesTheBearerAndTheOriginsHeadersOnly) {
  server.enqueue(FakeHTTPServer::status(200, R"({"sessionPercentUsed":5})"));
  EXPECT_EQ(await(client().fetchAccount()).sessionPercentUsed, 5);
  ASSERT_EQ(server.requests().size(), 1);
  const FakeHTTPServer::Request& request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/account");
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
  EXPECT_EQ(request.header("X-Quorvane-App"), "wendrift");
  EXPECT_EQ(request.header("X-Quorvane-App-Key"), "k");
  EXPECT_EQ(request.header("CF-Access-Client-Id"), "gw");
  EXPECT_TRUE(request.header("Content-Type").isEmpty());
  EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(AccountClientOverTLS, NoTokenSendsNothing) {
  auto refusing = []() -> WendriftKit::Task<QString> {
    throw QuorvaneError::transport("no session");
    co_return QString();
  };
  EXPECT_EQ(failureOf(client(refusing).fetchAccount()), QuorvaneError::notSignedIn());
  EXPECT_EQ(failureOf(client(refusing).fetchModels()), QuorvaneError::notSignedIn());
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AccountClientOverTLS, StatusAndBodyBecomeOneError) {
  const QByteArray typed = R"({"error":{"type":"quota","request_id":"req-7"}})";
  const struct {
    const char* name;
    FakeHTTPServer::Response response;
    QuorvaneError error;
  } cases[] = {
      {"401 app", FakeHTTPServer::status(401, R"({"error":{"type":"app_auth_failed"}})"), QuorvaneError::appAuthFailed()},
      {"401 other", FakeHTTPServer::status(401, typed), QuorvaneError::authFailed()},
      {"401 html", FakeHTTPServer::status(401, "<html>no</html>"), QuorvaneError::authFailed()},
      {"401 empty", FakeHTTPServer::status(401, ""), QuorvaneError::authFailed()},
      {"429 30", FakeHTTPServer::status(429, "", {{"Retry-After", "30"}}), QuorvaneError::rateLimited(30)},
      {"429 +30", FakeHTTPServer::status(429, "", {{"retry-after", "+30"}}), QuorvaneError::rateLimited(30)},
      {"429 date", FakeHTTPServer::status(429, "", {{"Retry-After", "Wed, 21 Oct 2025 07:28:00 GMT"}}),
       QuorvaneError::rateLimited(std::nullopt)},
      {"429 none", FakeHTTPServer::status(429, ""), QuorvaneError::rateLimited(std::nullopt)},
      {"502", FakeHTTPServer::status(502, typed), QuorvaneError::upstream("req-7")},
      {"503", FakeHTTPServer::status(503, typed), QuorvaneError::http(503, "quota", "req-7")},
      {"500", FakeHTTPServer::status(500, typed), QuorvaneError::http(500, "quota", "req-7")},
      {"404 empty", FakeHTTPServer::status(404, ""), QuorvaneError::http(404)},
      {"400 numeric type", FakeHTTPServer::status(400, R"({"error":{"type":4}})"), QuorvaneError::http(400)},
      {"400 no error member", FakeHTTPServer::status(400, R"({"type":"x"})"), QuorvaneError::http(400)},
      // A redirect is an answer, never followed: nothing goes to where it points.
      {"302", FakeHTTPServer::status(302, "", {{"Location", elsewhere.url("/v1/account").toEncoded()}}),
       QuorvaneError::http(302)},
      {"307", FakeHTTPServer::status(307, "", {{"Location", elsewhere.url("/v1/account").toEncoded()}}),
       QuorvaneError::http(307)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.response);
    EXPECT_EQ(failureOf(client().fetchAccount()), c.error);
  }
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(AccountClientOverTLS, UndecodableBodiesNameTheirRequest) {
  server.enqueue(FakeHTTPServer::status(204, ""));
  auto empty = failureOf(client().fetchAccount());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind(), QuorvaneError::Kind::decoding);
  EXPECT_TRUE(empty->message().startsWith("account: ")) << empty->message().toStdString();
  server.enqueue(FakeHTTPServer::status(
      200, R"({"data":[{"id":"a","display_name":"A","description":"d","supports_multimodal":false},
                       {"id":"b","display_name":"B","description":"d"}]})"));
  auto models = failureOf(client().fetchModels());
  ASSERT_TRUE(models);
  EXPECT_TRUE(models->message().startsWith("models: ")) << models->message().toStdString();
  EXPECT_TRUE(models->message().contains("supports_multimodal"));
}

TEST_F(AccountClientOverTLS, AnUntrustedServerIsATransportFailure) {
  FakeHTTPServer untrusted(FakeHTTPServer::Mode::untrustedTLS);
  config.apiURL = untrusted.url("/v1");
  auto failure = failureOf(client().fetchModels());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), QuorvaneError::Kind::transport);
  EXPECT_TRUE(untrusted.requests().isEmpty());
}

TEST_F(AccountClientOverTLS, BrokerClaim) {
  HandoffBrokerClient client(config, transport);
  broker.enqueue(FakeHTTPServer::status(200, R"({"session":{"access_token":"a","refresh_token":"r"},"state":"s1","x":1})"));
  EXPECT_EQ(await(client.claim("code-1", "verifier-1")), (HandoffBrokerClient::Tokens{"a", "r", QString("s1")}));
  ASSERT_EQ(broker.requests().size(), 1);
  const FakeHTTPServer::Request& request = broker.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/handoff/claim");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_TRUE(request.header("Authorization").isEmpty());
  EXPECT_TRUE(request.header("X-Quorvane-App-Key").isEmpty());
  EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), (QJsonObject{{"code", "code-1"}, {"verifier", "verifier-1"}}));

  const QuorvaneError undecodable = QuorvaneError::decoding("broker /handoff/claim");
  const struct {
    const char* name;
    FakeHTTPServer::Response response;
    std::optional<QuorvaneError> error;
    std::optional<QString> state;
  } cases[] = {
      {"no state", FakeHTTPServer::status(200, R"({"session":{"access_token":"a","refresh_token":"r"}})"), {}, {}},
      {"null state", FakeHTTPServer::status(200, R"({"session":{"access_token":"a","refresh_token":"r"},"state":null})"), {}, {}},
      {"201", FakeHTTPServer::status(201, R"({"session":{"access_token":"a","refresh_token":"r"}})"), QuorvaneError::http(201), {}},
      {"500 typed", FakeHTTPServer::status(500, R"({"error":{"type":"x","request_id":"y"}})"), QuorvaneError::http(500), {}},
      {"no refresh", FakeHTTPServer::status(200, R"({"session":{"access_token":"a"}})"), undecodable, {}},
      {"not json", FakeHTTPServer::status(200, "<html>"), undecodable, {}},
      {"302", FakeHTTPServer::status(302, "", {{"Location", elsewhere.url("/handoff/claim").toEncoded()}}),
       QuorvaneError::http(302), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    broker.enqueue(c.response);
    WendriftKit::Task<HandoffBrokerClient::Tokens> claim = client.claim("c", "v");
    EXPECT_EQ(failureOf(claim), c.error);
    if (!c.error) {
      EXPECT_EQ(claim.result().state, c.state);
    }
  }
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

}  // namespace
}  // namespace QuorvaneKit
