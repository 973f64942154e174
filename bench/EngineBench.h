#pragma once

// What the benchmarks of the results engine share: running work on an engine's executor from
// the benchmark's thread, and waiting for a task on a manual main executor.

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

#include <WendriftKit/BlockingRun.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/Task.h>

namespace Wendrift::Bench {

template <class Actor, class F>
auto onEngine(Actor& engine, F fn) {
  return WendriftKit::blockingRun(engine, std::move(fn));
}

template <class T>
T wait(WendriftKit::ManualExecutor& main, WendriftKit::Task<T> task) {
  main.runUntil([&] { return task.isDone(); }, std::chrono::minutes(30));
  return task.result();
}

}  // namespace Wendrift::Bench
