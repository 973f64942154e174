// The keyring store against a real Secret Service: each test starts a private D-Bus session bus
// and, where it needs one, gnome-keyring unlocked from its standard input, before anything in the
// process reaches the bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <QuorvaneKit/QuorvaneAuth.h>
#include <QuorvaneKit/QuorvaneError.h>

#include "account/KeychainAuthStorage.h"
#include "database/KeychainSecretStore.h"
#include "database/SecretStoreError.h"

namespace Wendrift {
namespace {

class PrivateBus {
 public:
  // The keyring goes now; the bus only once this process has exited (the Secret Service client
  // ends the process when its bus disappears under it), through the wrapper below.
  ~PrivateBus() {
    if (m_keyring.state() != QProcess::NotRunning) {
      m_keyring.kill();
      m_keyring.waitForFinished(5000);
    }
  }

  // Starts the bus; with `keyring`, also gnome-keyring's secrets component, unlocked.
  bool start(bool keyring) {
    // A bus of our own without service activation, so that "no keyring" stays so.
    const QString config = QDir::temp().filePath(QStringLiteral("wendrift-test-bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    // Never deleted: its standard input closes when this process ends, and the wrapper then stops
    // the bus. Kept reachable, so the leak check does not count it: the list itself is never
    // destroyed either, since the check runs after static destructors.
    static auto* buses = new QList<QProcess*>;
    auto* bus = new QProcess;
    buses->append(bus);
    bus->start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                      QStringLiteral("dbus-daemon --config-file=\"$0\" --nofork --print-address=1 & "
                                                     "bus=$!; cat >/dev/null; kill $bus"),
                                      config});
    if (!bus->waitForStarted(10000)) return false;
    QByteArray address;
    while (!address.contains('\n')) {
      if (!bus->waitForReadyRead(10000)) return false;
      address += bus->readAllStandardOutput();
    }
    m_address = QString::fromUtf8(address.trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    if (!keyring) return true;
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(10000)) return false;
    m_keyring.write("wendrift-test-keyring\n");
    m_keyring.waitForBytesWritten(10000);
    m_keyring.closeWriteChannel();
    // The daemon names itself on the bus once it serves: the wait ends on that announcement.
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection probe = QDBusConnection::connectToBus(m_address, QStringLiteral("probe"));
    QDBusServiceWatcher watcher(secrets, probe, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (!probe.interface()->isServiceRegistered(secrets)) loop.exec();
    return probe.interface()->isServiceRegistered(secrets);
  }

 private:
  QProcess m_keyring;
  QString m_address;
};

const QString kService = QStringLiteral("com.wendrift.app.test");

// The store's log lines while one lives.
class SecretsLog {
 public:
  SecretsLog() {
    lines().clear();
    s_forward = qInstallMessageHandler(&SecretsLog::handle);
  }
  ~SecretsLog() { qInstallMessageHandler(s_forward); }
  static QStringList& lines() {
    static QStringList kept;
    return kept;
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("com.wendrift.app.secrets")) lines().append(message);
    if (s_forward) s_forward(type, context, message);
  }
  static inline QtMessageHandler s_forward = nullptr;
};

// The backend session's storage over the same keyring: one item per key, updated in place, and a
// removal that is no error twice. Run inside the keyring test above: a process reaches one
// keyring only, on the first bus it used.
void checkSignInSessionItem() {
  KeychainSecretStore secrets(QStringLiteral("com.wendrift.app.test.session"));
  KeychainAuthStorage storage(secrets);
  const QString key = QString::fromLatin1(QuorvaneKit::QuorvaneAuth::kStorageKey);
  EXPECT_EQ(storage.retrieve(key), std::nullopt);
  storage.store(key, R"({"access_token":"a1"})");
  storage.store(key, R"({"access_token":"a2"})");
  EXPECT_EQ(storage.retrieve(key), QByteArray(R"({"access_token":"a2"})"));
  EXPECT_EQ(secrets.allKeys().size(), 1);
  KeychainSecretStore second(secrets.service());
  EXPECT_EQ(KeychainAuthStorage(second).retrieve(key), QByteArray(R"({"access_token":"a2"})"));
  storage.remove(key);
  EXPECT_NO_THROW(storage.remove(key));
  EXPECT_EQ(storage.retrieve(key), std::nullopt);
}

TEST(Keyring, FourKeyFamiliesReadBackByASecondStore) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(true));
  const QHash<QString, QString> entries = {{QStringLiteral("conn:c1"), QStringLiteral("pässword")},
                                           {QStringLiteral("rootca:c1"), QStringLiteral("-----BEGIN CERTIFICATE-----")},
                                           {QStringLiteral("mcp:token"), QStringLiteral("token")},
                                           {QStringLiteral("quorvane:appKey:integration"), QStringLiteral("key")}};
  {
    KeychainSecretStore store(kService);
    EXPECT_TRUE(store.allKeys().isEmpty());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) store.write(it.value(), it.key());
    store.write(QStringLiteral("second"), QStringLiteral("mcp:token"));  // replaced in place
  }
  KeychainSecretStore second(kService);
  QHash<QString, QString> expected = entries;
  expected.insert(QStringLiteral("mcp:token"), QStringLiteral("second"));
  EXPECT_EQ(second.allKeys(), expected);
  EXPECT_EQ(second.read(QStringLiteral("conn:c1")), QStringLiteral("pässword"));
  // An empty value removes the item; removing a missing one is no error.
  second.write(QString(), QStringLiteral("conn:c1"));
  {
    SecretsLog log;
    EXPECT_EQ(second.read(QStringLiteral("conn:c1")), std::nullopt);
    EXPECT_TRUE(SecretsLog::lines().isEmpty()) << "a missing item is no failure to log";
  }
  EXPECT_NO_THROW(second.remove(QStringLiteral("conn:none")));
  expected.remove(QStringLiteral("conn:c1"));
  EXPECT_EQ(second.allKeys(), expected);
  checkSignInSessionItem();
}

TEST(NoKeyringService, WritesFailWithTheirOwnTextAndNothingIsKeptInTheClear) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(false));
  KeychainSecretStore store(kService);
  try {
    store.write(QStringLiteral("pw"), QStringLiteral("conn:c1"));
    ADD_FAILURE() << "the write succeeded without a keyring";
  } catch (const SecretStoreError& error) {
    EXPECT_STREQ(error.what(), "no keyring service (Secret Service) is running");
  }
  SecretsLog log;
  EXPECT_EQ(store.read(QStringLiteral("conn:c1")), std::nullopt);
  ASSERT_EQ(SecretsLog::lines().size(), 1);
  EXPECT_TRUE(SecretsLog::lines().front().startsWith("Keychain read failed for conn:c1: "))
      << SecretsLog::lines().front().toStdString();
  EXPECT_TRUE(store.allKeys().isEmpty());
}

TEST(NoKeyringService, TheSignInSessionCannotBeReadAndIsNotTakenForAbsent) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start(false));
  KeychainSecretStore secrets(kService);
  KeychainAuthStorage storage(secrets);
  const QString key = QString::fromLatin1(QuorvaneKit::QuorvaneAuth::kStorageKey);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      storage.retrieve(key);
      ADD_FAILURE() << "a read without a keyring reads as absent";
    } catch (const QuorvaneKit::QuorvaneError& error) {
      EXPECT_EQ(error.kind(), QuorvaneKit::QuorvaneError::Kind::transport);
      EXPECT_TRUE(error.message().startsWith("keychain ")) << error.message().toStdString();
    }
  }
  EXPECT_THROW(storage.store(key, "{}"), QuorvaneKit::QuorvaneError);
}

}  // namespace
}  // namespace Wendrift
