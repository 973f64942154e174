#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

#include <WendriftKit/HTTPTransport.h>
#include <WendriftKit/Task.h>

#include "QuorvaneKit/QuorvaneConfig.h"
#include "QuorvaneKit/QuorvaneRecords.h"

namespace QuorvaneKit {

class QuorvaneAccountClienting {
 public:
  virtual ~QuorvaneAccountClienting() = default;
  virtual WendriftKit::Task<ManagedAccount> fetchAccount() = 0;
  virtual WendriftKit::Task<QList<QuorvaneModel>> fetchModels() = 0;
};

// The backend API client for the signed-in user's own data. Every request asks the token
// provider anew (a failure there is notSignedIn and nothing is sent), carries the bearer and the
// identification headers the header source hands out for its address, and follows no redirect.
// Failures are QuorvaneError; a cancelled task ends with CancellationError.
//
// Threads: main thread, like the transport it sends through.
class QuorvaneAccountClient final : public QuorvaneAccountClienting {
 public:
  using TokenProvider = std::function<WendriftKit::Task<QString>()>;
  // The app's identification headers (application id and key, the access gateway's pair) for a
  // request address: only the backend's own origin gets any.
  using HeaderSource = std::function<QHash<QString, QString>(const QUrl&)>;

  QuorvaneAccountClient(QuorvaneConfig config, WendriftKit::HTTPTransport& transport, TokenProvider token,
                        HeaderSource headers);

  WendriftKit::Task<ManagedAccount> fetchAccount() override;
  WendriftKit::Task<QList<QuorvaneModel>> fetchModels() override;

 private:
  WendriftKit::Task<QByteArray> get(QString path);

  QuorvaneConfig m_config;
  WendriftKit::HTTPTransport& m_transport;
  TokenProvider m_token;
  HeaderSource m_headers;
};

}  // namespace QuorvaneKit
