#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace WendriftKit {

// Runs `fn` on `actor`'s executor and waits for its value. For threads that are no executor's
// (tests, benchmarks): on an executor's own thread it would wait for itself.
template <class Actor, class F>
auto blockingRun(Actor& actor, F fn) {
  using R = std::invoke_result_t<F&>;
  // Shared with the job: the worker may still be leaving the task when the value arrives.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  actor.executor().post([task] { (*task)(); });
  return future.get();
}

}  // namespace WendriftKit
