#pragma once
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "WendriftKit/Executor.h"

namespace WendriftKit {

// A one-shot wait: one coroutine awaits it, someone else resumes it with a value or an exception.
// The first resume wins; later resumes, from any thread, are ignored and return false. A resume
// that comes before the await is kept, and the await then does not suspend.
//
// The await is not cancellable by itself: pair it with a CancellationHandler that resumes it when
// the task is cancelled (for instance with CancellationError).
//
// Threads: copies share one state; `resume`, `resumeThrowing` and `isResumed` may be called from
// any thread. It is awaited once, by one coroutine, which resumes on its own executor.
template <class T = void>
class Continuation {
 public:
  Continuation() : m_state(std::make_shared<State>()) {}

  // Resumes the waiter with `value` (T non-void). True if this call resumed it.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool resume(U value) const {
    return settle(Outcome(std::in_place_index<1>, std::move(value)));
  }
  // Resumes the waiter (T void). True if this call resumed it.
  template <class U = T>
    requires std::is_void_v<U>
  bool resume() const {
    return settle(Outcome(std::in_place_index<1>, std::monostate()));
  }
  // Resumes the waiter by throwing `error` in it. True if this call resumed it.
  bool resumeThrowing(std::exception_ptr error) const {
    return settle(Outcome(std::in_place_index<2>, std::move(error)));
  }
  bool isResumed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->outcome.index() != 0;
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<typename Continuation::State> state) : m_state(std::move(state)) {}
    bool await_ready() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->outcome.index() != 0;
    }
    bool await_suspend(std::coroutine_handle<> handle) {
      std::lock_guard lock(m_state->mutex);
      if (m_state->outcome.index() != 0) return false;
      m_state->handle = handle;
      m_state->executor = Executor::current();
      return true;
    }
    T await_resume() {
      std::lock_guard lock(m_state->mutex);
      auto& outcome = m_state->outcome;
      if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
      if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(outcome));
    }

   private:
    std::shared_ptr<typename Continuation::State> m_state;
  };

  Awaiter operator co_await() const { return Awaiter(m_state); }

 private:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Outcome = std::variant<std::monostate, Value, std::exception_ptr>;
  struct State {
    std::mutex mutex;
    Outcome outcome;
    std::coroutine_handle<> handle;
    Executor* executor = nullptr;
  };

  bool settle(Outcome outcome) const {
    std::coroutine_handle<> handle;
    Executor* executor = nullptr;
    {
      std::lock_guard lock(m_state->mutex);
      if (m_state->outcome.index() != 0) return false;
      m_state->outcome = std::move(outcome);
      handle = std::exchange(m_state->handle, nullptr);
      executor = m_state->executor;
    }
    if (handle) detail::resumeOn(executor, handle);
    return true;
  }

  std::shared_ptr<State> m_state;
};

}  // namespace WendriftKit
