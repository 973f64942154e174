#include "WendriftKit/TaskGroup.h"

#include <algorithm>
#include <atomic>

#include <QString>

#include "WendriftKit/LoggingParts.h"

namespace WendriftKit {

TimeoutError::TimeoutError(Clock::Duration after)
    : UserFacingError(QStringLiteral("The operation timed out.")), m_after(after) {}

namespace detail {

void TaskGroupState::childEnded(std::size_t index) {
  Resumer wake;
  {
    std::lock_guard lock(mutex);
    ended.push_back(index);
    ++endedCount;
    if (waiting == Wait::next || (waiting == Wait::all && endedCount == children.size())) {
      waiting = Wait::none;
      wake = std::move(waiter);
    }
  }
  if (wake) wake.resume();
}

void TaskGroupState::cancelAll() {
  std::vector<AnyTask> running;
  {
    std::lock_guard lock(mutex);
    cancelled = true;
    running = children;
  }
  for (const auto& child : running) child.cancel();
}

Task<void> sleepFor(Clock& clock, Clock::Duration duration) { co_await sleep(clock, duration); }

bool abandonAfterChildren(TaskContext* task, std::coroutine_handle<> frame) {
  std::vector<AnyTask> running;
  for (TaskGroupState* group = task->groups; group; group = group->olderInOwner) {
    group->cancelAll();
    std::lock_guard lock(group->mutex);
    for (const auto& child : group->children) {
      if (!child.isDone()) running.push_back(child);
    }
  }
  if (running.empty()) return false;
  // One count per child and one for this call, so a child that ends meanwhile cannot end the
  // frame before every callback is registered.
  struct Countdown {
    // A constructor of its own: clang takes no parenthesised aggregate initialisation.
    Countdown(std::size_t count, TaskContext* owner, std::coroutine_handle<> handle)
        : left(count), task(owner), frame(handle) {}
    std::atomic<std::size_t> left;
    TaskContext* task;
    std::coroutine_handle<> frame;
  };
  auto countdown = std::make_shared<Countdown>(running.size() + 1, task, frame);
  auto arrive = [countdown] {
    if (countdown->left.fetch_sub(1, std::memory_order_acq_rel) == 1) countdown->task->abandon(countdown->frame);
  };
  for (const auto& child : running) child.whenDone(arrive);
  arrive();
  return true;
}

}  // namespace detail

Task<void> sleepContinuous(Clock& clock, Clock::Duration duration, Clock::Duration step) {
  const auto deadline = clock.continuousNow() + duration;
  for (auto left = duration; left > Clock::Duration::zero(); left = deadline - clock.continuousNow())
    co_await sleep(clock, std::min(left, step));
}

TaskGroup::TaskGroup() : m_state(std::make_shared<detail::TaskGroupState>()) {
  if (auto* owner = detail::t_currentTask) {
    m_onCancel.emplace(owner->stop.get_token(), CancelAll{m_state});
    m_state->owner = owner;
    m_state->olderInOwner = std::exchange(owner->groups, m_state.get());
  }
}

TaskGroup::~TaskGroup() {
  m_onCancel.reset();
  if (detail::TaskContext* owner = m_state->owner) {
    detail::TaskGroupState** link = &owner->groups;
    while (*link && *link != m_state.get()) link = &(*link)->olderInOwner;
    if (*link) *link = m_state->olderInOwner;
  }
  std::vector<AnyTask> children;
  {
    std::lock_guard lock(m_state->mutex);
    children = m_state->children;
  }
  bool running = false;
  for (const auto& child : children) {
    if (child.isDone()) continue;
    running = true;
    child.cancel();
  }
  // The owner left without joining: what those children still do may touch its freed state.
  if (running) qCWarning(logCategory("runtime")) << "A task group went with children still running; use withTaskGroup";
}

std::size_t TaskGroup::addChild(AnyTask child) {
  std::size_t index = 0;
  bool cancelled = false;
  {
    std::lock_guard lock(m_state->mutex);
    index = m_state->children.size();
    m_state->children.push_back(child);
    cancelled = m_state->cancelled;
  }
  if (cancelled) child.cancel();
  std::weak_ptr<detail::TaskGroupState> weak = m_state;
  child.whenDone([weak, index] {
    if (auto state = weak.lock()) state->childEnded(index);
  });
  return index;
}

void TaskGroup::cancelAll() { m_state->cancelAll(); }

std::size_t TaskGroup::size() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->children.size();
}

bool TaskGroup::NextAwaiter::await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->ended.empty() || m_state->reported == m_state->children.size()) return false;
  m_state->waiting = detail::TaskGroupState::Wait::next;
  m_state->waiter = detail::Resumer::make(handle, task);
  return true;
}

std::optional<std::size_t> TaskGroup::NextAwaiter::await_resume() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->ended.empty()) return std::nullopt;
  const std::size_t index = m_state->ended.front();
  m_state->ended.pop_front();
  ++m_state->reported;
  return index;
}

bool TaskGroup::JoinAwaiter::await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->endedCount == m_state->children.size()) return false;
  m_state->waiting = detail::TaskGroupState::Wait::all;
  m_state->waiter = detail::Resumer::make(handle, task);
  return true;
}

}  // namespace WendriftKit
