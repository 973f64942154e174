#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace QuorvaneKit {

// Where the four remote endpoints of one backend environment live and which application
// credentials go with its requests. A plain value; nothing in the package changes one after it
// is made.
struct QuorvaneConfig {
  enum class Env { integration, production };

  QUrl authURL;        // account-service auth API: https origin + "/auth/v1"
  QUrl apiURL;         // backend API: https origin + "/v1"
  QString publishableKey;
  QString appID;
  QString appKey;
  QUrl redirectURL;
  QUrl loginURL;       // sign-in site: https origin
  QUrl brokerURL;      // hand-off broker: https origin
  QHash<QString, QString> accessHeaders;

  // The environment's fixed addresses and key, from the build's configuration, with the given
  // application fields. None when the build names no complete set of absolute https addresses
  // and a key for `env`: such a build talks to no backend.
  static std::optional<QuorvaneConfig> forEnvironment(Env env, QString appID, QString appKey, QUrl redirectURL,
                                                      QHash<QString, QString> accessHeaders);

  // `brokerURL` + "/handoff/claim", one slash between them.
  QUrl claimURL() const;
  bool hasAppKey() const { return !appKey.isEmpty(); }

  bool operator==(const QuorvaneConfig&) const = default;
};

QString envRawValue(QuorvaneConfig::Env env);
// Exact, case-sensitive.
std::optional<QuorvaneConfig::Env> envFromRawValue(const QString& raw);
QList<QuorvaneConfig::Env> allEnvironments();

// `base` with `component` appended as a path component: the base keeps its path, exactly one "/"
// between them.
QUrl appendingPathComponent(const QUrl& base, const QString& component);
// An absolute https address with a host: the only form a backend endpoint may take.
bool isSecureEndpoint(const QUrl& url);

}  // namespace QuorvaneKit
