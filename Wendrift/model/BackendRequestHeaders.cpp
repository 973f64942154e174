#include "model/BackendRequestHeaders.h"

namespace Wendrift {

namespace {

bool sameHTTPSOrigin(const QUrl& a, const QUrl& b) {
  if (!a.isValid() || !b.isValid()) return false;
  if (a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
      b.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return false;
  const QString hostA = a.host(QUrl::FullyEncoded);
  if (hostA.isEmpty() || hostA.compare(b.host(QUrl::FullyEncoded), Qt::CaseInsensitive) != 0) return false;
  return a.port(443) == b.port(443);
}

}  // namespace

BackendRequestHeaders& BackendRequestHeaders::shared() {
  static BackendRequestHeaders instance;
  return instance;
}

void BackendRequestHeaders::setHeaders(QHash<QString, QString> headers) {
  std::lock_guard guard(m_lock);
  m_headers = std::move(headers);
}

void BackendRequestHeaders::setBackendURL(const QUrl& url) {
  std::lock_guard guard(m_lock);
  m_backendURL = url;
}

QHash<QString, QString> BackendRequestHeaders::headersFor(const QUrl& requestURL) const {
  std::lock_guard guard(m_lock);
  if (!sameHTTPSOrigin(m_backendURL, requestURL)) return {};
  return m_headers;
}

bool BackendRequestHeaders::isBackendURL(const QUrl& requestURL) const {
  std::lock_guard guard(m_lock);
  return sameHTTPSOrigin(m_backendURL, requestURL);
}

std::optional<QHash<QString, QString>> BackendRequestHeaders::transportHeadersFor(const QUrl& requestURL) const {
  // One lock for both answers, so a backend address set in between cannot split them.
  std::lock_guard guard(m_lock);
  if (!sameHTTPSOrigin(m_backendURL, requestURL)) return std::nullopt;
  return m_headers;
}

QHash<QString, QString> BackendRequestHeaders::headers() const {
  std::lock_guard guard(m_lock);
  return m_headers;
}

}  // namespace Wendrift
