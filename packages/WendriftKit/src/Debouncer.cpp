#include "WendriftKit/Debouncer.h"

#include <utility>

namespace WendriftKit {

Debouncer::Debouncer(Clock& clock, Clock::Duration delay)
    : m_clock(clock), m_delay(delay), m_pending(std::make_shared<Pending>()) {}

Debouncer::~Debouncer() = default;

void Debouncer::schedule(std::function<void()> action) {
  m_pending->action = std::move(action);
  const std::uint64_t generation = ++m_pending->generation;
  m_timer.replace(wait(m_clock, m_delay, m_pending, generation));
}

void Debouncer::cancel() {
  ++m_pending->generation;
  m_pending->action = nullptr;
  m_timer.cancel();
}

bool Debouncer::flush() {
  if (!m_pending->action) return false;
  auto action = std::exchange(m_pending->action, nullptr);
  ++m_pending->generation;
  m_timer.cancel();
  action();
  return true;
}

bool Debouncer::isPending() const { return static_cast<bool>(m_pending->action); }

Task<void> Debouncer::wait(Clock& clock, Clock::Duration delay, std::weak_ptr<Pending> pending,
                           std::uint64_t generation) {
  co_await sleep(clock, delay);
  // The debouncer may be gone, or a newer schedule may have taken over, since the timer fired.
  auto alive = pending.lock();
  if (!alive || alive->generation != generation || !alive->action) co_return;
  auto action = std::exchange(alive->action, nullptr);
  action();
}

}  // namespace WendriftKit
