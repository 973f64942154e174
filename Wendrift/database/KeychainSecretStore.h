#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "database/SecretStoring.h"

class QObject;
class QThread;
namespace QKeychain {
class Job;
}

namespace Wendrift {

// Secrets in the desktop keyring (Secret Service through QtKeychain), one item per key under one
// service name. QtKeychain cannot list items, so the store keeps the list of its keys in one more
// item of the same service; allKeys() reads that list and then each item.
//
// Threads: any thread except the store's own worker. Each call blocks its caller until the keyring
// answers (at most kTimeout); the keyring jobs run on the store's worker thread, which has its own
// event loop, so no caller ever runs a nested event loop.
class KeychainSecretStore final : public SecretStoring {
 public:
  explicit KeychainSecretStore(QString service);
  ~KeychainSecretStore() override;

  std::optional<QString> read(const QString& key) override;
  void write(const QString& value, const QString& key) override;
  void remove(const QString& key) override;
  QHash<QString, QString> allKeys() override;

  const QString& service() const { return m_service; }

 private:
  struct Outcome;
  Outcome run(std::function<QKeychain::Job*()> makeJob);
  Outcome readItem(const QString& key);
  QStringList readIndex(bool& ok);
  void writeIndex(const QStringList& keys);

  QString m_service;
  std::unique_ptr<QThread> m_thread;
  QObject* m_worker = nullptr;  // lives on m_thread, deleted with it
  std::mutex m_indexLock;        // serialises read-modify-write of the key list
};

}  // namespace Wendrift
