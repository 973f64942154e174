#pragma once

#include <QString>

#include "records/AppNotification.h"

namespace Wendrift {

// What the notifications store needs of the application: the two writes that keep its durable
// records in the local store. The store holds its host without ownership; transient records
// never reach it. Main thread only; both return at once, the write runs later behind the writes
// queued before it, and a failed write is the write queue's to report (the store's maps stay as
// changed).
class NotificationsStoreHost {
 public:
  virtual ~NotificationsStoreHost() = default;
  // Queues the save of the durable record's row; nothing without a local store.
  virtual void persistNotification(const AppNotification& notification) = 0;
  // Queues the delete of the row with that id; nothing without a local store.
  virtual void deleteNotification(const QString& id) = 0;
};

}  // namespace Wendrift
