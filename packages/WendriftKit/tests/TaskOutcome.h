#pragma once
#include <exception>
#include <string>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/QtAwaitables.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TaskGroup.h"

// How a task ended, as a word a test can compare: "running", "ok", the kind of runtime error, or
// the message of any other exception.
template <class T>
std::string outcomeOf(const WendriftKit::Task<T>& task) {
  using namespace WendriftKit;
  if (!task.isDone()) return "running";
  try {
    task.result();
  } catch (const TimeoutError&) {
    return "timed out";
  } catch (const SenderDestroyedError&) {
    return "sender destroyed";
  } catch (const ExecutorClosedError&) {
    return "executor closed";
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const AbandonedContinuationError&) {
    return "abandoned";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "ok";
}
