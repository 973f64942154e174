// The model's side of the backend session: its configuration for this launch, its storage and
// the identification headers' address.

#include <QDesktopServices>

#include <QuorvaneKit/QuorvaneConfig.h>

#include "account/KeychainAuthStorage.h"
#include "account/QuorvaneSession.h"
#include "database/service/ConnectionsService.h"
#include "model/AccountServices.h"
#include "model/AppModel.h"
#include "model/BackendIdentity.h"
#include "model/BackendRequestHeaders.h"

namespace Wendrift {

namespace {

QuorvaneKit::QuorvaneConfig::Env kitEnvironment(BackendEnvironment env) {
  return env == BackendEnvironment::production ? QuorvaneKit::QuorvaneConfig::Env::production
                                               : QuorvaneKit::QuorvaneConfig::Env::integration;
}

}  // namespace

void createAccountServices(AppModel& model, bool liveBackend) {
  const BackendEnvironment env = model.launchQuorvaneEnv();
  const QUrl redirect(QStringLiteral("wendrift://auth/callback"));
  std::optional<QuorvaneKit::QuorvaneConfig> config = QuorvaneKit::QuorvaneConfig::forEnvironment(
      kitEnvironment(env), QStringLiteral("wendrift"), model.backendAppKey(), redirect,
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
  model.services().emplace<QuorvaneSession>(std::move(*config), std::move(storage), liveBackend, std::move(deps));
}

void startAccountServices(AppModel& model, bool liveBackend) {
  auto& session = model.service<QuorvaneSession>();
  if (liveBackend && QuorvaneKit::isSecureEndpoint(session.config().authURL)) session.start();
}

}  // namespace Wendrift
