#include "WendriftKit/Debouncer.h"

#include <stdexcept>
#include <utility>

#include "WendriftKit/Executor.h"

namespace WendriftKit {

Debouncer::Debouncer(Clock& clock, Clock::Duration delay)
    : m_clock(clock), m_delay(delay), m_pending(std::make_shared<Pending>()) {
  // The wait resumes at the home of the thread that schedules. Without an executor of its own
  // that home is the pool, and on a pool the wait would run on other threads than the owner's,
  // racing with its calls.
  Executor* home = Executor::current();
  if (!home || dynamic_cast<ThreadPoolExecutor*>(home)) {
    throw std::logic_error("A Debouncer needs a thread with an executor of its own (the main thread, a serial executor)");
  }
}

Debouncer::~Debouncer() { m_owner.check("Debouncer::~Debouncer"); }

void Debouncer::schedule(std::function<void()> action) {
  m_owner.check("Debouncer::schedule");
  m_pending->action = std::move(action);
  m_pending->deadline = m_clock.now() + m_delay;
  if (m_pending->waiting && m_timer.isRunning()) return;
  m_pending->waiting = true;
  m_timer.replace(wait(m_clock, m_pending, ++m_pending->generation));
}

void Debouncer::cancel() {
  m_owner.check("Debouncer::cancel");
  ++m_pending->generation;
  m_pending->action = nullptr;
  m_pending->waiting = false;
  m_timer.cancel();
}

bool Debouncer::flush() {
  m_owner.check("Debouncer::flush");
  if (!m_pending->action) return false;
  auto action = std::exchange(m_pending->action, nullptr);
  ++m_pending->generation;
  m_pending->waiting = false;
  m_timer.cancel();
  action();
  return true;
}

bool Debouncer::isPending() const {
  m_owner.check("Debouncer::isPending");
  return static_cast<bool>(m_pending->action);
}

Task<void> Debouncer::wait(Clock& clock, std::weak_ptr<Pending> pending, std::uint64_t generation) {
  for (;;) {
    Clock::Duration deadline{};
    {
      auto alive = pending.lock();
      if (!alive || alive->generation != generation) co_return;
      deadline = alive->deadline;
    }
    co_await sleepUntil(clock, deadline);
    // The debouncer may be gone, or cancelled, flushed or rescheduled anew, since the timer fired.
    auto alive = pending.lock();
    if (!alive || alive->generation != generation) co_return;
    if (clock.now() < alive->deadline) continue;
    alive->waiting = false;
    if (!alive->action) co_return;
    auto action = std::exchange(alive->action, nullptr);
    action();
    co_return;
  }
}

}  // namespace WendriftKit
