#include "shell/AppShell.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/QuorvaneSession.h"
#include "model/AppModel.h"
#include "notifications/OSNotifier.h"
#include "shell/RootView.h"
#include "shell/SaveFailureDialog.h"
#include "shell/RootWindow.h"

namespace Wendrift {

namespace {

int g_signalFDs[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here; the main thread reads the byte.
  [[maybe_unused]] const auto written = ::write(g_signalFDs[0], &byte, 1);
}

WendriftKit::Task<void> shutDownThenQuit(QPointer<AppModel> model) {
  if (model) co_await model->persistenceService().shutdownForTermination();
  // exit, not quit: a GUI quit first asks every window to close, and the last one would answer
  // by starting the quit again.
  QCoreApplication::exit(0);
}

}  // namespace

AppShell::AppShell(AppModel& model, SoftwareUpdateController& updater, QObject* parent)
    : QObject(parent), m_model(model), m_updater(updater) {
  // An agent's approval link opened in the browser comes back as "wendrift://mcp-approval/<id>".
  urlHandlers.handleApprovalURL = [this](const QUrl& url) { m_model.approvalsService().handleApprovalURL(url); };
  // The browser's return from the sign-in site; the session takes it only for a pending attempt.
  urlHandlers.handleAuthCallback = [this](const QUrl& url) {
    if (auto* session = m_model.services().find<QuorvaneSession>()) session->handleSignInCallback(url);
  };
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { requestQuit(); });
  }
  // The window manager shows an urgent window (a blinking task bar entry) until it is activated;
  // an active window is left alone, so asking while the app is in front does nothing.
  m_model.approvalsService().requestUserAttention = [this](bool activate) {
    if (activate) raiseWindows();
    if (!m_windows.isEmpty() && QGuiApplication::applicationState() != Qt::ApplicationActive)
      QApplication::alert(m_windows.last(), 0);
  };
  // A click on a desktop banner brings forward the window that will show its target: the
  // focused one, whose active tab the click switches.
  m_model.service<OSNotifier>().activateApplication = [this] {
    if (m_windows.isEmpty()) {
      openWindow()->activateWindow();
      return;
    }
    RootWindow* target = m_windows.last();
    for (RootWindow* window : m_windows) {
      if (&window->rootView()->windowState() == m_model.windowsService().focusedWindowState.data()) target = window;
    }
    if (target->isMinimized()) target->showNormal();
    target->show();
    target->raise();
    target->activateWindow();
  };
}

AppShell::~AppShell() {
  m_model.approvalsService().requestUserAttention = nullptr;
  m_model.service<OSNotifier>().activateApplication = nullptr;
  for (auto* window : m_windows) {
    window->disconnect(this);
    delete window;
  }
}

RootWindow* AppShell::openWindow() {
  const bool restore = !m_model.windowsService().didKickoffWindowRestore;
  m_model.windowsService().didKickoffWindowRestore = true;
  auto* window = new RootWindow(m_model, *this);
  m_windows.append(window);
  connect(window, &QObject::destroyed, this, [this, window] { m_windows.removeAll(window); });
  window->show();
  // The first window opens one more for each further window of the saved layout.
  if (restore) {
    for (int extra = 1; extra < m_model.windowsService().windowRestoreCount; ++extra) openWindow();
  }
  return window;
}

void AppShell::raiseWindows() {
  if (m_windows.isEmpty()) {
    openWindow()->activateWindow();
    return;
  }
  for (auto* window : m_windows) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
  }
  m_windows.last()->activateWindow();
}

void AppShell::handOff(const QStringList& urls) {
  raiseWindows();
  for (const auto& text : urls) routeIncomingURL(QUrl(text), urlHandlers);
}

void AppShell::requestQuit() {
  if (m_quitTask) return;
  // The windows open as the quit starts are the layout to keep; their closing saves nothing.
  m_model.windowsService().saveWindowLayoutForQuit();
  // The quit is over for the user once the windows are gone, whatever the shutdown still waits
  // for. Hidden first, a field that commits as it loses the focus (a tab title being typed) does
  // so before the shutdown's flush, which then writes it.
  for (auto* window : m_windows) window->hide();
  m_quitTask = shutDownThenQuit(QPointer<AppModel>(&m_model));
}

bool AppShell::windowWillClose(RootWindow* window) {
  if (m_windows.size() > 1 || !m_windows.contains(window)) {
    m_windows.removeAll(window);
    return true;
  }
  requestQuit();
  return false;
}

void AppShell::installTerminationSignals() {
  if (g_signalFDs[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFDs) != 0) return;
  ::fcntl(g_signalFDs[0], F_SETFL, O_NONBLOCK);
  ::fcntl(g_signalFDs[1], F_SETFL, O_NONBLOCK);
  m_signalNotifier = new QSocketNotifier(g_signalFDs[1], QSocketNotifier::Read, this);
  connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (::read(g_signalFDs[1], buffer, sizeof buffer) > 0) {
    }
    requestQuit();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace Wendrift
