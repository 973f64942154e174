#pragma once

#include <QCoreApplication>

#include <exception>
#include <optional>

#include <WendriftKit/AsyncStream.h>
#include <WendriftKit/Task.h>
#include <WendriftTest/EventPump.h>

#include "QuorvaneKit/QuorvaneError.h"

namespace QuorvaneKit::Testing {

using WendriftTest::pumpUntil;

// A few turns of the event loop, for a check that nothing happens.
inline void pumpTurns(int turns) {
  for (int i = 0; i < turns; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <class T>
T await(const WendriftKit::Task<T>& task) {
  if (!pumpUntil([&] { return task.isDone(); })) throw std::runtime_error("the task did not end");
  return task.result();
}

template <class T>
WendriftKit::Task<std::optional<T>> nextElement(WendriftKit::AsyncStream<T>& stream) {
  co_return co_await stream.next();
}

// The QuorvaneError a task ended with; none when it succeeded or failed otherwise.
template <class T>
std::optional<QuorvaneError> failureOf(const WendriftKit::Task<T>& task) {
  try {
    await(task);
  } catch (const QuorvaneError& error) {
    return error;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace QuorvaneKit::Testing
