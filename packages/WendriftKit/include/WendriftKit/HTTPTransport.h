#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include "WendriftKit/Clock.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/UserFacingError.h"

class QObject;

namespace WendriftKit {

class HTTPConnectionPool;

// Why a request or its body failed on the network (not an HTTP status: a response that arrived
// is a response, whatever its status). Its sentence is the platform's description.
class NetworkFailure : public UserFacingError {
 public:
  enum class Kind { offline, connectionLost, timedOut, cancelled, other };
  NetworkFailure(Kind kind, QString errorString);

  Kind kind() const { return m_kind; }
  // The platform's description of the failure.
  const QString& errorString() const { return m_errorString; }

  // The description of the transport's own idle time-out.
  static QString idleTimeoutString();

 private:
  Kind m_kind;
  QString m_errorString;
};

struct HTTPRequest {
  QUrl url;
  QByteArray method = "POST";
  // Sent in order; a later header replaces an earlier one of the same name (any letter case).
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // The request fails as timedOut when nothing arrives for this long (before the response head,
  // within it, or between chunks of its body); zero or less: no limit. Every arrival of bytes,
  // head or body, restarts it, whether or not the reader has taken them yet, so a response that
  // keeps coming has no overall limit. While the reader leaves a full buffer untaken the watch
  // holds still: that silence is the reader's.
  Clock::Duration idleTimeout = std::chrono::seconds(60);
};

// One response whose head has arrived; its body is read as it comes. Move-only; dropping it
// aborts what is still unread, and a read still waiting then fails as cancelled ("The request
// was closed."). Main thread, like its transport.
class HTTPResponse {
 public:
  struct State;
  explicit HTTPResponse(std::unique_ptr<State> state);
  HTTPResponse(HTTPResponse&&) noexcept;
  HTTPResponse& operator=(HTTPResponse&&) noexcept;
  ~HTTPResponse();

  int status() const;
  // The value of the first header of that name (any letter case), empty when there is none.
  QByteArray header(QByteArrayView name) const;
  QList<QPair<QByteArray, QByteArray>> headers() const;

  // `co_await response.next()`: the next piece of the body as it arrived; nothing at its end.
  // Throws NetworkFailure when the body cannot be read to its end (connectionLost, timedOut when
  // no piece came within the idle time-out, …), CancellationError when the reading task is
  // cancelled (the request is aborted).
  Task<std::optional<QByteArray>> next();
  // The body, or its first `limit` bytes when it is longer: the rest is never read and the
  // request is aborted. Throws as `next()` does.
  Task<QByteArray> readBody(qsizetype limit);
  // Stops the request; later reads end as if the body had ended.
  void abort();

 private:
  // The reads hold the state, not the response, which may go while they wait.
  static Task<std::optional<QByteArray>> readNext(std::shared_ptr<State> state);
  static Task<QByteArray> readBodyOf(std::shared_ptr<State> state, qsizetype limit);
  static void stop(State& state);
  void drop();

  std::shared_ptr<State> m_state;
};

// Sends HTTP/1.1 requests and reads the responses itself (status line and headers within bounds,
// bodies by length, chunked or to the connection's close; no compression is asked for), so that
// it sees every byte as it arrives. A connection whose HTTP response was read to its framed end
// (never one after a final 1xx) is kept a few seconds for the next request to the same host; when
// the server closes a kept connection under the next request before any of the answer came, the
// request goes again, once, on a fresh connection. A body read to the close ends only at an
// orderly close: a reset fails it. TLS is checked by Qt against the process's default
// configuration and never relaxed; the proxy is the one Qt's proxy settings give the address
// (plain HTTP asks an HTTP proxy for the whole address, TLS goes through its tunnel); redirects
// are never followed: a 3xx is the final response. A header
// holding a line break is refused before anything is sent. The idle time-out runs on `clock`, so
// a test's manual clock drives it.
//
// Threads: make it, send through it and read its responses on the main thread (the thread of its
// connections); a response may outlive it, and then fails as cancelled.
class HTTPTransport {
 public:
  explicit HTTPTransport(Clock& clock);
  ~HTTPTransport();
  HTTPTransport(const HTTPTransport&) = delete;
  HTTPTransport& operator=(const HTTPTransport&) = delete;

  Clock& clock() const { return m_clock; }

  // `co_await transport.send(request)`: the response once its head (status and headers) has
  // arrived, whatever the status. Throws NetworkFailure when no response arrives (no route, name
  // lookup, TLS, the idle time-out), CancellationError when the task is cancelled first (the
  // request is aborted).
  Task<HTTPResponse> send(HTTPRequest request);

 private:
  Clock& m_clock;
  // The parent of every connection still open: they close with the transport.
  std::unique_ptr<QObject> m_sockets;
  // Declared after the sockets' parent: it goes first, so it never reaches a socket that went.
  std::shared_ptr<HTTPConnectionPool> m_pool;
};

}  // namespace WendriftKit
