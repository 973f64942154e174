#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <QuorvaneKit/QuorvaneConfig.h>

#include "WendriftTest/FakeHTTPServer.h"

namespace WendriftTest {

// The backend's three services for client tests, each on its own TLS origin: the account
// service's auth API (below "/auth/v1"), the backend API (below "/v1") and the hand-off broker.
// Each keeps the state a sign-in needs: the broker hands out a session for the one code it
// was given, and only when the verifier matches the challenge it was told; the auth API knows
// the tokens it issued and renews a refresh token once; the API answers a known bearer. A
// response enqueued on a server goes first.
class FakeQuorvaneBackend {
 public:
  FakeQuorvaneBackend();

  FakeHTTPServer auth{FakeHTTPServer::Mode::tls};
  FakeHTTPServer api{FakeHTTPServer::Mode::tls};
  FakeHTTPServer broker{FakeHTTPServer::Mode::tls};

  // A configuration over the three servers, with a sign-in site at `loginURL`.
  QuorvaneKit::QuorvaneConfig config(const QUrl& loginURL = QUrl(QStringLiteral("https://login.example/start?lang=en"))) const;
  // Lets the broker redeem `code` for the sign-in whose challenge is `challenge`, echoing `state`.
  void expectClaim(const QString& code, const QString& challenge, const QString& state);
  // A session the auth API knows; its access token expires `lifetime` seconds after the wall
  // time `issuedAt` (as the "exp" claim).
  struct Tokens {
    QString access;
    QString refresh;
  };
  Tokens issue(std::int64_t issuedAt, std::int64_t lifetime = 3600);

  static QString userID() { return QStringLiteral("5B0F8C2E-6A41-4D1A-9E0B-3C7D2F1A8E64"); }
  static QString userEmail() { return QStringLiteral("ada@example.com"); }
  // Seconds each renewed access token lives ("expires_in").
  std::int64_t refreshLifetime = 3600;

  QByteArray accountBody = R"({"sessionPercentUsed":12,"weeklyPercentUsed":40,"sessionResetsAt":"2025-01-01T05:00:00Z"})";
  QByteArray modelsBody =
      R"({"data":[{"id":"q-fast","display_name":"Fast","description":"Quick","supports_multimodal":false}]})";

  int refreshCount() const;

 private:
  FakeHTTPServer::Response answerAuth(const FakeHTTPServer::Request& request);
  FakeHTTPServer::Response answerAPI(const FakeHTTPServer::Request& request) const;
  FakeHTTPServer::Response answerBroker(const FakeHTTPServer::Request& request);
  QString makeAccessToken(std::int64_t expiry);

  QSet<QString> m_accessTokens;
  QSet<QString> m_refreshTokens;
  int m_serial = 0;
  QString m_claimCode;
  QString m_claimChallenge;
  QString m_claimState;
};

}  // namespace WendriftTest
