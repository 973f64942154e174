#include <gtest/gtest.h>

#include <QStringList>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <chrono>
#include <memory>

#include "StoreTestSupport.h"
#include "store/Store.h"
#include "store/service/PersistenceService.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using namespace StoreTest;
using SaveState = PersistenceService::SaveState;

// The save service alone over a store of its own, on the manual executor and clock; its hooks
// answer for the tabs and documents and note what they were asked.
class PersistenceServiceAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<Store>(freshPath("persistence-service"));
    PersistenceService::Hooks hooks;
    hooks.writeTab = [this](const QString& tabID, bool sync) {
      calls.append(QStringLiteral("tab %1%2").arg(tabID, sync ? QStringLiteral(" sync") : QString()));
    };
    hooks.deferWhilePending = [this](const QString& tabID) { return tabID == QLatin1String("pending"); };
    hooks.cellSource = [](const PersistenceService::NotebookCellRef& ref) -> std::optional<QString> {
      if (ref.cellID == QLatin1String("gone")) return std::nullopt;
      return QStringLiteral("select 1");
    };
    hooks.notebookSetupSQL = [](const QString&) { return QStringLiteral("set search_path = app"); };
    hooks.discardDeferredWrite = [this](const QString& tabID) {
      calls.append(QStringLiteral("discard ") + tabID);
    };
    hooks.endWorkForShutdown = [this]() -> WendriftKit::Task<void> {
      calls.append(QStringLiteral("end work"));
      co_return;
    };
    service = std::make_unique<PersistenceService>(store.get(), clock, std::move(hooks));
    store->setOnWriteFailure([this](const std::exception& error) { service->reportWriteFailure(error); });
  }
  void TearDown() override {
    service.reset();
    clock.advance(1h);
    main.runUntilIdle();
  }
  void drain() {
    ASSERT_TRUE(main.runUntil([&] { return !store->hasPending() && !service->isRetryingSave.get(); }));
  }
  SaveState state(const QString& tabID) const {
    return service->saveStateByTab->value(tabID, SaveState::saving);
  }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  WendriftKit::ManualClock clock;
  std::unique_ptr<Store> store;
  std::unique_ptr<PersistenceService> service;
  QStringList calls;
};

TEST_F(PersistenceServiceAlone, AParkedWriteTurnsTheTabToFailedAndTheRetrysCommitClearsIt) {
  store->simulateWriteFailures = true;
  service->scheduleNotebookSetupSave("t");
  service->flushPendingSaves(false);
  drain();
  EXPECT_EQ(state("t"), SaveState::failed);
  EXPECT_FALSE(service->saveFailureByTab->value("t").isEmpty());
  ASSERT_TRUE(service->saveError->has_value());
  EXPECT_EQ((*service->saveError)->kind, PersistenceService::SaveFailure::Kind::saveFailed);
  // The details name the error's type as written in the code, not in the compiler's encoding.
  EXPECT_EQ((*service->saveError)->domain, QStringLiteral("Wendrift::StoreError"));

  // A later save parks behind the failure: still failed, never "saved" meanwhile.
  service->scheduleNotebookSetupSave("t");
  service->flushPendingSaves(false);
  drain();
  EXPECT_EQ(state("t"), SaveState::failed);

  store->simulateWriteFailures = false;
  service->retrySave();
  drain();
  EXPECT_EQ(state("t"), SaveState::saved);
  EXPECT_FALSE(service->saveFailureByTab->contains("t"));
  EXPECT_FALSE(service->saveError->has_value());
  EXPECT_EQ(store->failedCount(), 0);
  clock.advance(1s);
  main.runUntilIdle();
  EXPECT_FALSE(service->saveStateByTab->contains("t"));
}

TEST_F(PersistenceServiceAlone, TheFlushWritesWhatTheOwnersGiveAndTheShutdownEndsTheWorkFirst) {
  service->pendingTabSaves.insert("a");
  service->scheduleNotebookCellSave("c", "pending");
  service->scheduleNotebookCellSave("gone", "b");
  service->scheduleNotebookSetupSave("a");
  service->discardPendingNotebookSaves("a");
  EXPECT_EQ(calls, QStringList{"discard a"});
  EXPECT_TRUE(service->pendingNotebookSetupSaves.isEmpty());

  const auto shutdown = service->shutdownForTermination();
  ASSERT_TRUE(main.runUntil([&] { return shutdown.isDone(); }));
  // The runs end before anything is flushed, and the flush writes in place.
  EXPECT_EQ(calls, (QStringList{"discard a", "end work", "tab a sync"}));
  EXPECT_TRUE(service->pendingTabSaves.isEmpty());
  EXPECT_TRUE(service->pendingNotebookCellSaves.isEmpty());
  // A tab whose content is still being read stays "saving": its whole document is written later.
  ASSERT_TRUE(service->saveStateByTab->contains("pending"));
  EXPECT_EQ(state("pending"), SaveState::saving);
  // A cell that is gone writes nothing; its tab shows the flush as saved, as a saved tab row does.
  EXPECT_EQ(state("b"), SaveState::saved);
  EXPECT_EQ(state("a"), SaveState::saved);
}

}  // namespace
}  // namespace Wendrift
