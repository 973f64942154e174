#pragma once
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace WendriftKit {

// Thrown by a cancellable await (a sleep, a checked point) in a task that has been cancelled.
// Cancellation is cooperative: nothing is interrupted, the task meets the error at its next
// cancellable await or `checkCancellation()` and unwinds like any other exception.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override;
};

// A task whose executor closed before the task could go on (see `Executor::close`), and an
// `Executor::run` whose target closed before the function ran. It is a CancellationError, so
// code that treats cancellation as the end of its work needs no second catch.
class ExecutorClosedError : public CancellationError {
 public:
  const char* what() const noexcept override;
};

namespace detail {

struct ExecutorCore;
struct TaskGroupState;

// The cancellation state and the home of one task. Thread-safe (std::stop_source). A task's
// context outlives every suspension of that task, so code running on its behalf may hold a raw
// pointer to it while the task is suspended.
struct TaskContext {
  std::stop_source stop;
  // The executor the task was made on; every resumption of the body is posted there. Set once,
  // before the body runs.
  std::shared_ptr<ExecutorCore> home;
  // Ends a suspended frame of this task whose resumption its home refused: destroys the frame
  // (the body runs no further) and ends the task with ExecutorClosedError. Set once.
  void (*abandon)(std::coroutine_handle<> frame) = nullptr;
  // The newest of the task groups made inside the task that are still alive, linked to the older
  // ones (see TaskGroup). Touched by the task's own body and, while it lies suspended, by whoever
  // ends a frame of it that its home refused: that end waits for the groups' children first.
  TaskGroupState* groups = nullptr;
};

// The task on whose behalf this thread runs right now: set while a task's body runs and while
// `Executor::run` runs a function for a task; null elsewhere. Our code is linked into programs,
// never loaded at run time, so the fast TLS model holds (Qt makes everything position-independent,
// which would otherwise make each access a call).
inline thread_local TaskContext* t_currentTask [[gnu::tls_model("initial-exec")]] = nullptr;

// Makes `context` current on this thread for the scope's life.
class TaskContextScope {
 public:
  explicit TaskContextScope(TaskContext* context) noexcept
      : m_saved(std::exchange(t_currentTask, context)) {}
  ~TaskContextScope() { t_currentTask = m_saved; }
  TaskContextScope(const TaskContextScope&) = delete;
  TaskContextScope& operator=(const TaskContextScope&) = delete;

 private:
  TaskContext* m_saved;
};

// Requests a stop of `source`, running its callbacks on this thread. A callback that cancels
// further (a task passing its cancellation on to the child it awaits, a group to its children)
// only queues the next stop, which the outermost call then requests, so that cancelling a chain
// of any depth uses the same stack as cancelling one task. When the outermost call returns, every
// stop it led to has been requested and its callbacks have run.
void requestStop(const std::stop_source& source) noexcept;

// Logs an exception that escaped a callback which must not throw (a cancellation handler, a
// stream's termination action), under "com.wendrift.app.runtime". Never throws.
void logEscapedException(const char* where, std::exception_ptr error) noexcept;

}  // namespace detail

// Whether the task this code runs for has been cancelled. False outside any task. Any thread:
// inside `Executor::run(fn)` it answers for the task that awaits the run.
inline bool isCancelled() noexcept {
  auto* context = detail::t_currentTask;
  return context && context->stop.stop_requested();
}

// Throws CancellationError when `isCancelled()`.
inline void checkCancellation() {
  if (isCancelled()) throw CancellationError();
}

// A cancellation handler: while it lives, `onCancel` runs once if the current task is cancelled;
// if the task is already cancelled when the handler is made, it runs at once, in the constructor.
// It runs on the thread that calls cancel, so it must be quick and thread-safe (typically: resume
// a Continuation, send a cancel request). An exception it throws is caught and logged under
// "com.wendrift.app.runtime"; the cancellation goes on. Destroying the handler deregisters it;
// if the action is running on another thread at that moment, the destructor waits for it to
// end, so the action may use whatever the handler's owner keeps alive. It runs at most once.
// Outside any task it never runs. Make it on the task's own executor, inside the task.
class CancellationHandler {
 public:
  explicit CancellationHandler(std::function<void()> onCancel);
  ~CancellationHandler();
  CancellationHandler(const CancellationHandler&) = delete;
  CancellationHandler& operator=(const CancellationHandler&) = delete;

 private:
  struct Invoke {
    std::function<void()>* action;
    void operator()() const noexcept;
  };
  std::function<void()> m_action;
  std::optional<std::stop_callback<Invoke>> m_callback;
};

}  // namespace WendriftKit
