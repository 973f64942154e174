#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include <WendriftKit/HTTPTransport.h>
#include <WendriftKit/Task.h>

#include "QuorvaneKit/QuorvaneConfig.h"

namespace QuorvaneKit {

// The one exchange at the end of a browser sign-in: the callback's code and the attempt's
// verifier for an account-service session. It carries "Content-Type" alone (no bearer, no
// application headers) and follows no redirect.
class HandoffBrokerClient {
 public:
  struct Tokens {
    QString accessToken;
    QString refreshToken;
    std::optional<QString> state;
    bool operator==(const Tokens&) const = default;
  };

  HandoffBrokerClient(const QuorvaneConfig& config, WendriftKit::HTTPTransport& transport);

  // Only a 200 with {"session": {"access_token", "refresh_token"}, "state"?} succeeds.
  // Failures are QuorvaneError.
  WendriftKit::Task<Tokens> claim(QString code, QString verifier) const;

  const QUrl& claimURL() const { return m_claimURL; }

 private:
  QUrl m_claimURL;
  WendriftKit::HTTPTransport* m_transport;
};

}  // namespace QuorvaneKit
