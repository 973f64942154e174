#include "WendriftKit/Executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <pthread.h>

#include "WendriftKit/Logging.h"

namespace WendriftKit {

namespace {

thread_local Executor* t_currentExecutor = nullptr;

class CurrentExecutorScope {
 public:
  explicit CurrentExecutorScope(Executor* executor) : m_saved(std::exchange(t_currentExecutor, executor)) {}
  ~CurrentExecutorScope() { t_currentExecutor = m_saved; }

 private:
  Executor* m_saved;
};

void nameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

Executor::~Executor() = default;

Executor* Executor::current() {
  if (t_currentExecutor) return t_currentExecutor;
  auto* app = QCoreApplication::instance();
  if (app && app->thread() == QThread::currentThread()) return &MainExecutor::shared();
  return nullptr;
}

void Executor::runJob(const Job& job) {
  CurrentExecutorScope scope(this);
  job();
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

MainExecutor& MainExecutor::shared() {
  static MainExecutor* executor = new MainExecutor();
  return *executor;
}

void MainExecutor::post(Job job) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    qCWarning(logCategory("tasks")) << "Dropped a job posted to the main executor without an application object";
    return;
  }
  Receiver* receiver = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_wakePosted) return;
    m_wakePosted = true;
    if (!m_receiver) {
      m_receiver = new Receiver(*this);
      m_receiver->moveToThread(app->thread());
    }
    receiver = m_receiver;
  }
  QCoreApplication::postEvent(receiver, new QEvent(Receiver::type()));
}

void MainExecutor::runBatch() {
  std::deque<Job> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_jobs);
    m_wakePosted = false;
  }
  for (const Job& job : batch) runJob(job);
}

// ManualExecutor

ManualExecutor::ManualExecutor() = default;

ManualExecutor::~ManualExecutor() { runUntilIdle(); }

void ManualExecutor::post(Job job) {
  // Notify under the lock: once the job is visible, the executor may run it and be destroyed
  // at once, and a poster that notified after unlocking would touch a destroyed condition.
  std::lock_guard lock(m_mutex);
  m_jobs.push_back(std::move(job));
  m_posted.notify_all();
}

bool ManualExecutor::takeJob(Job& job) {
  std::lock_guard lock(m_mutex);
  if (m_jobs.empty()) return false;
  job = std::move(m_jobs.front());
  m_jobs.pop_front();
  return true;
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(m_mutex);
    if (!m_posted.wait_until(lock, deadline, [this] { return !m_jobs.empty(); })) {
      lock.unlock();
      runUntilIdle();
      return done();
    }
  }
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(m_mutex);
  return m_jobs.size();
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

WorkerThreads::~WorkerThreads() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_posted.notify_all();
  for (auto& thread : m_threads) thread.join();
}

void WorkerThreads::post(Job job) {
  // Under the lock, as in ManualExecutor::post: the owner may be destroyed as soon as the job ran.
  std::lock_guard lock(m_mutex);
  m_jobs.push_back(std::move(job));
  m_posted.notify_one();
}

void WorkerThreads::work() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      m_posted.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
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
