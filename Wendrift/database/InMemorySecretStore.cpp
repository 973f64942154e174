#include "database/InMemorySecretStore.h"

#include "database/SecretStoreError.h"

namespace Wendrift {

std::optional<QString> InMemorySecretStore::read(const QString& key) {
  std::lock_guard guard(m_lock);
  auto it = m_store.constFind(key);
  if (it == m_store.cend()) return std::nullopt;
  return *it;
}

void InMemorySecretStore::write(const QString& value, const QString& key) {
  std::lock_guard guard(m_lock);
  if (m_failWrites) throw SecretStoreError(QStringLiteral("simulated keychain write failure"));
  m_store.insert(key, value);
}

void InMemorySecretStore::remove(const QString& key) {
  std::lock_guard guard(m_lock);
  if (m_failRemoves) throw SecretStoreError(QStringLiteral("simulated keychain delete failure"));
  m_store.remove(key);
}

QHash<QString, QString> InMemorySecretStore::allKeys() {
  std::lock_guard guard(m_lock);
  return m_store;
}

void InMemorySecretStore::setFailWrites(bool fail) {
  std::lock_guard guard(m_lock);
  m_failWrites = fail;
}

void InMemorySecretStore::setFailRemoves(bool fail) {
  std::lock_guard guard(m_lock);
  m_failRemoves = fail;
}

}  // namespace Wendrift
