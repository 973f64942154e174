// The schema browser over a snapshot of 10,000 tables of 20 columns and 3 indexes, 100 of them
// partitioned two levels deep, offscreen, each run beside its bare twin in the same process:
// - opening the page to the painted list, main-thread CPU time, against a plain filter field over
//   a QListView of the 10,000 tables with uniform items, each row the table's name and the
//   summary its card shows, opened in turns with it (target: at most 1.5×), each side's
//   first open in the process printed apart; the index build on the pool and the longest main-thread stretch are printed;
// - a filter change, from the end of its debounce to the repainted list, against a
//   QString::contains pass over the same 10,000 search texts plus the bare list's repaint
//   (target: at most 1.5×);
// - scrolling all closed cards one step per frame: the median frame against the bare list's
//   (target: at most 1.5×), and the memory after the scroll against after the first paint
//   (target: within 1.2×).
// Printed: closing the page (main-thread CPU); opening a 1,600-column card; the write of the
// snapshot to the local store; with a test server (WENDRIFT_TEST_PG_*), the first catalog load of
// those tables (target: under 5 s), and the loads after it beside a bare client sending the app's
// catalog statements on fresh sessions, in turns (target: at most 1.5×).
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <libpq-fe.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "../AlternatedRounds.h"
#include "../RatioReporter.h"
#include "../Settle.h"

#include "database/InMemorySecretStore.h"
#include "database/service/ConnectionsService.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "schema/service/SchemaRefreshService.h"
#include "schema/views/SchemaBrowserRules.h"
#include "schema/views/SchemaView.h"
#include "settings/SettingsService.h"
#include "store/Store.h"
#include "ui/KitTiming.h"
#include "ui/VirtualRowHost.h"
#include "database/PostgresCatalog.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

constexpr int kTables = 10'000;
constexpr int kColumns = 20;
constexpr int kIndexes = 3;
constexpr int kPartitioned = 100;
constexpr QSize kViewSize(900, 700);

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

SchemaPartition benchPartition(const QString& name, int depth) {
  SchemaPartition p;
  p.name = name;
  p.bound = QStringLiteral("FROM ('%1') TO ('%2')").arg(name, name + "z");
  p.rowCount = 1000;
  if (depth == 0) {
    p.subStrategy = QStringLiteral("LIST");
    for (int i = 0; i < 3; ++i) p.children.append(benchPartition(name + QStringLiteral("_%1").arg(i), 1));
  } else {
    SchemaIndex local;
    local.name = name + QStringLiteral("_local");
    local.columns = QStringLiteral("col_1");
    p.localIndexes = {local};
  }
  return p;
}

QList<SchemaTable> benchSnapshot(int columns = kColumns) {
  QList<SchemaTable> tables;
  tables.reserve(kTables);
  for (int t = 0; t < kTables; ++t) {
    SchemaTable table;
    table.name = QStringLiteral("tbl_%1").arg(t);
    table.rowCount = 1000 + t;
    table.size = {8192 * (t + 1), 4096 * (t + 1), t % 3 ? 0 : 2048};
    for (int c = 0; c < columns; ++c) {
      SchemaColumn column;
      column.name = QStringLiteral("col_%1").arg(c);
      column.type = c % 2 ? QStringLiteral("text") : QStringLiteral("int8");
      column.nullable = c > 0;
      column.isPrimaryKey = c == 0;
      table.columns.append(column);
    }
    for (int i = 0; i < kIndexes; ++i) {
      SchemaIndex index;
      index.name = table.name + QStringLiteral("_idx_%1").arg(i);
      index.columns = QStringLiteral("col_%1").arg(i);
      index.primary = i == 0;
      index.unique = i == 0;
      table.indexes.append(index);
    }
    if (t < kPartitioned) {
      table.partitionStrategy = QStringLiteral("RANGE");
      table.partitionKey = QStringLiteral("RANGE (col_1)");
      for (int p = 0; p < 4; ++p) table.partitions.append(benchPartition(table.name + QStringLiteral("_p%1").arg(p), 0));
    }
    tables.append(table);
  }
  return tables;
}

struct BenchWorld {
  QTemporaryDir dir;
  std::unique_ptr<AppModel> model;
  QList<SchemaTable> tables;
  QStringList names;
  // Each table's name and its card's summary: what the bare list shows of it.
  QStringList rowTexts;
  QStringList searchTexts;
};
BenchWorld* g_world = nullptr;
WendriftKit::ManualClock* g_kitClock = nullptr;
double g_longestStretch = 0;

// Waits for `done` while the pool works: the main thread sleeps between rounds, so that its CPU
// time counts only its own work. Records the longest round of main-thread work.
void settleUntil(const std::function<bool()>& done) {
  for (;;) {
    QElapsedTimer round;
    round.start();
    Bench::settle();
    g_longestStretch = std::max(g_longestStretch, double(round.nsecsElapsed()) / 1e6);
    if (done()) return;
    // Long enough that polling costs the main thread next to nothing.
    usleep(5000);
  }
}

void makeWorld() {
  auto* world = new BenchWorld;
  g_world = world;
  AppModel::Dependencies deps;
  deps.store = std::make_unique<Store>(world->dir.filePath(QStringLiteral("wendrift.sqlite")));
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  world->model = std::make_unique<AppModel>(std::move(deps));
  AppModel& model = *world->model;
  model.settingsService().healthCheckEnabled.set(false);
  model.schemaRefreshService().setSchemaRefreshEnabled(false);
  Connection c;
  c.id = QStringLiteral("c");
  c.name = QStringLiteral("Bench");
  c.host = QStringLiteral("localhost");
  model.connectionsService().connections.set({c});
  Profile p;
  p.id = QStringLiteral("p");
  p.name = QStringLiteral("Bench");
  SessionTab tab;
  tab.id = QStringLiteral("s");
  tab.kind = TabKind::schema;
  tab.title = QStringLiteral("Schema");
  tab.connectionName = c.id;
  model.profiles.set({p});
  model.tabsByProfile.set({{"p", {tab}}});
  model.activeProfileID.set("p");
  world->tables = benchSnapshot();
  for (const SchemaTable& table : world->tables) {
    world->names.append(table.name);
    world->rowTexts.append(table.name + QStringLiteral("    ") + SchemaRules::tableSummaryText(table));
    world->searchTexts.append(SchemaRules::searchFold(SchemaRules::tableSearchText(table)));
  }
  model.schemaStore().setSchemaByConnection({{c.id, world->tables}});
  model.schemaStore().schemaRefreshTimes.set({{c.id, QDateTime::currentDateTimeUtc()}});
}

// The bare twin: what stock widgets show of the same page, shown and painted: a filter field
// with the page's placeholder over a QListView of the 10,000 tables with uniform items, each row
// the table's name and its summary. A list of the names alone drew less than the page's cards
// (no summaries) and had no field to paint.
struct BareList {
  // Before the page, which holds the list that reads it.
  QStringListModel model{g_world->rowTexts};
  QWidget page;
  QLineEdit* filter = new QLineEdit(&page);
  QListView* list = new QListView(&page);
  QListView& view = *list;
  BareList() {
    auto* column = new QVBoxLayout(&page);
    filter->setPlaceholderText(QStringLiteral("Filter tables & columns"));
    column->addWidget(filter);
    column->addWidget(list, 1);
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    page.resize(kViewSize);
    page.show();
    Bench::settle();
  }
};

std::unique_ptr<SchemaView> openPage() {
  auto view = std::make_unique<SchemaView>(*g_world->model, QStringLiteral("s"), false);
  view->resize(kViewSize);
  view->show();
  SchemaView* raw = view.get();
  settleUntil([raw] { return raw->indexReady(); });
  return view;
}

double g_closeMs = 0;
double g_coldOpenMs = 0;
double g_coldBareMs = 0;
double g_bareOpenMs = 0;

// Each open of the page is followed by an open of the bare list, so that a change of the
// machine's load reaches both sides alike; the page's mean is the benchmark's time, the bare
// list's is kept beside it. The first open in the process also loads the font engines that the
// rest then share (some 110 million instructions, more than the ten warm opens together): each
// side's first open is timed apart and printed, so that neither side's mean carries it.
void BM_OpenSchemaPage(benchmark::State& state) {
  g_longestStretch = 0;
  std::vector<double> closes;
  {
    const double start = threadSeconds();
    auto view = openPage();
    g_coldOpenMs = (threadSeconds() - start) * 1e3;
  }
  {
    const double start = threadSeconds();
    BareList bare;
    g_coldBareMs = (threadSeconds() - start) * 1e3;
  }
  double bareSeconds = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    auto view = openPage();
    state.SetIterationTime(threadSeconds() - start);
    benchmark::DoNotOptimize(view->matchCount());
    const double closing = threadSeconds();
    view.reset();
    closes.push_back((threadSeconds() - closing) * 1e3);
    state.PauseTiming();
    {
      const double bareStart = threadSeconds();
      BareList bare;
      bareSeconds += threadSeconds() - bareStart;
      benchmark::DoNotOptimize(bare.model.rowCount());
    }
    state.ResumeTiming();
  }
  g_bareOpenMs = state.iterations() ? bareSeconds / double(state.iterations()) * 1e3 : 0;
  std::sort(closes.begin(), closes.end());
  g_closeMs = closes.empty() ? 0 : closes[closes.size() / 2];
  state.counters["longest_ms"] = g_longestStretch;
  state.counters["bare_ms"] = g_bareOpenMs;
}
WENDRIFT_BENCHMARK(BM_OpenSchemaPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BuildSearchIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto index = SchemaRules::buildSchemaSearchIndex(QStringLiteral("c"), g_world->tables);
    benchmark::DoNotOptimize(index.cachedIndexCount);
  }
}
WENDRIFT_BENCHMARK(BM_BuildSearchIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

const QStringList kFilters = {QStringLiteral("tbl_12"), QStringLiteral("col_7"), QStringLiteral("idx_2"),
                              QStringLiteral("tbl_99"), QStringLiteral("p2_1")};

void BM_FilterChange(benchmark::State& state) {
  auto view = openPage();
  int next = 0;
  for (auto _ : state) {
    view->setFilter(kFilters[next++ % kFilters.size()]);
    Bench::settle();
    const double start = threadSeconds();
    g_kitClock->advance(std::chrono::milliseconds(150));
    Bench::settle();
    view->rowHost()->viewport()->repaint();
    state.SetIterationTime(threadSeconds() - start);
  }
}
WENDRIFT_BENCHMARK(BM_FilterChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FilterBare(benchmark::State& state) {
  BareList bare;
  int next = 0;
  for (auto _ : state) {
    const QString filter = kFilters[next++ % kFilters.size()];
    const double start = threadSeconds();
    QList<int> hits;
    for (int i = 0; i < g_world->searchTexts.size(); ++i)
      if (g_world->searchTexts[i].contains(filter)) hits.append(i);
    benchmark::DoNotOptimize(hits.size());
    bare.view.viewport()->repaint();
    state.SetIterationTime(threadSeconds() - start);
  }
}
WENDRIFT_BENCHMARK(BM_FilterBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double g_memoryFirstPaint = 0;
double g_memoryAfterScroll = 0;

// One wheel step (three closed cards) per frame, through the whole list.
void BM_ScrollCards(benchmark::State& state) {
  auto view = openPage();
  QScrollBar* bar = view->rowHost()->verticalScrollBar();
  for (auto _ : state) {
    bar->setValue(0);
    Bench::settle();
    g_memoryFirstPaint = residentMB();
    std::vector<double> frames;
    const int step = 3 * 54;
    for (int value = step; value <= bar->maximum(); value += step) {
      const double start = threadSeconds();
      bar->setValue(value);
      view->rowHost()->viewport()->repaint();
      Bench::settle();
      frames.push_back(threadSeconds() - start);
    }
    g_memoryAfterScroll = residentMB();
    state.SetIterationTime(median(frames));
  }
}
WENDRIFT_BENCHMARK(BM_ScrollCards)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_ScrollBare(benchmark::State& state) {
  BareList bare;
  QScrollBar* bar = bare.view.verticalScrollBar();
  for (auto _ : state) {
    std::vector<double> frames;
    const int step = 3 * bare.view.sizeHintForRow(0);
    for (int value = step; value <= bar->maximum(); value += step) {
      const double start = threadSeconds();
      bar->setValue(value);
      bare.view.viewport()->repaint();
      Bench::settle();
      frames.push_back(threadSeconds() - start);
    }
    state.SetIterationTime(median(frames));
  }
}
WENDRIFT_BENCHMARK(BM_ScrollBare)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_OpenWideCard(benchmark::State& state) {
  AppModel& model = *g_world->model;
  QList<SchemaTable> wide = benchSnapshot(1600).mid(0, 1);
  wide[0].name = QStringLiteral("wide");
  model.schemaStore().setSchemaByConnection({{"c", wide}});
  model.schemaStore().schemaRefreshTimes.set({{"c", QDateTime::currentDateTimeUtc().addSecs(1)}});
  auto view = openPage();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    view->toggle(QStringLiteral("wide"));
    view->rowHost()->buildPendingRows();
    view->rowHost()->viewport()->repaint();
    Bench::settle();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    view->toggle(QStringLiteral("wide"));
    Bench::settle();
  }
  model.schemaStore().setSchemaByConnection({{"c", g_world->tables}});
}
WENDRIFT_BENCHMARK(BM_OpenWideCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The store's write of the whole snapshot, queued as the model queues it after a load.
void BM_PersistSnapshot(benchmark::State& state) {
  AppModel& model = *g_world->model;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    model.persistChange(Persist::Schema{QStringLiteral("c")});
    while (model.store()->hasPending()) {
      WendriftKit::MainExecutor::shared().drain();
      usleep(200);
    }
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
}
WENDRIFT_BENCHMARK(BM_PersistSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Two sessions connected at once: the bare client's best, where the app connects its side session
// while its first statement runs. Either is null when it failed.
std::pair<PGconn*, PGconn*> connectBoth(const QByteArray& info) {
  PGconn* both[2] = {PQconnectStart(info.constData()), PQconnectStart(info.constData())};
  PostgresPollingStatusType status[2] = {PGRES_POLLING_WRITING, PGRES_POLLING_WRITING};
  for (;;) {
    pollfd fds[2];
    int waiting = 0;
    for (int i = 0; i < 2; ++i) {
      if (!both[i] || status[i] == PGRES_POLLING_OK || status[i] == PGRES_POLLING_FAILED) continue;
      fds[waiting++] = {PQsocket(both[i]), short(status[i] == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    }
    if (waiting == 0) break;
    poll(fds, nfds_t(waiting), 1000);
    for (int i = 0; i < 2; ++i) {
      if (!both[i] || status[i] == PGRES_POLLING_OK || status[i] == PGRES_POLLING_FAILED) continue;
      status[i] = PQconnectPoll(both[i]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (both[i] && PQstatus(both[i]) != CONNECTION_OK) {
      std::printf("  bare catalog: %s\n", PQerrorMessage(both[i]));
      PQfinish(both[i]);
      both[i] = nullptr;
    }
  }
  return {both[0], both[1]};
}

// The bare client: the app's own catalog statements sent with plain libpq on two connections, the
// sizes on the second beside the rest on the first and then the server's facts on the first, as
// the app's load sends them, every row read. With `info` the client connects both sessions first
// and closes them after, as the app's load opens its two sessions and ends them: a new backend
// opens every table, index and TOAST table anew, which sessions kept from an earlier load have
// already done, so only fresh sessions give the server the work it does for the app. What is left
// between the two is the app's own work: its sessions, the reading of the rows into results, the
// parse into tables and the cache.
double bareCatalogSeconds(PGconn* first, PGconn* second, const QByteArray& info = {}) {
  QElapsedTimer timer;
  timer.start();
  if (!info.isEmpty()) {
    std::tie(first, second) = connectBoth(info);
    if (!first || !second) {
      PQfinish(first);
      PQfinish(second);
      return 0;
    }
  }
  const auto fail = [](PGconn* conn) { std::printf("  bare catalog: %s\n", PQerrorMessage(conn)); };
  // As the app, which knows the version from the session's start.
  const PostgresCatalog::SchemaQueries queries = PostgresCatalog::schemaQueries(PQserverVersion(first));
  if (!PQsendQuery(second, queries.sizes.toUtf8().constData())) fail(second);
  for (const QString& sql : queries.main + PostgresCatalog::infoQueries().all()) {
    PGresult* result = PQexec(first, sql.toUtf8().constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) fail(first);
    PQclear(result);
  }
  while (PGresult* result = PQgetResult(second)) {
    if (PQresultStatus(result) != PGRES_TUPLES_OK) fail(second);
    PQclear(result);
  }
  if (!info.isEmpty()) {
    PQfinish(first);
    PQfinish(second);
  }
  return double(timer.nsecsElapsed()) / 1e9;
}

// The catalog load of 10,000 tables of 20 columns, 3 indexes and a foreign key each from the test
// server, when one is named, alternating with the bare client's queries; the tables are made in a
// database of their own and dropped afterwards.
void serverCatalogLoad() {
  const QByteArray host = qgetenv("WENDRIFT_TEST_PG_HOST");
  if (host.isEmpty()) {
    std::printf("  catalog load of %d tables: no test server (run under scripts/pg-test-server.sh)\n", kTables);
    return;
  }
  const QByteArray port = qgetenv("WENDRIFT_TEST_PG_PORT");
  const QByteArray user = qgetenv("WENDRIFT_TEST_PG_SCRAM_USER");
  const QByteArray password = qgetenv("WENDRIFT_TEST_PG_SCRAM_PASSWORD");
  const QByteArray database = "wendrift_schema_bench";
  // The throwaway server's superuser logs in on its socket, in the folder above the TLS folder.
  const QByteArray socketFolder =
      QFileInfo(QString::fromLocal8Bit(qgetenv("WENDRIFT_TEST_PG_CA_FILE"))).dir().absolutePath().section(u'/', 0, -2).toLocal8Bit();
  PGconn* admin = PQconnectdb(("host=" + socketFolder + " port=" + port +
                               " user=wendrift_admin dbname=postgres sslmode=disable").constData());
  auto adminExec = [admin](const QByteArray& sql) {
    PGresult* result = PQexec(admin, sql.constData());
    PQclear(result);
  };
  if (PQstatus(admin) != CONNECTION_OK) {
    std::printf("  catalog load: no superuser session (%s)\n", PQerrorMessage(admin));
    PQfinish(admin);
    return;
  }
  adminExec("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  adminExec("CREATE DATABASE " + database + " OWNER " + user);
  const QByteArray info = "host=" + host + " port=" + port + " user=" + user + " password=" + password +
                          " dbname=" + database + " sslmode=require";
  PGconn* conn = PQconnectdb(info.constData());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::printf("  catalog load: cannot connect (%s)\n", PQerrorMessage(conn));
    PQfinish(conn);
    PQfinish(admin);
    return;
  }
  // A database-wide ANALYZE by the database's owner warns for every shared catalog it skips.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  auto exec = [conn](const char* sql) {
    PGresult* result = PQexec(conn, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok) std::printf("  catalog load: %s\n", PQerrorMessage(conn));
    PQclear(result);
    return ok;
  };
  QElapsedTimer made;
  made.start();
  // One server-side block per 500 tables: a round trip per statement made the fixture take longer
  // than the load it measures, and one transaction holding the locks of all 10,000 new tables runs
  // out of lock slots. Each table's col_2 refers to the one before it.
  constexpr int kBatch = 500;
  bool created = true;
  for (int first = 0; created && first < kTables; first += kBatch) {
    const QByteArray batch = QByteArray(R"SQL(
      DO $$
      DECLARE t int; cols text;
      BEGIN
        SELECT string_agg(format('col_%s %s', c, CASE WHEN c % 2 = 1 THEN 'text' ELSE 'int8' END), ', ')
          INTO cols FROM generate_series(0, 19) c;
        FOR t IN FIRST..LAST LOOP
          EXECUTE format('CREATE TABLE public.tbl_%s (%s, PRIMARY KEY (col_0))', t, cols);
          EXECUTE format('CREATE INDEX tbl_%s_idx_1 ON public.tbl_%s (col_1)', t, t);
          EXECUTE format('CREATE INDEX tbl_%s_idx_2 ON public.tbl_%s (col_2)', t, t);
          IF t > 0 THEN
            EXECUTE format('ALTER TABLE public.tbl_%s ADD FOREIGN KEY (col_2) REFERENCES public.tbl_%s (col_0)', t, t - 1);
          END IF;
        END LOOP;
      END $$;
    )SQL")
                               .replace("FIRST", QByteArray::number(first))
                               .replace("LAST", QByteArray::number(first + kBatch - 1));
    created = exec(batch.constData());
  }
  created = created && exec("ANALYZE");
  std::printf("  catalog fixture made in %.1f s (target < 120 s)\n", double(made.elapsed()) / 1000.0);
  if (created) {
    AppModel& model = *g_world->model;
    Connection c;
    c.id = QStringLiteral("server");
    c.name = QStringLiteral("Bench server");
    c.host = QString::fromUtf8(host);
    c.port = QString::fromUtf8(port);
    c.user = QString::fromUtf8(user);
    c.database = QString::fromUtf8(database);
    c.sslMode = SSLMode::require;
    QList<Connection> connections = model.connectionsService().connections.get();
    connections.append(c);
    model.connectionsService().connections.set(connections);
    (void)model.connectionsService().saveConnection(c, QString::fromUtf8(password), std::nullopt);
    long long loaded = 0;
    bool failed = false;
    double persisted = 0;
    double mainCPU = 0;
    // One load, timed to the snapshot in the cache; its write to the local store, which runs on
    // the store's thread after it, is waited for apart so that it does not overlap the twin.
    const auto appLoad = [&] {
      QElapsedTimer timer;
      timer.start();
      const double cpu = threadSeconds();
      model.schemaStore().loadSchema(c, true);
      // Waits for the load's hops back to the main thread without polling, so that the main
      // thread's CPU time is the load's own.
      WendriftKit::MainExecutor::shared().runUntil([&] { return !model.schemaStore().schemaLoading->contains(c.id); },
                                                   std::chrono::minutes(2));
      const double took = double(timer.nsecsElapsed()) / 1e9;
      mainCPU = threadSeconds() - cpu;
      loaded = static_cast<long long>(model.schemaStore().schemaByConnection()->value(c.id).size());
      failed = failed || model.schemaStore().schemaErrors->contains(c.id);
      timer.restart();
      while (model.store()->hasPending()) {
        WendriftKit::MainExecutor::shared().drain();
        usleep(500);
      }
      persisted = double(timer.nsecsElapsed()) / 1e9;
      return took;
    };
    // The first load of the process, with a server whose catalog has just been written: judged on
    // its own against its target, never in the ratio.
    const double cold = appLoad();
    const double coldPersisted = persisted;
    // Then loads in turns with the twin on fresh sessions, which does the server's work the load
    // does, and with the same statements on two sessions kept open across the rounds, which shows
    // how much of it a backend that read the catalog before saves.
    PGconn* first = PQconnectdb(info.constData());
    PGconn* second = PQconnectdb(info.constData());
    bareCatalogSeconds(first, second);
    constexpr int kRounds = 5;
    std::vector<double> ours, fresh, kept, ratios, keptRatios, writes, mainCPUs;
    for (int round = 0; round < kRounds; ++round) {
      ours.push_back(appLoad());
      writes.push_back(persisted);
      mainCPUs.push_back(mainCPU);
      fresh.push_back(bareCatalogSeconds(nullptr, nullptr, info));
      kept.push_back(bareCatalogSeconds(first, second));
      ratios.push_back(fresh.back() > 0 ? ours.back() / fresh.back() : 0);
      keptRatios.push_back(ours.back() / kept.back());
    }
    PQfinish(first);
    PQfinish(second);
    const double ratio = Bench::median(ratios);
    std::printf("  catalog load of %lld tables%s: the cold load %.2f s (target < 5 s): %s; its write to the local store "
                "%.2f s after it\n",
                loaded, failed ? " (failed)" : "", cold, cold < 5 ? "met" : "MISSED", coldPersisted);
    std::printf("  catalog load, warm: %.2f s beside the app's catalog statements sent bare on two fresh sessions: "
                "%.2f s: %.2f× (target ≤ 1.5×): %s; median of %d alternated rounds\n",
                Bench::median(ours), Bench::median(fresh), ratio, ratio <= 1.5 ? "met" : "MISSED", kRounds);
    std::printf("    (the same statements on two sessions kept open: %.2f s, %.2f×; the write to the local store after "
                "each load: %.2f s; the load's main-thread CPU: %.0f ms)\n",
                Bench::median(kept), Bench::median(keptRatios), Bench::median(writes), Bench::median(mainCPUs) * 1000);
  }
  PQfinish(conn);
  adminExec("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  PQfinish(admin);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XCTestConfigurationFilePath", "bench");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  WendriftKit::ManualClock kitClock;
  g_kitClock = &kitClock;
  KitTiming::setClock(&kitClock);
  benchmark::Initialize(&argc, argv);
  makeWorld();
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nschema: ratios beside their targets\n");
  if (const double page = reporter.secondsOf("BM_OpenSchemaPage/iterations:10/manual_time"); page > 0 && g_bareOpenMs > 0)
    std::printf("  %-52s %6.2f×  (target ≤ 1.5×; %.2f ms vs %.2f ms, in turns)\n",
                "open the page / field + bare QListView (main CPU)", page / g_bareOpenMs, page, g_bareOpenMs);
  reporter.printRatio("filter change / contains pass + bare repaint", "BM_FilterChange/iterations:20/manual_time",
        "BM_FilterBare/iterations:20/manual_time", 1.5);
  reporter.printRatio("scroll closed cards, median frame / bare list", "BM_ScrollCards/iterations:1/manual_time",
        "BM_ScrollBare/iterations:1/manual_time", 1.5);
  if (g_memoryFirstPaint > 0)
    std::printf("  %-52s %6.2f×  (target ≤ 1.2×; %.0f MB → %.0f MB)\n", "memory after the scroll / after first paint",
                g_memoryAfterScroll / g_memoryFirstPaint, g_memoryFirstPaint, g_memoryAfterScroll);
  std::printf("  the first open in the process, main-thread CPU: %.1f ms (bare list %.1f ms)\n", g_coldOpenMs,
              g_coldBareMs);
  std::printf("  longest main-thread stretch while opening: %.1f ms\n", g_longestStretch);
  std::printf("  closing the page, main-thread CPU (median): %.1f ms\n", g_closeMs);
  // The reporter keeps each run in its own display unit (milliseconds here).
  std::printf("  index build on the pool: %.1f ms\n", reporter.secondsOf("BM_BuildSearchIndex/iterations:5"));
  std::printf("  opening a 1,600-column card: %.1f ms\n",
              reporter.secondsOf("BM_OpenWideCard/iterations:5/manual_time"));
  std::printf("  writing the snapshot to the local store: %.0f ms\n",
              reporter.secondsOf("BM_PersistSnapshot/iterations:3/manual_time"));
  serverCatalogLoad();
  g_world->model.reset();
  delete g_world;
  KitTiming::setClock(nullptr);
  benchmark::Shutdown();
  return 0;
}
