#include "shell/AppLaunchHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QThread>
#include <QThreadPool>

#include <fontconfig/fontconfig.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <WendriftKit/Executor.h>

#include "BuildSettings.h"
#include "model/AppModel.h"
#include "platform/SingleInstance.h"
#include "results/AnalysisEngine.h"
#include "shell/AppShell.h"
#include "shell/RootWindow.h"
#include "shell/SoftwareUpdateController.h"
#include "store/Store.h"
#include "ui/theme/KitFont.h"
#include "ui/OverlayScrollStyle.h"

namespace Wendrift {

namespace {

// The model's dependencies as its default constructor makes them, with the store's launch load
// made ahead on the calling thread.
AppModel::Dependencies openAndLoadStore() {
  AppModel::Dependencies deps;
  try {
    deps.store = Store::openDefault();
    deps.store->loadAhead();
  } catch (...) {
    deps.storeError = std::current_exception();
  }
  return deps;
}

// Resolves the fonts the first window lays out and paints with (the font list, the kit's font
// at its common sizes and weights, the menus' font): work the window's build would otherwise do
// itself, done while the launch load still runs.
void resolveWindowFonts() {
  QFontDatabase::families();
  const QString sample = QStringLiteral("Wendrift Profile 0123456789");
  for (const double pixels : {10.0, 11.0, 12.5, 13.5, 14.0}) {
    for (const auto weight : {QFont::Normal, QFont::DemiBold, QFont::Bold}) {
      QFontMetricsF(systemFont(pixels, weight)).horizontalAdvance(sample);
    }
  }
  QFontMetricsF(QApplication::font("QMenuBar")).horizontalAdvance(sample);
}

}  // namespace

int runApplication(int& argc, char** argv, const LaunchObserver& observer) {
  // The toolkit takes the first thread that asks for its thread data for the main one: ask here,
  // before the launch load's thread exists.
  QThread::currentThread();
  std::unique_ptr<SingleInstance> instance;
  bool holdsStore = true;
  if (!qEnvironmentVariableIsSet("XCTestConfigurationFilePath")) {
    instance = std::make_unique<SingleInstance>(AppModel::applicationSupportDirectory());
    holdsStore = instance->lock();
  }
  // The load is most of a large store's launch: it runs while the toolkit starts. Only the
  // lock's holder may open the store, even to read it.
  std::future<AppModel::Dependencies> launchLoad;
  if (holdsStore) launchLoad = std::async(std::launch::async, openAndLoadStore);
  // The font configuration and its caches, read by the first font the window asks for, are the
  // largest single cost before the first paint; they are read beside the application object's
  // making (the X connection, the platform's plugins) instead of after it. A second instance only
  // hands its arguments on.
  std::future<void> fontConfiguration;
  if (holdsStore) fontConfiguration = std::async(std::launch::async, [] { FcInit(); });

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wendrift"));
  QApplication::setOrganizationDomain(QStringLiteral("wendrift.com"));
  QApplication::setApplicationVersion(*BuildSettings::kProjectVersion ? QString::fromUtf8(BuildSettings::kProjectVersion)
                                                                      : QStringLiteral("dev"));
  QApplication::setDesktopFileName(QStringLiteral("wendrift"));
  // The last window's close runs the quit itself, after the shutdown.
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own pool (large image conversions and scaling, a burst of threads at each) keeps its idle
  // threads for 30 s, and the application object's end joins them one after another: idle ones
  // end soon instead, each on its own.
  QThreadPool::globalInstance()->setExpiryTimeout(250);
  if (observer.applicationMade) observer.applicationMade();
  // The session bus's connection (the style reads the desktop's colour scheme over it) and the
  // font list are the process's, whichever thread makes them: made on threads of their own, the
  // main thread finds them made (or waits less for them) instead of waiting through the bus's
  // handshake and reading every font's description itself.
  std::future<void> sessionBus;
  std::future<void> fontList;
  if (holdsStore) {
    sessionBus = std::async(std::launch::async, [] { QDBusConnection::sessionBus(); });
    fontList = std::async(std::launch::async, [] { QFontDatabase::families(); });
  }

  const QStringList arguments = QApplication::arguments().mid(1);
  if (instance) {
    if (!holdsStore) {
      if (instance->handOff(arguments) == SingleInstance::Outcome::handedOff) return 0;
      std::fprintf(stderr, "wendrift: another instance holds the data folder but did not answer (%s)\n",
                   qPrintable(instance->errorString()));
      return 1;
    }
    instance->listen();
  }

  // Qt reads the configuration itself if it is not read yet: waiting for the thread that is
  // reading it costs less than reading it a second time.
  if (fontConfiguration.valid()) fontConfiguration.wait();
  installOverlayScrollers();
  // A load still running leaves the main thread idle: the window's fonts are resolved meanwhile.
  if (launchLoad.wait_for(std::chrono::seconds(0)) != std::future_status::ready) resolveWindowFonts();
  auto model = std::make_unique<AppModel>(launchLoad.get());
  if (observer.modelMade) observer.modelMade();
  auto updater = std::make_unique<SoftwareUpdateController>();
  auto shell = std::make_unique<AppShell>(*model, *updater);
  shell->installTerminationSignals();
  if (instance) instance->onHandOff = [&shell](const QStringList& urls) { shell->handOff(urls); };
  RootWindow* window = shell->openWindow();
  if (observer.firstWindowShown) observer.firstWindowShown(*window);
  for (const auto& url : SingleInstance::wendriftURLs(arguments)) routeIncomingURL(QUrl(url), shell->urlHandlers);

  const int status = QApplication::exec();
  shell.reset();
  instance.reset();
  model.reset();
  // The shutdown's last hops run after the loop has ended.
  WendriftKit::MainExecutor::shared().drain();
  if (observer.runEnded) {
    // Results files let go of their databases on a thread of their own.
    AnalysisEngine::waitForAllReleases(std::chrono::seconds(30));
    // The toolkit hands the clipboard and selection the app owns to the desktop's clipboard
    // manager as it goes, so that what was copied outlives the app.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard() && !clipboard->ownsSelection()) observer.runEnded(status);
  }
  return status;
}

void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace Wendrift
