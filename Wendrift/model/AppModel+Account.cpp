// The model's side of the backend session: its configuration for this launch, its storage and
// the identification headers' address.

#include <QDesktopServices>
#include <QPointer>

#include <stdexcept>

#include <QuorvaneKit/QuorvaneConfig.h>

#include "account/KeychainAuthStorage.h"
#include "account/QuorvaneSession.h"
#include "database/service/ConnectionsService.h"
#include "model/AccountServices.h"
#include "model/AppModel.h"
#include "model/BackendIdentity.h"
#include "model/BackendRequestHeaders.h"
#include "model/ChatCredentialProviding.h"

namespace Wendrift {

namespace {

QuorvaneKit::QuorvaneConfig::Env kitEnvironment(BackendEnvironment env) {
  return env == BackendEnvironment::production ? QuorvaneKit::QuorvaneConfig::Env::production
                                               : QuorvaneKit::QuorvaneConfig::Env::integration;
}

// The backend session as the chat's credentials.
class SessionChatCredentials final : public ChatCredentialProviding {
 public:
  explicit SessionChatCredentials(QuorvaneSession& session) : m_session(&session) {}
  bool isSignedIn() const override { return m_session && m_session->isSignedIn(); }
  WendriftKit::Task<QString> accessToken() override {
    QPointer<QuorvaneSession> session = m_session;
    if (!session) throw std::runtime_error("The backend session has ended.");
    co_return co_await session->accessToken();
  }

 private:
  QPointer<QuorvaneSession> m_session;
};

}  // namespace

void createAccountServices(AppModel& model, bool liveBackend, std::shared_ptr<ChatCredentialProviding> chatCredentials,
                           std::shared_ptr<const QuorvaneKit::QuorvaneConfig> backend) {
  const BackendEnvironment env = model.launchQuorvaneEnv();
  const QUrl redirect(QStringLiteral("wendrift://auth/callback"));
  std::optional<QuorvaneKit::QuorvaneConfig> config =
      backend ? std::optional(*backend)
              : QuorvaneKit::QuorvaneConfig::forEnvironment(kitEnvironment(env), QStringLiteral("wendrift"),
                                                            model.backendAppKey(), redirect,
                                                            BackendIdentity::cloudflareAccessHeaders(env));
  // A build that names no backend still has a session, which never signs anyone in; the account
  // views then say what the build lacks.
  if (!config) {
    config.emplace();
    config->appID = QStringLiteral("wendrift");
    config->appKey = model.backendAppKey();
    config->redirectURL = redirect;
  } else {
    BackendRequestHeaders::shared().setBackendURL(config->apiURL);
  }

  std::shared_ptr<QuorvaneKit::AuthSessionStorage> storage;
  if (liveBackend) {
    storage = std::make_shared<KeychainAuthStorage>(model.connectionsService().secretStore());
  } else {
    storage = std::make_shared<QuorvaneKit::InMemoryAuthStorage>();
  }
  QuorvaneSession::Dependencies deps;
  deps.clock = &model.clock();
  deps.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  deps.headers = [](const QUrl& url) { return BackendRequestHeaders::shared().headersFor(url); };
  if (liveBackend) deps.reachability = makeSystemReachability();
  auto& session =
      model.services().emplace<QuorvaneSession>(std::move(*config), std::move(storage), liveBackend, std::move(deps));
  if (!chatCredentials) chatCredentials = std::make_shared<SessionChatCredentials>(session);
  model.services().emplace<ChatCredentials>(ChatCredentials{std::move(chatCredentials)});
}

void startAccountServices(AppModel& model, bool liveBackend) {
  auto& session = model.service<QuorvaneSession>();
  if (liveBackend && QuorvaneKit::isSecureEndpoint(session.config().authURL)) session.start();
}

}  // namespace Wendrift
