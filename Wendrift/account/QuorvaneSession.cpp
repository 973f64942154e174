#include "account/QuorvaneSession.h"

#include <QPointer>
#include <QUrlQuery>

#include <WendriftKit/CancellationParts.h>

namespace Wendrift {

using QuorvaneKit::AuthedUser;
using QuorvaneKit::QuorvaneError;

namespace {

// The value of the first query item named exactly `name`; an item without a value is absent.
std::optional<QString> firstCallbackQueryValue(const QList<QPair<QString, QString>>& items, const QString& name) {
  for (const auto& [key, value] : items) {
    if (key != name) continue;
    if (value.isEmpty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

QuorvaneSession::QuorvaneSession(QuorvaneKit::QuorvaneConfig config,
                                 std::shared_ptr<QuorvaneKit::AuthSessionStorage> storage, bool autoRefreshToken,
                                 Dependencies deps)
    : m_config(std::move(config)),
      m_clock(deps.clock ? *deps.clock : WendriftKit::Clock::system()),
      m_openURL(std::move(deps.openURL)),
      m_reachability(std::move(deps.reachability)),
      m_transport(m_clock),
      m_auth(std::make_unique<QuorvaneKit::QuorvaneAuth>(m_config, std::move(storage), autoRefreshToken, m_transport,
                                                         m_clock)),
      m_broker(m_config, m_transport) {
  // Every request asks the auth client anew, so a sign-in or sign-out needs no new client.
  m_accountClient = std::make_unique<QuorvaneKit::QuorvaneAccountClient>(
      m_config, m_transport, [auth = m_auth.get()] { return auth->accessToken(); }, std::move(deps.headers));
}

QuorvaneSession::~QuorvaneSession() {
  // A sign-in still waiting ends now, so its caller's frame does not wait for ever.
  endPendingAttempt(SignInWindowError::Kind::cancelled);
}

void QuorvaneSession::start() {
  if (m_started) return;
  m_started = true;
  if (m_reachability) {
    QPointer<QuorvaneSession> self(this);
    m_reachability->start([self] {
      if (self) self->m_reconnectTask = self->refreshAfterReconnect();
    });
  }
  m_followTask = follow();
  m_auth->start();
}

WendriftKit::Task<void> QuorvaneSession::follow() {
  QPointer<QuorvaneSession> self(this);
  auto stream = m_auth->authStateChanges();
  while (std::optional<std::optional<AuthedUser>> element = co_await stream.next()) {
    if (!self) co_return;
    if (*element) {
      authState.set(*element);
      co_await refreshAccount();
      if (!self) co_return;
      co_await refreshModels();
      if (!self) co_return;
    } else {
      authState.set(std::nullopt);
      account.set(std::nullopt);
      models.set({});
      modelsLoadFailed.set(false);
      modelsError.set(std::nullopt);
    }
  }
}

WendriftKit::Task<void> QuorvaneSession::refreshAfterReconnect() {
  QPointer<QuorvaneSession> self(this);
  if (!isSignedIn() || !modelsLoadFailed.get()) co_return;
  co_await refreshAccount();
  if (!self) co_return;
  co_await refreshModels();
}

void QuorvaneSession::signInErrorMessage(std::exception_ptr error) {
  if (const std::optional<std::optional<QString>> text = signInErrorText(error)) errorMessage.set(*text);
}

WendriftKit::Task<void> QuorvaneSession::refreshAccount() {
  if (!isSignedIn()) co_return;
  QPointer<QuorvaneSession> self(this);
  isLoadingAccount.set(true);
  std::optional<QuorvaneKit::ManagedAccount> loaded;
  std::exception_ptr failure;
  try {
    loaded = co_await m_accountClient->fetchAccount();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (loaded) {
    account.set(std::move(loaded));
    errorMessage.set(std::nullopt);
  } else {
    signInErrorMessage(failure);
  }
  isLoadingAccount.set(false);
}

WendriftKit::Task<void> QuorvaneSession::refreshModels() {
  if (!isSignedIn()) co_return;
  QPointer<QuorvaneSession> self(this);
  isLoadingModels.set(true);
  std::optional<QList<QuorvaneKit::QuorvaneModel>> loaded;
  std::exception_ptr failure;
  try {
    loaded = co_await m_accountClient->fetchModels();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (loaded) {
    models.set(std::move(*loaded));
    modelsLoadFailed.set(false);
    modelsError.set(std::nullopt);
    errorMessage.set(std::nullopt);
  } else {
    signInErrorMessage(failure);
    modelsLoadFailed.set(isTransientFailure(failure));
    std::optional<QuorvaneError> backendError;
    try {
      std::rethrow_exception(failure);
    } catch (const QuorvaneError& error) {
      backendError = error;
    } catch (...) {
    }
    modelsError.set(std::move(backendError));
  }
  isLoadingModels.set(false);
}

WendriftKit::Task<QString> QuorvaneSession::accessToken() { co_return co_await m_auth->accessToken(); }

void QuorvaneSession::beginSignIn() { m_signInTask = signIn(); }
void QuorvaneSession::beginSignOut() { m_signOutTask = signOut(); }

WendriftKit::Task<void> QuorvaneSession::signIn() {
  QPointer<QuorvaneSession> self(this);
  isWorking.set(true);
  errorMessage.set(std::nullopt);
  std::exception_ptr failure;
  try {
    co_await browserSignIn();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) signInErrorMessage(failure);
  isWorking.set(false);
}

WendriftKit::Task<void> QuorvaneSession::browserSignIn() {
  QPointer<QuorvaneSession> self(this);
  const QuorvaneKit::QuorvanePKCE pair = QuorvaneKit::QuorvanePKCE::make();
  if (!m_config.loginURL.isValid() || m_config.loginURL.isRelative())
    throw QuorvaneError::transport(QStringLiteral("Invalid login URL"));
  QUrl url = m_config.loginURL;
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("challenge"), pair.challenge);
  query.addQueryItem(QStringLiteral("state"), pair.state);
  url.setQuery(query);
  if (!url.isValid()) throw QuorvaneError::transport(QStringLiteral("Invalid login URL"));

  // One attempt at a time: a new one ends the one before it, silently.
  endPendingAttempt(SignInWindowError::Kind::cancelled);
  WendriftKit::Continuation<QUrl> callback;
  m_pending = PendingAttempt{pair, callback};
  if (!m_openURL || !m_openURL(url)) {
    m_pending.reset();
    throw SignInWindowError(SignInWindowError::Kind::couldNotOpen);
  }
  m_attemptTimeout = expireAttempt(callback);
  const QUrl returned = co_await std::move(callback);
  if (!self) co_return;

  const QList<QPair<QString, QString>> items = QUrlQuery(returned).queryItems(QUrl::FullyDecoded);
  const std::optional<QString> code = firstCallbackQueryValue(items, QStringLiteral("code"));
  const std::optional<QString> state = firstCallbackQueryValue(items, QStringLiteral("state"));
  if (!code || !state || *state != pair.state) throw QuorvaneError::authFailed();

  const QuorvaneKit::HandoffBrokerClient::Tokens tokens = co_await m_broker.claim(*code, pair.verifier);
  if (!self) co_return;
  if (tokens.state && *tokens.state != pair.state) throw QuorvaneError::authFailed();
  const AuthedUser user = co_await m_auth->signIn(tokens.accessToken, tokens.refreshToken);
  if (!self) co_return;
  authState.set(user);
  co_await refreshAccount();
}

WendriftKit::Task<void> QuorvaneSession::expireAttempt(WendriftKit::Continuation<QUrl> callback) {
  co_await WendriftKit::sleep(m_clock, kSignInTimeout);
  // The browser never reports a closed window: after this long the attempt is given up.
  if (m_pending && callback.resumeThrowing(std::make_exception_ptr(SignInWindowError(SignInWindowError::Kind::failed))))
    m_pending.reset();
}

void QuorvaneSession::endPendingAttempt(SignInWindowError::Kind kind) {
  if (!m_pending) return;
  PendingAttempt attempt = std::move(*m_pending);
  m_pending.reset();
  m_attemptTimeout.cancel();
  attempt.callback.resumeThrowing(std::make_exception_ptr(SignInWindowError(kind)));
}

void QuorvaneSession::cancelSignIn() { endPendingAttempt(SignInWindowError::Kind::cancelled); }

void QuorvaneSession::handleSignInCallback(const QUrl& url) {
  if (url.scheme() != QLatin1String("wendrift") || url.host() != QLatin1String("auth") ||
      url.path() != QLatin1String("/callback"))
    return;
  // Any program or page can open a "wendrift:" address: only a pending attempt takes one, once.
  if (!m_pending) return;
  PendingAttempt attempt = std::move(*m_pending);
  m_pending.reset();
  m_attemptTimeout.cancel();
  attempt.callback.resume(url);
}

WendriftKit::Task<void> QuorvaneSession::signOut() {
  QPointer<QuorvaneSession> self(this);
  isWorking.set(true);
  errorMessage.set(std::nullopt);
  std::exception_ptr failure;
  try {
    co_await m_auth->signOut();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    signInErrorMessage(failure);
  } else {
    authState.set(std::nullopt);
    account.set(std::nullopt);
    models.set({});
  }
  isWorking.set(false);
}

}  // namespace Wendrift
