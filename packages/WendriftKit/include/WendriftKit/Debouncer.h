#pragma once
#include <functional>
#include <memory>

#include "WendriftKit/Clock.h"
#include "WendriftKit/OwnerThread.h"
#include "WendriftKit/Task.h"

namespace WendriftKit {

// Runs an action once things have been quiet for a delay: each `schedule` replaces the pending
// action and starts the delay again. A `schedule` while the delay runs only moves its end (no
// timer per keystroke); the wait then sleeps on to the new end. The action runs on the executor
// that was current when the wait started.
//
// Threads: the thread that made it (the main thread in the app), asserted on every call in debug
// builds. The clock must outlive the debouncer.
class Debouncer {
 public:
  // Throws std::logic_error, in every build, on a thread without an executor of its own (a plain
  // thread, a pool worker): the wait would run elsewhere than the owner's thread.
  Debouncer(Clock& clock, Clock::Duration delay);
  // Drops the pending action without running it (call `flush` first to keep it).
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Makes `action` the pending action, to run `delay` after this call unless replaced first.
  void schedule(std::function<void()> action);
  // Drops the pending action.
  void cancel();
  // Runs the pending action now, on the calling thread; false if there was none.
  bool flush();
  bool isPending() const;

  Clock::Duration delay() const {
    m_owner.check("Debouncer::delay");
    return m_delay;
  }
  // Takes effect at the next `schedule`.
  void setDelay(Clock::Duration delay) {
    m_owner.check("Debouncer::setDelay");
    m_delay = delay;
  }

 private:
  struct Pending {
    std::uint64_t generation = 0;
    std::function<void()> action;
    Clock::Duration deadline{};
    bool waiting = false;
  };
  static Task<void> wait(Clock& clock, std::weak_ptr<Pending> pending, std::uint64_t generation);

  detail::OwnerThread m_owner;
  Clock& m_clock;
  Clock::Duration m_delay;
  std::shared_ptr<Pending> m_pending;
  ScopedTask m_timer;
};

}  // namespace WendriftKit
