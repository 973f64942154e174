#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace Wendrift {

// What the store's connection tells the sync observation: the synced tables a transaction changed
// (sqlite3_update_hook), handed to the observers once its COMMIT has returned, dropped when it
// rolls back. Threads: the hooks, `committed` and `rolledBack` on the store executor; observers
// are added and removed from any thread under the lock.
class StoreSyncTap {
 public:
  struct Observer {
    std::function<void(const QSet<QString>& tables)> onChange;
    std::atomic<bool> active{true};
  };

  // The eight synced tables, in their fixed order.
  static const QStringList& syncedTables();

  // Hooks the connection; again after each reopen.
  void install(sqlite3* handle);
  // After a COMMIT returned: tells each active observer once, with the tables changed since the
  // last commit or rollback.
  void committed();
  void rolledBack();

  void add(const std::shared_ptr<Observer>& observer);
  void remove(const std::shared_ptr<Observer>& observer);

 private:
  static void updateHook(void* self, int operation, const char* database, const char* table, long long rowID);
  static void rollbackHook(void* self);

  QSet<QString> m_changed;  // store executor only
  std::mutex m_lock;
  std::vector<std::shared_ptr<Observer>> m_observers;  // under m_lock
};

}  // namespace Wendrift
