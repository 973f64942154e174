#pragma once
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/IsCancellation.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/UserFacingError.h"

// Structured concurrency: children that never outlive the work that started them.
//
// A TaskGroup is made inside a task, its owner. Cancelling the owner cancels every child of the
// group, whether or not it is being awaited. `whenAll`, `whenAny` and `withTimeout` are built on
// it and never end before every child has ended: a child that lost a race or whose sibling
// failed is cancelled and awaited first.
//
// Make groups with `withTaskGroup(body)`: it joins the children on every way out, an exception
// included. A plain TaskGroup cannot wait in its destructor, so an owner that leaves it through
// an exception leaves children running that may still write into the owner's state; the plain
// form is for code that awaits `join()` (or `next()` to the end) on every path, as the
// combinators here do.
//
// An owner whose home closes cannot go on: the frame that was to resume there is not destroyed
// before the children of every group still alive in it have been cancelled and have ended, so
// neither it nor the frames awaiting it go while a child may still use them.

namespace WendriftKit {

// `withTimeout` ran out of time: the child was cancelled (and has ended).
class TimeoutError : public UserFacingError {
 public:
  explicit TimeoutError(Clock::Duration after);
  Clock::Duration after() const { return m_after; }

 private:
  Clock::Duration m_after;
};

namespace detail {

struct TaskGroupState {
  std::mutex mutex;
  std::vector<AnyTask> children;
  std::deque<std::size_t> ended;  // ended, not yet reported by next()
  std::size_t endedCount = 0;
  std::size_t reported = 0;
  bool cancelled = false;
  // The task the group was made in, and the group made there before this one (see
  // TaskContext::groups); the group's own object keeps the link.
  TaskContext* owner = nullptr;
  TaskGroupState* olderInOwner = nullptr;
  enum class Wait { none, next, all } waiting = Wait::none;
  Resumer waiter;

  void childEnded(std::size_t index);
  void cancelAll();
};

}  // namespace detail

// Children started by one owner, cancelled together.
//
// Threads: made, filled and awaited on the owner's executor, inside the owner's task; children
// may run anywhere.
class TaskGroup {
 public:
  // Cancelling the task that makes the group (if any) cancels every child, also those added
  // later.
  TaskGroup();
  // Cancels the children that have not ended. It cannot wait for them: await `join()` first, or
  // use `withTaskGroup`. A group that goes with children still running logs a warning under
  // "com.wendrift.app.runtime".
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Adds a started task as a child; returns its index (0, 1, … in the order added). A child
  // added after the group was cancelled is cancelled at once.
  template <class T>
  std::size_t add(const Task<T>& child) {
    return addChild(AnyTask(child));
  }

  // Cancels every child (those still running meet it at their next cancellable await).
  void cancelAll();
  std::size_t size() const;

  class NextAwaiter {
   public:
    explicit NextAwaiter(detail::TaskGroupState* state) : m_state(state) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task);
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    std::optional<std::size_t> await_resume();

   private:
    detail::TaskGroupState* m_state;
  };

  class JoinAwaiter {
   public:
    explicit JoinAwaiter(detail::TaskGroupState* state) : m_state(state) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task);
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    void await_resume() const noexcept {}

   private:
    detail::TaskGroupState* m_state;
  };

  // `co_await group.next()`: the index of a child that has ended, each index once, in the order
  // the children ended; std::nullopt once every child has been reported. Not cancellable (the
  // owner's cancellation reaches the children instead) and never throws: read the child's
  // outcome from its own handle.
  NextAwaiter next() { return NextAwaiter(m_state.get()); }
  // `co_await group.join()`: resumes once every child has ended. Not cancellable; never throws.
  JoinAwaiter join() { return JoinAwaiter(m_state.get()); }

 private:
  struct CancelAll {
    std::shared_ptr<detail::TaskGroupState> state;
    void operator()() const noexcept { state->cancelAll(); }
  };
  std::size_t addChild(AnyTask child);

  std::shared_ptr<detail::TaskGroupState> m_state;
  std::optional<std::stop_callback<CancelAll>> m_onCancel;
};

namespace detail {

template <class T>
using ValueOrMonostate = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
ValueOrMonostate<T> valueOf(const Task<T>& task) {
  if constexpr (std::is_void_v<T>) {
    task.result();
    return std::monostate();
  } else {
    return task.result();
  }
}

// Waits for every child of `group`; on the first failure cancels the others. The failure, or
// null.
template <class Child>
Task<std::exception_ptr> awaitAllOf(TaskGroup& group, const std::vector<Child>& children) {
  std::exception_ptr failure;
  while (const std::optional<std::size_t> index = co_await group.next()) {
    if (failure) continue;
    if (auto error = children[*index].error()) {
      failure = error;
      group.cancelAll();
    }
  }
  co_return failure;
}

Task<void> sleepFor(Clock& clock, Clock::Duration duration);

}  // namespace detail

// Sleeps until the clock's continuous time has moved on by `duration`, waking at least every
// `step`: the monotonic clock stops while the machine sleeps, so a long wait in short steps ends
// close to its time across a suspend. Throws CancellationError when cancelled. Any executor.
Task<void> sleepContinuous(Clock& clock, Clock::Duration duration, Clock::Duration step = std::chrono::seconds(60));

// Every child's value, in the order given (nothing for void children). When a child fails, the
// others are cancelled and awaited, then its exception is rethrown. Cancelling the awaiting task
// cancels every child. Pass tasks that are already started; own them nowhere else.
template <class T>
Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> whenAll(std::vector<Task<T>> children) {
  TaskGroup group;
  for (const auto& child : children) group.add(child);
  Task<std::exception_ptr> all = detail::awaitAllOf(group, children);
  if (std::exception_ptr failure = co_await all) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) {
    std::vector<T> values;
    values.reserve(children.size());
    for (const auto& child : children) values.push_back(child.result());
    co_return values;
  }
}

// Children of different types: a tuple of their values (std::monostate for a void child), with
// the same failure and cancellation rules as above.
template <class... T>
  requires(sizeof...(T) >= 2)
Task<std::tuple<detail::ValueOrMonostate<T>...>> whenAll(Task<T>... children) {
  TaskGroup group;
  const std::vector<AnyTask> handles{AnyTask(children)...};
  (group.add(children), ...);
  Task<std::exception_ptr> all = detail::awaitAllOf(group, handles);
  if (std::exception_ptr failure = co_await all) std::rethrow_exception(failure);
  co_return std::tuple<detail::ValueOrMonostate<T>...>(detail::valueOf(children)...);
}

// The child that ends first: its index and value, or its exception rethrown. The others are
// cancelled and awaited before this ends. Cancelling the awaiting task cancels every child.
// Precondition: at least one child.
template <class T>
struct FirstResult {
  std::size_t index;
  T value;
};

template <class T>
Task<std::conditional_t<std::is_void_v<T>, std::size_t, FirstResult<T>>> whenAny(std::vector<Task<T>> children) {
  TaskGroup group;
  for (const auto& child : children) group.add(child);
  const std::optional<std::size_t> first = co_await group.next();
  if (!first) throw std::invalid_argument("whenAny needs at least one child");
  group.cancelAll();
  co_await group.join();
  const auto& winner = children.at(*first);
  if constexpr (std::is_void_v<T>) {
    winner.result();
    co_return *first;
  } else {
    co_return FirstResult<T>{*first, winner.result()};
  }
}

// `task`'s value or exception, unless `timeout` passes on `clock` first: then the task is
// cancelled and awaited, and TimeoutError is thrown if it ended by that cancellation. A task that
// ends anyway (its end raced the deadline, or it finished what cannot be stopped) gives its own
// value or exception: a result that came is never reported as a time-out. Cancelling the awaiting
// task cancels the task (and its exception, usually CancellationError, is rethrown).
template <class T>
Task<T> withTimeout(Clock& clock, Clock::Duration timeout, Task<T> task) {
  Task<void> timer = detail::sleepFor(clock, timeout);
  TaskGroup group;
  group.add(task);
  group.add(timer);
  const std::optional<std::size_t> first = co_await group.next();
  group.cancelAll();
  co_await group.join();
  const bool deadlinePassed = *first == 1 && !timer.error();
  if (deadlinePassed && !isCancelled() && isCancellation(task.error())) throw TimeoutError(timeout);
  co_return task.result();
}

namespace detail {

template <class Body>
using GroupBodyTask = std::invoke_result_t<Body&, TaskGroup&>;

}  // namespace detail

// `co_await withTaskGroup(body)`: a task group that cannot be left with children running. Makes a
// group, runs `body(group)` (a callable returning a Task, usually a coroutine lambda that adds
// children and awaits `group.next()`), then joins every child, whichever way the body ended:
//  - the body returned: the children still running are awaited (not cancelled), then its value
//    is returned;
//  - the body threw: the children are cancelled and awaited, then its exception is rethrown.
// Cancelling the awaiting task cancels the body and every child. What the children use lives in
// the caller's frame or in the body's captures (kept until the children have ended), never in
// the body's own locals, which end with the body.
template <class Body>
auto withTaskGroup(Body body) -> Task<typename detail::GroupBodyTask<Body>::Value> {
  using R = typename detail::GroupBodyTask<Body>::Value;
  TaskGroup group;
  std::exception_ptr failure;
  std::optional<detail::ValueOrMonostate<R>> value;
  try {
    detail::GroupBodyTask<Body> running = body(group);
    if constexpr (std::is_void_v<R>) {
      co_await running;
      value.emplace();
    } else {
      value.emplace(co_await running);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) group.cancelAll();
  co_await group.join();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace WendriftKit
