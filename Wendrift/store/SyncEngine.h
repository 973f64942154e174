#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <WendriftKit/Task.h>

namespace Wendrift {

class Store;
class SyncContainer;

// Keeps the store's eight synced tables in step with other devices through a sync container.
//
// Local changes are recorded by TEMP triggers on the store's connection; the metadata file beside
// the store (attached to that connection) keeps, per row, the last version both sides shared
// (`lastKnownServerRecord`), tombstones of rows deleted here, the remote versions seen, and this
// device's sequence numbers. A pass is one store transaction: remote record files newer than what
// was seen are applied (rows not edited here), or merged field by field against the shared version
// (rows edited on both sides); then every row changed here is written to this device's folder.
// Conflicts: a field both sides changed takes the later version (its time, then the device id);
// position, activeTabID, lastOpenedAt and assistantOpen simply take the later value; the losing
// version of a cell, tab or document stays as a tab "<title> (conflict)", of a connection as a
// connection "<name> (conflict)" (no secret is synced), of any other row as a file in "conflicts/"
// beside the store. An edit beats a delete. A record file that does not check is skipped and
// logged. Nothing the engine syncs holds a secret.
//
// Threads: main thread; the work runs on the store executor.
class SyncEngine {
 public:
  struct Options {
    QString deviceID;
    std::shared_ptr<SyncContainer> container;
    // Seconds since 1970 of the wall clock.
    std::function<double()> now;
  };
  struct PassResult {
    int applied = 0;
    int merged = 0;
    int uploaded = 0;
    int skipped = 0;
    int conflicts = 0;
  };

  SyncEngine(Store& store, Options options);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // Creates and attaches the metadata file, installs the triggers and marks every row the metadata
  // does not know for upload; marks the store attached. Throws the database error.
  WendriftKit::Task<void> attach();
  // One pass. Throws the database or container error; the transaction then changes nothing.
  WendriftKit::Task<PassResult> runPass();
  const QString& deviceID() const { return m_options.deviceID; }

 private:
  Store& m_store;
  Options m_options;
  bool m_attached = false;
};

}  // namespace Wendrift
