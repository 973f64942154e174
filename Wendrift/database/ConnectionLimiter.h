#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <WendriftKit/Continuation.h>
#include <WendriftKit/Task.h>

namespace Wendrift {

// Bounds the PostgreSQL sessions held at once per server login and kind of work (lane). Requests
// over the limit wait in arrival order; a waiting request can be cancelled and then holds nothing.
//
// Threads: every member may be called from any thread; all state sits behind one mutex, never
// held across a suspension, so acquire, release and the grants never interleave within a step.
class ConnectionLimiter {
 public:
  enum class Lane { interactive, params, system };

  // One server login on one lane. Holds the password (a changed password is another key): never
  // log a key.
  struct Key {
    QString host;
    std::int64_t port = 0;
    QString database;
    QString user;
    QString password;
    Lane lane = Lane::interactive;
    bool operator==(const Key&) const = default;
  };

  static constexpr int kDefaultLimit = 4;
  static constexpr int kBackgroundLaneLimit = 2;

  ConnectionLimiter() = default;
  ConnectionLimiter(const ConnectionLimiter&) = delete;
  ConnectionLimiter& operator=(const ConnectionLimiter&) = delete;

  // The one limiter of the process, made on first use and never destroyed.
  static ConnectionLimiter& shared();

  // Ends once the calling task holds one slot of the key. Throws CancellationError when the task
  // is cancelled while it waits; it then holds no slot.
  WendriftKit::Task<void> acquire(Key key);
  // Takes one slot of the key if one is free now; never waits.
  bool tryAcquire(const Key& key);
  // Gives one slot back (a key holding none stays at zero) and grants waiters it now admits.
  void release(const Key& key);
  // The interactive limit of the key, clamped to 1…20; grants the waiters it admits. A lower
  // limit takes no slot away.
  void setLimit(std::int64_t limit, const Key& key);

  // For tests and diagnostics.
  int activeCount(const Key& key) const;
  int waitingCount(const Key& key) const;
  int limit(const Key& key) const;

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Waiter {
    std::uint64_t id;
    WendriftKit::Continuation<void> cont;
  };

  int limitLocked(const Key& key) const;
  // Pops the waiters the limit admits, counting their slots; resumed by the caller unlocked.
  std::vector<Waiter> grantLocked(const Key& key);
  void resumeGranted(const Key& key, std::vector<Waiter> granted);
  void removeWaiter(const Key& key, std::uint64_t id);

  mutable std::mutex m_mutex;
  std::unordered_map<Key, int, KeyHash> m_active;
  std::unordered_map<Key, std::deque<Waiter>, KeyHash> m_queue;
  std::unordered_map<Key, int, KeyHash> m_limits;
  std::uint64_t m_nextWaiterID = 1;
};

}  // namespace Wendrift
