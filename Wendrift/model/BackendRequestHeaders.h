#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

namespace Wendrift {

// The identification headers of the maker's backend ("X-Quorvane-App", "X-Quorvane-App-Key" and
// the access-service headers) and the one origin they may be sent to. A provider request asks
// headersFor(url) and gets them only when the request goes to that origin over HTTPS; a request to
// any other endpoint (a third-party provider, a custom base address) gets none, so the application
// key and the access secret never leave for a host the maker does not run.
//
// Threads: any thread; every member takes the object's lock.
class BackendRequestHeaders {
 public:
  // The process-wide instance that the AI transport reads per request.
  static BackendRequestHeaders& shared();

  // Replaces the headers. An empty map sends nothing anywhere.
  void setHeaders(QHash<QString, QString> headers);
  // Sets the backend's address; only its scheme, host and port matter. An empty or non-HTTPS
  // address sends the headers nowhere.
  void setBackendURL(const QUrl& url);

  // The headers for a request to `requestURL`: all of them when it is an HTTPS address on the
  // backend's host and port (host compared without case), else an empty map.
  QHash<QString, QString> headersFor(const QUrl& requestURL) const;
  // Whether `requestURL` is on the backend's origin, the test headersFor applies.
  bool isBackendURL(const QUrl& requestURL) const;
  // The AI transport's header source: the headers for a backend address, nothing for any other.
  std::optional<QHash<QString, QString>> transportHeadersFor(const QUrl& requestURL) const;

  QHash<QString, QString> headers() const;

 private:
  mutable std::mutex m_lock;
  QHash<QString, QString> m_headers;
  QUrl m_backendURL;
};

}  // namespace Wendrift
