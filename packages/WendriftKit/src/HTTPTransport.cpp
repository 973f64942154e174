#include "WendriftKit/HTTPTransport.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cstdint>
#include <mutex>

#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/QtAwaitables.h"

namespace WendriftKit {

NetworkFailure::NetworkFailure(Kind kind, QString errorString)
    : UserFacingError(errorString), m_kind(kind), m_errorString(std::move(errorString)) {}

QString NetworkFailure::idleTimeoutString() { return QStringLiteral("The request timed out."); }

namespace {

// The idle time-out of one request. The clock's timer fires on a thread of the clock's choosing,
// so it only posts the expiry to the reply's thread; the reply pointer it posts to is read under
// the lock and cleared, under the lock, before the reply goes. The clock is reached through its
// link: a response's last frame may unwind after a test's clock has gone.
struct IdleWatch {
  IdleWatch(Clock& clock, Clock::Duration timeout) : clock(clock.link()), timeout(timeout) {}

  std::mutex mutex;
  QNetworkReply* reply = nullptr;

  // The reply's thread only.
  std::shared_ptr<detail::ClockLink> clock;
  Clock::Duration timeout;
  Clock::TimerID timer = 0;
  std::uint64_t generation = 0;
  bool fired = false;
};

void expireIdleWatch(const std::shared_ptr<IdleWatch>& watch, std::uint64_t generation) {
  if (generation != watch->generation || watch->fired) return;
  QNetworkReply* reply = nullptr;
  {
    std::lock_guard guard(watch->mutex);
    reply = watch->reply;
  }
  if (!reply || reply->isFinished()) return;
  // Read back by whoever awaits the reply: this abort is a time-out, not a cancel.
  watch->fired = true;
  reply->abort();
}

void cancelIdleTimer(IdleWatch& watch) {
  if (watch.timer == 0) return;
  std::lock_guard guard(watch.clock->mutex);
  if (watch.clock->clock) watch.clock->clock->cancelTimer(watch.timer);
  watch.timer = 0;
}

void restartIdleWatch(const std::shared_ptr<IdleWatch>& watch) {
  cancelIdleTimer(*watch);
  const std::uint64_t generation = ++watch->generation;
  if (watch->timeout <= Clock::Duration::zero()) return;
  std::lock_guard linked(watch->clock->mutex);
  Clock* clock = watch->clock->clock;
  if (!clock) return;
  std::weak_ptr<IdleWatch> weak = watch;
  watch->timer = clock->schedule(clock->now() + watch->timeout, [weak, generation] {
    const std::shared_ptr<IdleWatch> held = weak.lock();
    if (!held) return;
    std::lock_guard guard(held->mutex);
    if (!held->reply) return;
    QMetaObject::invokeMethod(
        held->reply, [held, generation] { expireIdleWatch(held, generation); }, Qt::QueuedConnection);
  });
}

// Bytes arrived: the silence the watch measures starts again, whether or not the reader has taken
// them yet. Nothing once the watch has been stopped (the body ended, or the response went).
void restartIdleWatchOnArrival(const std::weak_ptr<IdleWatch>& weak) {
  const std::shared_ptr<IdleWatch> watch = weak.lock();
  if (!watch) return;
  {
    std::lock_guard guard(watch->mutex);
    if (!watch->reply) return;
  }
  restartIdleWatch(watch);
}

void stopIdleWatch(const std::shared_ptr<IdleWatch>& watch) {
  {
    std::lock_guard guard(watch->mutex);
    watch->reply = nullptr;
  }
  cancelIdleTimer(*watch);
  ++watch->generation;
}

NetworkFailure::Kind failureKind(QNetworkReply::NetworkError code) {
  using Kind = NetworkFailure::Kind;
  switch (code) {
    case QNetworkReply::OperationCanceledError:
      return Kind::cancelled;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
      return Kind::timedOut;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
      return Kind::connectionLost;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
      return Kind::offline;
    default:
      return Kind::other;
  }
}

NetworkFailure failureOf(int code, const QString& errorString, const IdleWatch& watch) {
  if (watch.fired) return NetworkFailure(NetworkFailure::Kind::timedOut, NetworkFailure::idleTimeoutString());
  return NetworkFailure(failureKind(QNetworkReply::NetworkError(code)), errorString);
}

// Qt reports an HTTP error status as a reply error too; once the status is known that is the
// answer, not a failure of the network.
bool isStatusError(int code) {
  return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
         (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError) ||
         code == QNetworkReply::ProtocolInvalidOperationError ||
         code == QNetworkReply::ProxyAuthenticationRequiredError;
}

bool hasStatus(const QNetworkReply& reply) {
  return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Resumes once the reply's head has arrived or the reply has finished.
Task<void> awaitHead(QPointer<QNetworkReply> reply) {
  if (!reply) throw SenderDestroyedError();
  if (hasStatus(*reply) || reply->isFinished()) co_return;
  Continuation<void> arrived;
  // The connections' context: destroyed with this frame, which disconnects them.
  QObject context;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [arrived, reply] {
    if (reply && hasStatus(*reply)) arrived.resume();
  });
  QObject::connect(reply, &QNetworkReply::finished, &context, [arrived] { arrived.resume(); });
  QObject::connect(reply, &QObject::destroyed, &context,
                   [arrived] { arrived.resumeThrowing(std::make_exception_ptr(SenderDestroyedError())); });
  try {
    co_await arrived;
  } catch (const CancellationError&) {
    // Back at home, on the reply's thread: the only place abort may be called from.
    if (reply) reply->abort();
    throw;
  }
}

NetworkFailure goneFailure() {
  return NetworkFailure(NetworkFailure::Kind::cancelled, QStringLiteral("The request was closed."));
}

}  // namespace

struct HTTPResponse::State {
  State(QNetworkReply* reply, std::shared_ptr<IdleWatch> watch, int status)
      : reply(reply), watch(std::move(watch)), status(status) {}
  ~State() {
    stopIdleWatch(watch);
    chunks.reset();  // stops its pump first
    if (reply) {
      if (reply->isRunning()) reply->abort();
      reply->deleteLater();
    }
  }

  QPointer<QNetworkReply> reply;
  std::shared_ptr<IdleWatch> watch;
  int status = 0;
  std::optional<AsyncStream<QByteArray>> chunks;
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
  stopIdleWatch(state.watch);
  state.chunks.reset();
  if (state.reply && state.reply->isRunning()) state.reply->abort();
}

int HTTPResponse::status() const { return m_state->status; }

QByteArray HTTPResponse::header(QByteArrayView name) const {
  if (!m_state->reply) return {};
  for (const auto& [key, value] : m_state->reply->rawHeaderPairs()) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QList<QPair<QByteArray, QByteArray>> HTTPResponse::headers() const {
  if (!m_state->reply) return {};
  return m_state->reply->rawHeaderPairs();
}

void HTTPResponse::abort() { stop(*m_state); }

Task<std::optional<QByteArray>> HTTPResponse::next() { return readNext(m_state); }

Task<std::optional<QByteArray>> HTTPResponse::readNext(std::shared_ptr<State> held) {
  State& state = *held;
  if (state.ended) co_return std::nullopt;
  if (!state.reply) throw goneFailure();
  if (!state.chunks) state.chunks.emplace(replyChunks(state.reply.data()));
  try {
    std::optional<QByteArray> chunk = co_await state.chunks->next();
    if (state.dropped) throw goneFailure();
    if (!chunk) {
      // A cancelled reader's await ends like the body's end; it is not one.
      checkCancellation();
      state.ended = true;
      stopIdleWatch(state.watch);
      co_return std::nullopt;
    }
    restartIdleWatch(state.watch);
    co_return chunk;
  } catch (const NetworkReplyError& error) {
    state.ended = true;
    stopIdleWatch(state.watch);
    if (isStatusError(error.code())) co_return std::nullopt;
    throw failureOf(error.code(), error.errorDescription().value_or(QString()), *state.watch);
  } catch (const SenderDestroyedError&) {
    state.ended = true;
    throw goneFailure();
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

HTTPTransport::HTTPTransport(Clock& clock) : m_clock(clock), m_network(std::make_unique<QNetworkAccessManager>()) {
  // A redirect is the server's answer, never a place to send the request (and its credentials)
  // on to.
  m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HTTPTransport::~HTTPTransport() = default;

Task<HTTPResponse> HTTPTransport::send(HTTPRequest request) {
  QNetworkRequest outgoing(request.url);
  for (const auto& [name, value] : request.headers) outgoing.setRawHeader(name, value);
  outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = m_network->sendCustomRequest(outgoing, request.method, request.body);
  auto watch = std::make_shared<IdleWatch>(m_clock, request.idleTimeout);
  watch->reply = reply;
  // The manager deletes its replies with it, whether or not a frame still awaits one: the watch
  // lets go of the reply first, so that a timer still on the clock posts to nothing.
  QObject::connect(reply, &QObject::destroyed, [weak = std::weak_ptr<IdleWatch>(watch)] {
    if (const std::shared_ptr<IdleWatch> held = weak.lock()) {
      std::lock_guard guard(held->mutex);
      held->reply = nullptr;
    }
  });
  QObject::connect(reply, &QIODevice::readyRead, reply,
                   [weak = std::weak_ptr<IdleWatch>(watch)] { restartIdleWatchOnArrival(weak); });
  auto state = std::make_unique<HTTPResponse::State>(reply, watch, 0);
  restartIdleWatch(watch);
  try {
    co_await awaitHead(state->reply);
  } catch (const SenderDestroyedError&) {
    throw goneFailure();
  }
  if (!state->reply) throw goneFailure();
  QNetworkReply& arrived = *state->reply;
  if (!hasStatus(arrived)) {
    const QNetworkReply::NetworkError code = arrived.error();
    if (code == QNetworkReply::NoError)
      throw NetworkFailure(NetworkFailure::Kind::other, QStringLiteral("The response was not an HTTP response."));
    throw failureOf(code, arrived.errorString(), *watch);
  }
  state->status = arrived.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  restartIdleWatch(watch);
  co_return HTTPResponse(std::move(state));
}

}  // namespace WendriftKit
