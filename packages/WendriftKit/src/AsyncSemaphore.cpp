#include "WendriftKit/AsyncSemaphore.h"

#include <algorithm>
#include <cassert>

namespace WendriftKit {

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : m_available(permits) {}

AsyncSemaphore::~AsyncSemaphore() {
  assert(m_waiters.empty() && "a semaphore must outlive its waiters");
}

AsyncSemaphore::AcquireAwaiter::~AcquireAwaiter() {
  bool giveBack = false;
  {
    std::lock_guard lock(m_semaphore.m_mutex);
    giveBack = m_phase == Phase::granted;
    if (m_phase == Phase::waiting) std::erase(m_semaphore.m_waiters, this);
  }
  if (giveBack) m_semaphore.release();
}

bool AsyncSemaphore::AcquireAwaiter::await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
  // A cancelled task takes no permit, free or not: it would go on into the work it guards.
  if (task && task->stop.stop_requested()) {
    m_phase = Phase::cancelled;
    return false;
  }
  {
    std::lock_guard lock(m_semaphore.m_mutex);
    if (m_semaphore.m_waiters.empty() && m_semaphore.m_available > 0) {
      --m_semaphore.m_available;
      m_phase = Phase::granted;
      return false;
    }
  }
  // Registered before the waiter is queued: a cancellation that comes first leaves it out.
  if (task) m_onCancel.emplace(task->stop.get_token(), OnCancel{this});
  std::lock_guard lock(m_semaphore.m_mutex);
  if (m_phase == Phase::cancelled) return false;
  if (m_semaphore.m_waiters.empty() && m_semaphore.m_available > 0) {
    --m_semaphore.m_available;
    m_phase = Phase::granted;
    return false;
  }
  m_resumer = detail::Resumer::make(handle, task);
  m_phase = Phase::waiting;
  m_semaphore.m_waiters.push_back(this);
  return true;
}

AsyncSemaphore::Permit AsyncSemaphore::AcquireAwaiter::await_resume() {
  m_onCancel.reset();
  std::lock_guard lock(m_semaphore.m_mutex);
  if (m_phase != Phase::granted) throw CancellationError();
  m_phase = Phase::taken;
  return Permit(&m_semaphore);
}

void AsyncSemaphore::cancelWaiter(AcquireAwaiter& waiter) {
  detail::Resumer wake;
  {
    std::lock_guard lock(m_mutex);
    if (waiter.m_phase == AcquireAwaiter::Phase::starting) {
      waiter.m_phase = AcquireAwaiter::Phase::cancelled;
      return;
    }
    if (waiter.m_phase != AcquireAwaiter::Phase::waiting) return;
    std::erase(m_waiters, &waiter);
    waiter.m_phase = AcquireAwaiter::Phase::cancelled;
    wake = std::move(waiter.m_resumer);
  }
  wake.resume();
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::tryAcquire() {
  std::lock_guard lock(m_mutex);
  if (!m_waiters.empty() || m_available == 0) return std::nullopt;
  --m_available;
  return Permit(this);
}

void AsyncSemaphore::release() {
  detail::Resumer wake;
  {
    std::lock_guard lock(m_mutex);
    if (m_waiters.empty()) {
      ++m_available;
      return;
    }
    AcquireAwaiter* next = m_waiters.front();
    m_waiters.pop_front();
    next->m_phase = AcquireAwaiter::Phase::granted;
    wake = std::move(next->m_resumer);
  }
  wake.resume();
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(m_mutex);
  return m_available;
}

std::size_t AsyncSemaphore::waiterCount() const {
  std::lock_guard lock(m_mutex);
  return m_waiters.size();
}

}  // namespace WendriftKit
