#include "database/KeychainSecretStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>

#include <WendriftKit/Logging.h>

#include "database/SecretStoreError.h"

namespace Wendrift {

namespace {

// Not an application key: the item that lists the keys this store holds.
const QString kIndexKey = QStringLiteral("wendrift:keyIndex");
// A keyring that does not answer (a locked collection whose unlock prompt is ignored, a hung
// service) must not hang the caller for ever.
constexpr auto kTimeout = std::chrono::seconds(20);

}  // namespace

struct KeychainSecretStore::Outcome {
  bool ok = false;
  bool notFound = false;
  QString text;
  QString error;
};

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service)), m_thread(std::make_unique<QThread>()) {
  m_thread->setObjectName(QStringLiteral("keychain"));
  m_worker = new QObject;
  m_worker->moveToThread(m_thread.get());
  QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
  m_thread->start();
}

KeychainSecretStore::~KeychainSecretStore() {
  m_thread->quit();
  m_thread->wait();
}

KeychainSecretStore::Outcome KeychainSecretStore::run(std::function<QKeychain::Job*()> makeJob) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  QMetaObject::invokeMethod(
      m_worker,
      [worker = m_worker, makeJob = std::move(makeJob), promise] {
        QKeychain::Job* job = makeJob();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, worker, [promise](QKeychain::Job* done) {
          Outcome outcome;
          outcome.ok = done->error() == QKeychain::NoError;
          outcome.notFound = done->error() == QKeychain::EntryNotFound;
          outcome.error = done->errorString();
          if (auto* readJob = qobject_cast<QKeychain::ReadPasswordJob*>(done); readJob && outcome.ok)
            outcome.text = readJob->textData();
          promise->set_value(std::move(outcome));
        });
        job->start();
      },
      Qt::QueuedConnection);
  if (future.wait_for(kTimeout) != std::future_status::ready) {
    Outcome timedOut;
    timedOut.error = QStringLiteral("The keyring did not answer in time.");
    return timedOut;
  }
  return future.get();
}

KeychainSecretStore::Outcome KeychainSecretStore::readItem(const QString& key) {
  return run([this, key] {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    return job;
  });
}

QStringList KeychainSecretStore::readIndex(bool& ok) {
  Outcome outcome = readItem(kIndexKey);
  ok = outcome.ok || outcome.notFound;
  if (!outcome.ok) return {};
  QStringList keys;
  for (const QJsonValue& value : QJsonDocument::fromJson(outcome.text.toUtf8()).array()) {
    if (value.isString()) keys.append(value.toString());
  }
  return keys;
}

void KeychainSecretStore::writeIndex(const QStringList& keys) {
  const QString text = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact));
  Outcome outcome = run([this, text] {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(kIndexKey);
    job->setTextData(text);
    return job;
  });
  if (!outcome.ok) {
    qCWarning(WendriftKit::logCategory("secrets"), "Keychain key list not saved: %s", qUtf8Printable(outcome.error));
  }
}

std::optional<QString> KeychainSecretStore::read(const QString& key) {
  Outcome outcome = readItem(key);
  if (!outcome.ok) return std::nullopt;
  return outcome.text;
}

void KeychainSecretStore::write(const QString& value, const QString& key) {
  Outcome outcome = run([this, key, value] {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    return job;
  });
  if (!outcome.ok) throw SecretStoreError(QStringLiteral("Couldn’t save the secret to the keyring — %1").arg(outcome.error));
  std::lock_guard guard(m_indexLock);
  bool ok = false;
  QStringList keys = readIndex(ok);
  if (ok && !keys.contains(key)) {
    keys.append(key);
    writeIndex(keys);
  }
}

void KeychainSecretStore::remove(const QString& key) {
  Outcome outcome = run([this, key] {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    return job;
  });
  if (!outcome.ok && !outcome.notFound) {
    throw SecretStoreError(QStringLiteral("Couldn’t delete the secret from the keyring — %1").arg(outcome.error));
  }
  std::lock_guard guard(m_indexLock);
  bool ok = false;
  QStringList keys = readIndex(ok);
  if (ok && keys.removeAll(key) > 0) writeIndex(keys);
}

QHash<QString, QString> KeychainSecretStore::allKeys() {
  QStringList keys;
  {
    std::lock_guard guard(m_indexLock);
    Outcome outcome = readItem(kIndexKey);
    if (outcome.notFound) return {};
    if (!outcome.ok) {
      qCWarning(WendriftKit::logCategory("secrets"), "Keychain enumerate failed: %s", qUtf8Printable(outcome.error));
      return {};
    }
    for (const QJsonValue& value : QJsonDocument::fromJson(outcome.text.toUtf8()).array()) {
      if (value.isString()) keys.append(value.toString());
    }
  }
  QHash<QString, QString> entries;
  for (const QString& key : keys) {
    if (auto value = read(key)) entries.insert(key, *value);
  }
  return entries;
}

}  // namespace Wendrift
