// The small Qt program the app's launch and quit are compared with: one plain window of the app's
// default size; SIGTERM ends it through the event loop, as it ends the app.
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2];
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0) return 1;
  QSocketNotifier notifier(g_fds[1], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  struct sigaction action {};
  action.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_fds[0], &byte, 1);
  };
  ::sigaction(SIGTERM, &action, nullptr);
  QWidget window;
  window.resize(1380, 884);
  window.show();
  return QApplication::exec();
}
