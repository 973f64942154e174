#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <QuorvaneKit/HandoffBrokerClient.h>
#include <QuorvaneKit/QuorvaneAccountClient.h>
#include <QuorvaneKit/QuorvaneAuth.h>
#include <QuorvaneKit/QuorvaneConfig.h>
#include <QuorvaneKit/QuorvaneError.h>
#include <QuorvaneKit/QuorvanePKCE.h>
#include <QuorvaneKit/QuorvaneRecords.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/HTTPTransport.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "account/Reachability.h"
#include "account/SessionMessages.h"

namespace Wendrift {

// The application's one connection to the maker's backend: whether and who is signed in, the
// account's usage, the hosted models, the loading and failure flags of both loads, a busy flag
// for sign-in and sign-out and the last error sentence. It follows the auth client's events (a
// session restored at launch, a sign-in, a renewal, an end), loading the account and the models
// for every event with a user and clearing them for one without; when the network comes back
// after a transient model-list failure it loads both again.
//
// Sign-in: the browser opens the sign-in site with a fresh pair's challenge and state; the one
// pending attempt ends on its callback (through `handleSignInCallback`), on `cancelSignIn()`, after
// ten minutes on the clock, when the browser cannot be opened, or when the session goes. A
// callback resumes the pending attempt once and consumes its pair, whatever it carries; with none
// pending it is dropped and nothing is sent.
//
// Threads: main thread only.
class QuorvaneSession : public QObject {
 public:
  // Opens a URL in the user's browser; false when it could not.
  using URLOpener = std::function<bool(const QUrl&)>;
  struct Dependencies {
    WendriftKit::Clock* clock = nullptr;  // not owned; must outlive the session
    URLOpener openURL;
    // The identification headers (application id and key, the access gateway's pair) for an
    // address: only the backend's own origin gets any.
    QuorvaneKit::QuorvaneAccountClient::HeaderSource headers;
    std::unique_ptr<Reachability> reachability;  // none: nothing tells of the network's return
  };

  static constexpr auto kSignInTimeout = std::chrono::minutes(10);

  QuorvaneSession(QuorvaneKit::QuorvaneConfig config, std::shared_ptr<QuorvaneKit::AuthSessionStorage> storage,
                  bool autoRefreshToken, Dependencies deps);
  ~QuorvaneSession() override;

  // Starts the reachability watch and the auth-state follower, once.
  void start();

  WendriftKit::Observable<std::optional<QuorvaneKit::AuthedUser>> authState;  // none: signed out
  WendriftKit::Observable<std::optional<QuorvaneKit::ManagedAccount>> account;
  WendriftKit::Observable<bool> isLoadingAccount{false};
  WendriftKit::Observable<QList<QuorvaneKit::QuorvaneModel>> models;
  WendriftKit::Observable<bool> isLoadingModels{false};
  WendriftKit::Observable<bool> modelsLoadFailed{false};
  WendriftKit::Observable<std::optional<QuorvaneKit::QuorvaneError>> modelsError;
  WendriftKit::Observable<bool> isWorking{false};
  WendriftKit::Observable<std::optional<QString>> errorMessage;

  const QuorvaneKit::QuorvaneConfig& config() const { return m_config; }
  // The application key the keyring held, for a build that ships none: read after the session
  // was made, so as not to hold up the launch.
  void adoptAppKey(const QString& key) { m_config.appKey = key; }

  // Never raise: the outcome shows in the state above.
  WendriftKit::Task<void> refreshAccount();
  WendriftKit::Task<void> refreshModels();
  WendriftKit::Task<void> signIn();
  WendriftKit::Task<void> signOut();
  // The same, held by the session (a view's button starts them and may go).
  void beginSignIn();
  void beginSignOut();
  // Ends the pending sign-in without a sentence.
  void cancelSignIn();
  bool hasPendingSignIn() const { return m_pending.has_value(); }
  // A "wendrift://auth/callback" URL from the desktop.
  void handleSignInCallback(const QUrl& url);

  // For the chat engine host: whether hosted chat may be used, and its credential.
  bool isSignedIn() const { return authState.get().has_value(); }
  WendriftKit::Task<QString> accessToken();

  // Sets errorMessage for `error` (a cancellation leaves it).
  void signInErrorMessage(std::exception_ptr error);

 private:
  struct PendingAttempt {
    QuorvaneKit::QuorvanePKCE pair;
    WendriftKit::Continuation<QUrl> callback;
  };

  WendriftKit::Task<void> follow();
  WendriftKit::Task<void> browserSignIn();
  WendriftKit::Task<void> expireAttempt(WendriftKit::Continuation<QUrl> callback);
  WendriftKit::Task<void> refreshAfterReconnect();
  void endPendingAttempt(SignInWindowError::Kind kind);

  QuorvaneKit::QuorvaneConfig m_config;
  WendriftKit::Clock& m_clock;
  URLOpener m_openURL;
  std::unique_ptr<Reachability> m_reachability;
  WendriftKit::HTTPTransport m_transport;
  std::unique_ptr<QuorvaneKit::QuorvaneAuth> m_auth;
  std::unique_ptr<QuorvaneKit::QuorvaneAccountClient> m_accountClient;
  QuorvaneKit::HandoffBrokerClient m_broker;
  bool m_started = false;
  std::optional<PendingAttempt> m_pending;
  WendriftKit::ScopedTask m_followTask;
  WendriftKit::ScopedTask m_attemptTimeout;
  WendriftKit::ScopedTask m_reconnectTask;
  WendriftKit::ScopedTask m_signInTask;
  WendriftKit::ScopedTask m_signOutTask;
};

}  // namespace Wendrift
