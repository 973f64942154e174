#include "WendriftKit/QtAwaitables.h"

#include <QNetworkReply>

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

AsyncStream<QByteArray> replyChunks(QNetworkReply* reply) {
  auto [stream, producer] = AsyncStream<QByteArray>::make();
  if (!reply) {
    producer.fail(std::make_exception_ptr(SenderDestroyedError()));
    return std::move(stream);
  }
  // Owned by the reply, so its connections end with it; deleted sooner once the stream is done.
  auto* context = new QObject(reply);
  QPointer<QNetworkReply> guard(reply);
  QPointer<QObject> contextGuard(context);
  QObject::connect(reply, &QIODevice::readyRead, context, [producer, guard] {
    if (!guard) return;
    QByteArray chunk = guard->readAll();
    if (!chunk.isEmpty()) producer.yield(std::move(chunk));
  });
  QObject::connect(reply, &QNetworkReply::finished, context, [producer, guard, contextGuard] {
    if (!guard) return;
    if (guard->isOpen()) {
      QByteArray rest = guard->readAll();
      if (!rest.isEmpty()) producer.yield(std::move(rest));
    }
    if (guard->error() != QNetworkReply::NoError) {
      producer.fail(std::make_exception_ptr(NetworkReplyError(static_cast<int>(guard->error()), guard->errorString())));
    } else {
      producer.finish();
    }
    if (contextGuard) contextGuard->deleteLater();
  });
  QObject::connect(reply, &QObject::destroyed, context,
                   [producer] { producer.fail(std::make_exception_ptr(SenderDestroyedError())); });
  // The stream may be dropped or cancelled from any thread; the abort runs on the reply's own.
  std::shared_ptr<detail::ExecutorCore> home = detail::currentHome();
  producer.onTermination([home, guard](StreamTermination how) {
    if (how != StreamTermination::cancelled) return;
    detail::Job abort([guard] {
      if (guard && guard->isRunning()) guard->abort();
    });
    home->push(abort);
  });
  return std::move(stream);
}

}  // namespace WendriftKit
