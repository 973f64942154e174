#pragma once
#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Executor.h"

namespace WendriftKit {

// A Continuation that ended without an answer: every handle that could have resumed it was
// destroyed first. Its awaiter receives this instead of waiting for ever.
class AbandonedContinuationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation ended without an answer."; }
};

// A one-shot wait: one coroutine awaits it, someone else resumes it with a value or an exception.
// The first outcome wins; later resumes, from any thread, are ignored and return false. A resume
// that comes before the await is kept, and the await then does not suspend.
//
// Cancellation: the await is cancellable. When the awaiting task is cancelled while it waits (or
// already is when it awaits an unresolved continuation), the await throws CancellationError and
// that counts as the outcome: a later `resume` returns false. The cancellation is settled from
// the task's home, after the canceller's call has returned, so a CancellationHandler next to the
// await that resumes the continuation itself (with "no", or after stopping a request in flight)
// decides the outcome.
//
// Abandonment: when every handle that could resume it is destroyed without resuming it, the
// awaiter ends with AbandonedContinuationError, so no frame waits for ever on a callback that was
// dropped. The awaited handle counts as one of those handles, since whoever reaches it may
// resume it, unless it is awaited as an rvalue (`co_await std::move(continuation)`), which
// gives it up: await a handle the frame owns that way, and the handles given to the resumers
// count alone.
//
// Threads: copies share one state; `resume`, `resumeThrowing` and `isResumed` may be called from
// any thread. It is awaited once, by one coroutine, which resumes at its own home.
template <class T = void>
class Continuation {
  struct State;

 public:
  Continuation() : m_state(std::make_shared<State>()) { m_state->resumers.fetch_add(1, std::memory_order_relaxed); }
  Continuation(const Continuation& other) : m_state(other.m_state) {
    if (m_state) m_state->resumers.fetch_add(1, std::memory_order_relaxed);
  }
  Continuation(Continuation&& other) noexcept
      : m_state(std::move(other.m_state)), m_counted(std::exchange(other.m_counted, false)) {}
  Continuation& operator=(Continuation other) noexcept {
    std::swap(m_state, other.m_state);
    std::swap(m_counted, other.m_counted);
    return *this;
  }
  ~Continuation() { uncount(); }

  // Resumes the waiter with `value` (T non-void). True if this call resumed it.
  template <class U = T>
    requires(!std::is_void_v<U>)
  bool resume(U value) const {
    return m_state->settle(Outcome(std::in_place_index<1>, std::move(value)));
  }
  // Resumes the waiter (T void). True if this call resumed it.
  template <class U = T>
    requires std::is_void_v<U>
  bool resume() const {
    return m_state->settle(Outcome(std::in_place_index<1>, std::monostate()));
  }
  // Resumes the waiter by throwing `error` in it. True if this call resumed it.
  bool resumeThrowing(std::exception_ptr error) const {
    return m_state->settle(Outcome(std::in_place_index<2>, std::move(error)));
  }
  bool isResumed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->outcome.index() != 0;
  }

  class Awaiter {
   public:
    Awaiter(std::shared_ptr<State> state, const Continuation* awaited) : m_state(std::move(state)), m_awaited(awaited) {}
    bool await_ready() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->outcome.index() != 0;
    }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
      // Awaited as an rvalue: the handle is given up, and only the others can resume.
      if (m_awaited) m_awaited->uncount();
      // Registered before the waiter is published: a cancellation that comes first settles the
      // outcome, and the check below then does not suspend.
      if (task) m_onCancel.emplace(task->stop.get_token(), OnCancel{m_state, task->home});
      std::lock_guard lock(m_state->mutex);
      if (m_state->outcome.index() != 0) return false;
      m_state->resumer = detail::Resumer::make(handle, task);
      return true;
    }
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    T await_resume() {
      m_onCancel.reset();
      std::lock_guard lock(m_state->mutex);
      auto& outcome = m_state->outcome;
      if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
      if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(outcome));
    }

   private:
    struct SettleCancelled {
      std::shared_ptr<State> state;
      void operator()() const { settle(); }
      // The home has closed: settling still ends the wait (and the task with it).
      void onDropped() const { settle(); }
      void settle() const { state->settle(Outcome(std::in_place_index<2>, std::make_exception_ptr(CancellationError()))); }
    };
    struct OnCancel {
      std::shared_ptr<State> state;
      std::shared_ptr<detail::ExecutorCore> home;
      void operator()() const noexcept {
        detail::Job job(SettleCancelled{state});
        if (home) home->push(job);
      }
    };
    std::shared_ptr<State> m_state;
    const Continuation* m_awaited;
    std::optional<std::stop_callback<OnCancel>> m_onCancel;
  };

  Awaiter operator co_await() const& { return Awaiter(m_state, nullptr); }
  Awaiter operator co_await() && { return Awaiter(m_state, this); }

 private:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Outcome = std::variant<std::monostate, Value, std::exception_ptr>;

  struct State {
    std::mutex mutex;
    Outcome outcome;
    detail::Resumer resumer;
    std::atomic<long> resumers{0};  // handles that may still resume

    bool settle(Outcome next) {
      detail::Resumer waiter;
      {
        std::lock_guard lock(mutex);
        if (outcome.index() != 0) return false;
        outcome = std::move(next);
        waiter = std::move(resumer);
      }
      if (waiter) waiter.resume();
      return true;
    }
  };

  void uncount() const {
    if (!m_counted || !m_state) return;
    m_counted = false;
    if (m_state->resumers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      m_state->settle(Outcome(std::in_place_index<2>, std::make_exception_ptr(AbandonedContinuationError())));
    }
  }

  std::shared_ptr<State> m_state;
  mutable bool m_counted = true;
};

}  // namespace WendriftKit
