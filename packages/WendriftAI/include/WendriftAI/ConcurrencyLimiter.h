#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <WendriftKit/Continuation.h>
#include <WendriftKit/Task.h>

namespace WendriftAI {

// A counting semaphore with a first-come, first-served queue: caps how many model requests run at
// once over all chats. A released permit goes straight to the oldest waiter. A waiter whose task
// is cancelled leaves the queue without a permit; a cancellation that comes after the permit was
// handed over has no effect (the caller then holds a permit it must release).
//
// Threads: main thread only (the engine's thread); waiters resume there.
class ConcurrencyLimiter {
 public:
  // Below 2 gives 1.
  explicit ConcurrencyLimiter(std::int64_t limit);
  ConcurrencyLimiter(const ConcurrencyLimiter&) = delete;
  ConcurrencyLimiter& operator=(const ConcurrencyLimiter&) = delete;

  // Returns once the caller holds a permit. When it has to wait it first calls `onQueued` once,
  // synchronously. Throws CancellationError when the caller's task is cancelled while it waits.
  WendriftKit::Task<void> acquire(std::function<void()> onQueued = {});
  // Gives one permit back (to the oldest waiter when there is one). Extra releases never make the
  // count negative.
  void release();

  std::int64_t limit() const { return m_limit; }
  std::int64_t inUse() const { return m_inUse; }
  std::size_t waiterCount() const { return m_waiters->size(); }

 private:
  struct Waiter {
    std::uint64_t id;
    WendriftKit::Continuation<void> granted;
  };
  using Queue = std::deque<Waiter>;
  std::int64_t m_limit;
  std::int64_t m_inUse = 0;
  // Shared with the waiting frames, which may end after the limiter (its owner went first).
  std::shared_ptr<Queue> m_waiters = std::make_shared<Queue>();
  std::uint64_t m_nextID = 0;
};

}  // namespace WendriftAI
