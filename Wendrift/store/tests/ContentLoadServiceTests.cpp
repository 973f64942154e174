#include <gtest/gtest.h>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <chrono>
#include <memory>

#include "StoreTestSupport.h"
#include "documents/DocumentStore.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "store/service/ContentLoadService.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using namespace StoreTest;

// Notes the document writes the service hands over.
class NotingPersisting final : public ChangePersisting {
 public:
  void persistChange(const PersistChange& change) override {
    if (const auto* cells = std::get_if<Persist::NotebookCells>(&static_cast<const PersistChangeValue&>(change))) {
      written.append(cells->tab);
    }
  }
  QStringList written;
};

// The content-load service alone over a store of its own, with profile "p" whose one notebook
// tab "t" is active and content-pending.
class ContentLoadServiceAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<Store>(path);
    SessionTab tab;
    tab.id = QStringLiteral("t");
    tab.kind = TabKind::notebook;
    tabsByProfile.set({{QStringLiteral("p"), {tab}}});
    activeTabByProfile.set({{QStringLiteral("p"), QStringLiteral("t")}});
    documents.contentPendingTabs.set({QStringLiteral("t")});
    service = std::make_unique<ContentLoadService>(store.get(), clock, documents, chats, persisting,
                                                   ContentLoadService::Workspace{tabsByProfile, activeTabByProfile},
                                                   nullptr);
  }
  void TearDown() override {
    service.reset();
    clock.advance(1h);
    main.runUntilIdle();
  }
  void load() {
    const auto task = service->loadContentIfNeeded("p");
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
  }
  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  WendriftKit::ManualClock clock;
  const QString path = freshPath("content-load-service");
  std::unique_ptr<Store> store;
  DocumentStore documents;
  // No reply runs here, so no model service.
  WendriftAI::ChatEngine chats{nullptr, clock};
  NotingPersisting persisting;
  TabsByProfile tabsByProfile;
  WendriftKit::Observable<QHash<QString, QString>> activeTabByProfile;
  std::unique_ptr<ContentLoadService> service;
};

TEST_F(ContentLoadServiceAlone, AWaitingWriteGoesOnceWhenARetryHasReadTheContent) {
  // Twice deferred, written once.
  EXPECT_TRUE(service->deferWhilePending("t"));
  EXPECT_TRUE(service->deferWhilePending("t"));
  openDirect(path).exec("ALTER TABLE cellContent RENAME TO cellContentAway");
  load();
  ASSERT_TRUE(service->contentLoadFailure->has_value());
  EXPECT_TRUE(documents.isPending("t"));
  EXPECT_TRUE(persisting.written.isEmpty());

  openDirect(path).exec("ALTER TABLE cellContentAway RENAME TO cellContent");
  clock.advance(1s);
  ASSERT_TRUE(main.runUntil([&] { return !documents.isPending("t"); }));
  main.runUntilIdle();
  EXPECT_FALSE(service->contentLoadFailure->has_value());
  EXPECT_EQ(persisting.written, QStringList{"t"});
  EXPECT_FALSE(service->deferWhilePending("t"));
}

}  // namespace
}  // namespace Wendrift
