#include "WendriftKit/Clock.h"

#include <condition_variable>
#include <ctime>
#include <thread>
#include <vector>

namespace WendriftKit {

namespace {

Clock::Duration readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void runTimerAction(const std::function<void()>& action) noexcept {
  try {
    action();
  } catch (...) {
    detail::logEscapedException("A timer action", std::current_exception());
  }
}

template <class Timers>
bool eraseTimer(Timers& timers, Clock::TimerID id) {
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->second.first == id) {
      timers.erase(it);
      return true;
    }
  }
  return false;
}

// The real clock. Timers are kept by one lazily started thread that waits for the earliest
// deadline on the monotonic clock.
class SystemClock final : public Clock {
 public:
  Duration now() const override { return readClock(CLOCK_MONOTONIC); }
  Duration continuousNow() const override { return readClock(CLOCK_BOOTTIME); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }

  bool cancelTimer(TimerID id) override {
    std::lock_guard lock(m_mutex);
    return eraseTimer(m_timers, id);
  }

 protected:
  // Never destroyed, so nothing is ever dropped.
  TimerID scheduleTimer(Duration deadline, std::function<void()> action, std::function<void()>) override {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) m_thread = std::thread([this] { work(); });
    const TimerID id = m_nextID++;
    m_timers.emplace(deadline, std::make_pair(id, std::move(action)));
    m_changed.notify_one();
    return id;
  }

 private:
  void work() {
    std::unique_lock lock(m_mutex);
    while (true) {
      if (m_timers.empty()) {
        m_changed.wait(lock);
        continue;
      }
      const Duration deadline = m_timers.begin()->first;
      if (now() < deadline) {
        // steady_clock is CLOCK_MONOTONIC on Linux, the clock the deadlines are read from.
        m_changed.wait_until(lock, std::chrono::steady_clock::time_point(deadline));
        continue;
      }
      auto action = std::move(m_timers.begin()->second.second);
      m_timers.erase(m_timers.begin());
      lock.unlock();
      runTimerAction(action);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  TimerID m_nextID = 1;
  std::multimap<Duration, std::pair<TimerID, std::function<void()>>> m_timers;
  std::thread m_thread;
};

}  // namespace

Clock::Clock() : m_link(std::make_shared<detail::ClockLink>()) { m_link->clock = this; }

Clock::~Clock() { unlink(); }

void Clock::unlink() {
  std::lock_guard lock(m_link->mutex);
  m_link->clock = nullptr;
}

Clock& Clock::system() {
  static SystemClock* clock = new SystemClock();
  return *clock;
}

// ManualClock

ManualClock::ManualClock() : ManualClock(WallTime(std::chrono::seconds(1735689600))) {}

ManualClock::ManualClock(WallTime wall)
    : m_now(std::chrono::seconds(1000)), m_continuousOffset(0), m_wall(wall) {}

ManualClock::~ManualClock() {
  // First the link, so that a canceller on another thread no longer reaches in; then the timers,
  // whose drop actions run without the lock (they post resumptions).
  unlink();
  std::multimap<Duration, Timer> pending;
  {
    std::lock_guard lock(m_mutex);
    pending.swap(m_timers);
  }
  for (auto& [deadline, timer] : pending) {
    if (timer.onDropped) runTimerAction(timer.onDropped);
  }
}

Clock::Duration ManualClock::now() const {
  std::lock_guard lock(m_mutex);
  return m_now;
}

Clock::Duration ManualClock::continuousNow() const {
  std::lock_guard lock(m_mutex);
  return m_now + m_continuousOffset;
}

Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard lock(m_mutex);
  return m_wall;
}

Clock::TimerID ManualClock::scheduleTimer(Duration deadline, std::function<void()> action,
                                          std::function<void()> onDropped) {
  std::unique_lock lock(m_mutex);
  const TimerID id = m_nextID++;
  if (deadline <= m_now) {
    lock.unlock();
    action();
    return id;
  }
  m_timers.emplace(deadline, Timer{id, std::move(action), std::move(onDropped)});
  return id;
}

bool ManualClock::cancelTimer(TimerID id) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->second.id == id) {
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void ManualClock::advance(Duration step) {
  std::unique_lock lock(m_mutex);
  const Duration target = m_now + std::max(step, Duration::zero());
  while (!m_timers.empty() && m_timers.begin()->first <= target) {
    auto node = m_timers.extract(m_timers.begin());
    const Duration passed = node.key() - m_now;
    m_now = node.key();
    m_wall += std::chrono::duration_cast<WallTime::duration>(passed);
    lock.unlock();
    node.mapped().action();
    lock.lock();
  }
  const Duration passed = target - m_now;
  m_now = target;
  m_wall += std::chrono::duration_cast<WallTime::duration>(passed);
}

void ManualClock::setWallTime(WallTime wall) {
  std::lock_guard lock(m_mutex);
  m_wall = wall;
}

std::size_t ManualClock::pendingTimerCount() const {
  std::lock_guard lock(m_mutex);
  return m_timers.size();
}

std::optional<Clock::Duration> ManualClock::nextDeadline() const {
  std::lock_guard lock(m_mutex);
  if (m_timers.empty()) return std::nullopt;
  return m_timers.begin()->first;
}

// Sleeping

bool SleepAwaitable::await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
  if (task && task->stop.stop_requested()) {
    m_checkOnly = true;
    return false;
  }
  m_state = std::make_shared<detail::SleepState>();
  m_state->resumer = detail::Resumer::make(handle, task);
  const Clock::Duration deadline = m_relative ? m_clock.now() + m_deadline : m_deadline;
  auto state = m_state;
  const Clock::TimerID id = m_clock.schedule(
      deadline, [state] {
        if (state->decide(1)) state->wake();
      },
      [state] {
        if (state->decide(2)) state->wake();
      });
  {
    std::lock_guard lock(m_state->timerMutex);
    m_state->timerID = id;
  }
  if (task) m_onCancel.emplace(task->stop.get_token(), OnCancel{m_state, m_clock.link()});
  if (m_state->decided.load(std::memory_order_acquire) == 2) m_clock.cancelTimer(id);
  // Whoever decided before this point left the resumption to us: go on without suspending.
  int expected = detail::SleepState::kSuspending;
  return m_state->phase.compare_exchange_strong(expected, detail::SleepState::kArmed,
                                                std::memory_order_acq_rel);
}

void SleepAwaitable::OnCancel::operator()() const {
  if (!state->decide(2)) return;
  Clock::TimerID id = 0;
  {
    std::lock_guard lock(state->timerMutex);
    id = state->timerID;
  }
  if (id != 0) {
    std::lock_guard lock(link->mutex);
    if (link->clock) link->clock->cancelTimer(id);
  }
  state->wake();
}

void SleepAwaitable::await_resume() {
  m_onCancel.reset();
  if (m_checkOnly) throw CancellationError();
  if (!m_state) {
    checkCancellation();
    return;
  }
  if (m_state->decided.load(std::memory_order_acquire) == 2) throw CancellationError();
}

}  // namespace WendriftKit
