#include "WendriftKit/Executor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <cassert>
#include <pthread.h>

#include "WendriftKit/LoggingParts.h"

namespace WendriftKit {

namespace {

thread_local Executor* t_currentExecutor [[gnu::tls_model("initial-exec")]] = nullptr;

class CurrentExecutorScope {
 public:
  explicit CurrentExecutorScope(Executor* executor) : m_saved(std::exchange(t_currentExecutor, executor)) {}
  ~CurrentExecutorScope() { t_currentExecutor = m_saved; }

 private:
  Executor* m_saved;
};

// Awaiters handed over by tasks that ended during the current job of this thread's executor;
// resumed one after the other once the job returns, so a chain of endings neither posts once per
// level nor nests one resumption inside another.
struct Trampoline {
  detail::ExecutorCore* core;
  Trampoline* outer;
  // A vector read from the front by index: it allocates only when a job hands one over, which a
  // deque would do for every job.
  std::vector<std::coroutine_handle<>> ready;
  std::size_t next = 0;
};

thread_local Trampoline* t_trampoline [[gnu::tls_model("initial-exec")]] = nullptr;

void nameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

namespace detail {

namespace {

// Frames whose resumption was refused while another refused frame was being ended on this thread
// (its end refused its awaiter's resumption in turn), or null outside such an end.
struct Abandoned {
  std::coroutine_handle<> frame;
  TaskContext* task;
};
thread_local std::vector<Abandoned>* t_abandoned [[gnu::tls_model("initial-exec")]] = nullptr;

}  // namespace

void Job::resumptionHandler(Op op, unsigned char* storage) noexcept {
  void** pointers = reinterpret_cast<void**>(storage);
  void* task = pointers[1];
  auto handle = std::coroutine_handle<>::from_address(pointers[0]);
  if (op == Op::run) {
    handle.resume();
    return;
  }
  auto* context = static_cast<TaskContext*>(task);
  if (!context || !context->abandon) {
    qCWarning(logCategory("runtime")) << "A coroutine that is not a task lost its executor; its frame is left";
    return;
  }
  // Ending a task can refuse its awaiter, whose end refuses the next one: ended one after the
  // other from here rather than one inside the other, so a closed home under a chain of any depth
  // unwinds it on the same stack. A queued frame stays suspended (and its task alive) until then.
  if (t_abandoned) {
    t_abandoned->push_back({handle, context});
    return;
  }
  std::vector<Abandoned> queued;
  t_abandoned = &queued;
  context->abandon(handle);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const Abandoned next = queued[i];
    next.task->abandon(next.frame);
  }
  t_abandoned = nullptr;
}

bool ExecutorCore::push(Job& job) {
  std::lock_guard lock(mutex);
  if (phase == Phase::closed) return false;
  if (phase == Phase::closing && t_currentExecutor != owner) return false;
  jobs.push_back(std::move(job));
  // Under the lock: once the job is visible the executor may run it and be closed at once, and a
  // poster that notified after unlocking could touch a destroyed owner.
  if (sleepers > 0) posted.notify_one();
  owner->jobQueued();
  return true;
}

std::shared_ptr<ExecutorCore> currentHome() {
  if (Executor* executor = Executor::current()) return executor->core();
  return ThreadPoolExecutor::shared().core();
}

void scheduleResume(TaskContext* task, std::coroutine_handle<> frame, ExecutorCore* fallback) {
  ExecutorCore* home = task ? task->home.get() : fallback;
  if (!home) home = ThreadPoolExecutor::shared().core().get();
  Job job = Job::resumption(frame, task);
  // A refused job stays with us and is dropped here: that ends the task.
  home->push(job);
}

void scheduleStart(TaskContext* task, std::coroutine_handle<> frame) { scheduleResume(task, frame); }

bool transferOnCompletion(TaskContext* awaiter, std::coroutine_handle<> frame) noexcept {
  Trampoline* trampoline = t_trampoline;
  if (!trampoline || !awaiter || awaiter->home.get() != trampoline->core) return false;
  trampoline->ready.push_back(frame);
  return true;
}

}  // namespace detail

Executor::Executor() : m_core(std::make_shared<detail::ExecutorCore>()) { m_core->owner = this; }

Executor::~Executor() = default;

bool Executor::post(Job job) { return m_core->push(job); }

bool Executor::isClosed() const {
  std::lock_guard lock(m_core->mutex);
  return m_core->phase == detail::ExecutorCore::Phase::closed;
}

Executor* Executor::current() {
  if (t_currentExecutor) return t_currentExecutor;
  auto* app = QCoreApplication::instance();
  if (app && app->thread() == QThread::currentThread()) return &MainExecutor::shared();
  return nullptr;
}

void Executor::runJob(Job& job) {
  CurrentExecutorScope scope(this);
  Trampoline trampoline{m_core.get(), t_trampoline, {}, 0};
  t_trampoline = &trampoline;
  job.run();
  while (trampoline.next < trampoline.ready.size()) trampoline.ready[trampoline.next++].resume();
  t_trampoline = trampoline.outer;
}

bool Executor::takeJob(Job& job) {
  std::lock_guard lock(m_core->mutex);
  if (m_core->jobs.empty()) return false;
  job = std::move(m_core->jobs.front());
  m_core->jobs.pop_front();
  return true;
}

bool Executor::runJobsUntil(const std::function<void()>& runQueued, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    runQueued();
    if (done()) return true;
    std::unique_lock lock(m_core->mutex);
    ++m_core->sleepers;
    const bool posted = m_core->posted.wait_until(lock, deadline, [this] { return !m_core->jobs.empty(); });
    --m_core->sleepers;
    if (!posted) {
      lock.unlock();
      runQueued();
      return done();
    }
  }
}

void Executor::beginClose() {
  std::lock_guard lock(m_core->mutex);
  if (m_core->phase == detail::ExecutorCore::Phase::open) m_core->phase = detail::ExecutorCore::Phase::closing;
  m_core->posted.notify_all();
}

void Executor::finishClose() {
  std::deque<Job> left;
  {
    std::lock_guard lock(m_core->mutex);
    m_core->phase = detail::ExecutorCore::Phase::closed;
    m_core->owner = nullptr;
    left.swap(m_core->jobs);
  }
  // Dropped outside the lock: a dropped resumption ends its task, which may post elsewhere.
  left.clear();
}

ExecutorScope::ExecutorScope(Executor& executor) : m_saved(std::exchange(t_currentExecutor, &executor)) {}

ExecutorScope::~ExecutorScope() { t_currentExecutor = m_saved; }

// MainExecutor

class MainExecutor::Receiver final : public QObject {
 public:
  explicit Receiver(MainExecutor& executor) : m_executor(executor) {}
  static QEvent::Type type() {
    static const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kType;
  }
  bool event(QEvent* event) override {
    if (event->type() != type()) return QObject::event(event);
    m_executor.runBatch();
    return true;
  }

 private:
  MainExecutor& m_executor;
};

MainExecutor::MainExecutor() = default;

namespace {

// Every application made from now on wakes the main executor for the jobs already waiting.
// Registered during static initialisation, before any application can exist.
[[maybe_unused]] const bool kWakesWithEachApplication = [] {
  qAddPreRoutine(&MainExecutor::applicationMade);
  return true;
}();

}  // namespace

MainExecutor& MainExecutor::shared() {
  static MainExecutor* executor = new MainExecutor();
  return *executor;
}

void MainExecutor::close() {
  assert(false && "the main executor stays open for the life of the process");
}

void MainExecutor::jobQueued() {
  if (m_wakePosted.load(std::memory_order_relaxed)) return;
  auto* app = QCoreApplication::instance();
  if (!app) return;  // kept until an application's event loop, or drain(), runs it
  if (!m_receiver) {
    m_receiver = new Receiver(*this);
    m_receiver->moveToThread(app->thread());
    // The application's posted events die with it, the wake among them: the next application
    // needs a receiver of its own and a fresh wake.
    QObject::connect(app, &QObject::destroyed, app, [this] { applicationGone(); }, Qt::DirectConnection);
  }
  m_wakePosted.store(true, std::memory_order_relaxed);
  QCoreApplication::postEvent(m_receiver, new QEvent(Receiver::type()));
}

void MainExecutor::applicationGone() {
  Receiver* receiver = nullptr;
  {
    std::lock_guard lock(m_core->mutex);
    receiver = std::exchange(m_receiver, nullptr);
    m_wakePosted.store(false, std::memory_order_relaxed);
    m_watchingLoops = false;  // the connections go with the receiver
  }
  delete receiver;
}

void MainExecutor::applicationMade() {
  MainExecutor& executor = shared();
  std::lock_guard lock(executor.m_core->mutex);
  // Jobs left by an application that has gone, or posted while there was none: the new event
  // loop takes them at its first turn.
  if (!executor.m_core->jobs.empty() || !executor.m_running.empty()) executor.jobQueued();
}

void MainExecutor::wakeForTaken() {
  // Only the main thread clears the flag, so a wake it sees posted is still pending.
  if (m_wakePosted.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(m_core->mutex);
  jobQueued();
}

void MainExecutor::runBatch() {
  {
    std::lock_guard lock(m_core->mutex);
    takeQueued();
    m_wakePosted.store(false, std::memory_order_relaxed);
    if (!m_watchingLoops) watchNestedLoops();
  }
  runTaken();
}

void MainExecutor::watchNestedLoops() {
  // Inside event delivery, so the main thread's dispatcher exists. Every turn of an event loop
  // tells of itself (awake, or aboutToBlock before it waits); a turn that comes while taken jobs
  // remain is a loop nested in one of them (a modal prompt opened with nothing posted first),
  // and a wake lets that loop go on with them. Costs nothing while no batch is under way, and
  // nothing per job.
  auto* dispatcher = QAbstractEventDispatcher::instance(m_receiver->thread());
  if (!dispatcher) return;
  for (auto signal : {&QAbstractEventDispatcher::awake, &QAbstractEventDispatcher::aboutToBlock}) {
    QObject::connect(
        dispatcher, signal, m_receiver,
        [this] {
          if (!m_running.empty()) wakeForTaken();
        },
        Qt::DirectConnection);
  }
  m_watchingLoops = true;
}

void MainExecutor::takeQueued() {
  // Behind whatever an outer batch, suspended in a nested event loop, has not run yet.
  if (m_running.empty()) {
    m_running.swap(m_core->jobs);
  } else {
    for (auto& job : m_core->jobs) m_running.push_back(std::move(job));
    m_core->jobs.clear();
  }
}

std::size_t MainExecutor::runTaken() {
  std::size_t count = 0;
  while (!m_running.empty()) {
    Job job = std::move(m_running.front());
    m_running.pop_front();
    runJob(job);
    ++count;
  }
  return count;
}

std::size_t MainExecutor::drain() {
  std::size_t count = 0;
  while (true) {
    {
      std::lock_guard lock(m_core->mutex);
      takeQueued();
    }
    if (m_running.empty()) return count;
    count += runTaken();
  }
}

bool MainExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return runJobsUntil([this] { drain(); }, done, timeout);
}

// ManualExecutor

ManualExecutor::ManualExecutor() = default;

ManualExecutor::~ManualExecutor() { close(); }

void ManualExecutor::close() {
  beginClose();
  runUntilIdle();
  finishClose();
}

bool ManualExecutor::runOne() {
  Job job;
  if (!takeJob(job)) return false;
  runJob(job);
  return true;
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t count = 0;
  while (runOne()) ++count;
  return count;
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return runJobsUntil([this] { runUntilIdle(); }, done, timeout);
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(m_core->mutex);
  return m_core->jobs.size();
}

// Worker threads

namespace detail {

WorkerThreads::WorkerThreads(std::string name, int threadCount) : m_name(std::move(name)) {
  threadCount = std::max(threadCount, 1);
  m_threads.reserve(static_cast<std::size_t>(threadCount));
  for (int i = 0; i < threadCount; ++i) {
    m_threads.emplace_back([this] {
      nameThisThread(m_name);
      work();
    });
  }
}

WorkerThreads::~WorkerThreads() = default;

void WorkerThreads::close() {
  std::lock_guard closing(m_closeMutex);
  assert(!isCurrent() && "an executor cannot close itself from one of its own threads");
  beginClose();
  for (auto& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
  finishClose();
}

void WorkerThreads::work() {
  auto& core = *m_core;
  while (true) {
    Job job;
    {
      std::unique_lock lock(core.mutex);
      ++core.sleepers;
      core.posted.wait(lock, [&core] { return !core.jobs.empty() || core.phase != ExecutorCore::Phase::open; });
      --core.sleepers;
      if (core.jobs.empty()) {
        // Closing: wake the other workers so that they see it too.
        core.posted.notify_all();
        return;
      }
      job = std::move(core.jobs.front());
      core.jobs.pop_front();
    }
    runJob(job);
  }
}

}  // namespace detail

ThreadPoolExecutor& ThreadPoolExecutor::shared() {
  static ThreadPoolExecutor* pool = [] {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return new ThreadPoolExecutor("wendrift-pool", std::clamp(cores / 2, 2, 4));
  }();
  return *pool;
}

}  // namespace WendriftKit
