#pragma once
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "WendriftKit/Cancellation.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

namespace WendriftKit {

// How many produced elements a stream keeps while its consumer is behind.
struct StreamBuffering {
  enum class Kind { unbounded, newest, oldest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  static StreamBuffering unbounded() { return {}; }
  // Keeps the `limit` newest elements: a yield into a full buffer drops the oldest one.
  static StreamBuffering newest(std::size_t limit) { return {Kind::newest, limit}; }
  // Keeps the `limit` oldest elements: a yield into a full buffer drops the new element.
  static StreamBuffering oldest(std::size_t limit) { return {Kind::oldest, limit}; }
};

enum class StreamTermination {
  finished,   // the producer finished (or failed)
  cancelled,  // the consumer dropped the stream, or its task was cancelled while waiting
};

enum class YieldResult {
  enqueued,    // buffered or handed to the waiting consumer
  dropped,     // the buffer was full (the new element, or the oldest one, was dropped)
  terminated,  // the stream has ended; nothing was kept
};

// A sequence of values produced by one side and consumed, one `co_await stream.next()` at a time,
// by one coroutine. Dropping the stream (or cancelling the consumer's task while it waits) ends it
// for the producer: further yields return `terminated` and the termination handler runs once; a
// stream built from a producer task cancels that task.
//
// Threads: the Producer may be used from any thread; the AsyncStream belongs to its consumer
// (one coroutine, which resumes on its own executor).
template <class T>
class AsyncStream {
  struct State;

 public:
  class Producer {
   public:
    // Offers `value` to the consumer under the stream's buffering policy. Any thread.
    YieldResult yield(T value) const { return m_state->yield(std::move(value)); }
    // Ends the stream normally: the consumer reads what is buffered, then gets std::nullopt.
    void finish() const { m_state->finish(nullptr); }
    // Ends the stream with an error: the consumer reads what is buffered, then `next()` throws.
    void fail(std::exception_ptr error) const { m_state->finish(std::move(error)); }
    bool isTerminated() const { return m_state->isTerminated(); }
    // Sets the action run once when the stream ends, on the thread that ends it (so it must be
    // thread-safe). Runs at once if the stream has already ended. Replaces an earlier action.
    void onTermination(std::function<void(StreamTermination)> action) const {
      m_state->setOnTermination(std::move(action));
    }

   private:
    friend class AsyncStream;
    explicit Producer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
  };

  // A stream and the producer side that feeds it.
  static std::pair<AsyncStream, Producer> make(StreamBuffering buffering = StreamBuffering::unbounded()) {
    auto state = std::make_shared<State>(buffering);
    return {AsyncStream(state), Producer(state)};
  }

  // A stream fed by `body`, a coroutine started at once on the current executor with the
  // producer. The stream finishes when the task returns, fails with what it throws (a
  // CancellationError ends the stream quietly), and the task is cancelled when the consumer
  // drops the stream.
  template <class Body>
  static AsyncStream produce(Body body, StreamBuffering buffering = StreamBuffering::unbounded()) {
    auto [stream, producer] = make(buffering);
    Task<void> task = runProducer(std::move(body), producer);
    AnyTask handle = task;
    producer.onTermination([handle](StreamTermination termination) {
      if (termination == StreamTermination::cancelled) handle.cancel();
    });
    return std::move(stream);
  }

  AsyncStream(AsyncStream&& other) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      if (m_state) m_state->cancel();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;
  ~AsyncStream() {
    if (m_state) m_state->cancel();
  }

  class NextAwaiter {
   public:
    explicit NextAwaiter(State* state) : m_state(state) {}
    bool await_ready() const { return m_state->hasOutcome(); }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
      if (task) m_onCancel.emplace(task->stop.get_token(), OnCancel{m_state});
      return m_state->wait(handle, Executor::current());
    }
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    std::optional<T> await_resume() {
      m_onCancel.reset();
      return m_state->take();
    }

   private:
    struct OnCancel {
      State* state;
      void operator()() const { state->cancel(); }
    };
    State* m_state;
    std::optional<std::stop_callback<OnCancel>> m_onCancel;
  };

  // `co_await stream.next()`: the next element; std::nullopt once the stream has finished or
  // been cancelled; rethrows the producer's failure after the buffered elements. One await at a
  // time. Cancelling the awaiting task ends the stream (the await returns std::nullopt).
  NextAwaiter next() { return NextAwaiter(m_state.get()); }

 private:
  explicit AsyncStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  template <class Body>
  static Task<void> runProducer(Body body, Producer producer) {
    try {
      co_await body(producer);
      producer.finish();
    } catch (const CancellationError&) {
      producer.finish();
    } catch (...) {
      producer.fail(std::current_exception());
    }
  }

  struct State {
    explicit State(StreamBuffering policy) : buffering(policy) {}

    YieldResult yield(T value) {
      std::coroutine_handle<> handle;
      Executor* executor = nullptr;
      YieldResult result = YieldResult::enqueued;
      {
        std::lock_guard lock(mutex);
        if (ended) return YieldResult::terminated;
        if (buffering.kind != StreamBuffering::Kind::unbounded && buffer.size() >= buffering.limit) {
          result = YieldResult::dropped;
          if (buffering.kind == StreamBuffering::Kind::oldest || buffering.limit == 0) return result;
          buffer.pop_front();
        }
        buffer.push_back(std::move(value));
        handle = std::exchange(waiter, nullptr);
        executor = waiterExecutor;
      }
      if (handle) detail::resumeOn(executor, handle);
      return result;
    }

    void finish(std::exception_ptr failure) { end(StreamTermination::finished, std::move(failure)); }
    void cancel() { end(StreamTermination::cancelled, nullptr); }

    void end(StreamTermination termination, std::exception_ptr failure) {
      std::coroutine_handle<> handle;
      Executor* executor = nullptr;
      std::function<void(StreamTermination)> action;
      {
        std::lock_guard lock(mutex);
        if (ended) return;
        ended = true;
        endedAs = termination;
        if (termination == StreamTermination::cancelled) buffer.clear();
        error = std::move(failure);
        action = std::move(onTerminate);
        handle = std::exchange(waiter, nullptr);
        executor = waiterExecutor;
      }
      if (action) action(termination);
      if (handle) detail::resumeOn(executor, handle);
    }

    bool isTerminated() {
      std::lock_guard lock(mutex);
      return ended;
    }

    void setOnTermination(std::function<void(StreamTermination)> action) {
      {
        std::lock_guard lock(mutex);
        if (!ended) {
          onTerminate = std::move(action);
          return;
        }
      }
      if (action) action(endedAs);
    }

    bool hasOutcome() {
      std::lock_guard lock(mutex);
      return !buffer.empty() || ended;
    }

    bool wait(std::coroutine_handle<> handle, Executor* executor) {
      std::lock_guard lock(mutex);
      if (!buffer.empty() || ended) return false;
      waiter = handle;
      waiterExecutor = executor;
      return true;
    }

    std::optional<T> take() {
      std::lock_guard lock(mutex);
      if (!buffer.empty()) {
        std::optional<T> value(std::move(buffer.front()));
        buffer.pop_front();
        return value;
      }
      if (error) std::rethrow_exception(std::exchange(error, nullptr));
      return std::nullopt;
    }

    const StreamBuffering buffering;
    std::mutex mutex;
    std::deque<T> buffer;
    bool ended = false;
    StreamTermination endedAs = StreamTermination::finished;
    std::exception_ptr error;
    std::function<void(StreamTermination)> onTerminate;
    std::coroutine_handle<> waiter;
    Executor* waiterExecutor = nullptr;
  };

  std::shared_ptr<State> m_state;
};

}  // namespace WendriftKit
