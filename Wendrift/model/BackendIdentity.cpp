#include "model/BackendIdentity.h"

#include <WendriftKit/LoggingParts.h>

#include "BuildSettings.h"
#include "database/SecretStoring.h"

namespace Wendrift {

namespace {
const QString kBackendAppID = QStringLiteral("wendrift");
}  // namespace

BackendEnvironment BackendIdentity::environmentFromBuildValue(const QString& value) {
  return value == QLatin1String("production") ? BackendEnvironment::production : BackendEnvironment::integration;
}

BackendEnvironment BackendIdentity::infoPlistQuorvaneEnv() {
  return environmentFromBuildValue(QString::fromUtf8(BuildSettings::kQuorvaneEnv));
}

QHash<QString, QString> BackendIdentity::cloudflareAccessHeaders(BackendEnvironment env, const QString& clientID,
                                                          const QString& clientSecret) {
  if (env == BackendEnvironment::production || clientID.isEmpty() || clientSecret.isEmpty()) return {};
  return {{QStringLiteral("CF-Access-Client-Id"), clientID}, {QStringLiteral("CF-Access-Client-Secret"), clientSecret}};
}

QHash<QString, QString> BackendIdentity::cloudflareAccessHeaders(BackendEnvironment env) {
  if (env == BackendEnvironment::production) return {};
  return cloudflareAccessHeaders(env, qEnvironmentVariable("WENDRIFT_CF_ACCESS_CLIENT_ID"),
                                 qEnvironmentVariable("WENDRIFT_CF_ACCESS_CLIENT_SECRET"));
}

QString BackendIdentity::resolveAppKey(SecretStoring& secretStore, BackendEnvironment env, const QString& shippedKey) {
  const QString key = QStringLiteral("quorvane:appKey:") + rawValue(env);
  const std::optional<QString> stored = secretStore.read(key);
  // A key shipped with the build is the current one: a stored key that differs is stale (a
  // rotated key) and is replaced. Without a shipped key the stored one carries on.
  if (!shippedKey.isEmpty()) {
    if (stored != shippedKey) {
      try {
        secretStore.write(shippedKey, key);
      } catch (const std::exception& error) {
        qCWarning(WendriftKit::logCategory("secrets"), "Backend application key not saved: %s", error.what());
      }
    }
    return shippedKey;
  }
  return stored.value_or(QString());
}

QString BackendIdentity::resolveAppKey(SecretStoring& secretStore, BackendEnvironment env) {
  return resolveAppKey(secretStore, env, QString::fromUtf8(BuildSettings::kQuorvaneAppKey));
}

QHash<QString, QString> BackendIdentity::identificationHeaders(const QString& appKey,
                                                        const QHash<QString, QString>& accessHeaders) {
  if (appKey.isEmpty()) return {};
  QHash<QString, QString> headers{{QStringLiteral("X-Quorvane-App"), kBackendAppID},
                                  {QStringLiteral("X-Quorvane-App-Key"), appKey}};
  for (auto it = accessHeaders.cbegin(); it != accessHeaders.cend(); ++it) headers.insert(it.key(), it.value());
  return headers;
}

}  // namespace Wendrift
