#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <WendriftKit/AsyncStream.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/HTTPTransport.h>
#include <WendriftKit/Task.h>

#include "QuorvaneKit/QuorvaneConfig.h"
#include "QuorvaneKit/QuorvaneRecords.h"

namespace QuorvaneKit {

// Where the account-service session is kept between launches. Calls may block (a keyring answers
// within seconds, or not for a while), so the auth client makes them only on its own serial
// executor, never on the main thread. A failure is QuorvaneError::transport; `retrieve` tells a
// missing entry (none) from an unreadable one (a failure).
//
// Threads: any thread, one call at a time per key.
class AuthSessionStorage {
 public:
  virtual ~AuthSessionStorage() = default;
  virtual void store(const QString& key, const QByteArray& value) = 0;
  virtual std::optional<QByteArray> retrieve(const QString& key) = 0;
  virtual void remove(const QString& key) = 0;
};

// The session for this process only: a test run, or a model built without the live backend.
// Threads: any; each call holds the lock.
class InMemoryAuthStorage final : public AuthSessionStorage {
 public:
  void store(const QString& key, const QByteArray& value) override;
  std::optional<QByteArray> retrieve(const QString& key) override;
  void remove(const QString& key) override;

 private:
  std::mutex m_lock;
  QHash<QString, QByteArray> m_store;
};

// The backend session's view of its auth layer.
class QuorvaneAuthing {
 public:
  virtual ~QuorvaneAuthing() = default;
  virtual const QuorvaneConfig& config() const = 0;
  // One element per auth event: the session's user, or none when there is no session. A stream
  // made before the stored session has been read gets that launch state as its first element;
  // one made later gets the current state first. Each call makes its own stream.
  virtual WendriftKit::AsyncStream<std::optional<AuthedUser>> authStateChanges() = 0;
  // The current access token, refreshed first when it is due. Fails (notSignedIn, or the
  // refresh's failure) when there is none to give.
  virtual WendriftKit::Task<QString> accessToken() = 0;
  virtual WendriftKit::Task<std::optional<AuthedUser>> currentUser() = 0;
  virtual WendriftKit::Task<AuthedUser> signIn(QString accessToken, QString refreshToken) = 0;
  virtual WendriftKit::Task<void> signOut() = 0;
};

// Our client of the account service's auth API below `authURL`, every request with the
// publishable key in "apikey" and no redirect followed:
// - set session: GET "user" with the new access token;
// - refresh: POST "token?grant_type=refresh_token", the refresh token in the body and only there;
// - sign-out: POST "logout?scope=global"; 401, 403 and 404 still end the local session.
// The session (tokens, expiry, user) is kept as JSON under "supabase.auth.token" (a value under
// the older "supabase.session" is moved there). Expiry counts from receipt on the given clock
// ("expires_in"; the broker's tokens by their "exp" claim), and a token is renewed 60 s before
// it runs out. Refreshes are single-flight. Sign-in and sign-out start a new session generation:
// a refresh answer of an older one is dropped, never stored. A refresh refused (400, 401) ends
// the session; a network failure keeps it. A stored session that cannot be read (a locked
// keyring) is neither overwritten nor removed: the launch is signed out.
//
// Threads: main thread (its transport's); storage calls run on its own serial executor, in the
// order they were made.
class QuorvaneAuth final : public QuorvaneAuthing {
 public:
  static constexpr const char* kStorageKey = "supabase.auth.token";
  static constexpr const char* kOlderStorageKey = "supabase.session";

  QuorvaneAuth(QuorvaneConfig config, std::shared_ptr<AuthSessionStorage> storage, bool autoRefreshToken,
               WendriftKit::HTTPTransport& transport, WendriftKit::Clock& clock);
  ~QuorvaneAuth() override;

  // Reads the stored session, renews it when it is due and reports it. Once; makes no request
  // when nothing is stored.
  void start();
  // The launch read has ended (the first element went out).
  bool hasLoaded() const { return m_loaded; }

  const QuorvaneConfig& config() const override { return m_config; }
  WendriftKit::AsyncStream<std::optional<AuthedUser>> authStateChanges() override;
  WendriftKit::Task<QString> accessToken() override;
  WendriftKit::Task<std::optional<AuthedUser>> currentUser() override;
  WendriftKit::Task<AuthedUser> signIn(QString accessToken, QString refreshToken) override;
  WendriftKit::Task<void> signOut() override;

 private:
  struct Session {
    QString accessToken;
    QString refreshToken;
    WendriftKit::Clock::Duration expiresAt{};  // on m_clock's monotonic reading
    std::int64_t expiresAtEpoch = 0;           // the same instant in wall seconds, for the next launch
    AuthedUser user;
  };

  WendriftKit::Task<void> load();
  WendriftKit::Task<QString> refresh();
  WendriftKit::Task<QString> runRefresh();
  WendriftKit::Task<void> endSession(bool reportStorageFailure);
  WendriftKit::Task<void> writeStored(std::optional<QByteArray> value);
  WendriftKit::Task<void> autoRefreshLoop(std::uint64_t generation);
  void adopt(Session session);
  void report(const std::optional<AuthedUser>& user);
  QList<QPair<QByteArray, QByteArray>> apiKeyHeader() const;
  Session sessionExpiringIn(QString access, QString refresh, std::int64_t seconds, AuthedUser user) const;
  QByteArray encode(const Session& session) const;
  std::optional<Session> decode(const QByteArray& bytes) const;

  QuorvaneConfig m_config;
  std::shared_ptr<AuthSessionStorage> m_storage;
  bool m_autoRefresh;
  WendriftKit::HTTPTransport& m_transport;
  WendriftKit::Clock& m_clock;

  std::optional<Session> m_session;
  std::uint64_t m_generation = 0;
  bool m_started = false;
  bool m_loaded = false;
  std::optional<WendriftKit::Task<QString>> m_refreshInFlight;
  WendriftKit::ScopedTask m_loadTask;
  WendriftKit::ScopedTask m_autoRefreshTask;
  QList<WendriftKit::AsyncStream<std::optional<AuthedUser>>::Producer> m_listeners;
  // Declared last: closed first, while the state its jobs reach is still alive.
  std::unique_ptr<WendriftKit::SerialExecutor> m_storageExecutor;
};

// The user of an auth answer: {"id": uuid, "email"?}. Throws QuorvaneError::decoding.
AuthedUser authedUserFromJSON(const QByteArray& body);
// The "exp" claim of a JWT access token, in wall seconds; none when it has none.
std::optional<std::int64_t> jwtExpiry(const QString& token);

}  // namespace QuorvaneKit
