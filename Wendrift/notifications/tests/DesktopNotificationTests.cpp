#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QLabel>
#include <QWidget>

#include <WendriftTest/TestEnvironment.h>

#include "documents/DocumentStore.h"
#include "model/ModelNotifications.h"
#include "model/tests/ServerTabFixture.h"
#include "notifications/NotificationsStore.h"
#include "notifications/NotificationPermission.h"
#include "notifications/OSNotifier.h"
#include "settings/views/SettingsSections.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// A desktop notification server and file manager of the test's own, each on a connection of
// its own to the private session bus, answering what the client asks and recording it.
class FakeDesktop final : public QDBusVirtualObject {
 public:
  struct Notify {
    QString appName;
    quint32 replacesID = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    qint32 timeout = 0;
  };

  explicit FakeDesktop(QStringList capabilities) : m_capabilities(std::move(capabilities)) {}
  ~FakeDesktop() override { stop(); }

  // Takes the two names on a connection of its own.
  bool start() {
    static int counter = 0;
    m_name = QStringLiteral("fake-desktop-%1").arg(++counter);
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name));
    if (!m_bus->isConnected()) return false;
    m_bus->registerVirtualObject(kNotificationsPath, this);
    m_bus->registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this);
    return m_bus->registerService(kNotifications) &&
           m_bus->registerService(QStringLiteral("org.freedesktop.FileManager1"));
  }
  void stop() {
    if (!m_bus) return;
    m_bus->unregisterService(kNotifications);
    m_bus->unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_name);
  }
  QString uniqueName() const { return m_bus ? m_bus->baseService() : QString(); }

  // A click on the banner, as the server sends it; or as any other connection could.
  void click(quint32 id, const QString& key = QStringLiteral("default")) { sendFrom(*m_bus, id, key); }
  static void sendFrom(const QDBusConnection& bus, quint32 id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal(kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"));
    signal << id << key;
    bus.send(signal);
  }
  void close(quint32 id) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"));
    signal << id << quint32(2);
    m_bus->send(signal);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    if (message.member() == QLatin1String("GetServerInformation")) {
      connection.send(message.createReply(QVariantList{QStringLiteral("fake"), QStringLiteral("tests"),
                                                       QStringLiteral("1"), QStringLiteral("1.2")}));
    } else if (message.member() == QLatin1String("GetCapabilities")) {
      ++capabilityReads;
      connection.send(message.createReply(QVariant(m_capabilities)));
    } else if (message.member() == QLatin1String("Notify") && args.size() == 8) {
      Notify n{args[0].toString(), args[1].toUInt(), args[2].toString(), args[3].toString(),
               args[4].toString(), args[5].toStringList(), qdbus_cast<QVariantMap>(args[6]), args[7].toInt()};
      notifies.append(n);
      const quint32 id = n.replacesID ? n.replacesID : ++m_nextID;
      connection.send(message.createReply(QVariant::fromValue(id)));
    } else if (message.member() == QLatin1String("ShowItems") && args.size() == 2) {
      shownItems.append(args[0].toStringList());
      connection.send(message.createReply());
    } else {
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    }
    return true;
  }

  QList<Notify> notifies;
  QStringList shownItems;
  int capabilityReads = 0;

 private:
  QStringList m_capabilities;
  QString m_name;
  std::unique_ptr<QDBusConnection> m_bus;
  quint32 m_nextID = 0;
};

// Pumps the model's executor and the bus until `done` holds.
bool pumpUntil(WendriftKit::ManualExecutor& executor, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 10s) {
  QDeadlineTimer deadline(WendriftTest::patience(limit));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    executor.runUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Profiles p1 (tabs a, b; a active) and p2 (tab c), the notifier on the private bus, desktop
// notifications switched on, the application in the background.
class DesktopNotifications : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
        << "no session bus: run the program under dbus-run-session";
    makeModel();
    layOut({ModelTest::profile("p1"), ModelTest::profile("p2")},
           {{"p1", {ModelTest::tab("a"), ModelTest::tab("b")}}, {"p2", {ModelTest::tab("c")}}}, "p1",
           {{"p1", "a"}, {"p2", "c"}});
    model->settingsService().osNotificationsEnabled.set(true);
    notifications().isAppFrontmost = [] { return false; };
  }
  void TearDown() override {
    desktop.reset();
    ModelFixture::TearDown();
  }
  void startDesktop(QStringList capabilities = {QStringLiteral("actions")}) {
    desktop = std::make_unique<FakeDesktop>(std::move(capabilities));
    ASSERT_TRUE(desktop->start());
    notifier().useBus(QDBusConnection::sessionBus());
  }
  ModelNotifications& notifications() { return model->service<ModelNotifications>(); }
  OSNotifier& notifier() { return model->service<OSNotifier>(); }
  NotificationsStore& store() { return model->service<NotificationsStore>(); }
  bool pump(const std::function<bool()>& done) { return pumpUntil(executor, done); }
  // A banner posted straight through the notifier: what was sent before it has arrived when it has.
  void barrier() {
    const qsizetype before = desktop->notifies.size();
    AppNotification n;
    n.id = "barrier-" + QString::number(++barriers);
    n.title = "barrier";
    notifier().post(n);
    ASSERT_TRUE(pump([&] { return desktop->notifies.size() > before; }));
    desktop->notifies.removeLast();
  }

  std::unique_ptr<FakeDesktop> desktop;
  int barriers = 0;
};

TEST_F(DesktopNotifications, ARunInABackgroundTabPostsOneBannerAndAHeldRecordNoSecond) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  notifications().notifyResultsReady("b", "cell_1_query_1_results");
  ASSERT_TRUE(pump([&] { return !desktop->notifies.isEmpty(); }));
  const FakeDesktop::Notify n = desktop->notifies.first();
  EXPECT_EQ(n.appName, "Wendrift");
  EXPECT_EQ(n.replacesID, 0u);
  EXPECT_EQ(n.icon, "wendrift");
  EXPECT_EQ(n.summary, "Results ready");
  EXPECT_EQ(n.body, "Tab b");  // the body says which tab
  EXPECT_EQ(n.actions, (QStringList{"default", "Open"}));
  EXPECT_EQ(n.hints.value("desktop-entry").toString(), "wendrift");
  EXPECT_EQ(n.hints.value("sound-name").toString(), "message-new-instant");
  EXPECT_EQ(n.timeout, -1);
  EXPECT_EQ(desktop->capabilityReads, 1);

  // The same run record again, and a held durable record again: no second banner.
  notifications().notifyRunFailed("b", "c1");
  notifications().notifyExportDone("j", "b", "/tmp");
  ASSERT_TRUE(pump([&] { return desktop->notifies.size() == 2; }));
  notifications().notifyExportDone("j", "b", "/tmp");
  ASSERT_NO_FATAL_FAILURE(barrier());
  EXPECT_EQ(desktop->notifies.size(), 2);
  EXPECT_EQ(desktop->notifies[1].summary, "Export complete");
  EXPECT_EQ(desktop->capabilityReads, 1);

  // Dismissed and posted again, the record's banner replaces the one the server still shows.
  store().dismiss("export-done-j");
  notifications().notifyExportDone("j", "b", "/tmp");
  ASSERT_TRUE(pump([&] { return desktop->notifies.size() == 3; }));
  EXPECT_NE(desktop->notifies[2].replacesID, 0u);
}

TEST_F(DesktopNotifications, WithTheSettingOffTheRecordIsListedAndNothingReachesTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  model->settingsService().osNotificationsEnabled.set(false);
  notifications().notifyResultsReady("b", "t");
  EXPECT_EQ(store().count(), 1);
  ASSERT_NO_FATAL_FAILURE(barrier());
  EXPECT_TRUE(desktop->notifies.isEmpty());
}

TEST_F(DesktopNotifications, AClickFromTheServerOpensTheRecordButNotFromAnyoneElseOrForAnUnknownId) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  int activations = 0;
  notifier().activateApplication = [&] { ++activations; };
  notifications().notifyResultsReady("c", "t");
  ASSERT_TRUE(pump([&] { return notifier().heldBannerCount() == 1; }));
  const quint32 id = 1;

  // A third connection on the same bus sends the very same signal; the server an unknown id.
  QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intruder");
  FakeDesktop::sendFrom(intruder, id, "default");
  desktop->click(999);
  desktop->click(id, "other-action");
  ASSERT_NO_FATAL_FAILURE(barrier());
  QDBusConnection::disconnectFromBus("intruder");
  EXPECT_EQ(model->activeProfileID.get(), "p1");
  EXPECT_EQ(store().count(), 1);
  EXPECT_EQ(activations, 0);

  desktop->click(id);
  ASSERT_TRUE(pump([&] { return store().count() == 0; }));
  EXPECT_EQ(model->activeProfileID.get(), "p2");
  EXPECT_EQ(model->activeTabID(), QString("c"));
  EXPECT_EQ(activations, 1);
  // The banner is spent: the same click again changes nothing.
  model->switchToTab("a");
  desktop->click(id);
  ASSERT_NO_FATAL_FAILURE(barrier());
  EXPECT_EQ(model->activeTabID(), QString("a"));
}

TEST_F(DesktopNotifications, ADismissedRecordsBannerBringsItsTabAndATrashedTabOnlyItsMessage) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  notifications().notifyResultsReady("c", "t");
  notifications().notifyRunFailed("b", "x");
  ASSERT_TRUE(pump([&] { return notifier().heldBannerCount() == 2; }));
  store().dismissAll();
  desktop->click(1);
  ASSERT_TRUE(pump([&] { return model->activeProfileID.get() == "p2"; }));
  EXPECT_EQ(model->activeTabID(), QString("c"));

  // Tab b goes to the Trash before its banner is clicked.
  TrashedTab trashed;
  trashed.tab = ModelTest::tab("b");
  trashed.profileID = "p1";
  model->tabsByProfile.modify([](auto& lists) { lists["p1"].removeLast(); });
  model->trashedTabs.set({trashed});
  desktop->click(2);
  ASSERT_TRUE(pump([&] { return model->deletedSourceAlert.get().has_value(); }));
  EXPECT_EQ(model->deletedSourceAlert.get(), QString("This document is in the Trash."));
  EXPECT_EQ(model->activeTabID(), QString("c"));
  EXPECT_FALSE(model->activeTabByProfile->values().contains("b"));
}

TEST_F(DesktopNotifications, AServerThatReadsMarkupGetsTheBodyEscapedAndThePlainOneAsWritten) {
  for (const bool markup : {true, false}) {
    SCOPED_TRACE(markup);
    store().dismissAll();
    ASSERT_NO_FATAL_FAILURE(
        startDesktop(markup ? QStringList{"actions", "body", "body-markup"} : QStringList{"actions", "body"}));
    notifications().notifyConnectionDown("k", "<b>Prod</b>", "<b>x</b> & <img src=\"http://example.invalid/p\">");
    ASSERT_TRUE(pump([&] { return !desktop->notifies.isEmpty(); }));
    EXPECT_EQ(desktop->notifies.first().summary, "<b>Prod</b> is unreachable");
    EXPECT_EQ(desktop->notifies.first().body,
              markup ? "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=\"http://example.invalid/p\"&gt;"
                     : "<b>x</b> & <img src=\"http://example.invalid/p\">");
    desktop.reset();
  }
}

// The settings page's General section: the desktop's state is read when the section shows, after
// switching on and when the application becomes active; the notice stands only while the switch
// is on and no notification service answers.
TEST_F(DesktopNotifications, TheGeneralSectionsNoticeStandsOnlyWhileNoServiceAnswers) {
  NotificationPermission& permission = model->service<NotificationPermission>();
  model->settingsService().osNotificationsEnabled.set(false);
  std::unique_ptr<QWidget> general(SettingsSections::makeGeneralSection(*model));
  general->resize(700, 500);
  const auto notice = [&] { return general->findChild<QWidget*>("notificationPermissionNotice") != nullptr; };
  const auto state = [&] { return permission.osNotificationState.get(); };
  const auto settle = [&] {
    for (int i = 0; i < 5; ++i) {
      executor.runUntilIdle();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  };
  // The test marker hands no bus: switching on asks nothing and knows nothing.
  permission.setOSNotificationsEnabled(true);
  settle();
  EXPECT_EQ(state(), OSNotificationState::notDetermined);
  EXPECT_FALSE(notice());
  permission.setOSNotificationsEnabled(false);

  // A bus where no service answers reads as denied; the notice needs the switch on.
  notifier().useBus(QDBusConnection::sessionBus());
  permission.refreshOSNotificationState();
  ASSERT_TRUE(pump([&] { return state() == OSNotificationState::denied; }));
  settle();
  EXPECT_FALSE(notice());
  permission.setOSNotificationsEnabled(true);
  ASSERT_TRUE(pump(notice));
  auto* title = general->findChild<QWidget*>("notificationPermissionNotice")->findChild<QLabel*>();
  Q_UNUSED(title);
  permission.setOSNotificationsEnabled(false);
  ASSERT_TRUE(pump([&] { return !notice(); }));
  permission.setOSNotificationsEnabled(true);
  ASSERT_TRUE(pump(notice));

  // A service starts; becoming active reads again and the notice goes.
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  notifications().handleDidBecomeActive();
  ASSERT_TRUE(pump([&] { return state() == OSNotificationState::authorized && !notice(); }));
  // Switching off and on with the service there shows nothing.
  permission.setOSNotificationsEnabled(false);
  permission.setOSNotificationsEnabled(true);
  settle();
  EXPECT_EQ(state(), OSNotificationState::authorized);
  EXPECT_FALSE(notice());
}

TEST_F(DesktopNotifications, WithoutAServerOrWhenItQuitsNothingIsPostedAndNothingFails) {
  notifier().useBus(QDBusConnection::sessionBus());
  notifications().notifyResultsReady("b", "t");
  ASSERT_TRUE(pump([&] {
    return notifier().stateWithoutAsking() == OSNotificationState::notDetermined && notifier().heldBannerCount() == 0;
  }));
  EXPECT_EQ(store().count(), 1);

  ASSERT_NO_FATAL_FAILURE(startDesktop());
  ASSERT_TRUE(pump([&] { return notifier().stateWithoutAsking() == OSNotificationState::authorized; }));
  notifications().notifyResultsReady("c", "t");
  desktop->stop();
  ASSERT_TRUE(pump([&] { return notifier().stateWithoutAsking() == OSNotificationState::notDetermined; }));
  notifications().notifyRunFailed("a", "x");
  for (int i = 0; i < 20; ++i) {
    executor.runUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(notifier().heldBannerCount(), 0);
  EXPECT_EQ(store().count(), 3);
}

TEST_F(DesktopNotifications, RevealShowsOnlyAnExistingFolderAndNeverRunsAStoredPath) {
  ASSERT_NO_FATAL_FAILURE(startDesktop());
  const QString folder = QString::fromStdString(dir.string()) + "/Reports";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString script = QString::fromStdString(dir.string()) + "/touch.sh";
  const QString witness = QString::fromStdString(dir.string()) + "/ran";
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\ntouch '" + witness + "'\n").toUtf8());
  }
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  notifications().revealExport(folder);
  ASSERT_TRUE(pump([&] { return !desktop->shownItems.isEmpty(); }));
  EXPECT_EQ(desktop->shownItems, QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
  EXPECT_FALSE(model->deletedSourceAlert.get());

  for (const QString& path : {folder + "/missing", script, QString("Reports"), QString()}) {
    SCOPED_TRACE(path.toStdString());
    model->deletedSourceAlert.set(std::nullopt);
    notifications().revealExport(path);
    EXPECT_EQ(model->deletedSourceAlert.get(), QString("The export folder no longer exists."));
  }
  ASSERT_NO_FATAL_FAILURE(barrier());
  EXPECT_EQ(desktop->shownItems.size(), 1);
  EXPECT_FALSE(QFile::exists(witness));
}

// The whole road: a query on the test server ends in a background tab, the desktop shows one
// banner, a click on it brings that tab forward in its profile and the bell's count is back to 0.
class DesktopNotificationsOverARun : public ModelTest::ServerTabFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
        << "no session bus: run the program under dbus-run-session";
    ASSERT_NO_FATAL_FAILURE(startModel());
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    ASSERT_NO_FATAL_FAILURE(openTab(""));
  }
  void TearDown() override {
    desktop.reset();
    ServerTabFixture::TearDown();
  }
  std::unique_ptr<FakeDesktop> desktop;
};

TEST_F(DesktopNotificationsOverARun, AQueryEndingInABackgroundTabIsOneBannerWhoseClickShowsThatTab) {
  desktop = std::make_unique<FakeDesktop>(QStringList{"actions"});
  ASSERT_TRUE(desktop->start());
  model->service<OSNotifier>().useBus(QDBusConnection::sessionBus());
  model->settingsService().osNotificationsEnabled.set(true);
  // The run's tab in the first profile; the user is in a second profile's tab.
  model->profiles.modify([](QList<Profile>& list) { list.append(ModelTest::profile("q")); });
  model->tabsByProfile.modify([](auto& lists) { lists.insert("q", {ModelTest::tab("elsewhere")}); });
  model->activeTabByProfile.modify([](auto& active) { active.insert("q", "elsewhere"); });
  model->switchToTab("elsewhere");
  ASSERT_EQ(model->activeProfileID.get(), "q");

  model->ensureQueryDocument(tab, "SELECT 42 AS answer");
  model->runQuery(tab);
  ASSERT_TRUE(pumpUntil(executor, [&] { return !desktop->notifies.isEmpty(); }, 120s));
  ASSERT_TRUE(pumpUntil(executor, [&] { return model->service<OSNotifier>().heldBannerCount() == 1; }));
  EXPECT_EQ(desktop->notifies.size(), 1);
  EXPECT_EQ(desktop->notifies.first().summary, "Results ready");
  EXPECT_EQ(desktop->notifies.first().body, model->tab(tab)->title);
  EXPECT_EQ(model->service<NotificationsStore>().count(), 1);

  desktop->click(1);
  ASSERT_TRUE(pumpUntil(executor, [&] { return model->service<NotificationsStore>().count() == 0; }));
  EXPECT_EQ(model->activeProfileID.get(), "p");
  EXPECT_EQ(model->activeTabID(), tab);
  EXPECT_EQ(desktop->notifies.size(), 1);
}

}  // namespace
}  // namespace Wendrift
