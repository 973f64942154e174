#pragma once

#include <gtest/gtest.h>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include <memory>

#include "database/InMemorySecretStore.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "store/Store.h"

namespace Wendrift {

// A document store over an app model without a local store or live backend, on a manual main
// executor and clock.
class StoreOverModel : public ::testing::Test {
 protected:
  void SetUp() override {
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = &clock;
    model = std::make_unique<AppModel>(std::move(deps));
  }
  void TearDown() override {
    model.reset();
    clock.advance(std::chrono::hours(1));
    main.runUntilIdle();
  }
  DocumentStore& documents() { return model->documentStore(); }
  // A tab of the kind, known to the model, whose document holds the cells.
  void layOut(const QString& tabID, TabKind kind, const QList<NotebookCell>& cells, const QString& connectionID = {}) {
    if (model->profiles->isEmpty()) {
      Profile profile;
      profile.id = "p";
      profile.name = "P";
      model->profiles.set({profile});
      model->activeProfileID.set("p");
    }
    SessionTab tab;
    tab.id = tabID;
    tab.kind = kind;
    tab.connectionName = connectionID;
    auto tabs = model->tabsByProfile.get();
    tabs["p"].append(tab);
    model->tabsByProfile.set(tabs);
    auto documentsNow = documents().documentsByTab.get();
    documentsNow.insert(tabID, Document{kind == TabKind::notebook ? Document::Role::notebook : Document::Role::query,
                                        cells});
    documents().documentsByTab.set(documentsNow);
  }

  WendriftKit::ManualExecutor main;
  WendriftKit::ExecutorScope scope{main};
  WendriftKit::ManualClock clock;
  std::unique_ptr<AppModel> model;
};

}  // namespace Wendrift
