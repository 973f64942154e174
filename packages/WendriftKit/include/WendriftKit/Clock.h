#pragma once
#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Executor.h"

namespace WendriftKit {

// Time readings and timers. Code that waits or measures takes a Clock& so that tests can pass a
// ManualClock and advance it instead of sleeping.
//
// Threads: every member may be called from any thread. Timer actions run on a thread of the
// clock's choosing (the system clock's timer thread; the thread calling ManualClock::advance), so
// they only hand work on (post a resumption), never do it; a timer action that throws is logged
// under "com.wendrift.app.runtime" and the timers go on.
class Clock;

namespace detail {

// Lets code that may outlive a clock (a sleep's cancellation handler, run on the canceller's
// thread) reach it only while it exists: the clock clears `clock` as it goes, under `mutex`.
struct ClockLink {
  std::mutex mutex;
  Clock* clock = nullptr;
};

}  // namespace detail

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using WallTime = std::chrono::system_clock::time_point;
  using TimerID = std::uint64_t;

  Clock();
  virtual ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // Monotonic time since an arbitrary origin; stops while the machine sleeps (CLOCK_MONOTONIC).
  virtual Duration now() const = 0;
  // Monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
  virtual Duration continuousNow() const = 0;
  // Wall-clock time; it may jump when the user or the network changes the clock.
  virtual WallTime wallNow() const = 0;

  // Runs `action` once when `now()` reaches `deadline` (at once, from the timer thread, if it has
  // already passed). Returns an id for `cancelTimer`; never 0.
  TimerID schedule(Duration deadline, std::function<void()> action) {
    return scheduleTimer(deadline, std::move(action), nullptr);
  }
  // The same, and `onDropped` runs in place of `action` when the clock is destroyed with the
  // timer still pending, on the destroying thread (a sleep then ends as cancelled).
  TimerID schedule(Duration deadline, std::function<void()> action, std::function<void()> onDropped) {
    return scheduleTimer(deadline, std::move(action), std::move(onDropped));
  }
  // Removes a timer that has not fired; true if it was removed (its action will not run).
  virtual bool cancelTimer(TimerID id) = 0;

  // The process-wide real clock. Never destroyed.
  static Clock& system();

  // For the runtime's own handlers that may run after the clock is gone.
  const std::shared_ptr<detail::ClockLink>& link() const { return m_link; }

 protected:
  virtual TimerID scheduleTimer(Duration deadline, std::function<void()> action, std::function<void()> onDropped) = 0;
  // Cuts the link: from now on a late cancellation handler leaves the clock alone. A clock calls
  // it first thing in its destructor, before its timers go. Idempotent.
  void unlink();

 private:
  std::shared_ptr<detail::ClockLink> m_link;
};

// A clock that moves only when told, for tests. It starts at an uptime of 1,000 s and a wall time
// of 2025-01-01 00:00:00 UTC unless given another.
class ManualClock final : public Clock {
 public:
  ManualClock();
  explicit ManualClock(WallTime wall);
  // Ends what is still pending: a task sleeping on this clock ends its sleep as cancelled (its
  // resumption is posted to its home; run that executor to let it unwind), and other timers are
  // dropped unrun. A sleeper cancelled after the clock has gone is safe.
  ~ManualClock() override;

  Duration now() const override;
  Duration continuousNow() const override;
  WallTime wallNow() const override;
  bool cancelTimer(TimerID id) override;

  // Moves all three readings forward by `step` (not negative) and runs the actions of the timers
  // that fall due, in deadline order, on the calling thread, with `now()` reading each deadline in
  // turn. A sleeping task is then queued on its executor; run that executor to let it go on.
  void advance(Duration step);
  // Sets the wall time alone (as when the user changes the clock); timers are unaffected.
  void setWallTime(WallTime wall);

  std::size_t pendingTimerCount() const;
  // The earliest pending deadline, if any.
  std::optional<Duration> nextDeadline() const;

 protected:
  TimerID scheduleTimer(Duration deadline, std::function<void()> action, std::function<void()> onDropped) override;

 private:
  struct Timer {
    TimerID id;
    std::function<void()> action;
    std::function<void()> onDropped;
  };
  mutable std::mutex m_mutex;
  Duration m_now;
  Duration m_continuousOffset;
  WallTime m_wall;
  TimerID m_nextID = 1;
  std::multimap<Duration, Timer> m_timers;
};

namespace detail {

// The shared state of one sleep: the timer, the cancellation and the end of await_suspend race;
// the first of the timer and the cancellation decides the outcome, and whoever comes last of the
// decider and await_suspend resumes the coroutine.
struct SleepState {
  enum Phase : int { kSuspending = 0, kArmed = 1, kFired = 2 };
  std::atomic<int> decided{0};  // 0 undecided, 1 timer, 2 cancelled
  std::atomic<int> phase{kSuspending};
  Resumer resumer;
  std::mutex timerMutex;
  Clock::TimerID timerID = 0;

  // True if this call decided the outcome.
  bool decide(int outcome) {
    int expected = 0;
    return decided.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel);
  }
  void wake() {
    // Posted to the task's home, never continued here: this is the timer thread, or a canceller.
    if (phase.exchange(kFired, std::memory_order_acq_rel) == kArmed) resumer.resume();
  }
};

}  // namespace detail

// `co_await sleep(clock, duration)` / `co_await sleepUntil(clock, deadline)`: resumes on the
// awaiting coroutine's executor once the clock reaches the deadline, or early, throwing
// CancellationError, when the awaiting task is cancelled (at once if it already is). A duration of
// zero or less still checks cancellation and does not suspend. A ManualClock destroyed during the
// sleep ends it as cancelled; any other clock must outlive it.
class SleepAwaitable {
 public:
  SleepAwaitable(Clock& clock, Clock::Duration deadline, bool relative)
      : m_clock(clock), m_deadline(deadline), m_relative(relative) {}

  bool await_ready() const noexcept { return m_relative && m_deadline <= Clock::Duration::zero(); }
  bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task);
  bool await_suspend(std::coroutine_handle<> handle) {
    return await_suspend(handle, detail::t_currentTask);
  }
  void await_resume();

 private:
  struct OnCancel {
    std::shared_ptr<detail::SleepState> state;
    std::shared_ptr<detail::ClockLink> link;  // the clock may be gone by the time this runs
    void operator()() const;
  };
  Clock& m_clock;
  Clock::Duration m_deadline;
  bool m_relative;
  bool m_checkOnly = false;
  std::shared_ptr<detail::SleepState> m_state;
  std::optional<std::stop_callback<OnCancel>> m_onCancel;
};

inline SleepAwaitable sleep(Clock& clock, Clock::Duration duration) {
  return SleepAwaitable(clock, duration, true);
}
inline SleepAwaitable sleepUntil(Clock& clock, Clock::Duration deadline) {
  return SleepAwaitable(clock, deadline, false);
}

}  // namespace WendriftKit
