#include "mcp/MCPServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <WendriftKit/TextUtilities.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Wendrift {

namespace {

// Bytes the kernel holds for the socket that it has not yet handed to Qt's buffer. A connection
// with such bytes has sent something the event loop has not read yet (a busy loop, or a burst of
// connections accepted in one turn, comes to its read after the check): it is not closed as one
// without a head until they are read.
bool hasUnreadBytes(const QTcpSocket* socket) {
  int waiting = 0;
  const qintptr descriptor = socket->socketDescriptor();
  return descriptor >= 0 && ::ioctl(int(descriptor), FIONREAD, &waiting) == 0 && waiting > 0;
}

constexpr qint64 kMCPReadChunk = 65536;
// Reply bodies below this size go out in the array of their head.
constexpr qsizetype kSmallBody = 4096;

const QByteArray kStatusOK = QByteArrayLiteral("200 OK");
const QByteArray kStatusAccepted = QByteArrayLiteral("202 Accepted");
const QByteArray kStatusBadRequest = QByteArrayLiteral("400 Bad Request");
const QByteArray kStatusUnauthorized = QByteArrayLiteral("401 Unauthorized");
const QByteArray kStatusForbidden = QByteArrayLiteral("403 Forbidden");
const QByteArray kStatusNotFound = QByteArrayLiteral("404 Not Found");
const QByteArray kStatusWrongMethod = QByteArrayLiteral("405 Method Not Allowed");
const QByteArray kStatusTimeout = QByteArrayLiteral("408 Request Timeout");
const QByteArray kStatusTooLarge = QByteArrayLiteral("413 Content Too Large");
const QByteArray kStatusHeadTooLarge = QByteArrayLiteral("431 Request Header Fields Too Large");
const QByteArray kStatusUnavailable = QByteArrayLiteral("503 Service Unavailable");
const QByteArray kJSONType = QByteArrayLiteral("application/json");
const QByteArray kHTMLType = QByteArrayLiteral("text/html; charset=utf-8");

// An optional sign and one or more digits within the signed 64-bit range; else none.
std::optional<qint64> parseContentLength(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype start = (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (qsizetype i = start; i < text.size(); ++i)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

QByteArrayView trimSpacesAndTabs(QByteArrayView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.sliced(start, end - start);
}

// Where the first CR LF CR LF starts, or -1: the CRs found with memchr, far faster than the
// general search for a four-byte needle.
qsizetype headEndIn(const QByteArray& buffer) {
  const char* const begin = buffer.constData();
  const char* const end = begin + buffer.size();
  for (const char* at = begin; end - at >= 4;) {
    const auto* cr = static_cast<const char*>(std::memchr(at, '\r', std::size_t(end - at - 3)));
    if (!cr) return -1;
    if (cr[1] == '\n' && cr[2] == '\r' && cr[3] == '\n') return cr - begin;
    at = cr + 1;
  }
  return -1;
}

// True when the head has no NUL and its CR and LF come only as CR LF pairs: its lines, split at
// CR LF, then hold no bare CR, LF or NUL.
bool hasCleanLineBreaks(QByteArrayView head) {
  for (qsizetype i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '\0') return false;
    if (c == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return false;
    if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  return true;
}

// A part of the head decoded as it reads within the whole head: a byte order mark in it is a
// character (the decoder skips one only at the start of its input, the head's own start).
QString headText(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  return decoder.decode(bytes);
}

bool isApprovalIDChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('-'); }

QString approvalIDFromPath(const QString& path) {
  QString id = path.mid(8);
  qsizetype start = 0;
  qsizetype end = id.size();
  while (start < end && !isApprovalIDChar(id[start])) ++start;
  while (end > start && !isApprovalIDChar(id[end - 1])) --end;
  return id.mid(start, end - start);
}

QByteArray redirectPage(const QString& id) {
  return (QStringLiteral("<html><head><script>\nwindow.location.href = 'wendrift://mcp-approval/") + id +
          QStringLiteral("';\n// Best-effort self-close once the app is front: terminal-opened\n// tabs have "
                         "single-entry history, the case browsers allow.\nsetTimeout(function () { "
                         "window.open('', '_self'); window.close(); }, 600);\n</script></head><body "
                         "style=\"font-family:-apple-system;padding:40px\"><h3>Wendrift</h3><p>The approval prompt "
                         "is open — Wendrift should come to the front. If it didn't, <a "
                         "href=\"wendrift://mcp-approval/") +
          id + QStringLiteral("\">click here</a> or switch to the app.</p></body></html>"))
      .toUtf8();
}

QByteArray expiredPage() {
  return QStringLiteral("<html><body style=\"font-family:-apple-system;padding:40px\"><h3>Wendrift</h3><p>This "
                        "approval link expired or was already handled. Ask the agent to run its query again for a "
                        "fresh one.</p></body></html>")
      .toUtf8();
}

}  // namespace

struct MCPServer::Connection {
  QByteArray buffer;
  QTimer timer;
  QElapsedTimer age;
  quint64 order = 0;
  // The head is complete and authorised: the connection holds its place.
  bool authorised = false;
  bool routed = false;
  bool replied = false;
  // The request in hand; dropping the connection cancels it.
  WendriftKit::ScopedTask request;
  // What the reply holds of the reply budget, until the reply has left.
  std::shared_ptr<void> replyHold;

  // Served: the whole request is in, or it was answered (closing it sooner would lose the reply).
  bool holdsPlace() const { return routed || replied; }
  bool withoutHead() const { return !authorised && !holdsPlace(); }
};

MCPServer::ParseResult MCPServer::parseRequest(QByteArray buffer, const Limits& limits) {
  ParsedHead parsed = parseHead(buffer, limits);
  if (!parsed.head) return {std::nullopt, parsed.errorStatus};
  if (!parsed.completeIn(buffer)) return {};
  return {parsed.takeRequest(std::move(buffer)), {}};
}

MCPServer::HTTPRequest MCPServer::ParsedHead::takeRequest(QByteArray buffer) {
  HTTPRequest request = std::move(*head);
  request.body = std::move(buffer);
  request.body.truncate(bodyStart + bodyLength);
  request.body.remove(0, bodyStart);
  return request;
}

MCPServer::ParsedHead MCPServer::parseHead(const QByteArray& buffer, const Limits& limits) {
  const qsizetype headEnd = headEndIn(buffer);
  if (headEnd < 0) {
    if (buffer.size() > limits.maxHeadBytes) return {std::nullopt, kStatusHeadTooLarge};
    return {};
  }
  if (headEnd > limits.maxHeadBytes) return {std::nullopt, kStatusHeadTooLarge};
  // Read as bytes: CR, LF, NUL, the colon, space and tab are ASCII, which UTF-8 never uses within
  // a longer sequence, so each part decodes on its own as it would within the whole head.
  const QByteArrayView head(buffer.constData(), headEnd);
  if (!hasCleanLineBreaks(head)) return {std::nullopt, kStatusBadRequest};
  // With clean line breaks every CR ends a line.
  qsizetype lineEnd = head.indexOf('\r');
  if (lineEnd < 0) lineEnd = head.size();
  QByteArrayView requestLine = head.first(lineEnd);
  // The head's decoding skips a byte order mark at its start.
  if (requestLine.startsWith("\xEF\xBB\xBF")) requestLine = requestLine.sliced(3);
  const qsizetype methodEnd = requestLine.indexOf(' ');
  if (methodEnd < 0) return {};
  qsizetype pathEnd = requestLine.sliced(methodEnd + 1).indexOf(' ');
  pathEnd = pathEnd < 0 ? requestLine.size() : methodEnd + 1 + pathEnd;

  HTTPRequest request;
  request.method = headText(requestLine.first(methodEnd));
  request.path = headText(requestLine.sliced(methodEnd + 1, pathEnd - methodEnd - 1));
  static const QStringList kSingleHeaders = {QStringLiteral("host"), QStringLiteral("origin"),
                                             QStringLiteral("authorization"), QStringLiteral("content-length")};
  for (qsizetype start = lineEnd + 2; start < head.size();) {
    qsizetype end = head.indexOf('\r', start);
    if (end < 0) end = head.size();
    const QByteArrayView line = head.sliced(start, end - start);
    start = end + 2;
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QString name = WendriftKit::lowercased(headText(line.first(colon)));
    // One look-up a line: the slot is new when the table grew.
    const qsizetype known = request.headers.size();
    QString& value = request.headers[name];
    if (request.headers.size() == known && kSingleHeaders.contains(name)) return {std::nullopt, kStatusBadRequest};
    value = headText(trimSpacesAndTabs(line.sliced(colon + 1)));
  }
  qint64 length = parseContentLength(request.headers.value(QStringLiteral("content-length"))).value_or(0);
  if (length < 0) length = 0;
  if (length > limits.maxBodyBytes) return {std::nullopt, kStatusTooLarge};
  return {std::move(request), {}, headEnd + 4, length};
}

bool MCPServer::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  const qsizetype longer = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < longer; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= unsigned(x ^ y);
  }
  return difference == 0;
}

MCPServer::MCPServer(quint16 port, QString token, Handler handler, OnApprove onApprove, Limits limits,
                     QObject* parent)
    : QObject(parent),
      m_port(port),
      m_token(std::move(token)),
      m_expectedAuthorization(QByteArrayLiteral("Bearer ") + m_token.toUtf8()),
      m_handler(std::move(handler)),
      m_onApprove(std::move(onApprove)),
      m_limits(limits),
      m_listener(new QTcpServer(this)) {
  connect(m_listener, &QTcpServer::newConnection, this, &MCPServer::accept);
  setPort(m_port);
}

void MCPServer::setPort(quint16 port) {
  m_port = port;
  const QString text = QString::number(port);
  m_ownHosts = {QStringLiteral("127.0.0.1:") + text, QStringLiteral("localhost:") + text};
  m_ownOrigins = {QStringLiteral("http://") + m_ownHosts[0], QStringLiteral("http://") + m_ownHosts[1]};
}

MCPServer::~MCPServer() { stop(); }

QString MCPServer::start() {
  if (m_listener->isListening()) return QStringLiteral("running");
  // A burst of clients connecting at once waits in the kernel's queue, not in its SYN retries
  // (a second and more each): the queue holds as many as the server keeps open.
  m_listener->setListenBacklogSize(m_limits.maxConnections + m_limits.maxIncomplete);
  if (!m_listener->listen(QHostAddress::LocalHost, m_port))
    return QStringLiteral("failed: ") + m_listener->errorString();
  setPort(m_listener->serverPort());
  return QStringLiteral("running");
}

bool MCPServer::isListening() const { return m_listener->isListening(); }

void MCPServer::stop() {
  m_listener->close();
  const auto connections = m_connections;
  m_connections.clear();
  for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
    QTcpSocket* socket = it.key();
    delete it.value();  // cancels the request in hand
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
}

int MCPServer::connectionsWithoutHead() const {
  return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                           [](const Connection* connection) { return connection->withoutHead(); }));
}

int MCPServer::incompleteConnections() const {
  return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                           [](const Connection* connection) { return !connection->holdsPlace(); }));
}

void MCPServer::drop(QTcpSocket* socket) {
  delete m_connections.take(socket);  // cancels the request in hand
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

bool MCPServer::closeOldestIncomplete() {
  // The oldest without an authorised head, else the oldest still sending its body.
  QTcpSocket* oldest = nullptr;
  const Connection* chosen = nullptr;
  const auto before = [](const Connection* a, const Connection* b) {
    if (a->authorised != b->authorised) return !a->authorised;
    return a->order < b->order;
  };
  for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
    if ((*it)->holdsPlace() || (chosen && !before(*it, chosen)) || hasUnreadBytes(it.key())) continue;
    oldest = it.key();
    chosen = *it;
  }
  if (!oldest) return false;
  drop(oldest);
  return true;
}

void MCPServer::closeStaleWithoutHead() {
  if (connectionsWithoutHead() <= m_limits.maxWithoutHead) return;
  QList<QTcpSocket*> stale;
  for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
    if ((*it)->withoutHead() && (*it)->age.elapsed() >= m_limits.busyHeadTimeLimit.count() &&
        !hasUnreadBytes(it.key()))
      stale.append(it.key());
  for (QTcpSocket* socket : stale) drop(socket);
}

void MCPServer::accept() {
  while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
    // A connection just accepted has had no time to send: the oldest incomplete one goes first.
    if (incompleteConnections() >= m_limits.maxIncomplete && !closeOldestIncomplete()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto* connection = new Connection;
    connection->age.start();
    connection->order = ++m_accepted;
    m_connections.insert(socket, connection);
    connection->timer.setSingleShot(true);
    connect(&connection->timer, &QTimer::timeout, this, [this, socket] {
      const auto found = m_connections.constFind(socket);
      if (found == m_connections.cend() || (*found)->routed) return;
      reply(socket, kStatusTimeout, kJSONType, {});
    });
    connection->timer.start(m_limits.requestTimeLimit);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
      if (Connection* connection = m_connections.value(socket); connection && socket->bytesToWrite() == 0)
        connection->replyHold.reset();
    });
    if (socket->bytesAvailable() > 0) readFrom(socket);
  }
  closeStaleWithoutHead();
}

void MCPServer::readFrom(QTcpSocket* socket) {
  const auto found = m_connections.constFind(socket);
  if (found == m_connections.cend()) return;
  Connection& connection = **found;
  if (connection.routed || connection.replied) {
    // One request per connection: whatever follows it is dropped unread.
    if (socket->isOpen()) socket->skip(socket->bytesAvailable());
    return;
  }
  while (socket->bytesAvailable() > 0) {
    // Read into the buffer itself: no array of a whole chunk made and copied for every read.
    const qsizetype before = connection.buffer.size();
    connection.buffer.resize(before + qsizetype(std::min(socket->bytesAvailable(), kMCPReadChunk)));
    const qint64 got = socket->read(connection.buffer.data() + before, connection.buffer.size() - before);
    connection.buffer.truncate(before + qsizetype(std::max<qint64>(got, 0)));
    ParsedHead parsed = parseHead(connection.buffer, m_limits);
    if (!parsed.errorStatus.isEmpty()) {
      reply(socket, parsed.errorStatus, kJSONType, {});
      return;
    }
    if (parsed.completeIn(connection.buffer)) {
      if (int(m_connections.size()) - incompleteConnections() >= m_limits.maxConnections) {
        reply(socket, kStatusUnavailable, kJSONType, {});
        return;
      }
      HTTPRequest request = parsed.takeRequest(std::exchange(connection.buffer, {}));
      const QByteArray refusal = originRefusal(request);
      connection.authorised = refusal.isEmpty() && carriesToken(request);
      connection.routed = true;
      connection.timer.stop();
      route(socket, std::move(request), refusal);
      return;
    }
    // A body still on its way holds the place its authorised head earned.
    if (!connection.authorised && parsed.head) connection.authorised = isAuthorised(*parsed.head);
    if (connection.buffer.size() > m_limits.maxHeadBytes + m_limits.maxBodyBytes + kMCPReadChunk) {
      socket->abort();
      return;
    }
  }
}

QByteArray MCPServer::originRefusal(const HTTPRequest& request) const {
  const auto host = request.headers.constFind(QStringLiteral("host"));
  if (host == request.headers.cend()) return kStatusBadRequest;
  if (*host != m_ownHosts[0] && *host != m_ownHosts[1]) return kStatusForbidden;
  const auto origin = request.headers.constFind(QStringLiteral("origin"));
  if (origin != request.headers.cend() && *origin != m_ownOrigins[0] && *origin != m_ownOrigins[1])
    return kStatusForbidden;
  return {};
}

bool MCPServer::carriesToken(const HTTPRequest& head) const {
  if (head.method != QLatin1String("POST") || (head.path != QLatin1String("/mcp") && head.path != QLatin1String("/mcp/")))
    return false;
  return constantTimeEquals(head.headers.value(QStringLiteral("authorization")).toUtf8(), m_expectedAuthorization);
}

bool MCPServer::isAuthorised(const HTTPRequest& head) const {
  return carriesToken(head) && originRefusal(head).isEmpty();
}

void MCPServer::route(QTcpSocket* socket, HTTPRequest request, const QByteArray& refusal) {
  if (!refusal.isEmpty()) {
    reply(socket, refusal, kJSONType, {});
    return;
  }
  const bool mcpPath = request.path == QLatin1String("/mcp") || request.path == QLatin1String("/mcp/");
  if (request.method == QLatin1String("GET") && request.path.startsWith(QLatin1String("/approve"))) {
    const QString id = approvalIDFromPath(request.path);
    const bool shown = m_onApprove && m_onApprove(id);
    reply(socket, kStatusOK, kHTMLType, shown ? redirectPage(id) : expiredPage());
    return;
  }
  if (request.method == QLatin1String("POST") && mcpPath) {
    // Read with the head: the same check, made once.
    const Connection* connection = m_connections.value(socket);
    if (!(connection ? connection->authorised : isAuthorised(request))) {
      reply(socket, kStatusUnauthorized, kJSONType, {});
      return;
    }
    WendriftKit::Task<void> serving = serve(socket, std::move(request));
    // A handler that answered at once may have closed the connection already.
    if (Connection* connection = m_connections.value(socket); connection && !serving.isDone())
      connection->request = WendriftKit::ScopedTask(serving);
    return;
  }
  reply(socket, mcpPath ? kStatusWrongMethod : kStatusNotFound, kJSONType, {});
}

WendriftKit::Task<void> MCPServer::serve(QTcpSocket* socket, HTTPRequest request) {
  QPointer<MCPServer> self(this);
  QPointer<QTcpSocket> guard(socket);
  std::optional<QString> sessionID;
  if (const auto found = request.headers.constFind(QStringLiteral("mcp-session-id")); found != request.headers.cend())
    sessionID = *found;
  Reply answer;
  try {
    answer = co_await m_handler(std::move(request.body), std::move(sessionID));
  } catch (...) {
    // Cancelled (stop, the client left) or failed: the connection closes without a reply.
    if (self && guard) guard->abort();
    co_return;
  }
  if (!self || !guard || !m_connections.contains(guard.data())) co_return;
  m_connections.value(socket)->replyHold = std::move(answer.hold);
  if (answer.body)
    reply(socket, kStatusOK, kJSONType, *answer.body, answer.sessionID);
  else
    reply(socket, kStatusAccepted, kJSONType, {}, answer.sessionID);
}

void MCPServer::reply(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType,
                      const QByteArray& body, const std::optional<QString>& sessionID) {
  if (Connection* connection = m_connections.value(socket)) {
    if (connection->replied) return;
    connection->replied = true;
    connection->timer.stop();
  }
  // The head, and a small body with it, in one array made once.
  QByteArray message;
  message.reserve(160 + (body.size() < kSmallBody ? body.size() : 0));
  message.append("HTTP/1.1 ").append(status).append("\r\nContent-Type: ").append(contentType);
  message.append("\r\nContent-Length: ").append(QByteArray::number(body.size())).append("\r\nConnection: close\r\n");
  // The session id goes into a header line: only a printable one (the dispatch issues no other).
  if (sessionID && !sessionID->isEmpty() &&
      std::all_of(sessionID->cbegin(), sessionID->cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; }))
    message.append("Mcp-Session-Id: ").append(sessionID->toLatin1()).append("\r\n");
  message.append("\r\n");
  if (body.size() < kSmallBody) {
    message.append(body);
    socket->write(message);
  } else {
    // Written apart: the socket's buffer takes a large body of its own without copying it on this
    // thread.
    socket->write(message);
    socket->write(body);
  }
  socket->disconnectFromHost();
}

void MCPServer::close(QTcpSocket* socket) {
  Connection* connection = m_connections.take(socket);
  delete connection;  // cancels the request in hand
  socket->deleteLater();
}

}  // namespace Wendrift
