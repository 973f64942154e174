#pragma once

#include <QString>

#include <optional>

#include "records/ProfileSnapshot.h"
#include "store/PersistChange.h"

namespace Wendrift {

// What the activity log and its writers need of the application: the write-behind persistence of
// its events and the profile a run is logged under. Main thread only.
class ActivityLogHost {
 public:
  virtual ~ActivityLogHost() = default;
  // Queues the write of one change of the log: Persist::InsertEvent for each appended event,
  // Persist::DeleteEvents with the sessions a prune removed. Never throws.
  virtual void persistChange(const PersistChange& change) = 0;
  // The profile that owns the tab, else the active one (an empty id asks for the active one);
  // none when there is no such profile.
  virtual std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const = 0;
};

}  // namespace Wendrift
