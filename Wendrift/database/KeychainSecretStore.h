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
// service name; never a file in the clear when no keyring runs. QtKeychain cannot list items, so
// the store keeps the list of its keys in one more item of the same service; allKeys() reads that
// list and then each item. An empty value written removes the item. A write fails (and changes
// no value) when the key list cannot be updated; a locked keyring and a missing Secret Service
// have their own failure texts.
//
// Threads: any thread except the keyring thread. Each call blocks its caller until the keyring
// answers (at most kTimeout); the keyring jobs run on one keyring thread shared by every store of
// the process, which has its own event loop, so no caller ever runs a nested event loop.
class KeychainSecretStore final : public SecretStoring {
 public:
  explicit KeychainSecretStore(QString service);
  ~KeychainSecretStore() override;

  std::optional<QString> read(const QString& key) override;
  std::optional<QString> readChecked(const QString& key) override;
  void write(const QString& value, const QString& key) override;
  void remove(const QString& key) override;
  QHash<QString, QString> allKeys() override;

  const QString& service() const { return m_service; }

 private:
  struct Outcome;
  Outcome run(std::function<QKeychain::Job*()> makeJob);
  Outcome readItem(const QString& key);
  QStringList readIndex(bool& ok, QString* failure);
  // False (with the failure text in `failure` when given) when the list could not be saved.
  bool writeIndex(const QStringList& keys, QString* failure);

  QString m_service;
  static QObject* sharedWorker();
  QObject* m_worker = nullptr;  // lives on the process's one keyring thread
  std::mutex m_indexLock;        // serialises read-modify-write of the key list
};

}  // namespace Wendrift
