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

#include "WendriftKit/CancellationParts.h"
#include "WendriftKit/Executor.h"
#include "WendriftKit/Task.h"

namespace WendriftKit {

namespace detail {

// A first-in first-out queue in blocks of 32 elements; a queue read empty keeps its last block for
// the next elements. A stream read as fast as it is fed allocates nothing after its first element,
// and one that falls behind allocates a block per 32 elements and moves none. A deque allocated a
// block every few elements (a reply's events are over 100 bytes) and freed it as they were read.
template <class T>
class StreamQueue {
 public:
  StreamQueue() = default;
  StreamQueue(const StreamQueue&) = delete;
  StreamQueue& operator=(const StreamQueue&) = delete;
  ~StreamQueue() {
    clear();
    delete m_head;
  }

  bool empty() const { return m_size == 0; }
  std::size_t size() const { return m_size; }
  T& front() { return *m_head->items[m_first]; }
  void push_back(T&& value) {
    if (!m_tail) {
      m_head = m_tail = new Block;
    } else if (m_tail->count == kBlock) {
      m_tail->next = new Block;
      m_tail = m_tail->next;
    }
    m_tail->items[m_tail->count].emplace(std::move(value));
    ++m_tail->count;
    ++m_size;
  }
  void pop_front() {
    m_head->items[m_first].reset();
    --m_size;
    if (m_size == 0) {
      // Head and tail are one block now: it starts over.
      m_head->count = 0;
      m_first = 0;
    } else if (++m_first == kBlock) {
      Block* done = m_head;
      m_head = done->next;
      m_first = 0;
      delete done;
    }
  }
  void clear() {
    while (m_size > 0) pop_front();
  }

 private:
  static constexpr std::size_t kBlock = 32;
  struct Block {
    std::optional<T> items[kBlock];
    std::size_t count = 0;
    Block* next = nullptr;
  };
  Block* m_head = nullptr;
  Block* m_tail = nullptr;
  std::size_t m_first = 0;  // the front element's place in the head block
  std::size_t m_size = 0;
};

}  // namespace detail

// How many produced elements a stream keeps while its consumer is behind.
struct StreamBuffering {
  enum class Kind { unbounded, newest, oldest, bounded };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  static StreamBuffering unbounded() { return {}; }
  // Keeps the `limit` newest elements: a yield into a full buffer drops the oldest one.
  static StreamBuffering newest(std::size_t limit) { return {Kind::newest, limit}; }
  // Keeps the `limit` oldest elements: a yield into a full buffer drops the new element.
  static StreamBuffering oldest(std::size_t limit) { return {Kind::oldest, limit}; }
  // Keeps at most `limit` elements and makes the producer wait for room: `co_await
  // producer.send(value)` suspends while the buffer is full (a plain `yield` into a full buffer
  // drops the new element, as `oldest` does). The way to move a large result between threads
  // without holding it whole in memory.
  static StreamBuffering bounded(std::size_t limit) { return {Kind::bounded, limit}; }
};

enum class StreamTermination {
  finished,   // the producer finished (or failed)
  cancelled,  // the consumer dropped the stream, or its task was cancelled while reading
};

enum class YieldResult {
  enqueued,    // buffered or handed to the waiting consumer
  dropped,     // the buffer was full (the new element, or the oldest one, was dropped)
  terminated,  // the stream has ended; nothing was kept
};

// A sequence of values produced by one side and consumed, one `co_await stream.next()` at a time,
// by one coroutine. Dropping the stream (or cancelling the consumer's task while it reads) ends it
// for the producer: further yields return `terminated`, a producer waiting in `send` is resumed
// with `terminated`, and the termination handler runs once; a stream built from a producer task
// cancels that task.
//
// An element yielded while the consumer waits on an empty buffer goes to it whatever the
// buffering (even with a limit of 0). On a bounded stream of limit 0 a send is a hand-over: the
// sender waits until a reader comes for its element, whichever of the two comes first.
//
// Threads: the Producer may be used from any thread (`send` from a task); the AsyncStream belongs
// to its consumer (one coroutine, which resumes at its own home).
template <class T>
class AsyncStream {
  struct State;

 public:
  class SendAwaiter;

  class Producer {
   public:
    // Offers `value` to the consumer under the stream's buffering policy, without waiting. Any
    // thread.
    YieldResult yield(T value) const { return m_state->yield(std::move(value)); }
    // `co_await producer.send(value)`: like `yield`, but on a bounded stream waits while the
    // buffer is full; `enqueued`, or `terminated` once the stream has ended (also while
    // waiting). Cancelling the sending task while it waits throws CancellationError and the
    // value is not sent. On other bufferings it never waits.
    SendAwaiter send(T value) const { return SendAwaiter(m_state.get(), std::move(value)); }
    // Ends the stream normally: the consumer reads what is buffered, then gets std::nullopt.
    void finish() const { m_state->finish(nullptr); }
    // Ends the stream with an error: the consumer reads what is buffered, then `next()` throws.
    void fail(std::exception_ptr error) const { m_state->finish(std::move(error)); }
    bool isTerminated() const { return m_state->isTerminated(); }
    // Sets the action run once when the stream ends, on the thread that ends it (so it must be
    // thread-safe; an exception it throws is logged and dropped). Runs at once if the stream has
    // already ended. Replaces an earlier action.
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

  // Holds the state: the stream may be dropped (which ends it) while its reader waits here.
  class NextAwaiter {
   public:
    explicit NextAwaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // Never ready at once: a cancelled consumer must not read on from the buffer.
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
      if (task && task->stop.stop_requested()) {
        m_state->cancel();
        return false;
      }
      if (m_state->hasOutcome()) return false;
      // Registered before the waiter is published: a cancellation that comes first ends the
      // stream, and the wait below then does not suspend.
      if (task) m_onCancel.emplace(task->stop.get_token(), OnCancel{m_state.get()});
      return m_state->wait(handle, task);
    }
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    std::optional<T> await_resume() {
      m_onCancel.reset();
      return m_state->take();
    }

   private:
    struct OnCancel {
      State* state;
      void operator()() const noexcept { state->cancel(); }
    };
    std::shared_ptr<State> m_state;
    std::optional<std::stop_callback<OnCancel>> m_onCancel;
  };

  // `co_await stream.next()`: the next element; std::nullopt once the stream has finished or
  // been cancelled; rethrows the producer's failure after the buffered elements. One await at a
  // time. A consumer whose task is cancelled (before or while it waits) ends the stream: the
  // await returns std::nullopt, even with elements still buffered. Dropping the stream while a
  // reader waits here ends it the same way: the reader gets std::nullopt.
  NextAwaiter next() { return NextAwaiter(m_state); }

  class SendAwaiter {
   public:
    SendAwaiter(State* state, T value) : m_state(state), m_value(std::move(value)) {}
    SendAwaiter(const SendAwaiter&) = delete;
    SendAwaiter& operator=(const SendAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle, detail::TaskContext* task) {
      if (task && task->stop.stop_requested()) {
        m_cancelled = true;
        return false;
      }
      if (m_state->offer(*this)) return false;
      if (task) m_onCancel.emplace(task->stop.get_token(), OnCancel{this});
      return m_state->waitToSend(*this, handle, task);
    }
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, detail::t_currentTask); }
    YieldResult await_resume() {
      m_onCancel.reset();
      if (m_cancelled) throw CancellationError();
      return m_result;
    }

   private:
    friend struct State;
    enum class Phase { starting, waiting, done };
    struct OnCancel {
      SendAwaiter* self;
      void operator()() const noexcept { self->m_state->cancelSend(*self); }
    };
    State* m_state;
    T m_value;
    Phase m_phase = Phase::starting;  // guarded by the stream's mutex
    bool m_cancelled = false;
    YieldResult m_result = YieldResult::enqueued;
    detail::Resumer m_resumer;
    std::optional<std::stop_callback<OnCancel>> m_onCancel;
  };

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

    bool isBounded() const { return buffering.kind == StreamBuffering::Kind::bounded; }

    // Whether one more element fits. An element always fits when the consumer is waiting on an
    // empty buffer. Under the mutex.
    bool hasRoom() const {
      if (buffer.empty() && consumer) return true;
      return buffering.kind == StreamBuffering::Kind::unbounded || buffer.size() < buffering.limit;
    }

    // Under the mutex: keeps `value` by the buffering policy and takes the waiting consumer, if
    // any, into `waiting`. std::nullopt (nothing kept) when a bounded stream is full and the
    // caller is to wait for room.
    std::optional<YieldResult> placeLocked(T& value, detail::Resumer& waiting, bool mayWait) {
      if (ended) return YieldResult::terminated;
      YieldResult result = YieldResult::enqueued;
      if (!hasRoom()) {
        if (mayWait && isBounded()) return std::nullopt;
        if (buffering.kind != StreamBuffering::Kind::newest || buffering.limit == 0) return YieldResult::dropped;
        buffer.pop_front();
        result = YieldResult::dropped;
      }
      buffer.push_back(std::move(value));
      waiting = std::move(consumer);
      return result;
    }

    YieldResult yield(T&& value) {
      detail::Resumer waiting;
      std::optional<YieldResult> result;
      {
        std::lock_guard lock(mutex);
        result = placeLocked(value, waiting, false);
      }
      if (waiting) waiting.resume();
      return *result;
    }

    // A send that needs no waiting: true when it is decided (sent, or the stream has ended).
    bool offer(SendAwaiter& sender) {
      detail::Resumer waiting;
      {
        std::lock_guard lock(mutex);
        const std::optional<YieldResult> result = placeLocked(sender.m_value, waiting, true);
        if (!result) return false;
        sender.m_result = *result;
      }
      if (waiting) waiting.resume();
      return true;
    }

    // Queues a sender that found no room. False (go on without suspending) if, in the meantime,
    // room came, the stream ended or the sender was cancelled.
    bool waitToSend(SendAwaiter& sender, std::coroutine_handle<> handle, detail::TaskContext* task) {
      detail::Resumer waiting;
      {
        std::lock_guard lock(mutex);
        if (sender.m_cancelled) return false;
        if (ended) {
          sender.m_result = YieldResult::terminated;
          sender.m_phase = SendAwaiter::Phase::done;
          return false;
        }
        if (!hasRoom()) {
          sender.m_resumer = detail::Resumer::make(handle, task);
          sender.m_phase = SendAwaiter::Phase::waiting;
          senders.push_back(&sender);
          return true;
        }
        buffer.push_back(std::move(sender.m_value));
        sender.m_phase = SendAwaiter::Phase::done;
        waiting = std::move(consumer);
      }
      if (waiting) waiting.resume();
      return false;
    }

    void cancelSend(SendAwaiter& sender) {
      detail::Resumer waiting;
      {
        std::lock_guard lock(mutex);
        if (sender.m_phase == SendAwaiter::Phase::done) return;
        sender.m_cancelled = true;
        if (sender.m_phase == SendAwaiter::Phase::waiting) {
          std::erase(senders, &sender);
          sender.m_phase = SendAwaiter::Phase::done;
          waiting = std::move(sender.m_resumer);
        }
      }
      if (waiting) waiting.resume();
    }

    void finish(std::exception_ptr failure) { end(StreamTermination::finished, std::move(failure)); }
    void cancel() { end(StreamTermination::cancelled, nullptr); }

    void end(StreamTermination termination, std::exception_ptr failure) {
      detail::Resumer waiting;
      std::vector<detail::Resumer> blockedSenders;
      std::function<void(StreamTermination)> action;
      {
        std::lock_guard lock(mutex);
        if (ended) return;
        ended = true;
        endedAs = termination;
        if (termination == StreamTermination::cancelled) buffer.clear();
        error = std::move(failure);
        action = std::move(onTerminate);
        waiting = std::move(consumer);
        for (SendAwaiter* sender : senders) {
          sender->m_result = YieldResult::terminated;
          sender->m_phase = SendAwaiter::Phase::done;
          blockedSenders.push_back(std::move(sender->m_resumer));
        }
        senders.clear();
      }
      runTermination(action, termination);
      if (waiting) waiting.resume();
      for (auto& sender : blockedSenders) sender.resume();
    }

    static void runTermination(const std::function<void(StreamTermination)>& action, StreamTermination how) {
      if (!action) return;
      try {
        action(how);
      } catch (...) {
        detail::logEscapedException("A stream's termination action", std::current_exception());
      }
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
      runTermination(action, endedAs);
    }

    bool hasOutcome() {
      std::lock_guard lock(mutex);
      return !buffer.empty() || ended;
    }

    bool wait(std::coroutine_handle<> handle, detail::TaskContext* task) {
      detail::Resumer unblocked;
      {
        std::lock_guard lock(mutex);
        if (!buffer.empty() || ended) return false;
        // A sender that came first and found no room (a limit of 0 leaves none until a reader
        // waits): its element is handed over, and it goes on.
        if (!senders.empty()) {
          unblocked = admitSenderLocked();
        } else {
          consumer = detail::Resumer::make(handle, task);
          return true;
        }
      }
      unblocked.resume();
      return false;
    }

    // Under the mutex: moves the oldest waiting sender's element into the buffer and hands back
    // that sender's resumption.
    detail::Resumer admitSenderLocked() {
      SendAwaiter* sender = senders.front();
      senders.pop_front();
      buffer.push_back(std::move(sender->m_value));
      sender->m_phase = SendAwaiter::Phase::done;
      return std::move(sender->m_resumer);
    }

    std::optional<T> take() {
      detail::Resumer unblocked;
      std::optional<T> value;
      {
        std::lock_guard lock(mutex);
        if (buffer.empty()) {
          if (error) std::rethrow_exception(std::exchange(error, nullptr));
          return std::nullopt;
        }
        value.emplace(std::move(buffer.front()));
        buffer.pop_front();
        // Room again: the oldest waiting sender's element moves in, and that sender goes on.
        if (!senders.empty() && !ended && (buffer.size() < buffering.limit || buffer.empty())) {
          unblocked = admitSenderLocked();
        }
      }
      if (unblocked) unblocked.resume();
      return value;
    }

    const StreamBuffering buffering;
    std::mutex mutex;
    detail::StreamQueue<T> buffer;
    bool ended = false;
    StreamTermination endedAs = StreamTermination::finished;
    std::exception_ptr error;
    std::function<void(StreamTermination)> onTerminate;
    detail::Resumer consumer;
    std::deque<SendAwaiter*> senders;
  };

  std::shared_ptr<State> m_state;
};

}  // namespace WendriftKit
