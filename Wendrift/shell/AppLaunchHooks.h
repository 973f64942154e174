#pragma once

#include <functional>

class QWidget;

namespace Wendrift {

// What a caller of `runApplication` may watch of the start-up, each called once on the main
// thread (the launch benchmark stamps its phases with them).
struct LaunchObserver {
  std::function<void()> applicationMade;
  std::function<void()> modelMade;
  std::function<void(QWidget& window)> firstWindowShown;
  // Once the run is over and nothing a user would lose is left (the store closed, the results
  // files released, the clipboard not the app's to hand over), before the toolkit's own teardown;
  // with the exit status. The app's main ends the process here.
  std::function<void(int status)> runEnded;
};

// The whole start-up and run of the application, in order: the single-instance lock (skipped
// under a test run); the store's launch load, begun on a thread of its own once the lock is held
// (a start refused the lock never opens the store); the application object; the hand-off of a
// refused start, or the holder's listening; the kit's style; the model over the launch load; the
// updater and the first window. Returns the exit status.
int runApplication(int& argc, char** argv, const LaunchObserver& observer = {});

// Ends the process at once with `status`, its standard streams flushed: the app's `runEnded`.
[[noreturn]] void endProcess(int status);

}  // namespace Wendrift
