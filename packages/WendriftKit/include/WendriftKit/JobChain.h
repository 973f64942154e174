#pragma once
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

namespace WendriftKit {

// A job cancelled before its turn: `skipIfCancelled` does not start it (its task throws
// CancellationError); `runRegardless` starts it at its turn anyway, and it meets the
// cancellation at its first cancellable await.
using JobChainPolicy = RunPolicy;

// Serial work per key (the per-tab run chain): each job starts only after every job enqueued
// before it for the same key has ended, however that one ended, and jobs of one key start in the
// order they were enqueued, even when a job enqueues the next one before its own first
// suspension. Jobs of different keys do not wait for each other. A finished job leaves nothing
// behind in the chain.
//
// Threads: one executor (the main thread in the app); the chain must outlive the jobs it holds
// only as long as callers await `idle` (the jobs themselves do not need the chain).
template <class Key>
class JobChain {
 public:
  JobChain() : m_jobs(std::make_shared<Jobs>()) {}
  JobChain(const JobChain&) = delete;
  JobChain& operator=(const JobChain&) = delete;

  // Queues `makeJob` (a callable returning Task<R>) behind the key's previous jobs and returns the
  // task of the wrapped job: its value is the job's value; cancelling it before its turn skips the
  // job (see the policy), cancelling it during the job cancels the job. The job is made only at its
  // turn, never inside this call's caller before the job is registered. Cancelling a job never
  // cancels the jobs before it.
  template <class MakeJob>
  auto enqueue(const Key& key, MakeJob makeJob, JobChainPolicy policy = JobChainPolicy::skipIfCancelled) {
    using JobTask = std::invoke_result_t<MakeJob&>;
    using R = typename JobTask::Value;
    AnyTask previous = tail(key);
    const std::uint64_t id = ++m_nextID;
    StartGate gate;
    Task<R> task = runInTurn<R>(previous, std::function<JobTask()>(std::move(makeJob)), policy, &gate,
                                std::weak_ptr<Jobs>(m_jobs), key, id);
    (*m_jobs)[key].push_back({id, task});
    // Registered: now the job may start (and enqueue followers, which queue behind it).
    gate.open();
    return task;
  }

  // `co_await chain.idle(key)`: resumes once every job enqueued so far for `key` has ended. Never
  // throws; does not cancel the jobs when the awaiting task is cancelled.
  detail::CompletionAwaiter idle(const Key& key) const { return tail(key).completion(); }

  // Whether a job of `key` is queued or running.
  bool isBusy(const Key& key) const { return !tail(key).isDone(); }

  // Cancels every job of `key` (queued and running) without waiting.
  void cancelAll(const Key& key) {
    auto it = m_jobs->find(key);
    if (it == m_jobs->end()) return;
    for (const auto& entry : it->second) entry.task.cancel();
  }

  // How many keys have unfinished jobs.
  std::size_t busyKeyCount() const { return m_jobs->size(); }

 private:
  struct Entry {
    std::uint64_t id;
    AnyTask task;
  };
  using Jobs = std::map<Key, std::deque<Entry>>;

  // Holds a new wrapper at its very start until it is registered: tasks start at once, so
  // without it a job that enqueues a follower before its first suspension would find itself
  // missing from the chain and the follower would overtake it.
  class StartGate {
   public:
    void open() {
      m_open = true;
      if (m_waiting) std::exchange(m_waiting, nullptr).resume();
    }
    struct Awaiter {
      StartGate* gate;
      bool await_ready() const noexcept { return gate->m_open; }
      void await_suspend(std::coroutine_handle<> handle) noexcept { gate->m_waiting = handle; }
      void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

   private:
    bool m_open = false;
    std::coroutine_handle<> m_waiting;
  };

  AnyTask tail(const Key& key) const {
    auto it = m_jobs->find(key);
    return it == m_jobs->end() || it->second.empty() ? AnyTask() : it->second.back().task;
  }

  // Forgets the entry of a job that has ended (the job's result stays with its own handle).
  static void forget(const std::weak_ptr<Jobs>& weak, const Key& key, std::uint64_t id) {
    auto jobs = weak.lock();
    if (!jobs) return;
    auto it = jobs->find(key);
    if (it == jobs->end()) return;
    std::erase_if(it->second, [id](const Entry& entry) { return entry.id == id; });
    if (it->second.empty()) jobs->erase(it);
  }

  template <class R, class JobTask>
  static Task<R> runInTurn(AnyTask previous, std::function<JobTask()> makeJob, JobChainPolicy policy, StartGate* gate,
                           std::weak_ptr<Jobs> jobs, Key key, std::uint64_t id) {
    // The gate lives in enqueue's frame: it is opened, and this resumed, before enqueue returns.
    co_await *gate;
    struct Forget {
      const std::weak_ptr<Jobs>& jobs;
      const Key& key;
      std::uint64_t id;
      ~Forget() { JobChain::forget(jobs, key, id); }
    } forgetAtEnd{jobs, key, id};
    co_await previous.completion();
    if (policy == JobChainPolicy::skipIfCancelled) checkCancellation();
    co_return co_await makeJob();
  }

  std::shared_ptr<Jobs> m_jobs;
  std::uint64_t m_nextID = 0;
};

}  // namespace WendriftKit
