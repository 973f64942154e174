// One side of two syncing stores that both edit the same notebook: edits the shared cells or the
// title (the seed picks which), runs a pass, and again; killed by itself (SIGKILL) just before its
// container's write number <kill at> (0: never), wherever in a pass that falls. Exits 0 when done.
#include <QCoreApplication>
#include <QTimer>

#include <SQLiteCpp/Database.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "sync/folder/FolderSyncContainer.h"
#include "store/Store.h"
#include "store/StoreSQL.h"
#include "sync/engine/SyncEngine.h"

#include <signal.h>
#include <unistd.h>

using namespace Wendrift;

namespace {

class KilledAtWrite final : public SyncContainer {
 public:
  KilledAtWrite(const QString& folder, int killAt) : m_inner(folder), m_killAt(killAt) {}
  void write(const QString& device, const QString& name, const QByteArray& bytes) override {
    if (++m_writes == m_killAt) ::kill(::getpid(), SIGKILL);
    m_inner.write(device, name, bytes);
  }
  QList<File> readAll(const QString& except) override { return m_inner.readAll(except); }
  QList<File> readOwn(const QString& device) override { return m_inner.readOwn(device); }
  QList<File> listAll(const QString& except) override { return m_inner.listAll(except); }
  bool readBytes(File& file) const override { return m_inner.readBytes(file); }

 private:
  FolderSyncContainer m_inner;
  int m_killAt;
  std::atomic<int> m_writes{0};
};

WendriftKit::Task<void> syncConvergeRun(Store& store, SyncEngine& engine, unsigned seed, QString device) {
  std::mt19937 random(seed);
  co_await engine.attach();
  for (int step = 0; step < 2; ++step) {
    const QString text = device + QLatin1Char(' ') + QString::number(seed) + QLatin1Char('.') + QString::number(step);
    const char* edits[] = {"UPDATE cellContent SET source = ? WHERE id = 'c'", "UPDATE cellContent SET source = ? WHERE id = 'd'",
                           "UPDATE tab SET title = ? WHERE id = 't'"};
    const char* edit = edits[random() % 3];
    store.write(true, [edit, text](SQLite::Database& db) { StoreSQL::execute(db, edit, {StoreSQL::text(text)}); });
    if (store.failedCount() != 0 || store.rejectedCount() != 0) std::exit(3);
    try {
      co_await engine.runPass();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "pass failed: %s\n", error.what());
      std::exit(4);
    }
  }
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 6) return 2;
  auto store = std::make_unique<Store>(QString::fromLocal8Bit(argv[1]));
  const QString device = QString::fromLocal8Bit(argv[3]);
  SyncEngine engine(*store, SyncEngine::Options{device, std::make_shared<KilledAtWrite>(QString::fromLocal8Bit(argv[2]), std::atoi(argv[5])), {}});
  std::optional<WendriftKit::Task<void>> run;
  QTimer::singleShot(0, &app, [&] { run = syncConvergeRun(*store, engine, unsigned(std::atoi(argv[4])), device); });
  return app.exec();
}
