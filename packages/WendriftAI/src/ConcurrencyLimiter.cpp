#include "WendriftAI/ConcurrencyLimiter.h"

#include <algorithm>

namespace WendriftAI {

ConcurrencyLimiter::ConcurrencyLimiter(std::int64_t limit) : m_limit(limit < 2 ? 1 : limit) {}

WendriftKit::Task<void> ConcurrencyLimiter::acquire(std::function<void()> onQueued) {
  if (m_inUse < m_limit) {
    ++m_inUse;
    co_return;
  }
  if (onQueued) onQueued();
  const std::uint64_t id = m_nextID++;
  const std::shared_ptr<Queue> waiters = m_waiters;
  WendriftKit::Continuation<void> granted;
  waiters->push_back(Waiter{id, granted});
  try {
    co_await std::move(granted);
  } catch (...) {
    // Not granted: a cancelled waiter leaves the queue (a granted one was removed by release).
    const auto it = std::find_if(waiters->begin(), waiters->end(), [id](const Waiter& w) { return w.id == id; });
    if (it != waiters->end()) waiters->erase(it);
    throw;
  }
}

void ConcurrencyLimiter::release() {
  while (!m_waiters->empty()) {
    Waiter next = std::move(m_waiters->front());
    m_waiters->pop_front();
    // A waiter whose cancellation settled first does not take the permit; the next one does.
    if (next.granted.resume()) return;
  }
  if (m_inUse > 0) --m_inUse;
}

}  // namespace WendriftAI
