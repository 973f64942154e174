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
// Everything the engine keeps lives in the store file itself, so a pass and the edits it follows
// are each one transaction of one file: the marks of rows changed here (`syncDirty`, written by
// TEMP triggers in the edit's own transaction, and derived again at attach from what was last
// shared, so an edit made while no engine ran is not lost either), per row the last version
// shared with the other devices (`syncRecordMetadata`: its device, sequence number and time, a
// hash of each field, and for a version of this device the tag and field hashes of the version it
// was made from; an older store's whole versions are converted at attach), the remote versions
// seen per device, this device's sequence numbers and the rows it has written files for.
//
// A pass takes in the record files of other devices newer than what it saw. A record made from
// the version this side last shared, of a row not changed here since, is applied. Otherwise both
// sides changed the row (an edit here not yet sent, or one sent that the record's author had not
// seen: each side then detects the same conflict): the fields are merged against the version both
// started from; a field both changed takes the later version (its time, then the device id);
// position, activeTabID, lastOpenedAt and assistantOpen simply take the later value. The losing
// side of a document keeps one tab "<title> (conflict)" per losing device, holding that side's
// title and cells together; a connection's loser becomes a connection "<name> (conflict)" (no
// secret is synced); any other row's a file in "conflicts/" beside the store. A copy's ids derive
// from what it keeps, so the two sides of one conflict make the same copy. An edit beats a delete,
// for a notebook's rows as a group: a cell edited on one side while the other deleted it, its
// place in the document or its tab brings back what of the group is gone, as the side that
// brings it back last had it (kept in `syncKept` when deleted or replaced here).
// Then every row changed here is written to this device's folder. A record file that does not
// check is skipped and logged. A record also names the last version of another device it
// descends from through its author's own versions, so that a version made from this side's,
// however many times its author changed it since, applies cleanly here.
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

  // Creates the engine's tables in the store (taking in a metadata file an older build kept beside
  // it, then removing that file; converting the metadata an older build kept whole), installs the triggers and marks for upload every row the
  // metadata does not know or that differs from what was last shared; marks the store attached.
  // Throws the database error.
  WendriftKit::Task<void> attach();
  // One pass: the other devices' versions taken in, in one store transaction; then this device's
  // changes sent in slices of a few hundred rows, each its own transaction (so a save waits for a
  // slice, never for the whole upload), which also journals the slice's record files. A file is
  // written only once its slice has committed; the journal of a pass killed or failed after a
  // commit is written first by the next pass. So no file ever holds a version the store did not
  // keep. Throws the database or container error: a transaction that failed changed nothing, and
  // rows not yet sent stay marked for the next pass.
  WendriftKit::Task<PassResult> runPass();
  // Marks for upload every row this device wrote a file for whose file is now missing from its
  // folder or does not read back as that row's record (damaged, truncated, emptied by another
  // program). Returns how many. Throws the database or container error.
  WendriftKit::Task<int> repairOwnFiles();
  const QString& deviceID() const { return m_options.deviceID; }

 private:
  // This device's changes of a pass, sent; how many.
  WendriftKit::Task<int> sendChanges(double now);

  Store& m_store;
  Options m_options;
  bool m_attached = false;
};

}  // namespace Wendrift
