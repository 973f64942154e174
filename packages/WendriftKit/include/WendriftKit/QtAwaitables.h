#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>

#include "WendriftKit/AsyncStream.h"
#include "WendriftKit/Clock.h"
#include "WendriftKit/Continuation.h"
#include "WendriftKit/Task.h"
#include "WendriftKit/TaskGroup.h"

class QNetworkReply;

// Awaiting Qt objects from tasks. Threads: the objects awaited live on the thread of the awaiting
// task's home (the main thread in the app); only that thread calls into them.

namespace WendriftKit {

// The object an await was waiting on was destroyed before it answered.
class SenderDestroyedError : public std::exception {
 public:
  const char* what() const noexcept override { return "The object being waited on went away."; }
};

// A network reply that finished with an error, as the body stream's failure.
class NetworkReplyError : public UserFacingError {
 public:
  NetworkReplyError(int code, const QString& message) : UserFacingError(message), m_code(code) {}
  // QNetworkReply::NetworkError as a number.
  int code() const { return m_code; }

 private:
  int m_code;
};

// `co_await awaitSignal(sender, &Sender::signal, clock, timeout)`: the arguments of the next
// emission of `signal` (a tuple, empty for a signal without arguments), emitted on any thread.
// Throws TimeoutError when `timeout` passes on `clock` first (a timeout of zero or less waits
// without one), SenderDestroyedError when the sender is destroyed first (or is null), and
// CancellationError when the awaiting task is cancelled first. The connections end with the
// await.
template <class Sender, class... Args>
Task<std::tuple<std::decay_t<Args>...>> awaitSignal(Sender* sender, void (Sender::*signal)(Args...), Clock& clock,
                                                    Clock::Duration timeout) {
  using Values = std::tuple<std::decay_t<Args>...>;
  if (!sender) throw SenderDestroyedError();
  Continuation<Values> arrived;
  // The connections' context: destroyed with this frame, which disconnects them.
  QObject context;
  QObject::connect(
      sender, signal, &context, [arrived](Args... args) { arrived.resume(Values(args...)); }, Qt::DirectConnection);
  QObject::connect(
      sender, &QObject::destroyed, &context,
      [arrived] { arrived.resumeThrowing(std::make_exception_ptr(SenderDestroyedError())); }, Qt::DirectConnection);
  struct Timer {
    Clock& clock;
    Clock::TimerID id = 0;
    ~Timer() {
      if (id != 0) clock.cancelTimer(id);
    }
  } timer{clock};
  if (timeout > Clock::Duration::zero()) {
    timer.id = clock.schedule(clock.now() + timeout, [arrived, timeout] {
      arrived.resumeThrowing(std::make_exception_ptr(TimeoutError(timeout)));
    });
  }
  co_return co_await arrived;
}

// `co_await awaitFinished(reply)`: resumes once `reply` has finished (at once if it has); read
// its error and body afterwards. Cancelling the awaiting task aborts the reply and throws
// CancellationError. Throws SenderDestroyedError if the reply is destroyed first (or is null).
Task<void> awaitFinished(QNetworkReply* reply);

// The body of `reply` as it arrives, in chunks of what has come in (at most 256 KiB each). The
// stream finishes when the reply finishes without error, and fails with NetworkReplyError when it
// finishes with one (after the chunks read), or with SenderDestroyedError when the reply is
// destroyed first. Memory is bounded whatever the reader's pace: the stream holds at most 8
// chunks and the reply's read buffer is limited to 8 chunks' size (a smaller limit already set
// is kept), 4 MiB in all, so a reader slower than the network slows the socket instead.
// Dropping the stream, or cancelling the task reading it, aborts the reply. Make it on the
// reply's thread.
AsyncStream<QByteArray> replyChunks(QNetworkReply* reply);

// Calls `(object->*method)()` after `delay` on `clock`, unless the task is cancelled first or
// the object is gone by then. Take the clock by reference to something that outlives the task.
template <class T>
Task<void> callAfter(Clock& clock, Clock::Duration delay, QPointer<T> object, void (T::*method)()) {
  try {
    co_await sleep(clock, delay);
  } catch (const CancellationError&) {
    co_return;
  }
  if (object) (object.data()->*method)();
}

}  // namespace WendriftKit
