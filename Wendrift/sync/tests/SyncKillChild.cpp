// One side of two syncing stores, killed by the test at random: edits rows "<prefix>0".."<prefix>4"
// of one notebook and runs passes, reporting each committed edit ("edit <row> <n>") and each
// finished pass ("pass") on stdout, until killed.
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

using namespace Wendrift;

namespace {

WendriftKit::Task<void> syncKillLoop(Store& store, SyncEngine& engine, unsigned seed, QString prefix) {
  std::mt19937 random(seed);
  co_await engine.attach();
  // Numbers grow from one run to the next (the seed is the run), so the last edit of a row is the largest.
  for (int n = int(seed) * 100000 + 1;; ++n) {
    const int row = int(random() % 5);
    const QString id = prefix + QString::number(row);
    const QString source = id + QLatin1Char(':') + QString::number(n);
    store.write(true, [id, source](SQLite::Database& db) {
      StoreSQL::execute(db, "INSERT INTO cellContent (id, documentID, source) VALUES (?, 't', ?)"
                            " ON CONFLICT(id) DO UPDATE SET source = excluded.source",
                        {StoreSQL::text(id), StoreSQL::text(source)});
    });
    if (store.failedCount() != 0 || store.rejectedCount() != 0) {
      std::printf("edit failed %d %d\n", row, n);
      std::fflush(stdout);
      std::exit(3);
    }
    std::printf("edit %d %d\n", row, n);
    std::fflush(stdout);
    if (random() % 3 == 0) {
      try {
        co_await engine.runPass();
        std::printf("pass\n");
      } catch (const std::exception& error) {
        std::printf("pass failed: %s\n", error.what());
      }
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 6) return 2;
  auto store = std::make_unique<Store>(QString::fromLocal8Bit(argv[1]));
  SyncEngine engine(*store, SyncEngine::Options{QString::fromLocal8Bit(argv[3]),
                                                std::make_shared<FolderSyncContainer>(QString::fromLocal8Bit(argv[2])), {}});
  std::optional<WendriftKit::Task<void>> loop;
  QTimer::singleShot(0, &app, [&] {
    loop = syncKillLoop(*store, engine, unsigned(std::atoi(argv[4])), QString::fromLocal8Bit(argv[5]));
  });
  return app.exec();
}
