#pragma once

#include <WendriftKit/Task.h>

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class Store;

// What the sync service needs of the model: its store, its clock, the user's sync wish, and the
// two steps around a pass that only the model can take. The model implements it
// (model/ModelSync.cpp) and outlives the service. Main thread.
class SyncServiceHost {
 public:
  virtual ~SyncServiceHost() = default;
  // The open store; none when it did not open.
  virtual Store* syncStore() = 0;
  virtual WendriftKit::Clock& syncClock() = 0;
  // The "iCloudSyncEnabled" setting: the repair sweep does nothing while it is off.
  virtual bool syncSweepEnabled() = 0;
  // Before a pass: writes what waits to be saved and returns once the store has it, so the pass
  // meets every edit made so far as a local change (a remote version of the same row is then a
  // conflict that keeps both, never a silent overwrite). Failures are the store's.
  virtual WendriftKit::Task<void> writePendingEdits() = 0;
  // After a pass that took in rows: reloads the store and brings the model and its open views in
  // line. Failures are logged; the model stays as it was.
  virtual WendriftKit::Task<void> reconcileAfterPass() = 0;
};

}  // namespace Wendrift
