#include "shell/AppLaunch.h"

#include <QApplication>

#include <cstdio>
#include <memory>

#include <WendriftKit/Executor.h>

#include "model/AppModel.h"
#include "platform/SingleInstance.h"
#include "shell/AppShell.h"
#include "shell/RootWindow.h"
#include "shell/SoftwareUpdateController.h"
#include "ui/OverlayScrollStyle.h"

namespace Wendrift {

int runApplication(int& argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Wendrift"));
  QApplication::setOrganizationDomain(QStringLiteral("wendrift.com"));
  QApplication::setDesktopFileName(QStringLiteral("wendrift"));
  // The last window's close runs the quit itself, after the shutdown.
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QApplication::arguments().mid(1);
  std::unique_ptr<SingleInstance> instance;
  if (!qEnvironmentVariableIsSet("XCTestConfigurationFilePath")) {
    instance = std::make_unique<SingleInstance>(AppModel::applicationSupportDirectory());
    switch (instance->acquire(arguments)) {
      case SingleInstance::Outcome::primary: break;
      case SingleInstance::Outcome::handedOff: return 0;
      case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "wendrift: another instance holds the data folder but did not answer (%s)\n",
                     qPrintable(instance->errorString()));
        return 1;
    }
  }

  installOverlayScrollers();
  auto model = std::make_unique<AppModel>();
  auto updater = std::make_unique<SoftwareUpdateController>();
  auto shell = std::make_unique<AppShell>(*model, *updater);
  shell->installTerminationSignals();
  if (instance) instance->onHandOff = [&shell](const QStringList& urls) { shell->handOff(urls); };
  shell->openWindow();
  for (const auto& url : SingleInstance::wendriftURLs(arguments)) routeIncomingURL(QUrl(url), shell->urlHandlers);

  const int status = QApplication::exec();
  shell.reset();
  instance.reset();
  model.reset();
  // The shutdown's last hops run after the loop has ended.
  WendriftKit::MainExecutor::shared().drain();
  return status;
}

}  // namespace Wendrift
