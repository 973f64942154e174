// Desktop banners: 1,000 posts through OSNotifier to a fake notification server on a thread of
// its own, against 1,000 bare QDBusConnection::asyncCall of the same Notify, each with a watcher
// for its reply; main-thread CPU time per post, replies included (target: at most 1.5×).
//
// The list: NotificationsListView opened in the bell's popup over 10,000 records (the sort, the
// rows, the first paint), against a QListView of 10,000 plain rows shown and painted the same
// way (target: at most 2×).
//
// The program runs itself inside a private session bus (dbus-run-session) when it has none.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QListView>
#include <QStringListModel>
#include <QThread>

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <WendriftKit/Executor.h>

#include "../RatioReporter.h"
#include "../Settle.h"

#include "database/InMemorySecretStore.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "notifications/OSNotifier.h"
#include "notifications/views/NotificationsListView.h"
#include "store/Store.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

constexpr int kPosts = 1000;
constexpr int kRecords = 10'000;
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Answers GetCapabilities and Notify on its own thread.
class BenchNotificationServer final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant(QStringList{"actions", "body"})));
    } else {
      connection.send(message.createReply(QVariant::fromValue(quint32(++m_next))));
    }
    return true;
  }

 private:
  std::atomic<quint32> m_next{0};
};

struct ServerThread {
  QThread thread;
  BenchNotificationServer* server = nullptr;
  void start() {
    thread.start();
    server = new BenchNotificationServer;
    server->moveToThread(&thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "bench-server");
    bus.registerVirtualObject(kPath, server);
    bus.registerService(kService);
  }
  ~ServerThread() {
    QDBusConnection::disconnectFromBus("bench-server");
    thread.quit();
    thread.wait();
    delete server;
  }
};

ServerThread* g_server = nullptr;

void BM_PostThroughNotifier(benchmark::State& state) {
  OSNotifier notifier;
  notifier.useBus(QDBusConnection::sessionBus());
  int round = 0;
  // The first post waits for the capabilities; the timed ones go straight out.
  AppNotification warm;
  warm.id = "warm";
  notifier.post(warm);
  while (notifier.heldBannerCount() < 1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (auto _ : state) {
    ++round;
    const qsizetype before = notifier.heldBannerCount();
    const double start = threadSeconds();
    for (int i = 0; i < kPosts; ++i) {
      AppNotification n;
      n.id = QStringLiteral("run-%1-%2").arg(round).arg(i);
      n.kind = AppNotification::Kind::queryResult;
      n.tabID = QStringLiteral("tab-%1").arg(i);
      n.title = QStringLiteral("Results ready");
      n.subtitle = QStringLiteral("cell_1_query_1_results");
      notifier.post(n);
    }
    while (notifier.heldBannerCount() < before + kPosts)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.SetIterationTime((threadSeconds() - start) / kPosts);
  }
}
WENDRIFT_BENCHMARK(BM_PostThroughNotifier)->UseManualTime()->Iterations(5);

void BM_PostBareAsyncCall(benchmark::State& state) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (auto _ : state) {
    int replies = 0;
    QObject context;
    const double start = threadSeconds();
    for (int i = 0; i < kPosts; ++i) {
      QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
      call << QStringLiteral("Wendrift") << quint32(0) << QStringLiteral("wendrift") << QStringLiteral("Results ready")
           << QStringLiteral("cell_1_query_1_results") << QStringList{"default", "Open"}
           << QVariantMap{{"desktop-entry", "wendrift"}, {"sound-name", "message-new-instant"}} << qint32(-1);
      auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
      QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context, [&replies, watcher] {
        ++replies;
        watcher->deleteLater();
      });
    }
    while (replies < kPosts) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.SetIterationTime((threadSeconds() - start) / kPosts);
  }
}
WENDRIFT_BENCHMARK(BM_PostBareAsyncCall)->UseManualTime()->Iterations(5);

std::unique_ptr<AppModel> g_model;

void makeListModel() {
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  g_model = std::make_unique<AppModel>(std::move(deps));
  Profile p;
  p.id = "p";
  p.name = "Sales";
  p.accentHex = 0x7C83FF;
  QList<SessionTab> tabs;
  for (int i = 0; i < 20; ++i) {
    SessionTab t;
    t.id = QStringLiteral("t%1").arg(i);
    t.title = QStringLiteral("Tab %1").arg(i);
    tabs.append(t);
  }
  g_model->profiles.set({p});
  g_model->tabsByProfile.set({{"p", tabs}});
  g_model->activeProfileID.set("p");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  NotificationsStore& store = g_model->service<NotificationsStore>();
  for (int i = 0; i < kRecords; ++i) {
    AppNotification n;
    n.id = QStringLiteral("run-%1").arg(i);
    n.kind = i % 3 == 0 ? AppNotification::Kind::queryFailed : AppNotification::Kind::queryResult;
    n.persistence = NotificationPersistence::transient;
    n.tabID = QStringLiteral("t%1").arg(i % 20);
    n.title = i % 3 == 0 ? QStringLiteral("Run failed") : QStringLiteral("Results ready");
    n.subtitle = i % 2 ? QStringLiteral("A subtitle long enough to wrap onto a second line in the popup's rows") : "";
    n.createdAt = now.addSecs(-(i * 37 % 100000));
    store.post(n);
  }
}

void BM_OpenNotificationsList(benchmark::State& state) {
  for (auto _ : state) {
    NotificationsListView view(*g_model, true, [] {});
    view.setFixedWidth(360);
    view.show();
    Bench::settle();
    benchmark::DoNotOptimize(view.rows().rowCount());
  }
}
WENDRIFT_BENCHMARK(BM_OpenNotificationsList)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_OpenPlainList(benchmark::State& state) {
  QStringList texts;
  for (int i = 0; i < kRecords; ++i) texts.append(QStringLiteral("Results ready %1").arg(i));
  for (auto _ : state) {
    QStringListModel model(texts);
    QListView view;
    view.setModel(&model);
    view.setFixedSize(360, 420);
    view.show();
    Bench::settle();
    benchmark::DoNotOptimize(model.rowCount());
  }
}
WENDRIFT_BENCHMARK(BM_OpenPlainList)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XCTestConfigurationFilePath", "bench");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  ServerThread server;
  server.start();
  g_server = &server;
  makeListModel();
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nnotifications: ratios beside their targets\n");
  reporter.printRatio("post through the notifier / bare asyncCall", "BM_PostThroughNotifier/iterations:5/manual_time",
        "BM_PostBareAsyncCall/iterations:5/manual_time", 1.5);
  reporter.printRatio("open the list of 10,000 / plain list", "BM_OpenNotificationsList/min_time:1.000",
        "BM_OpenPlainList/min_time:1.000", 2);
  g_model.reset();
  benchmark::Shutdown();
  return 0;
}
