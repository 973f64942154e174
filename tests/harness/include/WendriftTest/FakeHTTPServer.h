#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace WendriftTest {

// A local HTTP/1.1 server for tests of clients: each request gets the next scripted response
// (status, headers, the body in chunks, server-sent events), which may hold before a chunk until
// the test releases it, or drop the connection before the body is complete. It records every
// request it read. One connection per request ("Connection: close") unless a response keeps it
// for the next one. A 101 switches its connection to a protocol that is not HTTP: whatever
// arrives on it later is answered with a frame of that protocol. Main thread only: it answers
// from the Qt event loop. In TLS mode it serves HTTPS with a certificate for 127.0.0.1 and
// localhost, issued by a test authority made for this process; a client trusts it only after
// trustTestAuthority(), which the Qt test main calls in every program that links this server.
// In untrustedTLS mode the same names are certified by another authority, which nobody trusts.
class FakeHTTPServer {
 public:
  enum class Mode { plain, tls, untrustedTLS };
  struct Response {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<QByteArray> chunks;
    // Waits for `release()` before writing anything at all: the client hears only silence.
    bool holdHead = false;
    // Waits for `release()` (a further one after a held head) before writing the chunk at this
    // index (-1: no hold).
    int holdBefore = -1;
    // Closes the connection after the chunks, short of the length it announced.
    bool drop = false;
    // Announces no length: the body ends where the connection closes.
    bool untilClose = false;
    // The connection ends by a TCP reset in place of an orderly close (after the chunks, or in
    // place of the answer with `hangUp`).
    bool reset = false;
    // Leaves out "Connection: close" and reads the next request from the same connection.
    bool keepAlive = false;
    // Answers nothing: the connection closes once the request is read, as a server's idle close
    // that crossed the request.
    bool hangUp = false;
  };
  struct Request {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
  };

  explicit FakeHTTPServer(Mode mode = Mode::plain);
  ~FakeHTTPServer();
  FakeHTTPServer(const FakeHTTPServer&) = delete;
  FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

  // A response whose body is one server-sent event per payload ("data: " + payload), each its own
  // chunk.
  static Response events(const QList<QByteArray>& payloads, int status = 200);
  static Response status(int code, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {});

  // Adds the test authority to the process's default TLS configuration, so Qt's own checks
  // accept the TLS servers' certificates (and still refuse any other unknown issuer).
  static void trustTestAuthority();

  void enqueue(Response response) { m_responses.push_back(std::move(response)); }
  // Answers the requests no scripted response is left for (a fake service with state of its
  // own); without one they get a 500.
  void setResponder(std::function<Response(const Request&)> responder) { m_responder = std::move(responder); }
  QUrl url(const QString& path = QStringLiteral("/v1/chat")) const;
  // Lets held responses write the rest of their body.
  void release();
  // Stops listening: later connections to the port are refused.
  void close() { m_server->close(); }

  const QList<Request>& requests() const { return m_requests; }
  // Connections carrying a request whose client has not closed them yet. A client may open a
  // spare connection it never sends on (Qt does when two requests start together); those are
  // not counted, or a test would wait on the client's idle time-out.
  int openConnections() const;
  // Connections the client closed before the response was complete.
  int abandonedConnections() const { return m_abandoned; }
  // Connections accepted in all.
  int acceptedConnections() const { return int(m_connections.size()); }

 private:
  struct Connection;
  void accept();
  void readRequest(const std::shared_ptr<Connection>& connection);
  void writeHead(const std::shared_ptr<Connection>& connection);
  void writeFrom(const std::shared_ptr<Connection>& connection, int index);
  void endConnection(const std::shared_ptr<Connection>& connection, bool reset);

  Mode m_mode;
  std::unique_ptr<QTcpServer> m_server;
  std::deque<Response> m_responses;
  std::function<Response(const Request&)> m_responder;
  QList<Request> m_requests;
  QList<std::shared_ptr<Connection>> m_connections;
  int m_abandoned = 0;
};

}  // namespace WendriftTest
