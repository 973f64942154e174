#include "QuorvaneKit/QuorvaneAuth.h"

#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/LoggingParts.h>

#include "BackendReply.h"
#include "QuorvaneKit/QuorvaneError.h"

namespace QuorvaneKit {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Renewed this long before it runs out, so a request never leaves with a token about to expire.
constexpr auto kRefreshMargin = 60s;
// After a refresh the network refused, the automatic renewal tries again this much later.
constexpr auto kAutoRefreshRetry = 30s;

const QLoggingCategory& authLog() { return WendriftKit::logCategory("backend"); }

Json parseObject(const QByteArray& body) {
  Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  return json.is_object() ? json : Json();
}

std::optional<QString> stringMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return std::int64_t(found->get<double>());
}

AuthedUser userFromJSON(const Json& json) {
  const std::optional<QString> id = stringMember(json, "id");
  const QUuid uuid = id ? QUuid::fromString(*id) : QUuid();
  if (uuid.isNull()) throw QuorvaneError::decoding(QStringLiteral("auth user: no valid id"));
  AuthedUser user{uuid.toString(QUuid::WithoutBraces).toUpper(), stringMember(json, "email")};
  if (user.email && user.email->isEmpty()) user.email.reset();
  return user;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Storage and helpers

void InMemoryAuthStorage::store(const QString& key, const QByteArray& value) {
  std::lock_guard guard(m_lock);
  m_store.insert(key, value);
}

std::optional<QByteArray> InMemoryAuthStorage::retrieve(const QString& key) {
  std::lock_guard guard(m_lock);
  const auto found = m_store.constFind(key);
  if (found == m_store.cend()) return std::nullopt;
  return *found;
}

void InMemoryAuthStorage::remove(const QString& key) {
  std::lock_guard guard(m_lock);
  m_store.remove(key);
}

AuthedUser authedUserFromJSON(const QByteArray& body) { return userFromJSON(parseObject(body)); }

std::optional<std::int64_t> jwtExpiry(const QString& token) {
  const QStringList parts = token.split(QLatin1Char('.'));
  if (parts.size() != 3) return std::nullopt;
  const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
  return integerMember(parseObject(payload), "exp");
}

// ---------------------------------------------------------------------------------------------
// The client

QuorvaneAuth::QuorvaneAuth(QuorvaneConfig config, std::shared_ptr<AuthSessionStorage> storage, bool autoRefreshToken,
                           WendriftKit::HTTPTransport& transport, WendriftKit::Clock& clock)
    : m_config(std::move(config)),
      m_storage(std::move(storage)),
      m_autoRefresh(autoRefreshToken),
      m_transport(transport),
      m_clock(clock),
      m_storageExecutor(std::make_unique<WendriftKit::SerialExecutor>("auth-storage")) {}

QuorvaneAuth::~QuorvaneAuth() {
  for (const auto& listener : m_listeners) listener.finish();
}

QList<QPair<QByteArray, QByteArray>> QuorvaneAuth::apiKeyHeader() const {
  return {QPair<QByteArray, QByteArray>("apikey", m_config.publishableKey.toUtf8())};
}

QuorvaneAuth::Session QuorvaneAuth::sessionExpiringIn(QString access, QString refresh, std::int64_t seconds,
                                                      AuthedUser user) const {
  Session session;
  session.accessToken = std::move(access);
  session.refreshToken = std::move(refresh);
  session.expiresAt = m_clock.now() + std::chrono::seconds(seconds);
  session.expiresAtEpoch =
      std::chrono::duration_cast<std::chrono::seconds>(m_clock.wallNow().time_since_epoch()).count() + seconds;
  session.user = std::move(user);
  return session;
}

QByteArray QuorvaneAuth::encode(const Session& session) const {
  Json user{{"id", session.user.id.toStdString()}};
  if (session.user.email) user["email"] = session.user.email->toStdString();
  const Json json{{"access_token", session.accessToken.toStdString()},
                  {"refresh_token", session.refreshToken.toStdString()},
                  {"token_type", "bearer"},
                  {"expires_at", session.expiresAtEpoch},
                  {"user", user}};
  return QByteArray::fromStdString(json.dump());
}

std::optional<QuorvaneAuth::Session> QuorvaneAuth::decode(const QByteArray& bytes) const {
  const Json json = parseObject(bytes);
  const std::optional<QString> access = stringMember(json, "access_token");
  const std::optional<QString> refresh = stringMember(json, "refresh_token");
  const std::optional<std::int64_t> expiresAt = integerMember(json, "expires_at");
  if (!access || !refresh || !expiresAt || !json.contains("user")) return std::nullopt;
  try {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(m_clock.wallNow().time_since_epoch()).count();
    return sessionExpiringIn(*access, *refresh, *expiresAt - now, userFromJSON(json["user"]));
  } catch (const QuorvaneError&) {
    return std::nullopt;
  }
}

WendriftKit::Task<void> QuorvaneAuth::writeStored(std::optional<QByteArray> value) {
  auto write = [storage = m_storage, value = std::move(value)] {
    if (value) {
      storage->store(QString::fromLatin1(kStorageKey), *value);
    } else {
      storage->remove(QString::fromLatin1(kStorageKey));
    }
  };
  // Runs even when the caller is cancelled meanwhile: the keyring must end up holding what the
  // client holds.
  co_await m_storageExecutor->run(std::move(write), WendriftKit::RunPolicy::runRegardless);
}

void QuorvaneAuth::report(const std::optional<AuthedUser>& user) {
  for (qsizetype i = m_listeners.size() - 1; i >= 0; --i) {
    if (m_listeners[i].isTerminated()) {
      m_listeners.removeAt(i);
    } else {
      m_listeners[i].yield(user);
    }
  }
}

void QuorvaneAuth::adopt(Session session) {
  m_session = std::move(session);
  if (!m_autoRefresh) return;
  m_autoRefreshTask.replace(autoRefreshLoop(m_generation));
}

WendriftKit::AsyncStream<std::optional<AuthedUser>> QuorvaneAuth::authStateChanges() {
  auto [stream, producer] = WendriftKit::AsyncStream<std::optional<AuthedUser>>::make();
  if (m_loaded) producer.yield(m_session ? std::optional(m_session->user) : std::nullopt);
  m_listeners.append(producer);
  return std::move(stream);
}

void QuorvaneAuth::start() {
  if (m_started) return;
  m_started = true;
  m_loadTask = load();
}

WendriftKit::Task<void> QuorvaneAuth::load() {
  std::optional<QByteArray> stored;
  try {
    auto read = [storage = m_storage]() -> std::optional<QByteArray> {
      std::optional<QByteArray> value = storage->retrieve(QString::fromLatin1(kStorageKey));
      if (value) return value;
      // A session an older version kept under its key moves to the current one.
      value = storage->retrieve(QString::fromLatin1(kOlderStorageKey));
      if (!value) return std::nullopt;
      storage->store(QString::fromLatin1(kStorageKey), *value);
      storage->remove(QString::fromLatin1(kOlderStorageKey));
      return value;
    };
    stored = co_await m_storageExecutor->run(std::move(read));
  } catch (const QuorvaneError& error) {
    // Unreadable is not absent: the item stays as it is for a later launch to read.
    qCWarning(authLog(), "The stored sign-in could not be read: %s", qUtf8Printable(error.message()));
  }
  if (stored) {
    if (std::optional<Session> session = decode(*stored)) {
      adopt(std::move(*session));
      if (m_clock.now() + kRefreshMargin >= m_session->expiresAt) {
        try {
          co_await refresh();
        } catch (const WendriftKit::CancellationError&) {
          throw;
        } catch (const std::exception& error) {
          // A refused refresh has ended the session; a network failure keeps it for later.
          qCInfo(authLog(), "The stored sign-in was not renewed at launch: %s", error.what());
        }
      }
    }
  }
  m_loaded = true;
  report(m_session ? std::optional(m_session->user) : std::nullopt);
}

WendriftKit::Task<QString> QuorvaneAuth::accessToken() {
  if (!m_session) throw QuorvaneError::notSignedIn();
  if (m_clock.now() + kRefreshMargin < m_session->expiresAt) co_return m_session->accessToken;
  co_return co_await refresh();
}

WendriftKit::Task<QString> QuorvaneAuth::refresh() {
  if (!m_refreshInFlight || m_refreshInFlight->isDone()) m_refreshInFlight = runRefresh();
  const WendriftKit::Task<QString> flight = *m_refreshInFlight;
  if (!flight.isDone()) {
    // Waits without awaiting the flight itself: a waiter that is cancelled (a view closing)
    // must not cancel the renewal the others wait for.
    WendriftKit::Continuation<void> finished;
    flight.whenDone([finished] { finished.resume(); });
    co_await std::move(finished);
  }
  co_return flight.result();
}

WendriftKit::Task<QString> QuorvaneAuth::runRefresh() {
  if (!m_session) throw QuorvaneError::notSignedIn();
  const std::uint64_t generation = m_generation;
  WendriftKit::HTTPRequest request;
  request.url = appendingPathComponent(m_config.authURL, QStringLiteral("token"));
  request.url.setQuery(QStringLiteral("grant_type=refresh_token"));
  request.method = "POST";
  request.headers = apiKeyHeader();
  request.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
  request.body = QByteArray::fromStdString(Json{{"refresh_token", m_session->refreshToken.toStdString()}}.dump());

  detail::BackendReply reply;
  try {
    reply = co_await detail::sendAndRead(m_transport, std::move(request), 256 * 1024);
  } catch (const WendriftKit::NetworkFailure& failure) {
    throw transportError(failure);
  }
  if (generation != m_generation) {
    // A sign-in or sign-out came meanwhile: this answer belongs to a session that is gone.
    if (!m_session) throw QuorvaneError::notSignedIn();
    co_return m_session->accessToken;
  }
  if (reply.status == 400 || reply.status == 401) {
    co_await endSession(false);
    throw QuorvaneError::authFailed();
  }
  if (reply.status != 200) throw QuorvaneError::http(reply.status);
  const Json json = parseObject(reply.body);
  const std::optional<QString> access = stringMember(json, "access_token");
  const std::optional<QString> refreshToken = stringMember(json, "refresh_token");
  const std::optional<std::int64_t> expiresIn = integerMember(json, "expires_in");
  if (!access || !refreshToken || !expiresIn)
    throw QuorvaneError::decoding(QStringLiteral("auth token: missing access_token, refresh_token or expires_in"));
  AuthedUser user = json.contains("user") ? userFromJSON(json["user"]) : m_session->user;
  adopt(sessionExpiringIn(*access, *refreshToken, *expiresIn, std::move(user)));
  const QString token = m_session->accessToken;
  const AuthedUser current = m_session->user;
  co_await writeStored(encode(*m_session));
  report(current);
  co_return token;
}

WendriftKit::Task<void> QuorvaneAuth::autoRefreshLoop(std::uint64_t generation) {
  for (;;) {
    if (!m_session || generation != m_generation) co_return;
    co_await WendriftKit::sleep(m_clock, m_session->expiresAt - kRefreshMargin - m_clock.now());
    if (!m_session || generation != m_generation) co_return;
    bool retry = false;
    try {
      // A renewal adopts its session, and with it a loop of its own that replaces this one.
      co_await refresh();
      co_return;
    } catch (const QuorvaneError& error) {
      retry = error.kind() == QuorvaneError::Kind::transport;
    }
    if (!retry) co_return;
    co_await WendriftKit::sleep(m_clock, kAutoRefreshRetry);
  }
}

WendriftKit::Task<void> QuorvaneAuth::endSession(bool reportStorageFailure) {
  ++m_generation;
  m_session.reset();
  m_autoRefreshTask.cancel();
  try {
    co_await writeStored(std::nullopt);
  } catch (const QuorvaneError& error) {
    qCWarning(authLog(), "The stored sign-in could not be removed: %s", qUtf8Printable(error.message()));
    report(std::nullopt);
    if (reportStorageFailure) throw;
    co_return;
  }
  report(std::nullopt);
}

WendriftKit::Task<std::optional<AuthedUser>> QuorvaneAuth::currentUser() {
  co_return m_session ? std::optional(m_session->user) : std::nullopt;
}

WendriftKit::Task<AuthedUser> QuorvaneAuth::signIn(QString accessToken, QString refreshToken) {
  ++m_generation;
  const std::uint64_t generation = m_generation;
  WendriftKit::HTTPRequest request;
  request.url = appendingPathComponent(m_config.authURL, QStringLiteral("user"));
  request.method = "GET";
  request.headers = apiKeyHeader();
  request.headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + accessToken.toUtf8()));
  detail::BackendReply reply;
  try {
    reply = co_await detail::sendAndRead(m_transport, std::move(request), 256 * 1024);
  } catch (const WendriftKit::NetworkFailure& failure) {
    throw transportError(failure);
  }
  if (reply.status == 401 || reply.status == 403) throw QuorvaneError::authFailed();
  if (reply.status != 200) throw QuorvaneError::http(reply.status);
  AuthedUser user = authedUserFromJSON(reply.body);
  if (generation != m_generation) throw QuorvaneError::authFailed();
  const std::optional<std::int64_t> expiry = jwtExpiry(accessToken);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(m_clock.wallNow().time_since_epoch()).count();
  // A token without its expiry is renewed at its first use.
  adopt(sessionExpiringIn(std::move(accessToken), std::move(refreshToken), expiry ? *expiry - now : 0, user));
  co_await writeStored(encode(*m_session));
  report(user);
  co_return user;
}

WendriftKit::Task<void> QuorvaneAuth::signOut() {
  if (!m_session) {
    co_await endSession(true);
    co_return;
  }
  WendriftKit::HTTPRequest request;
  request.url = appendingPathComponent(m_config.authURL, QStringLiteral("logout"));
  request.url.setQuery(QStringLiteral("scope=global"));
  request.method = "POST";
  request.headers = apiKeyHeader();
  request.headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + m_session->accessToken.toUtf8()));
  detail::BackendReply reply;
  try {
    reply = co_await detail::sendAndRead(m_transport, std::move(request), 64 * 1024);
  } catch (const WendriftKit::NetworkFailure& failure) {
    throw transportError(failure);
  }
  // Refused or unknown at the service: the session is gone there already, so it ends here too.
  const bool ended = (reply.status >= 200 && reply.status <= 299) || reply.status == 401 || reply.status == 403 ||
                     reply.status == 404;
  if (!ended) throw QuorvaneError::http(reply.status);
  co_await endSession(true);
}

}  // namespace QuorvaneKit
