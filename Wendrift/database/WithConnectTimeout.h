#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Continuation.h>
#include <WendriftKit/Task.h>

#include "database/DBError.h"

namespace Wendrift {

// The process-wide connect time-out in seconds (5 until the settings are read), read at the
// start of every race. Any thread; guarded by its own lock.
int connectTimeoutSeconds();
void setConnectTimeoutSeconds(int seconds);

namespace detail {

// The one outcome of a race. Whoever sets `resumed` first (under `lock`) decides; the value of a
// won race waits in `value` until the caller takes it, so a caller that gave up can dispose of it.
template <class T>
struct TimeoutBox {
  std::mutex lock;
  bool resumed = false;
  std::optional<T> value;
  std::exception_ptr error;
  WendriftKit::Continuation<void> cont;
  std::function<WendriftKit::Task<void>(T)> dispose;

  void disposeLate(T late) {
    if (dispose) {
      WendriftKit::Task<void> disposal = dispose(std::move(late));
      (void)disposal;  // runs on by itself
    }
  }
};

template <class T>
WendriftKit::Task<void> timeoutSleeper(std::shared_ptr<TimeoutBox<T>> box, WendriftKit::Clock& clock,
                                       std::chrono::seconds duration) {
  try {
    co_await WendriftKit::sleep(clock, duration);
  } catch (const WendriftKit::CancellationError&) {
  }
  {
    std::lock_guard guard(box->lock);
    if (box->resumed) co_return;
    box->resumed = true;
    box->error = std::make_exception_ptr(ConnectionTimedOut());
  }
  box->cont.resume();
}

template <class T>
WendriftKit::Task<void> timeoutRunner(std::shared_ptr<TimeoutBox<T>> box, WendriftKit::Task<T> operation,
                                      WendriftKit::Task<void> sleeper) {
  std::optional<T> late;
  bool decided = false;
  try {
    T value = co_await operation;
    std::lock_guard guard(box->lock);
    if (box->resumed) {
      late.emplace(std::move(value));
    } else {
      box->resumed = decided = true;
      box->value.emplace(std::move(value));
    }
  } catch (...) {
    std::lock_guard guard(box->lock);
    if (!box->resumed) {
      box->resumed = decided = true;
      box->error = std::current_exception();
    }
  }
  // The timer goes before the caller is resumed: once resumed, the caller may end and take the
  // clock with it, and this runner may be on another thread.
  sleeper.cancel();
  if (decided) box->cont.resume();
  if (late) box->disposeLate(std::move(*late));
}

}  // namespace detail

// Races `operation` (already started) against `duration` on `clock`. The caller gets the
// operation's value or error, or ConnectionTimedOut when the time runs out first; a value that
// arrives after that goes to `dispose` (a late connection is closed) or is dropped. Cancelling
// the caller ends its wait with CancellationError at once; the race goes on by itself and
// disposes of a value that arrives. The racers run on the caller's executor.
template <class T>
WendriftKit::Task<T> withConnectTimeout(WendriftKit::Clock& clock, std::chrono::seconds duration,
                                        std::function<WendriftKit::Task<void>(T)> dispose,
                                        WendriftKit::Task<T> operation) {
  auto box = std::make_shared<detail::TimeoutBox<T>>();
  box->dispose = std::move(dispose);
  WendriftKit::Continuation<void> done = box->cont;
  WendriftKit::Task<void> sleeper = detail::timeoutSleeper(box, clock, duration);
  WendriftKit::Task<void> runner = detail::timeoutRunner(box, std::move(operation), sleeper);
  (void)runner;
  try {
    co_await std::move(done);
  } catch (const WendriftKit::CancellationError&) {
    std::optional<T> abandoned;
    {
      std::lock_guard guard(box->lock);
      box->resumed = true;
      abandoned = std::move(box->value);
      box->value.reset();
    }
    // Nobody waits for the time-out any more: its timer goes now, while the clock is surely
    // alive, rather than when the operation ends, which may be after the clock is gone.
    sleeper.cancel();
    if (abandoned) box->disposeLate(std::move(*abandoned));
    throw;
  }
  std::lock_guard guard(box->lock);
  if (box->error) std::rethrow_exception(box->error);
  co_return std::move(*box->value);
}

}  // namespace Wendrift
