#include "account/KeychainAuthStorage.h"

#include <QuorvaneKit/QuorvaneError.h>

#include "database/SecretStoreError.h"
#include "database/SecretStoring.h"

namespace Wendrift {

namespace {

QuorvaneKit::QuorvaneError authKeychainFailure(const SecretStoreError& error) {
  return QuorvaneKit::QuorvaneError::transport(QStringLiteral("keychain ") + QString::fromUtf8(error.what()));
}

}  // namespace

void KeychainAuthStorage::store(const QString& key, const QByteArray& value) {
  try {
    m_secrets.write(QString::fromUtf8(value), key);
  } catch (const SecretStoreError& error) {
    throw authKeychainFailure(error);
  }
}

std::optional<QByteArray> KeychainAuthStorage::retrieve(const QString& key) {
  try {
    const std::optional<QString> value = m_secrets.readChecked(key);
    if (!value) return std::nullopt;
    return value->toUtf8();
  } catch (const SecretStoreError& error) {
    throw authKeychainFailure(error);
  }
}

void KeychainAuthStorage::remove(const QString& key) {
  try {
    m_secrets.remove(key);
  } catch (const SecretStoreError& error) {
    throw authKeychainFailure(error);
  }
}

}  // namespace Wendrift
