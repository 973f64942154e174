#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "database/InMemorySecretStore.h"
#include "model/AppModel.h"
#include "store/LoadedState.h"
#include "store/Store.h"
#include "StoreBenchFixture.h"
#include "../BenchGuard.h"

namespace {

using namespace Wendrift;

constexpr int kProfiles = 128;

Profile makeProfile(int p) {
  Profile profile;
  profile.id = QStringLiteral("profile-%1").arg(p);
  profile.name = QStringLiteral("Profile %1").arg(p);
  profile.accentHex = 0x336699;
  return profile;
}

SessionTab makeTab(int p, int t, int connections) {
  SessionTab tab;
  tab.id = QStringLiteral("%1-tab-%2").arg(p, 3, 10, QLatin1Char('0')).arg(t, 3, 10, QLatin1Char('0'));
  tab.kind = t % 2 ? TabKind::notebook : TabKind::query;
  tab.title = QStringLiteral("Tab %1").arg(t);
  // Every fourth tab names no connection, so the lookup walks the default chain.
  tab.connectionName = t % 4 ? QStringLiteral("conn-%1").arg((p + t) % connections) : QString();
  return tab;
}

Connection makeConnection(int c) {
  Connection connection;
  connection.id = QStringLiteral("conn-%1").arg(c);
  connection.name = QStringLiteral("Connection %1").arg(c);
  connection.host = QStringLiteral("db%1.internal").arg(c);
  connection.database = QStringLiteral("app");
  connection.port = QStringLiteral("5432");
  connection.user = QStringLiteral("app");
  return connection;
}

struct Harness {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;

  std::unique_ptr<AppModel> make(std::unique_ptr<Store> store) {
    AppModel::Dependencies deps;
    deps.store = std::move(store);
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = &clock;
    return std::make_unique<AppModel>(std::move(deps));
  }
};

// 128 profiles of 100 tabs, 64 connections, the active profile the last one.
void layOut(AppModel& model, int tabsPerProfile) {
  QList<Profile> profiles;
  QHash<QString, QList<SessionTab>> tabs;
  QList<Connection> connections;
  for (int c = 0; c < 64; ++c) connections.append(makeConnection(c));
  for (int p = 0; p < kProfiles; ++p) {
    profiles.append(makeProfile(p));
    QList<SessionTab>& list = tabs[profiles.last().id];
    for (int t = 0; t < tabsPerProfile; ++t) list.append(makeTab(p, t, 64));
  }
  model.connectionsService().connections.set(connections);
  model.profiles.set(profiles);
  model.tabsByProfile.set(tabs);
  model.activeProfileID.set(profiles.last().id);
}

QStringList probeIDs() {
  // First, middle and last profile, and an id that matches nothing (the full walk).
  return {makeTab(0, 0, 64).id, makeTab(64, 50, 64).id, makeTab(kProfiles - 1, 99, 64).id, QStringLiteral("missing")};
}

// One lookup over 128 profiles of 100 tabs, probed at the id chosen by the benchmark's argument.
template <class Lookup>
void benchLookup(benchmark::State& state, Lookup lookup) {
  Harness harness;
  auto model = harness.make(nullptr);
  layOut(*model, 100);
  const QString id = probeIDs()[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(lookup(*model, id));
  harness.executor.runUntilIdle();
}

void BM_TabWithID(benchmark::State& state) {
  benchLookup(state, [](AppModel& model, const QString& id) { return model.tab(id); });
}
WENDRIFT_BENCHMARK(BM_TabWithID)->DenseRange(0, 3)->ArgName("probe");

void BM_ProfileIDForTab(benchmark::State& state) {
  benchLookup(state, [](AppModel& model, const QString& id) { return model.profileID(id); });
}
WENDRIFT_BENCHMARK(BM_ProfileIDForTab)->DenseRange(0, 3)->ArgName("probe");

void BM_ConnectionForTab(benchmark::State& state) {
  benchLookup(state, [](AppModel& model, const QString& id) { return model.connection(id); });
}
WENDRIFT_BENCHMARK(BM_ConnectionForTab)->DenseRange(0, 3)->ArgName("probe");

// From opening the store to the model ready for the first window (the deferred phase excluded), on
// the store engine's launch workload.
void BM_LaunchToFirstWindow(benchmark::State& state) {
  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath(QStringLiteral("wendrift.sqlite"));
  StoreBench::fillLargeStore(path);
  for (auto _ : state) {
    Harness harness;
    auto model = harness.make(std::make_unique<Store>(path));
    benchmark::DoNotOptimize(model->tabs());
    state.PauseTiming();
    model.reset();
    harness.executor.runUntilIdle();
    state.ResumeTiming();
  }
}
WENDRIFT_BENCHMARK(BM_LaunchToFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
