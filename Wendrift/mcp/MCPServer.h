#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

class QTcpServer;
class QTcpSocket;

namespace Wendrift {

// What one client may make the server hold; tests shorten the time limit.
struct MCPServerLimits {
  qsizetype maxHeadBytes = 64 * 1024;
  qint64 maxBodyBytes = 4 * 1024 * 1024;
  std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(10);
  int maxConnections = 32;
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
// answered 408; past 32 open connections a new one is closed at once. Nothing logs a header or a
// body.
//
// Threads: main thread only. The handler runs as a task on the main thread; `stop` and a client
// closing its socket cancel the request in hand.
class MCPServer final : public QObject {
 public:
  struct Reply {
    // None: "202 Accepted" with an empty body.
    std::optional<QByteArray> body;
    std::optional<QString> sessionID;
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
  static ParseResult parseRequest(const QByteArray& buffer, const Limits& limits);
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

 private:
  struct Connection;

  void accept();
  void readFrom(QTcpSocket* socket);
  void route(QTcpSocket* socket, HTTPRequest request);
  // Refuses a request whose Host or Origin is not this server's own: the status, or empty.
  QByteArray originRefusal(const HTTPRequest& request) const;
  WendriftKit::Task<void> serve(QTcpSocket* socket, HTTPRequest request);
  void reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType, const QByteArray& body,
             const std::optional<QString>& sessionID = std::nullopt);
  void close(QTcpSocket* socket);

  quint16 m_port;
  QString m_token;
  Handler m_handler;
  OnApprove m_onApprove;
  Limits m_limits;
  QTcpServer* m_listener;
  QHash<QTcpSocket*, Connection*> m_connections;
};

}  // namespace Wendrift
