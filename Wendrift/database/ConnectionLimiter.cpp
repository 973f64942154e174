#include "database/ConnectionLimiter.h"

#include <QHashFunctions>

#include <algorithm>

namespace Wendrift {

std::size_t ConnectionLimiter::KeyHash::operator()(const Key& key) const {
  std::size_t seed = ::qHash(key.host);
  seed = ::qHash(key.port, seed);
  seed = ::qHash(key.database, seed);
  seed = ::qHash(key.user, seed);
  seed = ::qHash(key.password, seed);
  return ::qHash(int(key.lane), seed);
}

ConnectionLimiter& ConnectionLimiter::shared() {
  static ConnectionLimiter* limiter = new ConnectionLimiter;
  return *limiter;
}

int ConnectionLimiter::limitLocked(const Key& key) const {
  if (key.lane != Lane::interactive) return kBackgroundLaneLimit;
  const auto it = m_limits.find(key);
  return it == m_limits.end() ? kDefaultLimit : it->second;
}

WendriftKit::Task<void> ConnectionLimiter::acquire(Key key) {
  WendriftKit::Continuation<void> granted;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    int& count = m_active[key];
    if (count < limitLocked(key)) {
      ++count;
      co_return;
    }
    if (count == 0) m_active.erase(key);
    WendriftKit::checkCancellation();
    id = m_nextWaiterID++;
    m_queue[key].push_back(Waiter{id, granted});
  }
  try {
    co_await std::move(granted);
  } catch (const WendriftKit::CancellationError&) {
    // Either still queued (take it out), or granted in the same instant the cancellation won:
    // the grant saw its resume refused and gave the slot on already.
    removeWaiter(key, id);
    throw;
  }
}

bool ConnectionLimiter::tryAcquire(const Key& key) {
  std::lock_guard lock(m_mutex);
  int& count = m_active[key];
  if (count < limitLocked(key)) {
    ++count;
    return true;
  }
  if (count == 0) m_active.erase(key);
  return false;
}

void ConnectionLimiter::removeWaiter(const Key& key, std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_queue.find(key);
  if (it == m_queue.end()) return;
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [id](const Waiter& w) { return w.id == id; }), list.end());
  if (list.empty()) m_queue.erase(it);
}

std::vector<ConnectionLimiter::Waiter> ConnectionLimiter::grantLocked(const Key& key) {
  std::vector<Waiter> granted;
  const int limit = limitLocked(key);
  auto queue = m_queue.find(key);
  while (queue != m_queue.end() && !queue->second.empty()) {
    int& count = m_active[key];
    if (count >= limit) break;
    ++count;
    granted.push_back(std::move(queue->second.front()));
    queue->second.pop_front();
  }
  if (queue != m_queue.end() && queue->second.empty()) m_queue.erase(queue);
  if (auto it = m_active.find(key); it != m_active.end() && it->second == 0) m_active.erase(it);
  return granted;
}

void ConnectionLimiter::resumeGranted(const Key& key, std::vector<Waiter> granted) {
  for (Waiter& waiter : granted) {
    // A waiter cancelled in the meantime refuses the slot; it goes to the next one.
    if (!waiter.cont.resume()) release(key);
  }
}

void ConnectionLimiter::release(const Key& key) {
  std::vector<Waiter> granted;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_active.find(key); it != m_active.end()) {
      if (--it->second <= 0) m_active.erase(it);
    }
    granted = grantLocked(key);
  }
  resumeGranted(key, std::move(granted));
}

void ConnectionLimiter::setLimit(std::int64_t limit, const Key& key) {
  std::vector<Waiter> granted;
  {
    std::lock_guard lock(m_mutex);
    m_limits[key] = int(std::clamp<std::int64_t>(limit, 1, 20));
    granted = grantLocked(key);
  }
  resumeGranted(key, std::move(granted));
}

int ConnectionLimiter::activeCount(const Key& key) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_active.find(key);
  return it == m_active.end() ? 0 : it->second;
}

int ConnectionLimiter::waitingCount(const Key& key) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_queue.find(key);
  return it == m_queue.end() ? 0 : int(it->second.size());
}

int ConnectionLimiter::limit(const Key& key) const {
  std::lock_guard lock(m_mutex);
  return limitLocked(key);
}

}  // namespace Wendrift
