#pragma once

#include <QHash>
#include <QString>

#include "records/BackendEnvironment.h"

namespace Wendrift {

class SecretStoring;

// Who the application is to the maker's backend: the environment the build names, the access
// service's headers, the application key and the identification headers built from them. Plain
// functions over the build's settings (and, for the key, the secret store). Main thread.
struct BackendIdentity {
  static BackendEnvironment infoPlistQuorvaneEnv();
  // The access gateway's headers for the environment, from the launch's environment variables
  // WENDRIFT_CF_ACCESS_CLIENT_ID and WENDRIFT_CF_ACCESS_CLIENT_SECRET (never compiled in, stored
  // or logged); empty unless integration with both values.
  static QHash<QString, QString> cloudflareAccessHeaders(BackendEnvironment env);
  // The backend application key for the environment. A key shipped with the build wins over a
  // different stored key and replaces it; with none shipped the stored key is used.
  static QString resolveAppKey(SecretStoring& secretStore, BackendEnvironment env);
  // The same three over given build values (the forms above pass the compiled-in ones).
  static BackendEnvironment environmentFromBuildValue(const QString& value);
  static QHash<QString, QString> cloudflareAccessHeaders(BackendEnvironment env, const QString& clientID,
                                                         const QString& clientSecret);
  static QString resolveAppKey(SecretStoring& secretStore, BackendEnvironment env, const QString& shippedKey);
  // {"X-Quorvane-App", "X-Quorvane-App-Key"} merged with the access headers (an access header
  // wins on a shared name); empty when the application key is empty.
  static QHash<QString, QString> identificationHeaders(const QString& appKey,
                                                       const QHash<QString, QString>& accessHeaders);
};

}  // namespace Wendrift
