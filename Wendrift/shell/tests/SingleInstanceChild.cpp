// One start of the application's single-instance road over the data folder of
// $XDG_DATA_HOME: prints "primary" and then one "routed <route> <url>" line per URL handed
// over, or ends with the hand-off's outcome as the real start does. With
// WENDRIFT_INSTANCE_CHILD_APPLICATION set it is the application's whole start instead, ending as
// the app's does, and prints "shown" once its first window is.
#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

#include "model/AppModel.h"
#include "platform/SingleInstance.h"
#include "shell/AppLaunchHooks.h"
#include "shell/IncomingURLs.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("WENDRIFT_INSTANCE_CHILD_APPLICATION")) {
    Wendrift::LaunchObserver observer;
    observer.firstWindowShown = [](QWidget&) {
      std::printf("shown\n");
      std::fflush(stdout);
    };
    observer.runEnded = Wendrift::endProcess;
    return Wendrift::runApplication(argc, argv, observer);
  }
  QCoreApplication app(argc, argv);
  Wendrift::SingleInstance instance(Wendrift::AppModel::applicationSupportDirectory());
  switch (instance.acquire(QCoreApplication::arguments().mid(1))) {
    case Wendrift::SingleInstance::Outcome::handedOff: return 0;
    case Wendrift::SingleInstance::Outcome::failed: return 1;
    case Wendrift::SingleInstance::Outcome::primary: break;
  }
  Wendrift::IncomingURLHandlers handlers;
  handlers.handleApprovalURL = [](const QUrl& url) {
    std::printf("routed mcp-approval %s\n", qPrintable(url.toString()));
    std::fflush(stdout);
  };
  handlers.handleAuthCallback = [](const QUrl& url) {
    std::printf("routed auth %s\n", qPrintable(url.toString()));
    std::fflush(stdout);
  };
  instance.onHandOff = [&handlers](const QStringList& urls) {
    std::printf("handoff %d\n", int(urls.size()));
    for (const auto& url : urls) Wendrift::routeIncomingURL(QUrl(url), handlers);
    std::fflush(stdout);
  };
  std::printf("primary\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}
