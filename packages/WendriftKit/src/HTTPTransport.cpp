#include "WendriftKit/HTTPTransport.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <variant>

#include "WendriftKit/Continuation.h"

namespace WendriftKit {

NetworkFailure::NetworkFailure(Kind kind, QString errorString)
    : UserFacingError(errorString), m_kind(kind), m_errorString(std::move(errorString)) {}

QString NetworkFailure::idleTimeoutString() { return QStringLiteral("The request timed out."); }

namespace {

// What the socket may hold unread before it stops reading, so that a reader slower than the
// network slows the network instead of filling memory; also the largest piece of body handed on.
constexpr qint64 kSocketReadBufferBytes = 256 * 1024;
// Bounds of what the transport parses: the response head (status line and headers, or a chunked
// body's trailers) and one chunk-size line. Far above what servers send; a peer past them is not
// speaking HTTP to us.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxChunkLineBytes = 4 * 1024;
// Chunk sizes stop here: far beyond any body, and the count below cannot overflow.
constexpr qint64 kMaxChunkSize = std::numeric_limits<qint64>::max() / 32;

// The idle time-out of one request. The clock's timer fires on a thread of the clock's choosing,
// so it only posts the expiry to the target's thread; the target it posts to is read under the
// lock and cleared, under the lock, before the target goes. The clock is reached through its
// link: a response's last frame may unwind after a test's clock has gone.
struct IdleWatch {
  IdleWatch(Clock& clock, Clock::Duration timeout) : clock(clock.link()), timeout(timeout) {}

  std::mutex mutex;
  QObject* target = nullptr;

  // The target's thread only.
  std::function<void()> expired;
  std::shared_ptr<detail::ClockLink> clock;
  Clock::Duration timeout;
  Clock::TimerID timer = 0;
  Clock::Duration deadline{};     // of the timer, when one is set
  Clock::Duration lastArrival{};  // the silence is measured from here
  std::uint64_t generation = 0;
  bool fired = false;
};

void cancelIdleTimer(IdleWatch& watch) {
  if (watch.timer == 0) return;
  std::lock_guard guard(watch.clock->mutex);
  if (watch.clock->clock) watch.clock->clock->cancelTimer(watch.timer);
  watch.timer = 0;
}

void expireIdleWatch(const std::shared_ptr<IdleWatch>& watch, std::uint64_t generation);

// Sets the timer for `deadline`, in place of any other. The target's thread only.
void setIdleTimer(const std::shared_ptr<IdleWatch>& watch, Clock::Duration deadline) {
  cancelIdleTimer(*watch);
  const std::uint64_t generation = ++watch->generation;
  {
    std::lock_guard guard(watch->mutex);
    if (!watch->target) return;
  }
  std::lock_guard linked(watch->clock->mutex);
  Clock* clock = watch->clock->clock;
  if (!clock) return;
  std::weak_ptr<IdleWatch> weak = watch;
  watch->deadline = deadline;
  watch->timer = clock->schedule(deadline, [weak, generation] {
    const std::shared_ptr<IdleWatch> held = weak.lock();
    if (!held) return;
    std::lock_guard guard(held->mutex);
    if (!held->target) return;
    QMetaObject::invokeMethod(
        held->target, [held, generation] { expireIdleWatch(held, generation); }, Qt::QueuedConnection);
  });
}

void expireIdleWatch(const std::shared_ptr<IdleWatch>& watch, std::uint64_t generation) {
  if (generation != watch->generation || watch->fired) return;
  {
    std::lock_guard guard(watch->mutex);
    if (!watch->target) return;
  }
  watch->timer = 0;
  Clock::Duration now{};
  {
    std::lock_guard linked(watch->clock->mutex);
    if (!watch->clock->clock) return;
    now = watch->clock->clock->now();
  }
  // Bytes came after the timer was set: the silence so far is shorter than the limit.
  if (now - watch->lastArrival < watch->timeout) {
    setIdleTimer(watch, watch->lastArrival + watch->timeout);
    return;
  }
  watch->fired = true;
  if (watch->expired) watch->expired();
}

// Bytes arrived (or the reader took them): the silence starts again. A timer set moments ago is
// left as it is (at its expiry it reads the last arrival and waits on from there), so a stream of
// small reads does not reset the clock's timer for each one.
void restartIdleWatch(const std::shared_ptr<IdleWatch>& watch) {
  if (watch->timeout <= Clock::Duration::zero()) {
    cancelIdleTimer(*watch);
    ++watch->generation;
    return;
  }
  {
    std::lock_guard linked(watch->clock->mutex);
    if (!watch->clock->clock) return;
    watch->lastArrival = watch->clock->clock->now();
  }
  const Clock::Duration deadline = watch->lastArrival + watch->timeout;
  if (watch->timer != 0 && deadline - watch->deadline < watch->timeout / 64) return;
  setIdleTimer(watch, deadline);
}

// Holds the watch still: the silence that follows is the reader's, not the network's.
void pauseIdleWatch(IdleWatch& watch) {
  cancelIdleTimer(watch);
  ++watch.generation;
}

void stopIdleWatch(IdleWatch& watch) {
  {
    std::lock_guard guard(watch.mutex);
    watch.target = nullptr;
  }
  pauseIdleWatch(watch);
}

NetworkFailure goneFailure() {
  return NetworkFailure(NetworkFailure::Kind::cancelled, QStringLiteral("The request was closed."));
}

NetworkFailure closedFailure() {
  return NetworkFailure(NetworkFailure::Kind::connectionLost, QStringLiteral("Connection closed"));
}

NetworkFailure resetFailure() {
  return NetworkFailure(NetworkFailure::Kind::connectionLost, QStringLiteral("Connection reset by peer"));
}

// Qt reads a reset as the peer's close and closes its descriptor with it, so the two look alike
// once either arrives. The probe keeps a second descriptor of the connection from its start:
// after Qt has let go, the connection's own state tells them apart (an orderly close leaves it
// waiting for our close, a reset ends it). A child of its socket, it goes with it.
class PeerCloseProbe final : public QObject {
 public:
  PeerCloseProbe(QAbstractSocket* socket, int descriptor) : QObject(socket), m_descriptor(descriptor) {}
  ~PeerCloseProbe() override { ::close(m_descriptor); }
  PeerCloseProbe(const PeerCloseProbe&) = delete;
  PeerCloseProbe& operator=(const PeerCloseProbe&) = delete;

  static void attach(QAbstractSocket* socket) {
    if (of(socket)) return;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0) return;
    const int copy = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) socket->setProperty(kProperty, QVariant::fromValue<QObject*>(new PeerCloseProbe(socket, copy)));
  }
  // Closes the connection for good: the second descriptor goes first, or it would hold the
  // connection open after the socket's own close, until the socket object goes.
  static void abort(QAbstractSocket* socket) {
    if (PeerCloseProbe* probe = of(socket)) {
      socket->setProperty(kProperty, QVariant());
      delete probe;
    }
    socket->abort();
  }
  // True when the peer ended the connection by a reset; false after its orderly close, or when
  // nothing can tell.
  static bool wasReset(const QAbstractSocket* socket) {
    const PeerCloseProbe* probe = socket ? of(socket) : nullptr;
    if (!probe) return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(probe->m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_state == TCP_CLOSE;
  }

 private:
  // The socket names its probe (a plain child has no type to find it by).
  static constexpr const char* kProperty = "wendriftPeerCloseProbe";
  static PeerCloseProbe* of(const QAbstractSocket* socket) {
    return static_cast<PeerCloseProbe*>(socket->property(kProperty).value<QObject*>());
  }

  int m_descriptor;
};

NetworkFailure malformed(const char* what) {
  return NetworkFailure(NetworkFailure::Kind::other, QString::fromUtf8(what));
}

// A socket's failure in the words and kinds the network manager of this toolkit used to give.
NetworkFailure socketFailure(QAbstractSocket::SocketError error, const QAbstractSocket& socket, const QString& host) {
  using Kind = NetworkFailure::Kind;
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return NetworkFailure(Kind::other, QStringLiteral("Connection refused"));
    case QAbstractSocket::HostNotFoundError:
      return NetworkFailure(Kind::other, QStringLiteral("Host %1 not found").arg(host));
    case QAbstractSocket::RemoteHostClosedError:
      return closedFailure();
    case QAbstractSocket::SocketTimeoutError:
      return NetworkFailure(Kind::timedOut, socket.errorString());
    case QAbstractSocket::ProxyConnectionTimeoutError:
      return NetworkFailure(Kind::timedOut, QStringLiteral("Proxy connection timed out"));
    case QAbstractSocket::ProxyConnectionClosedError:
      return NetworkFailure(Kind::connectionLost, QStringLiteral("Proxy connection closed prematurely"));
    case QAbstractSocket::ProxyConnectionRefusedError:
      return NetworkFailure(Kind::other, QStringLiteral("Connection to proxy refused"));
    case QAbstractSocket::ProxyNotFoundError:
      return NetworkFailure(Kind::other, QStringLiteral("Proxy host not found"));
    case QAbstractSocket::ProxyAuthenticationRequiredError:
      return NetworkFailure(Kind::other, QStringLiteral("Proxy requires authentication"));
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      return NetworkFailure(Kind::other, QStringLiteral("SSL handshake failed: %1").arg(socket.errorString()));
    default:
      return NetworkFailure(Kind::other, socket.errorString());
  }
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
  if (text.isEmpty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool hasLineBreak(QByteArrayView text) { return text.contains('\r') || text.contains('\n') || text.contains('\0'); }

QByteArrayView trimmedOWS(QByteArrayView text) {
  while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
  while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
  return text;
}

// "HTTP/1.x 200 Reason": the status, or nothing when the line is not a status line.
std::optional<int> parseStatusLine(QByteArrayView line) {
  if (!line.startsWith("HTTP/1.") || line.size() < 12) return std::nullopt;
  if (line[7] < '0' || line[7] > '9' || line[8] != ' ') return std::nullopt;
  int status = 0;
  for (qsizetype i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + (line[i] - '0');
  }
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  if (status < 100) return std::nullopt;
  return status;
}

// The chunk size of a chunk-size line (extensions after ';' ignored); nothing when it is not one.
std::optional<qint64> parseChunkSize(QByteArrayView line) {
  const qsizetype semicolon = line.indexOf(';');
  const QByteArrayView digits = trimmedOWS(semicolon < 0 ? line : line.first(semicolon));
  if (digits.isEmpty()) return std::nullopt;
  qint64 size = 0;
  for (char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    size = size * 16 + digit;
    if (size > kMaxChunkSize) return std::nullopt;
  }
  return size;
}

std::optional<qint64> parseLength(QByteArrayView digits) {
  if (digits.isEmpty()) return std::nullopt;
  qint64 length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + (c - '0');
    if (length > kMaxChunkSize) return std::nullopt;
  }
  return length;
}

bool headerNamed(const QByteArray& name, QByteArrayView wanted) { return name.compare(wanted, Qt::CaseInsensitive) == 0; }

// What a request's address says of where it goes.
struct Destination {
  QString scheme;
  QString host;
  int port = 0;
  bool secure = false;
};

// How the request reaches its destination: through `proxy` (none, or one that tunnels), or, for
// plain HTTP, as a request for the whole address to the HTTP proxy `forwarder`.
struct Route {
  QNetworkProxy proxy{QNetworkProxy::NoProxy};
  std::optional<QNetworkProxy> forwarder;

  const QNetworkProxy& used() const { return forwarder ? *forwarder : proxy; }
};

}  // namespace

// How long a connection whose response was read to its end is kept for the next request to the
// same place: long enough for the next request of a conversation's turn or a retry, short of the
// shortest idle time-outs servers keep (5 s), so a kept connection is not closed under a request.
constexpr auto kKeptConnectionIdle = std::chrono::seconds(4);
constexpr std::size_t kMostKeptConnections = 4;

// Connections kept open after their response, oldest first. A kept connection that hears
// anything (its close, stray bytes, an error) is closed and forgotten. Main thread.
class HTTPConnectionPool {
 public:
  explicit HTTPConnectionPool(Clock& clock) : m_clock(clock) {}
  HTTPConnectionPool(const HTTPConnectionPool&) = delete;
  HTTPConnectionPool& operator=(const HTTPConnectionPool&) = delete;

  // A connection still open to `key`, kept for no longer than the idle limit; null when none.
  QSslSocket* take(const QString& key);
  void keep(const QString& key, QSslSocket* socket);

 private:
  struct Kept {
    QString key;
    QPointer<QSslSocket> socket;
    Clock::Duration since;
    std::unique_ptr<QObject> context;
  };
  void forget(QSslSocket* socket);

  Clock& m_clock;
  std::vector<Kept> m_kept;
};

QSslSocket* HTTPConnectionPool::take(const QString& key) {
  const Clock::Duration now = m_clock.now();
  for (auto kept = m_kept.begin(); kept != m_kept.end();) {
    const bool stale = now - kept->since > kKeptConnectionIdle;
    if (kept->key != key && !stale) {
      ++kept;
      continue;
    }
    QPointer<QSslSocket> socket = kept->socket;
    kept = m_kept.erase(kept);
    if (!socket) continue;
    if (!stale && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) return socket;
    PeerCloseProbe::abort(socket);
    socket->deleteLater();
  }
  return nullptr;
}

void HTTPConnectionPool::keep(const QString& key, QSslSocket* socket) {
  if (m_kept.size() >= kMostKeptConnections) {
    if (m_kept.front().socket) {
      PeerCloseProbe::abort(m_kept.front().socket);
      m_kept.front().socket->deleteLater();
    }
    m_kept.erase(m_kept.begin());
  }
  auto context = std::make_unique<QObject>();
  auto drop = [this, socket] { forget(socket); };
  QObject::connect(socket, &QIODevice::readyRead, context.get(), drop);
  QObject::connect(socket, &QAbstractSocket::disconnected, context.get(), drop);
  QObject::connect(socket, &QAbstractSocket::errorOccurred, context.get(), drop);
  m_kept.push_back(Kept{key, socket, m_clock.now(), std::move(context)});
}

void HTTPConnectionPool::forget(QSslSocket* socket) {
  for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
    if (kept->socket != socket) continue;
    // Called from the socket's own signal: its context and the socket go once that returns.
    kept->context.release()->deleteLater();
    m_kept.erase(kept);
    PeerCloseProbe::abort(socket);
    socket->deleteLater();
    return;
  }
}

// One request and its response, read by hand so that every byte that arrives is seen as it
// arrives. Lives on the transport's thread; the socket is a child of the transport's owner
// object, so a transport that goes closes it (and the reads then fail as closed). A connection
// whose response was read to its end, and which both sides allow to go on, is kept for the next
// request.
class HTTPExchange : public std::enable_shared_from_this<HTTPExchange> {
 public:
  enum class Framing { none, length, chunked, untilClose };
  enum class ChunkStep { size, data, dataEnd, trailers };

  HTTPExchange(Clock& clock, Clock::Duration timeout) : watch(std::make_shared<IdleWatch>(clock, timeout)) {}
  ~HTTPExchange() { close(); }
  HTTPExchange(const HTTPExchange&) = delete;
  HTTPExchange& operator=(const HTTPExchange&) = delete;

  // `reuse`: a kept connection to the same place may carry the request.
  void start(const HTTPRequest& request, QObject* owner, const std::shared_ptr<HTTPConnectionPool>& pool, bool reuse);
  // A kept connection that the server closed under this request before any of the response came:
  // the server's idle close crossed the request, so the request is sent again on a fresh one.
  bool mayRetryFresh() const {
    return reused && !heard && failure && failure->kind() == NetworkFailure::Kind::connectionLost;
  }
  // Parses what has arrived of the head; true once the final head is in. Sets `failure` when the
  // head cannot be one.
  bool parseHead();
  // The next piece of the body that has arrived: empty when none has yet, nothing at the body's
  // end. Sets `failure` when the body cannot be read to its end.
  std::optional<QByteArray> takeBody();
  // Ends the exchange: the connection is dropped, the watch stopped, a waiting read woken.
  void close();
  void notify();

  static Task<void> awaitHead(std::shared_ptr<HTTPExchange> exchange);

  std::shared_ptr<IdleWatch> watch;
  std::unique_ptr<QObject> context;  // the connections' context: destroyed, it disconnects them
  QPointer<QSslSocket> socket;
  std::optional<Continuation<void>> waiting;
  std::optional<NetworkFailure> failure;
  QString host;
  std::weak_ptr<HTTPConnectionPool> pool;
  QString poolKey;
  bool http11 = false;
  bool headRequest = false;
  // The connection came from the pool, and whether any byte of the response has arrived on it.
  bool reused = false;
  bool heard = false;
  bool peerClosed = false;
  bool closed = false;

  int status = 0;
  QList<QPair<QByteArray, QByteArray>> headers;
  bool headDone = false;
  bool statusSeen = false;
  qsizetype headBytes = 0;

  Framing framing = Framing::none;
  ChunkStep chunkStep = ChunkStep::size;
  qint64 left = 0;  // of the body (length) or of the current chunk
  bool bodyDone = false;

 private:
  // One line of at most `limit` bytes without its end (CR LF or LF): nothing while it has not
  // all arrived; sets `failure` (`tooLong`) when it cannot fit.
  std::optional<QByteArray> takeLine(qsizetype limit, const char* tooLong);
  bool chooseFraming();
  bool canKeepConnection() const;
  // A new connection to `to` along `route`, which sends `bytes` once it is up.
  void connectFresh(QObject* owner, const Destination& to, const Route& route, const QByteArray& bytes);
  void attach(QSslSocket* made, bool secure, const QByteArray& bytes);
  void onArrival();
  void onError(QAbstractSocket::SocketError error);
  void fail(NetworkFailure why);
};

void HTTPExchange::notify() {
  if (!waiting) return;
  Continuation<void> next = std::move(*waiting);
  waiting.reset();
  next.resume();
}

void HTTPExchange::fail(NetworkFailure why) {
  if (!failure) failure = std::move(why);
  stopIdleWatch(*watch);
  if (socket) PeerCloseProbe::abort(socket);
  notify();
}

bool HTTPExchange::canKeepConnection() const {
  if (!socket || failure || !headDone || !bodyDone || peerClosed || !http11 || framing == Framing::untilClose)
    return false;
  // A final 1xx (a switch of protocols nobody asked for) leaves the connection speaking something
  // that is not HTTP, whatever its headers say.
  if (status < 200) return false;
  if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0 || socket->bytesToWrite() > 0)
    return false;
  for (const auto& [name, value] : headers) {
    if (!headerNamed(name, "Connection")) continue;
    for (const QByteArray& option : value.split(',')) {
      if (trimmedOWS(option).compare("close", Qt::CaseInsensitive) == 0) return false;
    }
  }
  return true;
}

void HTTPExchange::close() {
  closed = true;
  stopIdleWatch(*watch);
  const std::shared_ptr<HTTPConnectionPool> keeper = pool.lock();
  if (keeper && canKeepConnection()) {
    context.reset();
    keeper->keep(poolKey, socket);
    socket = nullptr;
  }
  if (socket) {
    // Signals the abort emits reach nothing once the context is gone.
    context.reset();
    PeerCloseProbe::abort(socket);
    socket->deleteLater();
    socket = nullptr;
  }
  context.reset();
  notify();
}

void HTTPExchange::onArrival() {
  heard = true;
  if (closed || bodyDone) return;
  // The reader's own backlog fills the socket's buffer: the silence until it reads is not the
  // server's.
  if (socket && socket->bytesAvailable() >= kSocketReadBufferBytes) {
    pauseIdleWatch(*watch);
  } else {
    restartIdleWatch(watch);
  }
  notify();
}

void HTTPExchange::onError(QAbstractSocket::SocketError error) {
  // The body is all in: what the connection does now is no failure of the response.
  if (bodyDone) return;
  if (error == QAbstractSocket::RemoteHostClosedError) {
    peerClosed = true;
    notify();
    return;
  }
  if (socket) fail(socketFailure(error, *socket, host));
}

namespace {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

NetworkFailure requestFault(const QString& text) { return NetworkFailure(NetworkFailure::Kind::other, text); }

// A later header replaces an earlier one of the same name.
void setHeader(HeaderList& headers, const QByteArray& name, const QByteArray& value) {
  headers.removeIf([&](const auto& header) { return headerNamed(header.first, name); });
  headers.append({name, value});
}

std::variant<Destination, NetworkFailure> destinationOf(const QUrl& url) {
  Destination to;
  to.scheme = url.scheme().toLower();
  to.secure = to.scheme == QLatin1String("https");
  if (!to.secure && to.scheme != QLatin1String("http"))
    return requestFault(QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
  to.host = url.host(QUrl::FullyEncoded);
  if (to.host.isEmpty()) return requestFault(QStringLiteral("The address has no host."));
  to.port = url.port(to.secure ? 443 : 80);
  return to;
}

// The headers sent with the request; the framing headers are ours, whatever the request carries.
std::variant<HeaderList, NetworkFailure> requestHeaders(const HTTPRequest& request, const Destination& to,
                                                        bool headRequest) {
  HeaderList sent;
  const QByteArray hostName = to.host.contains(u':') ? '[' + to.host.toLatin1() + ']' : to.host.toLatin1();
  setHeader(sent, "Host", request.url.port() < 0 ? hostName : hostName + ':' + QByteArray::number(to.port));
  setHeader(sent, "User-Agent", "Mozilla/5.0");
  // Bodies arrive as sent: nothing here reads a compressed one.
  setHeader(sent, "Accept-Encoding", "identity");
  for (const auto& [name, value] : request.headers) {
    // A line break in a header would let its value (a key the user typed) write headers of its
    // own.
    if (!isToken(name) || hasLineBreak(value))
      return requestFault(QStringLiteral("The request header “%1” is not a valid header.").arg(QString::fromLatin1(name)));
    if (headerNamed(name, "Content-Length") || headerNamed(name, "Transfer-Encoding") || headerNamed(name, "Connection"))
      continue;
    setHeader(sent, name, value);
  }
  if (!request.body.isEmpty() || !(request.method == "GET" || headRequest || request.method == "DELETE"))
    setHeader(sent, "Content-Length", QByteArray::number(request.body.size()));
  return sent;
}

// The proxy the network settings give an address, as a request to it would get. Plain HTTP goes
// to an HTTP proxy as a request for the whole address (many proxies tunnel only to TLS ports); a
// proxy that can neither forward it nor tunnel is passed over.
Route routeFor(const QUrl& url, bool secure) {
  Route route;
  for (const QNetworkProxy& offered : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
    if (!secure && (offered.type() == QNetworkProxy::HttpProxy || offered.type() == QNetworkProxy::HttpCachingProxy)) {
      route.forwarder = offered;
      break;
    }
    if (offered.type() == QNetworkProxy::NoProxy ||
        offered.capabilities().testFlag(QNetworkProxy::TunnelingCapability)) {
      route.proxy = offered;
      break;
    }
  }
  return route;
}

// The request as it goes on the wire: request line, headers, body.
QByteArray requestBytes(const HTTPRequest& request, const Route& route, HeaderList sent) {
  const QUrl& url = request.url;
  QByteArray target = route.forwarder
                          ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                          : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (target.isEmpty()) target = "/";
  if (route.forwarder && !route.forwarder->user().isEmpty())
    setHeader(sent, "Proxy-Authorization",
              "Basic " + (route.forwarder->user() + QLatin1Char(':') + route.forwarder->password()).toUtf8().toBase64());
  QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : sent) bytes += name + ": " + value + "\r\n";
  bytes += "\r\n";
  bytes += request.body;
  return bytes;
}

// Requests that may share a kept connection: the same place, reached the same way.
QString poolKeyFor(const Destination& to, const Route& route) {
  const QNetworkProxy& via = route.used();
  return QStringLiteral("%1 %2 %3 %4 %5:%6 %7")
      .arg(to.scheme, to.host)
      .arg(to.port)
      .arg(int(via.type()))
      .arg(via.hostName())
      .arg(via.port())
      .arg(via.user());
}

}  // namespace

void HTTPExchange::start(const HTTPRequest& request, QObject* owner, const std::shared_ptr<HTTPConnectionPool>& keeper,
                         bool reuse) {
  std::variant<Destination, NetworkFailure> destination = destinationOf(request.url);
  if (auto* why = std::get_if<NetworkFailure>(&destination)) {
    failure = std::move(*why);
    return;
  }
  const Destination& to = std::get<Destination>(destination);
  host = to.host;
  headRequest = request.method.compare("HEAD", Qt::CaseInsensitive) == 0;
  std::variant<HeaderList, NetworkFailure> headerList = requestHeaders(request, to, headRequest);
  if (auto* why = std::get_if<NetworkFailure>(&headerList)) {
    failure = std::move(*why);
    return;
  }
  if (!isToken(request.method)) {
    failure = requestFault(QStringLiteral("The request method is not valid."));
    return;
  }
  const Route route = routeFor(request.url, to.secure);
  const QByteArray bytes = requestBytes(request, route, std::move(std::get<HeaderList>(headerList)));

  pool = keeper;
  poolKey = poolKeyFor(to, route);
  if (QSslSocket* kept = keeper && reuse ? keeper->take(poolKey) : nullptr) {
    reused = true;
    attach(kept, to.secure, bytes);
    kept->write(bytes);
    return;
  }
  connectFresh(owner, to, route, bytes);
}

void HTTPExchange::connectFresh(QObject* owner, const Destination& to, const Route& route, const QByteArray& bytes) {
  auto* made = new QSslSocket(owner);
  made->setReadBufferSize(kSocketReadBufferBytes);
  made->setProxy(route.proxy);
  attach(made, to.secure, bytes);
  if (to.secure) {
    QSslConfiguration configuration = made->sslConfiguration();
    configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    made->setSslConfiguration(configuration);
    made->connectToHostEncrypted(to.host, quint16(to.port));
  } else if (route.forwarder) {
    made->setProxy(QNetworkProxy::NoProxy);
    made->connectToHost(route.forwarder->hostName(), quint16(route.forwarder->port()));
  } else {
    made->connectToHost(to.host, quint16(to.port));
  }
}

void HTTPExchange::attach(QSslSocket* made, bool secure, const QByteArray& bytes) {
  context = std::make_unique<QObject>();
  socket = made;
  {
    std::lock_guard guard(watch->mutex);
    watch->target = context.get();
  }
  const std::weak_ptr<HTTPExchange> weak = weak_from_this();
  watch->expired = [weak] {
    if (const std::shared_ptr<HTTPExchange> held = weak.lock())
      held->fail(NetworkFailure(NetworkFailure::Kind::timedOut, NetworkFailure::idleTimeoutString()));
  };
  QObject* on = context.get();
  auto send = [weak, bytes] {
    if (const std::shared_ptr<HTTPExchange> held = weak.lock(); held && held->socket) held->socket->write(bytes);
  };
  QObject::connect(made, secure ? &QSslSocket::encrypted : &QAbstractSocket::connected, on, send);
  QObject::connect(made, &QAbstractSocket::connected, on, [made] { PeerCloseProbe::attach(made); });
  QObject::connect(made, &QIODevice::readyRead, on, [weak] {
    if (const std::shared_ptr<HTTPExchange> held = weak.lock()) held->onArrival();
  });
  auto peerClosed = [weak] {
    if (const std::shared_ptr<HTTPExchange> held = weak.lock()) {
      held->peerClosed = true;
      held->notify();
    }
  };
  QObject::connect(made, &QIODevice::readChannelFinished, on, peerClosed);
  QObject::connect(made, &QAbstractSocket::disconnected, on, peerClosed);
  QObject::connect(made, &QAbstractSocket::errorOccurred, on, [weak](QAbstractSocket::SocketError error) {
    if (const std::shared_ptr<HTTPExchange> held = weak.lock()) held->onError(error);
  });
  // The transport went with the socket still open.
  QObject::connect(made, &QObject::destroyed, on, [weak] {
    if (const std::shared_ptr<HTTPExchange> held = weak.lock()) {
      held->socket = nullptr;
      held->fail(goneFailure());
    }
  });
  restartIdleWatch(watch);
}

std::optional<QByteArray> HTTPExchange::takeLine(qsizetype limit, const char* tooLong) {
  if (!socket) return std::nullopt;
  const qint64 available = socket->bytesAvailable();
  if (available <= 0) return std::nullopt;
  // A line of `limit` bytes ends by the byte after its CR.
  const QByteArray seen = socket->peek(std::min<qint64>(available, limit + 2));
  const qsizetype end = seen.indexOf('\n');
  if (end < 0) {
    if (seen.size() >= limit + 2) fail(malformed(tooLong));
    return std::nullopt;
  }
  socket->skip(end + 1);
  headBytes += end + 1;
  QByteArray line = seen.first(end);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

bool HTTPExchange::chooseFraming() {
  if (headRequest || status < 200 || status == 204 || status == 304) {
    framing = Framing::none;
    return true;
  }
  QByteArray coding;
  std::optional<qint64> length;
  for (const auto& [name, value] : headers) {
    if (headerNamed(name, "Transfer-Encoding")) {
      coding += (coding.isEmpty() ? "" : ",") + value;
    } else if (headerNamed(name, "Content-Length")) {
      const std::optional<qint64> parsed = parseLength(trimmedOWS(value));
      if (!parsed || (length && *length != *parsed)) {
        fail(malformed("The response's length was not valid."));
        return false;
      }
      length = *parsed;
    }
  }
  if (!coding.isEmpty()) {
    // Nothing asked for another coding: only a chunked body can be read.
    if (trimmedOWS(coding).compare("chunked", Qt::CaseInsensitive) != 0) {
      fail(malformed("The response used a transfer coding that cannot be read."));
      return false;
    }
    framing = Framing::chunked;
    chunkStep = ChunkStep::size;
    return true;
  }
  if (length) {
    framing = *length == 0 ? Framing::none : Framing::length;
    left = *length;
    return true;
  }
  framing = Framing::untilClose;
  return true;
}

bool HTTPExchange::parseHead() {
  if (headDone) return true;
  while (!failure) {
    const qsizetype budget = kMaxHeadBytes - headBytes;
    if (budget <= 0) {
      fail(malformed("The response's head was too large."));
      return false;
    }
    std::optional<QByteArray> line = takeLine(budget, "The response's head was too large.");
    if (!line) break;
    if (!statusSeen) {
      const std::optional<int> parsed = parseStatusLine(*line);
      if (!parsed) {
        fail(malformed("The response was not an HTTP response."));
        return false;
      }
      status = *parsed;
      http11 = line->startsWith("HTTP/1.1");
      statusSeen = true;
      continue;
    }
    if (line->isEmpty()) {
      // An interim response (100 Continue, 103 Early Hints): the final one follows.
      if (status >= 100 && status < 200 && status != 101) {
        statusSeen = false;
        headers.clear();
        continue;
      }
      if (!chooseFraming()) return false;
      headDone = true;
      bodyDone = framing == Framing::none;
      return true;
    }
    if (line->front() == ' ' || line->front() == '\t') {
      // A folded line continues the header before it.
      if (headers.isEmpty()) {
        fail(malformed("The response had a malformed header."));
        return false;
      }
      headers.last().second += ' ' + trimmedOWS(*line).toByteArray();
      continue;
    }
    const qsizetype colon = line->indexOf(':');
    if (colon <= 0 || !isToken(QByteArrayView(*line).first(colon))) {
      fail(malformed("The response had a malformed header."));
      return false;
    }
    headers.append({line->first(colon), trimmedOWS(QByteArrayView(*line).sliced(colon + 1)).toByteArray()});
  }
  // Whatever part of a line is left will never be whole.
  if (!failure && peerClosed) fail(closedFailure());
  return false;
}

std::optional<QByteArray> HTTPExchange::takeBody() {
  while (!failure && !bodyDone) {
    const qint64 available = socket ? socket->bytesAvailable() : 0;
    switch (framing) {
      case Framing::none:
        bodyDone = true;
        break;
      case Framing::length:
        if (available > 0) {
          QByteArray piece = socket->read(std::min({available, left, kSocketReadBufferBytes}));
          left -= piece.size();
          bodyDone = left == 0;
          return piece;
        }
        if (peerClosed) fail(closedFailure());
        return QByteArray();
      case Framing::untilClose:
        if (available > 0) return socket->read(std::min(available, kSocketReadBufferBytes));
        if (!peerClosed) return QByteArray();
        // Only an orderly close ends such a body; a reset cut it.
        if (PeerCloseProbe::wasReset(socket)) {
          fail(resetFailure());
          break;
        }
        bodyDone = true;
        break;
      case Framing::chunked:
        switch (chunkStep) {
          case ChunkStep::size: {
            std::optional<QByteArray> line = takeLine(kMaxChunkLineBytes, "The response's chunked body was malformed.");
            if (!line) {
              if (!failure && peerClosed) fail(closedFailure());
              return QByteArray();
            }
            const std::optional<qint64> size = parseChunkSize(*line);
            if (!size) {
              fail(malformed("The response's chunked body was malformed."));
              break;
            }
            left = *size;
            headBytes = 0;
            chunkStep = left == 0 ? ChunkStep::trailers : ChunkStep::data;
            break;
          }
          case ChunkStep::data:
            if (available > 0) {
              QByteArray piece = socket->read(std::min({available, left, kSocketReadBufferBytes}));
              left -= piece.size();
              if (left == 0) chunkStep = ChunkStep::dataEnd;
              return piece;
            }
            if (peerClosed) fail(closedFailure());
            return QByteArray();
          case ChunkStep::dataEnd: {
            std::optional<QByteArray> line = takeLine(1, "The response's chunked body was malformed.");
            if (!line) {
              if (!failure && peerClosed) fail(closedFailure());
              return QByteArray();
            }
            if (!line->isEmpty()) {
              fail(malformed("The response's chunked body was malformed."));
              break;
            }
            chunkStep = ChunkStep::size;
            break;
          }
          case ChunkStep::trailers: {
            // The trailers are bounded as a head is, and read past: nothing here uses them.
            std::optional<QByteArray> line =
                takeLine(std::max<qsizetype>(kMaxHeadBytes - headBytes, 0), "The response's trailers were too large.");
            if (!line) {
              if (!failure && peerClosed) fail(closedFailure());
              return QByteArray();
            }
            if (line->isEmpty()) bodyDone = true;
            break;
          }
        }
        break;
    }
  }
  if (failure) return QByteArray();
  return std::nullopt;
}

Task<void> HTTPExchange::awaitHead(std::shared_ptr<HTTPExchange> exchange) {
  while (true) {
    if (exchange->failure) throw *exchange->failure;
    if (exchange->closed) throw goneFailure();
    if (exchange->parseHead()) co_return;
    if (exchange->failure) throw *exchange->failure;
    Continuation<void> next;
    exchange->waiting = next;
    try {
      co_await std::move(next);
    } catch (const CancellationError&) {
      exchange->close();
      throw;
    }
  }
}

struct HTTPResponse::State {
  explicit State(std::shared_ptr<HTTPExchange> exchange) : exchange(std::move(exchange)) {}
  ~State() { exchange->close(); }

  std::shared_ptr<HTTPExchange> exchange;
  bool ended = false;
  // The response was dropped: a read still waiting fails instead of passing for the body's end.
  bool dropped = false;
};

HTTPResponse::HTTPResponse(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HTTPResponse::HTTPResponse(HTTPResponse&&) noexcept = default;
HTTPResponse& HTTPResponse::operator=(HTTPResponse&& other) noexcept {
  if (this != &other) {
    drop();
    m_state = std::move(other.m_state);
  }
  return *this;
}
HTTPResponse::~HTTPResponse() { drop(); }

void HTTPResponse::drop() {
  if (!m_state) return;
  m_state->dropped = true;
  stop(*m_state);
  m_state.reset();
}

void HTTPResponse::stop(State& state) {
  state.ended = true;
  state.exchange->close();
}

int HTTPResponse::status() const { return m_state->exchange->status; }

QByteArray HTTPResponse::header(QByteArrayView name) const {
  for (const auto& [key, value] : m_state->exchange->headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QList<QPair<QByteArray, QByteArray>> HTTPResponse::headers() const { return m_state->exchange->headers; }

void HTTPResponse::abort() { stop(*m_state); }

Task<std::optional<QByteArray>> HTTPResponse::next() { return readNext(m_state); }

Task<std::optional<QByteArray>> HTTPResponse::readNext(std::shared_ptr<State> held) {
  State& state = *held;
  HTTPExchange& exchange = *state.exchange;
  while (true) {
    if (state.dropped) throw goneFailure();
    if (state.ended) co_return std::nullopt;
    if (exchange.failure) {
      state.ended = true;
      throw *exchange.failure;
    }
    if (exchange.closed) throw goneFailure();
    std::optional<QByteArray> piece = exchange.takeBody();
    if (exchange.failure) continue;
    if (!piece) {
      state.ended = true;
      exchange.close();
      co_return std::nullopt;
    }
    if (!piece->isEmpty()) {
      // Taken: whatever the reader held back is off the socket, whose silence counts again.
      if (exchange.bodyDone) {
        stopIdleWatch(*exchange.watch);
      } else {
        restartIdleWatch(exchange.watch);
      }
      co_return piece;
    }
    Continuation<void> next;
    exchange.waiting = next;
    try {
      co_await std::move(next);
    } catch (const CancellationError&) {
      state.ended = true;
      exchange.close();
      throw;
    }
  }
}

Task<QByteArray> HTTPResponse::readBody(qsizetype limit) { return readBodyOf(m_state, limit); }

Task<QByteArray> HTTPResponse::readBodyOf(std::shared_ptr<State> state, qsizetype limit) {
  QByteArray body;
  while (body.size() < limit) {
    std::optional<QByteArray> chunk = co_await readNext(state);
    if (!chunk) co_return body;
    body += QByteArrayView(*chunk).first(std::min(chunk->size(), limit - body.size()));
  }
  // The rest of a body past its bound is never read.
  stop(*state);
  co_return body;
}

HTTPTransport::HTTPTransport(Clock& clock)
    : m_clock(clock), m_sockets(std::make_unique<QObject>()), m_pool(std::make_shared<HTTPConnectionPool>(clock)) {}

HTTPTransport::~HTTPTransport() = default;

Task<HTTPResponse> HTTPTransport::send(HTTPRequest request) {
  auto exchange = std::make_shared<HTTPExchange>(m_clock, request.idleTimeout);
  exchange->start(request, m_sockets.get(), m_pool, true);
  auto state = std::make_unique<HTTPResponse::State>(exchange);
  bool retry = false;
  try {
    co_await HTTPExchange::awaitHead(exchange);
  } catch (const NetworkFailure&) {
    if (!exchange->mayRetryFresh()) throw;
    retry = true;
  }
  if (retry) {
    // Once, on a connection of its own: a fresh one that fails too fails the request.
    exchange = std::make_shared<HTTPExchange>(m_clock, request.idleTimeout);
    exchange->start(request, m_sockets.get(), m_pool, false);
    state = std::make_unique<HTTPResponse::State>(exchange);
    co_await HTTPExchange::awaitHead(exchange);
  }
  // The head is in: the body's silence is measured from here.
  if (exchange->bodyDone) {
    stopIdleWatch(*exchange->watch);
  } else {
    restartIdleWatch(exchange->watch);
  }
  co_return HTTPResponse(std::move(state));
}

}  // namespace WendriftKit
