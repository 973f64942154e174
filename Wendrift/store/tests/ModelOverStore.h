#pragma once
#include <gtest/gtest.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <chrono>
#include <memory>
#include <thread>

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "store/Store.h"

namespace Wendrift::StoreTest {

// An app model over a store (or none), on the manual executor and clock. Before the fixture
// goes, jobs still asleep on the clock (the save badge, the launch purge, retries) wake, find no
// model and end, so that no frame outlives the test.
class ModelOverStore : public ::testing::Test {
 protected:
  void TearDown() override {
    model.reset();
    clock.advance(std::chrono::hours(1));
    main.runUntilIdle();
  }

  AppModel& makeModel(std::unique_ptr<Store> store) {
    AppModel::Dependencies deps;
    deps.store = std::move(store);
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = &clock;
    model = std::make_unique<AppModel>(std::move(deps));
    return *model;
  }

  // One profile "p" whose only tab, active, is the notebook `tabID` holding `cells`.
  void openNotebookTab(const QString& tabID, const QString& title, QList<NotebookCell> cells) {
    Profile profile;
    profile.id = "p";
    profile.name = "P";
    model->profiles.set({profile});
    SessionTab tab;
    tab.id = tabID;
    tab.kind = TabKind::notebook;
    tab.title = title;
    model->tabsByProfile.set({{"p", {tab}}});
    model->activeProfileID.set("p");
    model->documentStore().documentsByTab.modify(
        [&](auto& documents) { documents.insert(tabID, Document{Document::Role::notebook, std::move(cells)}); });
  }

  // The store opened and its launch load made on a thread of its own, as the application makes
  // them while the toolkit starts.
  static std::unique_ptr<Store> loadedAhead(const QString& path) {
    std::unique_ptr<Store> store;
    std::thread([&] {
      store = std::make_unique<Store>(path);
      store->loadAhead();
    }).join();
    return store;
  }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  WendriftKit::ManualClock clock;
  std::unique_ptr<AppModel> model;
};

}  // namespace Wendrift::StoreTest
