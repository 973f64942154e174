#include "QuorvaneKit/QuorvaneConfig.h"

#include "QuorvaneEnvironments.h"

namespace QuorvaneKit {

namespace {

struct EnvironmentValues {
  const char* authURL;
  const char* apiURL;
  const char* loginURL;
  const char* brokerURL;
  const char* publishableKey;
};

EnvironmentValues environmentValues(QuorvaneConfig::Env env) {
  using namespace Environments;
  if (env == QuorvaneConfig::Env::production)
    return {kProductionAuthURL, kProductionAPIURL, kProductionLoginURL, kProductionBrokerURL, kProductionPublishableKey};
  return {kIntegrationAuthURL, kIntegrationAPIURL, kIntegrationLoginURL, kIntegrationBrokerURL, kIntegrationPublishableKey};
}

}  // namespace

bool isSecureEndpoint(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::optional<QuorvaneConfig> QuorvaneConfig::forEnvironment(Env env, QString appID, QString appKey, QUrl redirectURL,
                                                             QHash<QString, QString> accessHeaders) {
  const EnvironmentValues values = environmentValues(env);
  QuorvaneConfig config;
  config.authURL = QUrl(QString::fromUtf8(values.authURL), QUrl::StrictMode);
  config.apiURL = QUrl(QString::fromUtf8(values.apiURL), QUrl::StrictMode);
  config.loginURL = QUrl(QString::fromUtf8(values.loginURL), QUrl::StrictMode);
  config.brokerURL = QUrl(QString::fromUtf8(values.brokerURL), QUrl::StrictMode);
  config.publishableKey = QString::fromUtf8(values.publishableKey);
  for (const QUrl& url : {config.authURL, config.apiURL, config.loginURL, config.brokerURL})
    if (!isSecureEndpoint(url)) return std::nullopt;
  if (config.publishableKey.isEmpty()) return std::nullopt;
  config.appID = std::move(appID);
  config.appKey = std::move(appKey);
  config.redirectURL = std::move(redirectURL);
  config.accessHeaders = std::move(accessHeaders);
  return config;
}

QUrl appendingPathComponent(const QUrl& base, const QString& component) {
  QUrl url = base;
  QString path = base.path();
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  url.setPath(path + component);
  return url;
}

QUrl QuorvaneConfig::claimURL() const { return appendingPathComponent(brokerURL, QStringLiteral("handoff/claim")); }

QString envRawValue(QuorvaneConfig::Env env) {
  return env == QuorvaneConfig::Env::production ? QStringLiteral("production") : QStringLiteral("integration");
}

std::optional<QuorvaneConfig::Env> envFromRawValue(const QString& raw) {
  if (raw == QLatin1String("integration")) return QuorvaneConfig::Env::integration;
  if (raw == QLatin1String("production")) return QuorvaneConfig::Env::production;
  return std::nullopt;
}

QList<QuorvaneConfig::Env> allEnvironments() { return {QuorvaneConfig::Env::integration, QuorvaneConfig::Env::production}; }

}  // namespace QuorvaneKit
