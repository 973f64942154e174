#include "WendriftTest/FakeQuorvaneBackend.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

#include <QuorvaneKit/QuorvanePKCE.h>

namespace WendriftTest {

namespace {

FakeHTTPServer::Response jsonAnswer(int status, const QJsonObject& object) {
  return FakeHTTPServer::status(status, QJsonDocument(object).toJson(QJsonDocument::Compact),
                                {{"Content-Type", "application/json"}});
}

QString bearerOf(const FakeHTTPServer::Request& request) {
  const QByteArray value = request.header("Authorization");
  return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
}

}  // namespace

FakeQuorvaneBackend::FakeQuorvaneBackend() {
  auth.setResponder([this](const FakeHTTPServer::Request& request) { return answerAuth(request); });
  api.setResponder([this](const FakeHTTPServer::Request& request) { return answerAPI(request); });
  broker.setResponder([this](const FakeHTTPServer::Request& request) { return answerBroker(request); });
}

QuorvaneKit::QuorvaneConfig FakeQuorvaneBackend::config(const QUrl& loginURL) const {
  QuorvaneKit::QuorvaneConfig config;
  config.authURL = auth.url(QStringLiteral("/auth/v1"));
  config.apiURL = api.url(QStringLiteral("/v1"));
  config.publishableKey = QStringLiteral("pk_test_publishable");
  config.appID = QStringLiteral("wendrift");
  config.appKey = QStringLiteral("app-key-1");
  config.redirectURL = QUrl(QStringLiteral("wendrift://auth/callback"));
  config.loginURL = loginURL;
  config.brokerURL = broker.url(QString());
  return config;
}

void FakeQuorvaneBackend::expectClaim(const QString& code, const QString& challenge, const QString& state) {
  m_claimCode = code;
  m_claimChallenge = challenge;
  m_claimState = state;
}

QString FakeQuorvaneBackend::makeAccessToken(std::int64_t expiry) {
  const QByteArray header = QByteArray(R"({"alg":"none"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  const QByteArray payload = QJsonDocument(QJsonObject{{"exp", qint64(expiry)}, {"n", ++m_serial}})
                                 .toJson(QJsonDocument::Compact)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  const QString token = QString::fromLatin1(header + '.' + payload + ".sig");
  m_accessTokens.insert(token);
  return token;
}

FakeQuorvaneBackend::Tokens FakeQuorvaneBackend::issue(std::int64_t issuedAt, std::int64_t lifetime) {
  Tokens tokens{makeAccessToken(issuedAt + lifetime), QStringLiteral("refresh-%1").arg(++m_serial)};
  m_refreshTokens.insert(tokens.refresh);
  return tokens;
}

int FakeQuorvaneBackend::refreshCount() const {
  int count = 0;
  for (const auto& request : auth.requests()) count += request.path.startsWith("/auth/v1/token") ? 1 : 0;
  return count;
}

FakeHTTPServer::Response FakeQuorvaneBackend::answerAuth(const FakeHTTPServer::Request& request) {
  const QJsonObject user{{"id", userID().toLower()}, {"email", userEmail()}};
  if (request.path == "/auth/v1/user") {
    if (!m_accessTokens.contains(bearerOf(request))) return jsonAnswer(401, {{"msg", "invalid token"}});
    return jsonAnswer(200, user);
  }
  if (request.path == "/auth/v1/token?grant_type=refresh_token") {
    const QString token = QJsonDocument::fromJson(request.body).object().value("refresh_token").toString();
    if (!m_refreshTokens.remove(token)) return jsonAnswer(400, {{"error", "invalid_grant"}});
    const Tokens renewed = issue(0, 0);
    return jsonAnswer(200, {{"access_token", renewed.access},
                            {"refresh_token", renewed.refresh},
                            {"expires_in", qint64(refreshLifetime)},
                            {"user", user}});
  }
  if (request.path == "/auth/v1/logout?scope=global") {
    m_accessTokens.remove(bearerOf(request));
    return FakeHTTPServer::status(204, {});
  }
  return jsonAnswer(404, {});
}

FakeHTTPServer::Response FakeQuorvaneBackend::answerAPI(const FakeHTTPServer::Request& request) const {
  if (!m_accessTokens.contains(bearerOf(request))) return jsonAnswer(401, {{"error", QJsonObject{{"type", "auth"}}}});
  if (request.path == "/v1/account") return FakeHTTPServer::status(200, accountBody);
  if (request.path == "/v1/models") return FakeHTTPServer::status(200, modelsBody);
  return jsonAnswer(404, {});
}

FakeHTTPServer::Response FakeQuorvaneBackend::answerBroker(const FakeHTTPServer::Request& request) {
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  const QString code = body.value("code").toString();
  const QString verifier = body.value("verifier").toString();
  if (request.path != "/handoff/claim" || m_claimCode.isEmpty() || code != m_claimCode ||
      QuorvaneKit::pkceChallenge(verifier) != m_claimChallenge)
    return jsonAnswer(400, {{"error", "invalid_claim"}});
  m_claimCode.clear();  // one redemption per code
  const Tokens tokens = issue(std::numeric_limits<std::int32_t>::max());
  return jsonAnswer(200, {{"session", QJsonObject{{"access_token", tokens.access}, {"refresh_token", tokens.refresh}}},
                          {"state", m_claimState}});
}

}  // namespace WendriftTest
