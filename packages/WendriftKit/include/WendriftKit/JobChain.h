#pragma once
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "WendriftKit/Cancellation.h"
#include "WendriftKit/Task.h"

namespace WendriftKit {

enum class JobChainPolicy {
  skipIfCancelled,  // a job cancelled before its turn does not start; its task throws CancellationError
  runRegardless,    // the job starts at its turn even when cancelled before it; it meets that
                    // cancellation at its first cancellable await
};

// Serial work per key (the per-tab run chain): each job starts only after every job enqueued
// before it for the same key has ended, however that one ended. Jobs of different keys do not
// wait for each other.
//
// Threads: one executor (the main thread in the app); the chain must outlive the jobs it holds
// only as long as callers await `idle` (the jobs themselves do not refer to the chain).
template <class Key>
class JobChain {
 public:
  // Queues `makeJob` (a callable returning Task<R>) behind the key's previous jobs and returns the
  // task of the wrapped job: its value is the job's value; cancelling it before its turn skips the
  // job (see the policy), cancelling it during the job cancels the job. The job is made only at its
  // turn. Cancelling a job never cancels the jobs before it.
  template <class MakeJob>
  auto enqueue(const Key& key, MakeJob makeJob, JobChainPolicy policy = JobChainPolicy::skipIfCancelled) {
    using JobTask = std::invoke_result_t<MakeJob&>;
    using R = typename JobTask::Value;
    AnyTask previous = tail(key);
    Task<R> task = runInTurn<R>(previous, std::function<JobTask()>(std::move(makeJob)), policy);
    auto& jobs = m_jobs[key];
    std::erase_if(jobs, [](const AnyTask& job) { return job.isDone(); });
    jobs.push_back(task);
    return task;
  }

  // `co_await chain.idle(key)`: resumes once every job enqueued so far for `key` has ended. Never
  // throws; does not cancel the jobs when the awaiting task is cancelled.
  detail::CompletionAwaiter idle(const Key& key) const { return tail(key).completion(); }

  // Whether a job of `key` is queued or running.
  bool isBusy(const Key& key) const { return !tail(key).isDone(); }

  // Cancels every job of `key` (queued and running) without waiting.
  void cancelAll(const Key& key) {
    auto it = m_jobs.find(key);
    if (it == m_jobs.end()) return;
    for (const auto& job : it->second) job.cancel();
  }

 private:
  AnyTask tail(const Key& key) const {
    auto it = m_jobs.find(key);
    return it == m_jobs.end() || it->second.empty() ? AnyTask() : it->second.back();
  }

  template <class R, class JobTask>
  static Task<R> runInTurn(AnyTask previous, std::function<JobTask()> makeJob, JobChainPolicy policy) {
    co_await previous.completion();
    if (policy == JobChainPolicy::skipIfCancelled) checkCancellation();
    co_return co_await makeJob();
  }

  std::map<Key, std::vector<AnyTask>> m_jobs;  // unfinished jobs (and finished ones not yet pruned), in order
};

}  // namespace WendriftKit
