#pragma once
#include <atomic>
#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Executor.h"

// A Task<T> is a C++20 coroutine that:
//  - starts at once, inside the call, on the calling thread's current executor
//    (`Executor::current()`, or the shared pool where there is none): its home, where it resumes
//    after every await (see Executor.h for what happens when the home closes). A start nested
//    inside 256 others on the thread (a chain of tasks, each awaiting the next while it is made)
//    is posted to the home instead, so that chains of any depth keep to a bounded stack;
//  - can be awaited by other tasks (`co_await task` gives its value or rethrows its exception),
//    by several at once; the value is copied to each (moved when T cannot be copied, so a
//    move-only result has one awaiter);
//  - can be cancelled (`task.cancel()`, any thread). Cancellation is cooperative: the body meets
//    CancellationError at its next cancellable await (a sleep, `checkCancellation()`), and a task
//    awaiting a child task passes its cancellation on to the child, then waits for it to end. A
//    child is a task of its own: it sees the awaiting task's cancellation from the moment it is
//    awaited, so the part it runs at once, before its first suspension, is not cancelled;
//  - lives until its body ends, whoever holds handles: dropping every handle neither cancels nor
//    destroys it (an owner that wants that keeps a ScopedTask);
//  - keeps an exception until someone reads it (awaits the task, calls `result()` or `error()`);
//    one that nobody read is logged under "com.wendrift.app.runtime" when the last handle goes
//    (cancellation excepted). Top-level jobs whose failures must reach the user go through
//    `spawn(task, onError)`.
//
// Threads: a handle may be copied, cancelled, queried and awaited from any thread; the body runs
// on its executor. Write coroutines as free functions or member functions whose parameters are
// taken by value: a lambda coroutine's captures die with the lambda object, before the task ends.

namespace WendriftKit {

template <class T = void>
class Task;

namespace detail {

// Shared between the coroutine frame and every handle. The frame is destroyed before awaiters are
// woken, so by the time an awaiter resumes nothing of the child's frame is left.
class TaskStateBase : public TaskContext {
 public:
  TaskStateBase() = default;
  ~TaskStateBase();
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;

  bool isDone() const noexcept { return m_done.load(std::memory_order_acquire); }

  // Registers a waiter (the suspended frame of `awaiting`, a task, or of a coroutine that is not
  // one, then resumed at `fallback`) to be resumed when the task ends. False (nothing registered)
  // when it has already ended.
  bool addWaiter(std::coroutine_handle<> handle, TaskContext* awaiting) {
    std::lock_guard lock(m_mutex);
    if (m_done.load(std::memory_order_relaxed)) return false;
    m_waiters.push_back(Resumer::make(handle, awaiting));
    return true;
  }

  // Registers `callback`, run once on the thread that ends the task, after the waiters have been
  // scheduled. False (nothing registered) when the task has already ended.
  bool addCallback(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    if (m_done.load(std::memory_order_relaxed)) return false;
    m_callbacks.push_back(std::move(callback));
    return true;
  }

  void finish() {
    std::vector<Resumer> waiters;
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(m_mutex);
      m_done.store(true, std::memory_order_release);
      waiters.swap(m_waiters);
      callbacks.swap(m_callbacks);
    }
    bool handedOver = false;
    for (auto& waiter : waiters) {
      // One awaiter on this executor goes on right after this frame is gone, without a post.
      if (!handedOver && transferOnCompletion(waiter.task, waiter.frame)) {
        handedOver = true;
        continue;
      }
      waiter.resume();
    }
    for (auto& callback : callbacks) callback();
  }

  void rethrowIfFailed() const {
    if (m_error) {
      m_observed.store(true, std::memory_order_relaxed);
      std::rethrow_exception(m_error);
    }
  }

  // The exception the task ended with, or null. Precondition: the task has ended.
  std::exception_ptr error() const noexcept {
    m_observed.store(true, std::memory_order_relaxed);
    return m_error;
  }

  std::exception_ptr m_error;

 private:
  std::atomic<bool> m_done{false};
  mutable std::atomic<bool> m_observed{false};
  std::mutex m_mutex;
  std::vector<Resumer> m_waiters;
  std::vector<std::function<void()>> m_callbacks;
};

template <class T>
class TaskState : public TaskStateBase {
 public:
  std::optional<T> m_value;

  T result() {
    rethrowIfFailed();
    if constexpr (std::is_copy_constructible_v<T>) {
      return *m_value;
    } else {
      return std::move(*m_value);
    }
  }
};

template <>
class TaskState<void> : public TaskStateBase {
 public:
  void result() { rethrowIfFailed(); }
};

// Finds the awaiter of an awaitable the way the language does.
template <class A>
concept HasMemberCoAwait = requires(A&& a) { static_cast<A&&>(a).operator co_await(); };
template <class A>
concept HasFreeCoAwait = requires(A&& a) { operator co_await(static_cast<A&&>(a)); };

template <class A>
decltype(auto) getAwaiter(A&& a) {
  if constexpr (HasMemberCoAwait<A>) {
    return static_cast<A&&>(a).operator co_await();
  } else if constexpr (HasFreeCoAwait<A>) {
    return operator co_await(static_cast<A&&>(a));
  } else {
    return static_cast<A&&>(a);
  }
}

template <class Awaiter>
concept TakesTaskContext = requires(Awaiter& awaiter, std::coroutine_handle<> h, TaskContext* c) {
  awaiter.await_suspend(h, c);
};

class TaskPromiseBase;

// Wraps every await of a task body so that `t_currentTask` names the task exactly while its body
// runs, on whichever thread resumes it. Awaiters of this library get the task's context
// directly; the thread's own context is back in place before any awaiter can resume the task.
template <class Inner>
struct TrackingAwaiter {
  Inner m_inner;
  TaskPromiseBase* m_promise;
  bool m_suspended = false;

  bool await_ready() { return m_inner.await_ready(); }

  template <class P>
  auto await_suspend(std::coroutine_handle<P> handle);

  decltype(auto) await_resume();
};

// How many task bodies are running their first part inside the call that made them, one inside
// the other, on this thread. Past kMaxNestedStarts a new task starts at its home instead, in
// a later turn, so that a chain of tasks each awaiting the next while it is made keeps to a
// bounded stack whatever its depth.
inline thread_local std::size_t t_nestedStarts [[gnu::tls_model("initial-exec")]] = 0;
inline constexpr std::size_t kMaxNestedStarts = 256;

// Starts, at its home, a task whose start was put off (see t_nestedStarts).
void scheduleStart(TaskContext* task, std::coroutine_handle<> frame);

class TaskPromiseBase {
 public:
  TaskContext* context() const noexcept { return m_context; }

  // Every await in a task body goes through here.
  template <class A>
  auto await_transform(A&& awaitable) {
    using Inner = decltype(getAwaiter(std::forward<A>(awaitable)));
    return TrackingAwaiter<Inner>{getAwaiter(std::forward<A>(awaitable)), this};
  }

  struct InitialAwaiter {
    TaskPromiseBase* promise;
    bool await_ready() const noexcept {
      if (t_nestedStarts >= kMaxNestedStarts) return false;
      ++t_nestedStarts;
      promise->m_startedInCall = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> frame) const noexcept { scheduleStart(promise->m_context, frame); }
    void await_resume() const noexcept { promise->enter(); }
  };
  InitialAwaiter initial_suspend() noexcept { return {this}; }

  void enter() noexcept { m_saved = std::exchange(t_currentTask, m_context); }
  TaskContext* saved() const noexcept { return m_saved; }
  void setSaved(TaskContext* saved) noexcept { m_saved = saved; }

  // The body leaves the call that made it (at its first suspension, or its end there): one
  // nested start fewer. True when it had started there.
  bool leaveCall() noexcept {
    if (!m_startedInCall) return false;
    m_startedInCall = false;
    --t_nestedStarts;
    return true;
  }
  // Its suspension did not happen after all: the body goes on inside the call.
  void reenterCall() noexcept {
    m_startedInCall = true;
    ++t_nestedStarts;
  }

 protected:
  TaskContext* m_context = nullptr;
  TaskContext* m_saved = nullptr;
  bool m_startedInCall = false;
};

template <class Inner>
template <class P>
auto TrackingAwaiter<Inner>::await_suspend(std::coroutine_handle<P> handle) {
  TaskContext* task = m_promise->context();
  m_suspended = true;
  t_currentTask = m_promise->saved();
  // Before the inner suspend: once it has registered the frame, the frame may resume (and go)
  // on another thread at any moment.
  TaskPromiseBase* promise = m_promise;
  const bool leftCall = promise->leaveCall();
  auto suspend = [&] {
    if constexpr (TakesTaskContext<std::remove_reference_t<Inner>>) {
      return m_inner.await_suspend(handle, task);
    } else {
      return m_inner.await_suspend(handle);
    }
  };
  using Result = decltype(suspend());
  if constexpr (std::is_same_v<Result, bool>) {
    const bool suspended = suspend();
    if (!suspended && leftCall) promise->reenterCall();
    return suspended;
  } else {
    return suspend();
  }
}

template <class Inner>
decltype(auto) TrackingAwaiter<Inner>::await_resume() {
  if (m_suspended) m_promise->enter();
  return m_inner.await_resume();
}

template <class T>
class TaskPromise;

// For a task whose home refused to resume `frame`: cancels the running children of its groups
// and, when there are any, has the last of them to end call the task's `abandon` again; true
// then. False (nothing left to wait for) otherwise. Any thread.
bool abandonAfterChildren(TaskContext* task, std::coroutine_handle<> frame);

template <class T>
class TaskPromiseCommon : public TaskPromiseBase {
 public:
  TaskPromiseCommon() : m_state(std::make_shared<TaskState<T>>()) {
    m_context = m_state.get();
    m_state->home = currentHome();
    m_state->abandon = &abandonFrame;
  }

  Task<T> get_return_object() noexcept;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) const noexcept {
      auto& promise = handle.promise();
      promise.leaveCall();
      std::shared_ptr<TaskState<T>> state = std::move(promise.m_state);
      t_currentTask = promise.saved();
      handle.destroy();
      state->finish();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  void unhandled_exception() noexcept { m_state->m_error = std::current_exception(); }

  std::shared_ptr<TaskState<T>> m_state;

 private:
  // The home refused a resumption: no more of the body runs. The frame is destroyed here (its
  // locals' destructors run, on behalf of the task) and the task ends with ExecutorClosedError.
  // Children of the task's groups may still use the frame, and the frames of those awaiting the
  // task: they are cancelled and awaited first, and the last one to end comes back here.
  static void abandonFrame(std::coroutine_handle<> frame) {
    auto handle = std::coroutine_handle<TaskPromise<T>>::from_address(frame.address());
    TaskContext* context = handle.promise().m_state.get();
    if (context->groups && abandonAfterChildren(context, frame)) return;
    std::shared_ptr<TaskState<T>> state = std::move(handle.promise().m_state);
    state->m_error = std::make_exception_ptr(ExecutorClosedError());
    {
      TaskContextScope scope(state.get());
      handle.destroy();
    }
    state->finish();
  }
};

template <class T>
class TaskPromise : public TaskPromiseCommon<T> {
 public:
  template <class U>
    requires std::convertible_to<U&&, T>
  void return_value(U&& value) {
    this->m_state->m_value.emplace(std::forward<U>(value));
  }
};

template <>
class TaskPromise<void> : public TaskPromiseCommon<void> {
 public:
  void return_void() noexcept {}
};

// Cancels a child task when the awaiting task is cancelled.
struct CancelChild {
  TaskContext* child;
  void operator()() const noexcept { requestStop(child->stop); }
};

// Holds the state by raw pointer: the awaited Task handle (a temporary of the co_await
// expression, or an object the frame owns) outlives the await.
template <class T>
class TaskAwaiter {
 public:
  explicit TaskAwaiter(TaskState<T>* state) : m_state(state) {}

  bool await_ready() const noexcept { return m_state->isDone(); }

  bool await_suspend(std::coroutine_handle<> handle, TaskContext* awaiting) {
    if (awaiting) m_propagate.emplace(awaiting->stop.get_token(), CancelChild{m_state});
    // Nothing of `this` may be touched once the waiter is registered: the awaiting coroutine can
    // resume (and this awaiter die) on another thread at any moment after.
    return m_state->addWaiter(handle, awaiting);
  }
  bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, t_currentTask); }

  T await_resume() {
    m_propagate.reset();
    return m_state->result();
  }

 private:
  TaskState<T>* m_state;
  std::optional<std::stop_callback<CancelChild>> m_propagate;
};

// Waits for a task to end without taking its result, without throwing and without passing
// cancellation on.
class CompletionAwaiter {
 public:
  explicit CompletionAwaiter(std::shared_ptr<TaskStateBase> state) : m_state(std::move(state)) {}
  bool await_ready() const noexcept { return m_state->isDone(); }
  bool await_suspend(std::coroutine_handle<> handle, TaskContext* awaiting) {
    return m_state->addWaiter(handle, awaiting);
  }
  bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, t_currentTask); }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<TaskStateBase> m_state;
};

}  // namespace detail

// A type-erased task handle: cancel it, ask whether it ended, wait for its end. Any thread.
// A default-made AnyTask holds no task: it counts as done and cancelling it does nothing.
class AnyTask {
 public:
  AnyTask() = default;
  template <class T>
  AnyTask(const Task<T>& task) : m_state(task.m_state) {}  // NOLINT: converts implicitly

  bool isValid() const noexcept { return m_state != nullptr; }
  bool isDone() const noexcept { return !m_state || m_state->isDone(); }
  void cancel() const noexcept {
    if (m_state) detail::requestStop(m_state->stop);
  }
  bool isCancelled() const noexcept { return m_state && m_state->stop.stop_requested(); }
  // The exception an ended task ended with, or null. Precondition: `isDone()`.
  std::exception_ptr error() const noexcept { return m_state ? m_state->error() : nullptr; }

  // Runs `callback` once when the task ends, on the thread that ends it (so it must be quick and
  // thread-safe); at once, on this thread, if it has already ended.
  void whenDone(std::function<void()> callback) const {
    if (!m_state || !m_state->addCallback(callback)) callback();
  }

  // `co_await task.completion()`: resumes once the task has ended, however it ended; never
  // throws and does not pass the awaiting task's cancellation on.
  detail::CompletionAwaiter completion() const { return detail::CompletionAwaiter(state()); }

 private:
  std::shared_ptr<detail::TaskStateBase> state() const;
  std::shared_ptr<detail::TaskStateBase> m_state;
};

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Value = T;

  // A handle to no task. Awaiting or querying it is a programmer error, except `isValid`.
  Task() = default;

  bool isValid() const noexcept { return m_state != nullptr; }
  // Whether the body has ended (returned or thrown). Any thread.
  bool isDone() const noexcept { return m_state->isDone(); }
  // Requests cancellation. Any thread; harmless after the end and when repeated.
  void cancel() const noexcept { detail::requestStop(m_state->stop); }
  bool isCancelled() const noexcept { return m_state->stop.stop_requested(); }

  // The value of an ended task, or its exception rethrown. Precondition: `isDone()`.
  T result() const { return m_state->result(); }
  // The exception an ended task ended with, or null. Precondition: `isDone()`.
  std::exception_ptr error() const noexcept { return m_state->error(); }

  // Awaiting: the value, or the task's exception rethrown; cancelling the awaiting task cancels
  // this one (the await still lasts until it ends).
  detail::TaskAwaiter<T> operator co_await() const { return detail::TaskAwaiter<T>(m_state.get()); }

  // Runs `callback` once when the task ends (see AnyTask::whenDone).
  void whenDone(std::function<void()> callback) const { AnyTask(*this).whenDone(std::move(callback)); }

  // Waits for the end without result, exception or cancellation passing (see AnyTask).
  detail::CompletionAwaiter completion() const { return detail::CompletionAwaiter(m_state); }

 private:
  friend class detail::TaskPromiseCommon<T>;
  friend class AnyTask;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> m_state;
};

template <class T>
Task<T> detail::TaskPromiseCommon<T>::get_return_object() noexcept {
  return Task<T>(m_state);
}

inline std::shared_ptr<detail::TaskStateBase> AnyTask::state() const {
  static const std::shared_ptr<detail::TaskStateBase> kDone = [] {
    auto done = std::make_shared<detail::TaskStateBase>();
    done->finish();
    return done;
  }();
  return m_state ? m_state : kDone;
}

// The handle of a long-running job owned by an object: replacing the job or destroying the
// ScopedTask cancels the job it held (it does not wait for it). Not thread-safe: one owner's
// thread.
class ScopedTask {
 public:
  ScopedTask() = default;
  template <class T>
  ScopedTask(const Task<T>& task) : m_task(task) {}  // NOLINT: converts implicitly
  ~ScopedTask() { m_task.cancel(); }
  ScopedTask(ScopedTask&& other) noexcept : m_task(std::exchange(other.m_task, AnyTask())) {}
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      m_task.cancel();
      m_task = std::exchange(other.m_task, AnyTask());
    }
    return *this;
  }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;

  // Cancels the held job and holds `task` instead.
  template <class T>
  void replace(const Task<T>& task) {
    m_task.cancel();
    m_task = task;
  }
  // Cancels the held job and holds nothing.
  void cancel() {
    m_task.cancel();
    m_task = AnyTask();
  }
  // Lets the job go on without cancelling it.
  AnyTask release() { return std::exchange(m_task, AnyTask()); }

  const AnyTask& task() const { return m_task; }
  bool isRunning() const { return !m_task.isDone(); }

 private:
  AnyTask m_task;
};

// Runs `task` as a top-level job whose failure must be reported: awaits it and hands any
// exception but a cancellation to `onError`, on the executor that called spawn. The returned
// handle ends when the task has ended; it never throws, and cancelling it cancels the task.
template <class T>
Task<void> spawn(Task<T> task, std::function<void(std::exception_ptr)> onError) {
  try {
    co_await task;
  } catch (const CancellationError&) {
  } catch (...) {
    if (onError) onError(std::current_exception());
  }
}

}  // namespace WendriftKit
