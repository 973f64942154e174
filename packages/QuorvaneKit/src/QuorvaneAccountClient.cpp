#include "QuorvaneKit/QuorvaneAccountClient.h"

#include <WendriftKit/CancellationParts.h>

#include "BackendReply.h"
#include "QuorvaneKit/QuorvaneError.h"

namespace QuorvaneKit {

QuorvaneAccountClient::QuorvaneAccountClient(QuorvaneConfig config, WendriftKit::HTTPTransport& transport,
                                             TokenProvider token, HeaderSource headers)
    : m_config(std::move(config)), m_transport(transport), m_token(std::move(token)), m_headers(std::move(headers)) {}

WendriftKit::Task<QByteArray> QuorvaneAccountClient::get(QString path) {
  WendriftKit::HTTPRequest request;
  request.url = appendingPathComponent(m_config.apiURL, path);
  request.method = "GET";
  request.idleTimeout = std::chrono::seconds(60);
  QString token;
  try {
    token = co_await m_token();
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    throw QuorvaneError::notSignedIn();
  }
  request.headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + token.toUtf8()));
  const QHash<QString, QString> identification = m_headers ? m_headers(request.url) : QHash<QString, QString>();
  for (auto it = identification.cbegin(); it != identification.cend(); ++it)
    request.headers.append(QPair<QByteArray, QByteArray>(it.key().toUtf8(), it.value().toUtf8()));

  detail::BackendReply reply;
  try {
    reply = co_await detail::sendAndRead(m_transport, std::move(request));
  } catch (const WendriftKit::NetworkFailure& failure) {
    throw transportError(failure);
  }
  if (reply.status >= 200 && reply.status <= 299) co_return reply.body;
  const QuorvaneErrorBody body = QuorvaneErrorBody::decode(reply.body).value_or(QuorvaneErrorBody{});
  switch (reply.status) {
    case 401:
      if (body.type == QStringLiteral("app_auth_failed")) throw QuorvaneError::appAuthFailed();
      throw QuorvaneError::authFailed();
    case 429: throw QuorvaneError::rateLimited(parseRetryAfterSeconds(reply.retryAfter));
    case 502: throw QuorvaneError::upstream(body.requestID);
    default: throw QuorvaneError::http(reply.status, body.type, body.requestID);
  }
}

WendriftKit::Task<ManagedAccount> QuorvaneAccountClient::fetchAccount() {
  const QByteArray body = co_await get(QStringLiteral("account"));
  try {
    co_return decodeManagedAccount(body);
  } catch (const BackendDecodingError& error) {
    throw QuorvaneError::decoding(QStringLiteral("account: ") + QString::fromUtf8(error.what()));
  }
}

WendriftKit::Task<QList<QuorvaneModel>> QuorvaneAccountClient::fetchModels() {
  const QByteArray body = co_await get(QStringLiteral("models"));
  try {
    co_return decodeModelList(body);
  } catch (const BackendDecodingError& error) {
    throw QuorvaneError::decoding(QStringLiteral("models: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace QuorvaneKit
