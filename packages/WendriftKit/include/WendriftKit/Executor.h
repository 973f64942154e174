#pragma once
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "WendriftKit/Cancellation.h"

namespace WendriftKit {

template <class F>
class RunAwaitable;

// Where work runs. A job posted to an executor runs later, never inside `post`, and jobs posted
// from one thread run in the order they were posted (on the serial, manual and main executors;
// the pool runs them in parallel).
//
// Threads: `post`, `run` and `current` may be called from any thread. While an executor runs a
// job it is this thread's current executor; a task created there starts on it and every await of
// the task resumes there.
class Executor {
 public:
  using Job = std::function<void()>;

  virtual ~Executor();

  // Queues `job`. Thread-safe. Precondition: the executor is not being destroyed (a job posted
  // after that is dropped). A job must not throw: an escaping exception ends the process.
  virtual void post(Job job) = 0;

  // The executor of the calling thread: the one running the current job, else the one an
  // ExecutorScope installed, else the main executor on the Qt main thread (when a
  // QCoreApplication exists), else null (a plain thread; awaits resume inline there).
  static Executor* current();

  // Whether `current()` is this executor.
  bool isCurrent() const { return current() == this; }

  // `co_await executor.run(fn)` runs the blocking function `fn` (no arguments) here, then resumes
  // the awaiting coroutine on the executor it was on, with fn's result, or rethrows what fn threw.
  // The await itself is not cancellable (fn always runs to its end), but inside fn
  // `isCancelled()` and `checkCancellation()` answer for the awaiting task. `fn` is moved into
  // the awaiter and must stay valid until it returns (capture by value, or by reference to
  // what the coroutine frame owns).
  template <class F>
  RunAwaitable<std::decay_t<F>> run(F&& fn) {
    return RunAwaitable<std::decay_t<F>>(*this, std::forward<F>(fn));
  }

 protected:
  // Runs `job` with this executor current on the calling thread.
  void runJob(const Job& job);
};

// Installs an executor as the calling thread's current one for the scope's life. Tests use it to
// make a ManualExecutor stand in for the main executor. Not thread-safe: one thread's scope.
class ExecutorScope {
 public:
  explicit ExecutorScope(Executor& executor);
  ~ExecutorScope();
  ExecutorScope(const ExecutorScope&) = delete;
  ExecutorScope& operator=(const ExecutorScope&) = delete;

 private:
  Executor* m_saved;
};

// The Qt event loop of the main thread. Jobs wait in a queue of their own; one posted event per
// batch runs the jobs queued before it (jobs they post wait for the next event, so other events
// interleave). Thread-safe. Jobs posted while no QCoreApplication exists are dropped with a
// warning.
class MainExecutor final : public Executor {
 public:
  static MainExecutor& shared();
  void post(Job job) override;

 private:
  class Receiver;
  MainExecutor() = default;
  void runBatch();
  std::mutex m_mutex;
  std::deque<Job> m_jobs;
  bool m_wakePosted = false;
  Receiver* m_receiver = nullptr;  // made on first post, moved to the main thread, never deleted
};

// A queue that runs only when the test says so: deterministic stand-in for the main executor.
// Threads: `post` from any thread; `runOne`, `runUntilIdle` and `runUntil` from one thread (the
// test's), which is where the jobs run.
class ManualExecutor final : public Executor {
 public:
  ManualExecutor();
  // Runs the jobs still queued, and those they post, so that tasks cancelled by their owners'
  // destructors unwind instead of leaking. Nothing may post to it once destruction has begun.
  ~ManualExecutor() override;

  void post(Job job) override;

  // Runs the oldest queued job; false when there was none.
  bool runOne();
  // Runs queued jobs, including those they post, until the queue is empty. Returns how many ran.
  std::size_t runUntilIdle();
  // Runs jobs as they arrive, waiting for posts from other threads (a serial executor's
  // completion hopping back), until `done()` holds; false if it does not hold within `timeout`.
  // The timeout is a safety net against a hung test, not a way to wait something out.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::size_t pendingCount() const;

 private:
  bool takeJob(Job& job);
  mutable std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<Job> m_jobs;
};

namespace detail {

// Worker threads sharing one queue; the common part of the serial executor and the pool.
class WorkerThreads : public Executor {
 public:
  void post(Job job) override;
  const std::string& name() const { return m_name; }

 protected:
  WorkerThreads(std::string name, int threadCount);
  // Runs every job already queued (and those they post), then joins the workers.
  ~WorkerThreads() override;

 private:
  void work();
  const std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<Job> m_jobs;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace detail

// One worker thread running jobs in order: the executor of an actor (SQLite, one DuckDB engine,
// one PostgreSQL session). Thread-safe.
class SerialExecutor final : public detail::WorkerThreads {
 public:
  // `name` names the worker thread (the first 15 bytes show in debuggers and `top`).
  explicit SerialExecutor(std::string name) : WorkerThreads(std::move(name), 1) {}
  // Runs every job already queued (and those they post) and joins the worker. Must not be called
  // from the worker itself.
  ~SerialExecutor() override = default;
};

// A small pool of worker threads for utility work; jobs may run in parallel and out of order.
// Thread-safe.
class ThreadPoolExecutor final : public detail::WorkerThreads {
 public:
  ThreadPoolExecutor(std::string name, int threadCount) : WorkerThreads(std::move(name), threadCount) {}
  // Runs every queued job, then joins the workers. Must not be called from a worker.
  ~ThreadPoolExecutor() override = default;

  // The process-wide pool (2 to 4 threads, by the number of cores). Never destroyed.
  static ThreadPoolExecutor& shared();
};

namespace detail {

// Resumes `handle` on `executor` by posting, or inline when there is no executor.
inline void resumeOn(Executor* executor, std::coroutine_handle<> handle) {
  if (executor) {
    executor->post([handle] { handle.resume(); });
  } else {
    handle.resume();
  }
}

template <class R>
struct RunResult {
  std::optional<R> value;
  template <class F>
  void invoke(F& fn) { value.emplace(fn()); }
  R take() { return std::move(*value); }
};

template <>
struct RunResult<void> {
  template <class F>
  void invoke(F& fn) { fn(); }
  void take() {}
};

}  // namespace detail

// The awaiter of `Executor::run`. Lives in the awaiting coroutine's frame.
template <class F>
class RunAwaitable {
 public:
  using Result = std::invoke_result_t<F&>;

  RunAwaitable(Executor& target, F fn) : m_target(target), m_fn(std::move(fn)) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
    Executor* back = Executor::current();
    m_target.post([this, handle, back, task] {
      {
        detail::TaskContextScope scope(task);
        try {
          m_result.invoke(m_fn);
        } catch (...) {
          m_error = std::current_exception();
        }
      }
      detail::resumeOn(back, handle);
    });
  }
  void await_suspend(std::coroutine_handle<> handle) { await_suspend(handle, detail::t_currentTask); }

  Result await_resume() {
    if (m_error) std::rethrow_exception(m_error);
    return m_result.take();
  }

 private:
  Executor& m_target;
  F m_fn;
  detail::RunResult<Result> m_result;
  std::exception_ptr m_error;
};

}  // namespace WendriftKit
