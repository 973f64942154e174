#include "database/KeychainSecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>

#include <WendriftKit/LoggingParts.h>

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
  int code = 0;  // QKeychain::Error
  QString text;
  QString error;
};

namespace {

// The sentence a failed write or removal shows: the two conditions with their own explanation,
// else the keyring's own text.
// No Secret Service on the session bus, running or startable (libsecret reports that as a plain
// D-Bus failure, not as a missing backend).
bool secretServiceMissing() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return true;
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return true;
  const QString service = QStringLiteral("org.freedesktop.secrets");
  if (names->isServiceRegistered(service)) return false;
  const QDBusReply<QStringList> activatable = names->activatableServiceNames();
  return !activatable.isValid() || !activatable.value().contains(service);
}

QString failureText(int code, const QString& error) {
  if (code != QKeychain::AccessDenied && code != QKeychain::AccessDeniedByUser && secretServiceMissing()) {
    code = QKeychain::NoBackendAvailable;
  }
  switch (code) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return QStringLiteral("your keyring is locked — unlock it in your desktop’s password manager and try again");
    case QKeychain::NoBackendAvailable:
      return QStringLiteral("no keyring service (Secret Service) is running");
    default:
      return error.isEmpty() ? QStringLiteral("the keyring refused the change") : error;
  }
}

}  // namespace

// One keyring thread for the process: the Secret Service client binds its connection to the
// thread that first used it, so a second thread's jobs would never hear back.
QObject* KeychainSecretStore::sharedWorker() {
  static QObject* worker = [] {
    auto* thread = new QThread;  // lives for the process
    thread->setObjectName(QStringLiteral("keychain"));
    auto* object = new QObject;
    object->moveToThread(thread);
    thread->start();
    return object;
  }();
  return worker;
}

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)), m_worker(sharedWorker()) {}

KeychainSecretStore::~KeychainSecretStore() = default;

KeychainSecretStore::Outcome KeychainSecretStore::run(std::function<QKeychain::Job*()> makeJob) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  QMetaObject::invokeMethod(
      m_worker,
      [worker = m_worker, makeJob = std::move(makeJob), promise] {
        QKeychain::Job* job = makeJob();
        job->setAutoDelete(true);
        // Never a file of secrets in the clear when the keyring is missing.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, worker, [promise](QKeychain::Job* done) {
          Outcome outcome;
          outcome.ok = done->error() == QKeychain::NoError;
          outcome.notFound = done->error() == QKeychain::EntryNotFound;
          outcome.code = int(done->error());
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

QStringList KeychainSecretStore::readIndex(bool& ok, QString* failure) {
  Outcome outcome = readItem(kIndexKey);
  ok = outcome.ok || outcome.notFound;
  if (!ok && failure) *failure = failureText(outcome.code, outcome.error);
  if (!outcome.ok) return {};
  QStringList keys;
  for (const QJsonValue& value : QJsonDocument::fromJson(outcome.text.toUtf8()).array()) {
    if (value.isString()) keys.append(value.toString());
  }
  return keys;
}

bool KeychainSecretStore::writeIndex(const QStringList& keys, QString* failure) {
  const QString text = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact));
  Outcome outcome = run([this, text] {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(kIndexKey);
    job->setTextData(text);
    return job;
  });
  if (!outcome.ok) {
    qCWarning(WendriftKit::logCategory("secrets"), "Keychain key list not saved: %s", qUtf8Printable(outcome.error));
    if (failure) *failure = failureText(outcome.code, outcome.error);
  }
  return outcome.ok;
}

std::optional<QString> KeychainSecretStore::read(const QString& key) {
  Outcome outcome = readItem(key);
  if (outcome.ok) return outcome.text;
  // A missing item is the ordinary answer; only a keyring that could not answer is worth a line.
  if (!outcome.notFound) {
    qCWarning(WendriftKit::logCategory("secrets"), "Keychain read failed for %s: %s", qUtf8Printable(key),
              qUtf8Printable(outcome.error));
  }
  return std::nullopt;
}

std::optional<QString> KeychainSecretStore::readChecked(const QString& key) {
  Outcome outcome = readItem(key);
  if (outcome.ok) return outcome.text;
  if (outcome.notFound) return std::nullopt;
  throw SecretStoreError(failureText(outcome.code, outcome.error));
}

void KeychainSecretStore::write(const QString& value, const QString& key) {
  if (value.isEmpty()) {
    remove(key);
    return;
  }
  {
    // The key list first: an item the list does not name would be lost to allKeys(), while a
    // listed key without an item is only skipped.
    std::lock_guard guard(m_indexLock);
    bool ok = false;
    QString failure;
    QStringList keys = readIndex(ok, &failure);
    if (!ok) throw SecretStoreError(failure);
    if (!keys.contains(key)) {
      keys.append(key);
      if (!writeIndex(keys, &failure)) throw SecretStoreError(failure);
    }
  }
  Outcome outcome = run([this, key, value] {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    return job;
  });
  if (!outcome.ok) {
    qCWarning(WendriftKit::logCategory("secrets"), "Keychain write failed for %s: %s", qUtf8Printable(key),
              qUtf8Printable(outcome.error));
    throw SecretStoreError(failureText(outcome.code, outcome.error));
  }
}

void KeychainSecretStore::remove(const QString& key) {
  Outcome outcome = run([this, key] {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    return job;
  });
  if (!outcome.ok && !outcome.notFound) {
    qCWarning(WendriftKit::logCategory("secrets"), "Keychain delete failed for %s: %s", qUtf8Printable(key),
              qUtf8Printable(outcome.error));
    throw SecretStoreError(failureText(outcome.code, outcome.error));
  }
  std::lock_guard guard(m_indexLock);
  bool ok = false;
  QStringList keys = readIndex(ok, nullptr);
  if (ok && keys.removeAll(key) > 0) writeIndex(keys, nullptr);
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
