#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstring>
#include <new>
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

#include "WendriftKit/CancellationParts.h"

// Executors and where tasks continue.
//
// Lifetime: every executor can be closed (`close()`; the destructors of the serial, pool and
// manual executors close them). A closed executor never runs or touches anything again:
//  - a job posted to it is refused: `post` returns false and the job is dropped at once, on the
//    posting thread, without running;
//  - a task made on it (its home) whose await completes after the close cannot go on: its frame
//    is destroyed where the resumption was refused (its locals' destructors run there; no more of
//    its body does) and the task ends with ExecutorClosedError, which its awaiters receive on
//    their own executors;
//  - `co_await closed.run(fn)` does not run fn and throws ExecutorClosedError in the awaiting
//    task, at its own home.
// Closing is a drain, not an abort: jobs queued before `close()`, and the jobs those post to the
// same executor from its own threads, still run; posts from other threads are refused from the
// moment `close()` is called. An engine or session that owns an executor therefore closes it
// while what its jobs use (a database handle) is still alive, by declaring the executor after
// that state (members are destroyed in reverse order) or by calling `close()` first.
//
// Where a task continues: always on its home, the executor current when it was made (a task made
// where no executor is current gets the shared pool as its home). A resumption is posted to the
// home from whatever thread completes the await (a timer thread, another executor's worker, a
// canceller), never run inline there. One exception keeps chains cheap: when a task ends on the
// executor where its awaiter lives, the awaiter continues right after the ended task's frame is
// gone, in the same executor turn, without a post and without growing the stack.

namespace WendriftKit {

class Executor;

namespace detail {

// A unit of work for an executor: a callable run once, or dropped unrun. Move-only. A dropped
// job (refused by a closed executor, or still queued when it closed) performs its drop action:
// a task resumption ends its task (see above); a callable with an `onDropped()` member has it
// called; any other callable is just destroyed.
class Job {
 public:
  Job() noexcept = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Job> && std::is_invocable_v<std::decay_t<F>&>)
  Job(F&& fn) {  // NOLINT: converts implicitly, as std::function does
    using Fn = std::decay_t<F>;
    if constexpr (fitsInline<Fn>()) {
      ::new (static_cast<void*>(m_storage)) Fn(std::forward<F>(fn));
      m_handler = &inlineHandler<Fn>;
    } else {
      pointers()[0] = new Fn(std::forward<F>(fn));
      m_handler = &heapHandler<Fn>;
    }
  }

  // Resumes `frame`, a suspended frame of `task` (null for a coroutine that is not a task).
  static Job resumption(std::coroutine_handle<> frame, TaskContext* task) noexcept {
    Job job;
    job.m_handler = &resumptionHandler;
    job.pointers()[0] = frame.address();
    job.pointers()[1] = task;
    return job;
  }

  // Every kind of job is relocated by copying its bytes: inline callables are trivially copyable.
  Job(Job&& other) noexcept : m_handler(std::exchange(other.m_handler, nullptr)) {
    std::memcpy(m_storage, other.m_storage, sizeof m_storage);
  }
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      reset();
      m_handler = std::exchange(other.m_handler, nullptr);
      std::memcpy(m_storage, other.m_storage, sizeof m_storage);
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { reset(); }

  explicit operator bool() const noexcept { return m_handler != nullptr; }

  // Runs the job; it is empty afterwards. A job must not throw: an escaping exception ends the
  // process.
  void run() noexcept {
    if (auto handler = std::exchange(m_handler, nullptr)) handler(Op::run, m_storage);
  }

  // Drops the job unrun (its drop action runs); empty afterwards.
  void reset() noexcept {
    if (auto handler = std::exchange(m_handler, nullptr)) handler(Op::drop, m_storage);
  }

 private:
  enum class Op { run, drop };
  using Handler = void (*)(Op, unsigned char* storage) noexcept;

  template <class F>
  static constexpr bool fitsInline() {
    return sizeof(F) <= 2 * sizeof(void*) && alignof(F) <= alignof(void*) && std::is_trivially_copyable_v<F> &&
           std::is_trivially_destructible_v<F>;
  }
  void** pointers() noexcept { return reinterpret_cast<void**>(m_storage); }

  template <class F>
  static void dropped(F& fn) noexcept {
    if constexpr (requires { fn.onDropped(); }) fn.onDropped();
  }
  template <class F>
  static void inlineHandler(Op op, unsigned char* storage) noexcept {
    F& fn = *std::launder(reinterpret_cast<F*>(storage));
    if (op == Op::run) {
      fn();
    } else {
      dropped(fn);
    }
  }
  template <class F>
  static void heapHandler(Op op, unsigned char* storage) noexcept {
    std::unique_ptr<F> fn(static_cast<F*>(reinterpret_cast<void**>(storage)[0]));
    if (op == Op::run) {
      (*fn)();
    } else {
      dropped(*fn);
    }
  }
  static void resumptionHandler(Op op, unsigned char* storage) noexcept;

  Handler m_handler = nullptr;
  alignas(void*) unsigned char m_storage[2 * sizeof(void*)] = {};
};

// The queue behind an executor. It outlives the executor for as long as anything refers to it
// (a suspended task's home), so a late post finds it closed instead of freed memory.
struct ExecutorCore {
  enum class Phase { open, closing, closed };

  // Queues `job` and wakes the executor; false, leaving `job` with the caller, when refused.
  bool push(Job& job);

  std::mutex mutex;
  std::condition_variable posted;
  int sleepers = 0;  // threads waiting on `posted`
  std::deque<Job> jobs;
  Phase phase = Phase::open;
  Executor* owner = nullptr;  // valid while the phase is not closed (guarded by mutex)
};

// The home of a task made now on this thread: the current executor's queue, else the pool's.
std::shared_ptr<ExecutorCore> currentHome();

// Posts the resumption of `frame` to the home of `task` (or, for a coroutine that is not a task,
// to `fallback`). A refused resumption ends the task (see above). Any thread.
void scheduleResume(TaskContext* task, std::coroutine_handle<> frame, ExecutorCore* fallback = nullptr);

// Called by a task that has just ended: when `awaiter` lives on the executor running this
// thread's current job, queues its resumption to run right after the current resumption
// returns, and returns true. False (nothing queued) otherwise.
bool transferOnCompletion(TaskContext* awaiter, std::coroutine_handle<> frame) noexcept;

// Everything an awaiter needs to resume the coroutine that awaits it: its frame, its task (null
// for a coroutine that is not a task) and, for such a coroutine only, where to resume it.
struct Resumer {
  std::coroutine_handle<> frame;
  TaskContext* task = nullptr;
  std::shared_ptr<ExecutorCore> fallback;

  Resumer() = default;
  Resumer(std::coroutine_handle<> frame_, TaskContext* task_, std::shared_ptr<ExecutorCore> fallback_)
      : frame(frame_), task(task_), fallback(std::move(fallback_)) {}
  Resumer(Resumer&& other) noexcept
      : frame(std::exchange(other.frame, nullptr)), task(other.task), fallback(std::move(other.fallback)) {}
  Resumer& operator=(Resumer&& other) noexcept {
    frame = std::exchange(other.frame, nullptr);
    task = other.task;
    fallback = std::move(other.fallback);
    return *this;
  }

  static Resumer make(std::coroutine_handle<> frame, TaskContext* task) {
    return Resumer(frame, task, task ? nullptr : currentHome());
  }
  explicit operator bool() const noexcept { return static_cast<bool>(frame); }
  // Posts the resumption; the Resumer is empty afterwards.
  void resume() {
    auto fallbackHome = std::move(fallback);
    scheduleResume(task, std::exchange(frame, nullptr), fallbackHome.get());
  }
};

}  // namespace detail

template <class F>
class RunAwaitable;

// What `Executor::run` (and a job chain) does with a job whose task is cancelled before it runs.
enum class RunPolicy {
  skipIfCancelled,  // the job does not run; the await throws CancellationError
  runRegardless,    // the job runs anyway; inside it `isCancelled()` answers true
};

// Where work runs. A job posted to an executor runs later, never inside `post`, and jobs posted
// from one thread run in the order they were posted (on the serial, manual and main executors;
// the pool runs them in parallel).
//
// Threads: `post`, `run`, `current` and `isClosed` may be called from any thread. While an
// executor runs a job it is this thread's current executor; a task created there has it as its
// home and every await of the task resumes there.
class Executor {
 public:
  using Job = detail::Job;

  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues `job`. True if queued; false if the executor is closed (or closing and the caller is
  // not one of its own threads): the job is then dropped before `post` returns.
  bool post(Job job);

  // Closes the executor (see the lifetime rules above). Returns once the jobs it still takes
  // have run. Idempotent. Must not be called from the executor's own threads.
  virtual void close() = 0;
  bool isClosed() const;

  // The executor of the calling thread: the one running the current job, else the one an
  // ExecutorScope installed, else the main executor on the Qt main thread (when a
  // QCoreApplication exists), else null (a plain thread).
  static Executor* current();

  // Whether `current()` is this executor.
  bool isCurrent() const { return current() == this; }

  // `co_await executor.run(fn)` runs the blocking function `fn` (no arguments) here, then resumes
  // the awaiting task at its home with fn's result, or rethrows what fn threw. Once fn has
  // started it runs to its end, but inside it `isCancelled()` and `checkCancellation()` answer
  // for the awaiting task. A task cancelled before fn's turn does not run it and gets
  // CancellationError, unless `policy` is runRegardless. A closed executor does not run it: the
  // await throws ExecutorClosedError. `fn` is moved into the awaiter and must stay valid until
  // it returns (capture by value, or by reference to what the coroutine frame owns).
  template <class F>
  RunAwaitable<std::decay_t<F>> run(F&& fn, RunPolicy policy = RunPolicy::skipIfCancelled) {
    return RunAwaitable<std::decay_t<F>>(*this, std::forward<F>(fn), policy);
  }

  // The queue, for the runtime's own bookkeeping (a task's home).
  const std::shared_ptr<detail::ExecutorCore>& core() const { return m_core; }

 protected:
  friend struct detail::ExecutorCore;
  Executor();
  // Called under the queue's lock after a job was queued, while the executor is not closed:
  // wakes whatever runs the jobs. The queue's condition has already been notified.
  virtual void jobQueued() {}
  // Runs `job` with this executor current on the calling thread, then whatever awaiters the
  // job's ending tasks handed over (see `detail::transferOnCompletion`).
  void runJob(Job& job);
  // Takes the oldest queued job; false when there is none.
  bool takeJob(Job& job);
  // Calls `runQueued` and, while `done()` does not hold, waits for the next post and calls it
  // again; false if `done()` still fails at `timeout`. On the thread that runs the jobs.
  bool runJobsUntil(const std::function<void()>& runQueued, const std::function<bool()>& done,
                std::chrono::milliseconds timeout);
  // Moves to the closing phase: from now on only this executor's own threads may post.
  void beginClose();
  // Moves to the closed phase and drops whatever is still queued.
  void finishClose();

  std::shared_ptr<detail::ExecutorCore> m_core;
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
// interleave). Jobs run in post order even when one of them opens a nested event loop (a modal
// dialog, a menu), whether or not it posted anything first: the nested loop goes on with the
// jobs taken behind it (task resumptions included) before any later one. Jobs posted while no
// QCoreApplication exists, or after its event loop has ended, wait for `drain` / `runUntil` or
// for the next application, whose event loop runs them at its first turn without another post.
// Never closed. Thread-safe.
class MainExecutor final : public Executor {
 public:
  static MainExecutor& shared();

  // Closing the main executor is a programmer error; it stays open for the process's life.
  void close() override;

  // Main thread only, outside any job: runs the queued jobs and the jobs they post until none is
  // left; returns how many ran. For the end of the program, after QCoreApplication::exec()
  // returns: the shutdown flush runs its last hops here.
  std::size_t drain();
  // Main thread only, outside any job: runs jobs as they come, waiting for posts from other
  // threads, until `done()` holds (true) or `timeout` passes (false). The shutdown's way to wait
  // for work that hops to other executors and back.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Called by every new QCoreApplication (a startup function): wakes for jobs already waiting.
  static void applicationMade();

 private:
  class Receiver;
  MainExecutor();
  // Makes sure a wake is pending while taken jobs remain. Main thread.
  void wakeForTaken();
  // Has every turn of an event loop on the main thread wake for taken jobs. Under the mutex.
  void watchNestedLoops();
  void jobQueued() override;
  void runBatch();
  // Moves the queued jobs behind those already taken. Under the queue's mutex.
  void takeQueued();
  // Runs the taken jobs, and those a nested loop takes meanwhile; returns how many ran.
  std::size_t runTaken();
  void applicationGone();
  std::deque<Job> m_running;       // main thread only: taken from the queue, not yet run
  // Set under the queue's mutex; cleared only on the main thread, which may read it unlocked.
  std::atomic<bool> m_wakePosted{false};
  Receiver* m_receiver = nullptr;  // guarded by the queue's mutex; one per application
  bool m_watchingLoops = false;    // guarded by the queue's mutex; one watch per application
};

// A queue that runs only when the test says so: deterministic stand-in for the main executor.
// Threads: `post` from any thread; `runOne`, `runUntilIdle` and `runUntil` from one thread (the
// test's), which is where the jobs run.
class ManualExecutor final : public Executor {
 public:
  ManualExecutor();
  // Closes: runs the jobs still queued, and those they post, so that tasks cancelled by their
  // owners' destructors unwind instead of leaking; anything posted later is refused.
  ~ManualExecutor() override;

  void close() override;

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
};

namespace detail {

// Worker threads sharing one queue; the common part of the serial executor and the pool.
class WorkerThreads : public Executor {
 public:
  const std::string& name() const { return m_name; }
  // Stops taking posts from other threads, lets the workers finish the queue (and what its jobs
  // post here), joins them. Must not be called from a worker.
  void close() override;

 protected:
  WorkerThreads(std::string name, int threadCount);
  ~WorkerThreads() override;

 private:
  void work();
  const std::string m_name;
  std::vector<std::thread> m_threads;
  std::mutex m_closeMutex;
};

}  // namespace detail

// One worker thread running jobs in order: the executor of an actor (SQLite, one DuckDB engine,
// one PostgreSQL session). Thread-safe.
class SerialExecutor final : public detail::WorkerThreads {
 public:
  // `name` names the worker thread (the first 15 bytes show in debuggers and `top`).
  explicit SerialExecutor(std::string name) : WorkerThreads(std::move(name), 1) {}
  // Closes (see `close`). Must not be called from the worker itself.
  ~SerialExecutor() override { close(); }
};

// A small pool of worker threads for utility work; jobs may run in parallel and out of order.
// Thread-safe.
class ThreadPoolExecutor final : public detail::WorkerThreads {
 public:
  ThreadPoolExecutor(std::string name, int threadCount) : WorkerThreads(std::move(name), threadCount) {}
  // Closes (see `close`). Must not be called from a worker.
  ~ThreadPoolExecutor() override { close(); }

  // The process-wide pool (2 to 4 threads, by the number of cores). Never closed.
  static ThreadPoolExecutor& shared();
};

namespace detail {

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

  RunAwaitable(Executor& target, F fn, RunPolicy policy)
      : m_target(target), m_fn(std::move(fn)), m_policy(policy) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
    m_resumer = detail::Resumer::make(handle, task);
    // Nothing of `this` may be touched after the post: the awaiting task may already be going on.
    m_target.post(RunJob{this});
  }
  void await_suspend(std::coroutine_handle<> handle) { await_suspend(handle, detail::t_currentTask); }

  Result await_resume() {
    if (m_error) std::rethrow_exception(m_error);
    return m_result.take();
  }

 private:
  struct RunJob {
    RunAwaitable* self;
    void operator()() const { self->execute(); }
    void onDropped() const {
      self->m_error = std::make_exception_ptr(ExecutorClosedError());
      self->m_resumer.resume();
    }
  };

  void execute() {
    detail::TaskContext* task = m_resumer.task;
    if (m_policy == RunPolicy::skipIfCancelled && task && task->stop.stop_requested()) {
      m_error = std::make_exception_ptr(CancellationError());
    } else {
      detail::TaskContextScope scope(task);
      try {
        m_result.invoke(m_fn);
      } catch (...) {
        m_error = std::current_exception();
      }
    }
    m_resumer.resume();
  }

  Executor& m_target;
  F m_fn;
  RunPolicy m_policy;
  detail::Resumer m_resumer;
  detail::RunResult<Result> m_result;
  std::exception_ptr m_error;
};

}  // namespace WendriftKit
