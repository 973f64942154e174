#pragma once
#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Executor.h"

namespace WendriftKit {

// A counting semaphore for tasks: `co_await semaphore.acquire()` takes a permit, waiting in
// first-come order while none is free; the permit goes back when the returned Permit is
// destroyed (or `release()` is called by hand after `Permit::detach`).
//
// Cancellation: a task already cancelled when it acquires gets CancellationError, even with a
// permit free; cancelling a waiting task takes it out of the queue and its acquire throws
// CancellationError; a permit is never lost to that race (a waiter handed a permit while it was
// being cancelled, or whose frame ends before it could take the permit, gives it back to the
// next waiter).
//
// Threads: every member may be called from any thread; a waiter resumes at its own home. The
// semaphore must outlive its permits and waiters.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // A held permit; gives it back when destroyed. Move-only.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : m_semaphore(std::exchange(other.m_semaphore, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        m_semaphore = std::exchange(other.m_semaphore, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { reset(); }

    // Gives the permit back now.
    void reset() {
      if (auto* semaphore = std::exchange(m_semaphore, nullptr)) semaphore->release();
    }
    // Keeps the permit without this guard: the holder calls `AsyncSemaphore::release` itself.
    void detach() noexcept { m_semaphore = nullptr; }

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* semaphore) : m_semaphore(semaphore) {}
    AsyncSemaphore* m_semaphore = nullptr;
  };

  class AcquireAwaiter {
   public:
    explicit AcquireAwaiter(AsyncSemaphore& semaphore) : m_semaphore(semaphore) {}
    AcquireAwaiter(const AcquireAwaiter&) = delete;
    AcquireAwaiter& operator=(const AcquireAwaiter&) = delete;
    // A permit handed over but never taken (the frame ended first) goes back.
    ~AcquireAwaiter();

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task);
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    Permit await_resume();

   private:
    friend class AsyncSemaphore;
    enum class Phase { starting, waiting, granted, cancelled, taken };
    struct OnCancel {
      AcquireAwaiter* self;
      void operator()() const noexcept { self->m_semaphore.cancelWaiter(*self); }
    };
    AsyncSemaphore& m_semaphore;
    Phase m_phase = Phase::starting;  // guarded by the semaphore's mutex
    detail::Resumer m_resumer;
    std::optional<std::stop_callback<OnCancel>> m_onCancel;
  };

  // `co_await semaphore.acquire()`: a Permit, once one is free and every earlier waiter has had
  // its turn. Throws CancellationError when the awaiting task is cancelled first.
  AcquireAwaiter acquire() { return AcquireAwaiter(*this); }
  // A Permit without waiting, if one is free and nobody waits.
  std::optional<Permit> tryAcquire();
  // Gives a permit back: to the oldest waiter, else to the free count.
  void release();

  std::size_t available() const;
  std::size_t waiterCount() const;

 private:
  void cancelWaiter(AcquireAwaiter& waiter);

  mutable std::mutex m_mutex;
  std::size_t m_available;
  std::deque<AcquireAwaiter*> m_waiters;
};

}  // namespace WendriftKit
