#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

class QTcpServer;
class QTcpSocket;

namespace Wendrift {

// What clients may make the server hold; tests shorten the time limits.
struct MCPServerLimits {
  qsizetype maxHeadBytes = 64 * 1024;
  qint64 maxBodyBytes = 4 * 1024 * 1024;
  std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(10);
  // Connections being served: their whole request is in, its reply not yet gone. A request that
  // completes past it is answered 503 at once.
  int maxConnections = 256;
  // Connections that have not sent a whole request yet, counted apart from those being served.
  // Past it a new one takes the place of the oldest of them, one without an authorised head
  // first; when none can go, the new one is closed at once.
  int maxIncomplete = 256;
  // Past this many connections without an authorised head the server counts as busy: each of
  // them older than `busyHeadTimeLimit` is closed without a reply.
  int maxWithoutHead = 32;
  std::chrono::milliseconds busyHeadTimeLimit = std::chrono::seconds(1);
};

// The local agent server's HTTP transport: HTTP/1.1 on 127.0.0.1 only, one request per
// connection and one reply, every reply with "Connection: close". POST "/mcp" (or "/mcp/") with
// "Authorization: Bearer <token>" carries one JSON-RPC message to `handler`; GET "/approve/<id>"
// answers an approval link with a small page. It never looks inside a body.
//
// What reaches a handler has passed these checks, in this order: the head is at most 64 KiB
// (431), each header line is free of bare CR, LF and NUL and names Host, Origin, Authorization
// and Content-Length at most once (400), the Content-Length is at most 4 MiB (413, at once), the
// Host is "127.0.0.1:<port>" or "localhost:<port>" (absent: 400, else 403) and an Origin, if
// sent, is "http://" and one of those (403): a page in the user's browser that rebinds a name of
// its own to 127.0.0.1 cannot reach the server. A request still incomplete 10 s after accept is
// answered 408. Nothing logs a header or a body.
//
// Connections: a connection holds its place once its whole request is in, for as long as its
// call takes (up to 256 of them; past that a whole request is answered 503 at once). Those still
// sending count apart, up to 256: past it the oldest of them gives its place to a new connection,
// one without an authorised head (a POST to "/mcp" with the token, from this server's own Host
// and Origin) before one trickling its body, so neither clients without the token nor token
// holders that send slowly keep a client out. Past 32 connections without an authorised head
// each one older than a second is closed. Calls held for an approval or a long query so leave
// room for quick requests.
//
// Threads: main thread only. The handler runs as a task on the main thread; `stop` and a client
// closing its socket cancel the request in hand.
class MCPServer final : public QObject {
 public:
  struct Reply {
    // None: "202 Accepted" with an empty body.
    std::optional<QByteArray> body;
    std::optional<QString> sessionID;
    // Kept with the connection until the reply has left it (a reservation of the reply budget).
    std::shared_ptr<void> hold = nullptr;
  };
  using Handler = std::function<WendriftKit::Task<Reply>(QByteArray body, std::optional<QString> sessionID)>;
  // True when the approval is pending and its prompt now shows in the app.
  using OnApprove = std::function<bool(const QString& approvalID)>;

  using Limits = MCPServerLimits;

  struct HTTPRequest {
    QString method;
    QString path;
    // Lower-cased name → value (trimmed of spaces and tabs).
    QHash<QString, QString> headers;
    QByteArray body;
  };
  // What the parser makes of the bytes read so far: a request, a status to answer with at once
  // ("400 Bad Request", …), or nothing yet.
  struct ParseResult {
    std::optional<HTTPRequest> request;
    QByteArray errorStatus;
  };
  // The body is the buffer itself, cut in place: a request of up to 4 MiB is not copied.
  static ParseResult parseRequest(QByteArray buffer, const Limits& limits);
  // The head alone: a request without its body, where its body starts and how long it is.
  struct ParsedHead {
    std::optional<HTTPRequest> head;
    QByteArray errorStatus;
    qsizetype bodyStart = 0;
    qint64 bodyLength = 0;

    // The whole body is in `buffer`, the bytes the head was parsed from and all read after them.
    bool completeIn(const QByteArray& buffer) const { return head && buffer.size() - bodyStart >= bodyLength; }
    // The head's request with its body cut from `buffer` in place; only for a complete request.
    HTTPRequest takeRequest(QByteArray buffer);
  };
  static ParsedHead parseHead(const QByteArray& buffer, const Limits& limits);
  // Compares all of both byte sequences, whatever the first difference.
  static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

  MCPServer(quint16 port, QString token, Handler handler, OnApprove onApprove, Limits limits = {},
            QObject* parent = nullptr);
  ~MCPServer() override;

  MCPServer(const MCPServer&) = delete;
  MCPServer& operator=(const MCPServer&) = delete;

  // Binds and listens at once: "running", or "failed: " and the socket layer's reason.
  QString start();
  // Stops listening, cancels every request in hand and closes its connection without a reply.
  void stop();

  quint16 port() const { return m_port; }
  bool isListening() const;
  // Connections accepted and not yet closed.
  int openConnections() const { return int(m_connections.size()); }
  // Of those, the ones not answered yet and without an authorised head.
  int connectionsWithoutHead() const;
  // Of those, the ones whose whole request is not in yet.
  int incompleteConnections() const;

 private:
  struct Connection;

  // The port and the Host and Origin values that name this server on it.
  void setPort(quint16 port);
  void accept();
  // Makes room for a new connection at the limit: false when no incomplete connection can go.
  bool closeOldestIncomplete();
  void closeStaleWithoutHead();
  // Closes the connection without a reply and forgets it at once.
  void drop(QTcpSocket* socket);
  void readFrom(QTcpSocket* socket);
  // True when the head is a POST to "/mcp" with the token from this server's own Host and Origin.
  bool isAuthorised(const HTTPRequest& head) const;
  // The same but for Host and Origin.
  bool carriesToken(const HTTPRequest& head) const;
  // Answers `refusal` (originRefusal's, made once with the head) or serves the request.
  void route(QTcpSocket* socket, HTTPRequest request, const QByteArray& refusal);
  // Refuses a request whose Host or Origin is not this server's own: the status, or empty.
  QByteArray originRefusal(const HTTPRequest& request) const;
  WendriftKit::Task<void> serve(QTcpSocket* socket, HTTPRequest request);
  void reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType, const QByteArray& body,
             const std::optional<QString>& sessionID = std::nullopt);
  void close(QTcpSocket* socket);

  quint16 m_port;
  // "127.0.0.1:<port>" and "localhost:<port>"; the same after "http://".
  std::array<QString, 2> m_ownHosts;
  std::array<QString, 2> m_ownOrigins;
  QString m_token;
  // "Bearer " and the token, as the Authorization value must read.
  QByteArray m_expectedAuthorization;
  Handler m_handler;
  OnApprove m_onApprove;
  Limits m_limits;
  QTcpServer* m_listener;
  QHash<QTcpSocket*, Connection*> m_connections;
  // Counts accepts: the order of the connections, oldest first.
  quint64 m_accepted = 0;
};

}  // namespace Wendrift
