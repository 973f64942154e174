#pragma once

#include <QHash>
#include <QString>

#include <mutex>

#include "database/SecretStoring.h"

namespace Wendrift {

// Secrets kept in memory: the secret store of test runs. The two flags make writes or removals
// fail with SecretStoreError, for tests of the failure paths.
//
// Threads: any thread; every member takes the store's lock.
class InMemorySecretStore final : public SecretStoring {
 public:
  InMemorySecretStore() = default;

  std::optional<QString> read(const QString& key) override;
  void write(const QString& value, const QString& key) override;
  void remove(const QString& key) override;
  bool answersAtOnce() const override { return true; }
  QHash<QString, QString> allKeys() override;

  void setFailWrites(bool fail);
  void setFailRemoves(bool fail);

 private:
  std::mutex m_lock;
  QHash<QString, QString> m_store;
  bool m_failWrites = false;
  bool m_failRemoves = false;
};

}  // namespace Wendrift
