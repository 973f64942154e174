#include "shell/AppLaunchHooks.h"
#include "store/Store.h"

int main(int argc, char** argv) {
  Wendrift::Store::ignoreFileSizeSignal();
  Wendrift::LaunchObserver observer;
  // The run is over and everything kept has landed: the toolkit's and the statics' teardown
  // (every widget, cache and font freed one by one, plugins unloaded, threads joined) would only
  // keep the process alive longer, and the kernel frees it whole.
  observer.runEnded = Wendrift::endProcess;
  return Wendrift::runApplication(argc, argv, observer);
}
