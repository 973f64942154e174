#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <WendriftKit/Task.h>

#include "shell/IncomingURLs.h"

class QSocketNotifier;

namespace Wendrift {

class AppModel;
class RootWindow;
class SoftwareUpdateController;

// The application's window group and its one quit. Windows open at their default size; Quit,
// the last window's close, SIGTERM or SIGINT and the session's commit request all run the same
// quit: await the model's shutdown, then end the event loop. Main thread only.
class AppShell final : public QObject {
  Q_OBJECT
 public:
  AppShell(AppModel& model, SoftwareUpdateController& updater, QObject* parent = nullptr);
  ~AppShell() override;

  AppModel& model() const { return m_model; }
  SoftwareUpdateController& updater() const { return m_updater; }
  const QList<RootWindow*>& windows() const { return m_windows; }

  RootWindow* openWindow();
  // Brings every window forward, or opens one when there is none.
  void raiseWindows();
  // Another start handed its URLs over: windows forward, then each URL to its receiver.
  void handOff(const QStringList& urls);
  IncomingURLHandlers urlHandlers;

  // Starts the quit once; later requests join it.
  void requestQuit();
  bool isQuitting() const { return m_quitTask.has_value(); }
  const std::optional<WendriftKit::Task<void>>& quitTask() const { return m_quitTask; }

  // True when the window may close now; closing the last window quits instead.
  bool windowWillClose(RootWindow* window);

  // SIGTERM and SIGINT reach requestQuit through a socket pair read on the main thread.
  void installTerminationSignals();

 private:
  AppModel& m_model;
  SoftwareUpdateController& m_updater;
  QList<RootWindow*> m_windows;
  std::optional<WendriftKit::Task<void>> m_quitTask;
  QSocketNotifier* m_signalNotifier = nullptr;
};

}  // namespace Wendrift
