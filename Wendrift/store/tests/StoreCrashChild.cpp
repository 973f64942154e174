// Queues a stream of writes and reports each completion on stdout ("done <n>"), until killed.
#include <QCoreApplication>
#include <QTimer>

#include <SQLiteCpp/Database.h>

#include <WendriftKit/Executor.h>

#include <cstdio>
#include <memory>

#include "store/Store.h"

using namespace Wendrift;

namespace {

// Keeps a bounded number of writes queued; each one, once finished, is reported and replaced.
class Writer {
 public:
  explicit Writer(Store& store) : m_store(store) {}

  void fill() {
    while (m_queued < 8) queueOne();
  }

 private:
  void queueOne() {
    const int n = m_next++;
    ++m_queued;
    m_store.enqueueWrite([n](SQLite::Database& db) {
      Store::writeMeta(db, QStringLiteral("crash:%1").arg(n), QString(200, QLatin1Char('v')));
      Store::writeDocumentAndCells(db, QStringLiteral("doc%1").arg(n % 50), QStringLiteral("{}"),
                                   {{QStringLiteral("cell%1").arg(n % 50), QStringLiteral("source %1").arg(n)}});
    });
    awaitOne(n);
  }

  void awaitOne(int n) {
    auto task = m_store.awaitPending();
    (void)reportWhenDone(this, n, task);
  }

  static WendriftKit::Task<void> reportWhenDone(Writer* self, int n, WendriftKit::Task<void> pending) {
    co_await pending;
    if (self->m_store.failedCount() == 0 && self->m_store.rejectedCount() == 0) std::printf("done %d\n", n);
    std::fflush(stdout);
    --self->m_queued;
    self->fill();
  }

  Store& m_store;
  int m_next = 0;
  int m_queued = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  auto store = std::make_unique<Store>(QString::fromLocal8Bit(argv[1]));
  Writer writer(*store);
  QTimer::singleShot(0, &app, [&] { writer.fill(); });
  return app.exec();
}
