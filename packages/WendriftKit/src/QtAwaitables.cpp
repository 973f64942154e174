#include "WendriftKit/QtAwaitables.h"

#include <QNetworkReply>
#include <algorithm>
#include <optional>

namespace WendriftKit {

Task<void> awaitFinished(QNetworkReply* reply) {
  if (!reply) throw SenderDestroyedError();
  if (reply->isFinished()) co_return;
  QPointer<QNetworkReply> guard(reply);
  Continuation<void> finished;
  QObject context;
  QObject::connect(reply, &QNetworkReply::finished, &context, [finished] { finished.resume(); });
  QObject::connect(reply, &QObject::destroyed, &context,
                   [finished] { finished.resumeThrowing(std::make_exception_ptr(SenderDestroyedError())); });
  try {
    co_await finished;
  } catch (const CancellationError&) {
    // Back at home, on the reply's thread: the only place abort may be called from.
    if (guard) guard->abort();
    throw;
  }
}

namespace {

// The largest chunk.
constexpr qint64 kReplyChunkBytes = 256 * 1024;
// What a reply may hold unread before it stops reading its socket, so that a reader slower than
// the network slows the network instead of filling memory. Eight chunks, not one: Qt's network
// thread stops at this limit and goes on only once told that bytes were read, and with a limit
// of one chunk those round trips made even a fast reader of a large body wait on them (about
// 1.5 times a bare socket's time, against about 1.1 with this limit).
constexpr qint64 kReplyReadBufferBytes = 8 * kReplyChunkBytes;
// Chunks the body stream holds before the pump waits for the reader: with the reply's buffer, at
// most 4 MiB waits for a slow reader (beside what the kernel holds).
constexpr std::size_t kReplyChunksAhead = 8;

// Wakes the pump when the reply has news (bytes, its end, its destruction). Used on the reply's
// thread only.
struct ReplyWake {
  std::optional<Continuation<void>> waiting;
  void notify() {
    if (!waiting) return;
    Continuation<void> next = std::move(*waiting);
    waiting.reset();
    next.resume();
  }
};

// Moves the body into the stream, reading only while the stream has room.
Task<void> pumpReply(QPointer<QNetworkReply> reply, AsyncStream<QByteArray>::Producer producer) {
  if (reply->readBufferSize() == 0 || reply->readBufferSize() > kReplyReadBufferBytes) {
    reply->setReadBufferSize(kReplyReadBufferBytes);
  }
  auto wake = std::make_shared<ReplyWake>();
  // The connections' context: destroyed with this frame, which disconnects them.
  QObject context;
  for (auto signal : {&QIODevice::readyRead, &QIODevice::readChannelFinished}) {
    QObject::connect(reply, signal, &context, [wake] { wake->notify(); });
  }
  QObject::connect(reply, &QNetworkReply::finished, &context, [wake] { wake->notify(); });
  QObject::connect(reply, &QObject::destroyed, &context, [wake] { wake->notify(); });
  try {
    while (true) {
      if (!reply) throw SenderDestroyedError();
      if (reply->isOpen() && reply->bytesAvailable() > 0) {
        QByteArray chunk = reply->read(std::min(reply->bytesAvailable(), kReplyChunkBytes));
        if (!chunk.isEmpty()) {
          if (co_await producer.send(std::move(chunk)) == YieldResult::terminated) co_return;
          continue;
        }
      }
      if (reply->isFinished()) {
        if (reply->error() != QNetworkReply::NoError) {
          throw NetworkReplyError(static_cast<int>(reply->error()), reply->errorString());
        }
        co_return;
      }
      Continuation<void> next;
      wake->waiting = next;
      co_await std::move(next);
    }
  } catch (const CancellationError&) {
    // Back at home, on the reply's thread: the only place abort may be called from.
    if (reply && reply->isRunning()) reply->abort();
    throw;
  }
}

}  // namespace

AsyncStream<QByteArray> replyChunks(QNetworkReply* reply) {
  if (!reply) {
    auto [stream, producer] = AsyncStream<QByteArray>::make();
    producer.fail(std::make_exception_ptr(SenderDestroyedError()));
    return std::move(stream);
  }
  QPointer<QNetworkReply> guard(reply);
  return AsyncStream<QByteArray>::produce(
      [guard](AsyncStream<QByteArray>::Producer producer) { return pumpReply(guard, producer); },
      StreamBuffering::bounded(kReplyChunksAhead));
}

}  // namespace WendriftKit
