#pragma once

#include "store/PersistChange.h"

namespace Wendrift {

// What the activity log needs of the application: the write-behind persistence of its events.
// The log holds its host without ownership; while it has one, the host takes the place of the
// log's onAppend and onPrune hooks. Main thread only.
class ActivityLogHost {
 public:
  virtual ~ActivityLogHost() = default;
  // Queues the write of one change of the log: Persist::InsertEvent for each appended event,
  // Persist::DeleteEvents with the sessions a prune removed, oldest first. Never throws.
  virtual void persistChange(const PersistChange& change) = 0;
};

}  // namespace Wendrift
