// The activity log and page over a real store of 1,000 sessions of 33 statements (about 100,000
// events, SQL from the lexical corpus), each case beside its bare twin in the same run:
// - search: the page's own pass (the debounced search applied: haystacks, the needle test over
//   them and the touched tables of a cached 200-table schema, the lists regrouped) warm (the
//   page has searched before) and cold (a page just made, as at the first search after launch),
//   against SQLite's
//   SELECT DISTINCT sessionID FROM event WHERE title LIKE ?1 OR connection LIKE ?1 OR sql LIKE ?1
//   on the same file, for a needle in 1 % of the sessions and one in none;
// - typing: ten characters typed into the search field 50 ms apart on a manual clock, then the
//   debounce; the longest main-thread slice is printed;
// - launch: the log's main-thread share (the moved load with the launch cut, the fold, close and
//   prune) against a bare read of the rows with every column stepped, its target on rounds run in
//   turns;
// - streaming: 10,000 statement events appended while the page shows the log (the page refreshing after
//   each event, as when each arrives in its own turn) against the append with no page, both
//   settling after each event so both pay for its store write; the target is the median ratio of
//   rounds run in turns.
// The summary prints each ratio beside its target.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "../AlternatedRounds.h"
#include "../RatioReporter.h"
#include "../Settle.h"

#include "activity/ActivityItems.h"
#include "activity/ActivityLog.h"
#include "activity/views/ActivityView.h"
#include "database/InMemorySecretStore.h"
#include "database/service/ConnectionsService.h"
#include "model/AppModel.h"
#include "records/ActivitySessionCut.h"
#include "schema/SchemaStore.h"
#include "store/Store.h"
#include "../BenchGuard.h"

using namespace Wendrift;

namespace {

using Bench::settle;

constexpr int kSessions = 1000;
constexpr int kStatements = 33;
constexpr int kTables = 200;
constexpr int kConnections = 5;
const QString kNeedle = QStringLiteral("needle_xq");
const QString kNowhere = QStringLiteral("zz_nowhere_qq");

QStringList corpusStatements() {
  QStringList statements;
  QDir dir(QStringLiteral(WENDRIFT_SQL_CORPUS_DIR));
  for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QString& part : QString::fromUtf8(file.readAll()).split(u';')) {
      if (!part.trimmed().isEmpty()) statements.append(part.trimmed());
    }
  }
  if (statements.isEmpty()) statements.append(QStringLiteral("select * from orders"));
  return statements;
}

ActivityEvent eventOf(ActivityEventType type, const QString& session, qint64 second) {
  static int next = 0;
  ActivityEvent e;
  e.id = QStringLiteral("e%1").arg(++next);
  e.type = type;
  e.at = QDateTime::fromSecsSinceEpoch(1'760'000'000 + second, Qt::UTC);
  e.sessionID = session;
  return e;
}

// The store file and its events, made once.
struct Fixture {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("wendrift.sqlite"));
  QList<ActivityEvent> events;
  // The cached schema's table names: what the corpus reads after FROM, JOIN, INTO and UPDATE,
  // made up to 200 with names no statement uses.
  QList<SchemaTable> tables;

  Fixture() {
    WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
    { Store created(path); }
    const QStringList corpus = corpusStatements();
    QStringList names;
    for (const QString& sql : corpus) {
      const QStringList words = ActivityText::sqlWords(sql.toLower());
      for (qsizetype w = 0; w + 1 < words.size() && names.size() < kTables; ++w) {
        const QString& word = words[w];
        const bool namesTable = word == u"from" || word == u"join" || word == u"into" || word == u"update";
        if (namesTable && !words[w + 1].front().isDigit() && !names.contains(words[w + 1])) names.append(words[w + 1]);
      }
    }
    while (names.size() < kTables) names.append(QStringLiteral("unused_table_%1").arg(names.size()));
    for (const QString& name : names) {
      SchemaTable table;
      table.name = name;
      tables.append(table);
    }
    int corpusAt = 0;
    for (int s = 0; s < kSessions; ++s) {
      const QString id = QStringLiteral("session-%1").arg(s, 4, 10, QLatin1Char('0'));
      ActivityEvent started = eventOf(ActivityEventType::sessionStarted, id, s * 60);
      started.title = QStringLiteral("Notebook %1").arg(s % 40);
      started.connection = QStringLiteral("conn-%1").arg(s % kConnections);
      started.tabID = QStringLiteral("tab-%1").arg(s % 40);
      started.origin = Activity::Origin::user;
      events.append(started);
      for (int q = 1; q <= kStatements; ++q) {
        ActivityEvent queued = eventOf(ActivityEventType::queryQueued, id, s * 60);
        queued.queryID = id + QStringLiteral("|cell|%1").arg(q);
        queued.statementIndex = q;
        QString sql = corpus[corpusAt++ % corpus.size()];
        if (s % 100 == 7 && q == 17) sql += QStringLiteral(" -- ") + kNeedle;
        queued.sql = sql;
        events.append(queued);
      }
      for (int q = 1; q <= kStatements; ++q) {
        ActivityEvent ran = eventOf(ActivityEventType::queryStarted, id, s * 60 + 1);
        ran.queryID = id + QStringLiteral("|cell|%1").arg(q);
        events.append(ran);
        ActivityEvent done = eventOf(ActivityEventType::queryCompleted, id, s * 60 + 2);
        done.queryID = ran.queryID;
        done.rowCount = q;
        events.append(done);
      }
      events.append(eventOf(ActivityEventType::sessionCompleted, id, s * 60 + 3));
    }
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction(db);
    for (const ActivityEvent& e : events) Store::insertEvent(db, e);
    transaction.commit();
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// The end of the fixture's runs plus an hour: "Last 30 days", the page's default, shows them all.
WendriftKit::Clock::WallTime fixtureNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000 + kSessions * 60 + 3600));
}

// A model on a manual clock over the fixture's log, its five connections saved and their schema
// cached, as the page sees them at launch.
struct SearchModel {
  WendriftKit::ManualClock clock{fixtureNow()};
  std::unique_ptr<AppModel> model;

  SearchModel() {
    AppModel::Dependencies deps;
    deps.secretStore = std::make_shared<InMemorySecretStore>();
    deps.liveBackend = false;
    deps.clock = &clock;
    model = std::make_unique<AppModel>(std::move(deps));
    QList<Connection> connections;
    QHash<QString, QList<SchemaTable>> schema;
    for (int c = 0; c < kConnections; ++c) {
      Connection connection;
      connection.id = QStringLiteral("id-%1").arg(c);
      connection.name = QStringLiteral("conn-%1").arg(c);
      connections.append(connection);
      schema.insert(connection.id, fixture().tables);
    }
    model->connectionsService().connections.set(connections);
    model->schemaStore().setSchemaByConnection(schema);
    model->activityLog().load(fixture().events);
  }
  ~SearchModel() {
    model.reset();
    settle();
  }
};

// Made at the first search case; main ends it while the application still stands.
std::unique_ptr<SearchModel> g_searchModel;

SearchModel& searchModel() {
  if (!g_searchModel) g_searchModel = std::make_unique<SearchModel>();
  return *g_searchModel;
}

// The search as the page applies it once the debounce has run.
qsizetype search(ActivityView& view, WendriftKit::ManualClock& clock, const QString& needle) {
  view.setSearch(needle);
  clock.advance(ActivityView::kSearchDelay);
  settle();
  return view.rowsModel().rowCount();
}

void searchWarm(benchmark::State& state, const QString& needle) {
  SearchModel& m = searchModel();
  ActivityView view(*m.model);
  view.refreshNow();
  search(view, m.clock, needle);
  for (auto _ : state) {
    state.PauseTiming();
    search(view, m.clock, QString());
    state.ResumeTiming();
    benchmark::DoNotOptimize(search(view, m.clock, needle));
  }
}

void searchCold(benchmark::State& state, const QString& needle) {
  SearchModel& m = searchModel();
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<ActivityView>(*m.model);
    view->refreshNow();
    settle();
    state.ResumeTiming();
    benchmark::DoNotOptimize(search(*view, m.clock, needle));
    state.PauseTiming();
    view.reset();
    settle();
    state.ResumeTiming();
  }
}

void searchSQLite(benchmark::State& state, const QString& needle) {
  SQLite::Database db(fixture().path.toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT DISTINCT sessionID FROM event WHERE title LIKE ?1 OR connection LIKE ?1 OR "
                              "sql LIKE ?1");
  const std::string pattern = "%" + needle.toStdString() + "%";
  for (auto _ : state) {
    query.reset();
    query.bind(1, pattern);
    int found = 0;
    while (query.executeStep()) ++found;
    benchmark::DoNotOptimize(found);
  }
}

void BM_SearchWarm1Percent(benchmark::State& state) { searchWarm(state, kNeedle); }
void BM_SearchColdOnePercent(benchmark::State& state) { searchCold(state, kNeedle); }
void BM_SearchSQLite1Percent(benchmark::State& state) { searchSQLite(state, kNeedle); }
void BM_SearchWarmNone(benchmark::State& state) { searchWarm(state, kNowhere); }
void BM_SearchColdNone(benchmark::State& state) { searchCold(state, kNowhere); }
void BM_SearchSQLiteNone(benchmark::State& state) { searchSQLite(state, kNowhere); }


// Ten characters typed into the field 50 ms apart, then the debounce: each keystroke, each wait
// and the search it ends timed as the main thread's slices; the longest is what a person feels.
double g_longestTypingSlice = 0;

void BM_TypingTenCharacters(benchmark::State& state) {
  SearchModel& m = searchModel();
  const QString typed = QStringLiteral("select cou");
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<ActivityView>(*m.model);
    view->resize(900, 700);
    view->show();
    view->searchField()->setFocus();
    settle();
    state.ResumeTiming();
    double longest = 0;
    const auto slice = [&](const std::function<void()>& work) {
      QElapsedTimer timer;
      timer.start();
      work();
      longest = std::max(longest, double(timer.nsecsElapsed()) / 1e6);
    };
    for (const QChar c : typed) {
      slice([&] {
        QTest::keyClick(view->searchField(), c.toLatin1());
        settle();
      });
      slice([&] {
        m.clock.advance(std::chrono::milliseconds(50));
        settle();
      });
    }
    slice([&] {
      m.clock.advance(ActivityView::kSearchDelay);
      settle();
    });
    g_longestTypingSlice = std::max(g_longestTypingSlice, longest);
    state.PauseTiming();
    view.reset();
    settle();
    state.ResumeTiming();
  }
  state.counters["longest_slice_ms"] = g_longestTypingSlice;
}

// The log's launch work on a fresh copy of the events (the copy is made before the clock starts).
void launchFoldCloseAndPrune(const std::function<void(const std::function<void()>&)>& timed) {
  auto copy = std::make_unique<QList<ActivityEvent>>(fixture().events);
  copy->detach();
  auto log = std::make_unique<ActivityLog>([] { return QDateTime::currentDateTimeUtc(); });
  timed([&] {
    QStringList cut = dropOldestSessions(*copy);
    log->load(std::move(*copy), std::move(cut));
    log->closeOpenSessions();
    log->pruneSessions();
    benchmark::DoNotOptimize(log->sessions().size());
  });
}

// Every row of the store read with each column stepped.
void launchBareRead(SQLite::Statement& rows) {
  rows.reset();
  qint64 bytes = 0;
  while (rows.executeStep()) {
    for (int c = 0; c < rows.getColumnCount(); ++c) bytes += rows.getColumn(c).getBytes();
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_LaunchFoldCloseAndPrune(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    launchFoldCloseAndPrune([&](const std::function<void()>& work) {
      state.ResumeTiming();
      work();
      state.PauseTiming();
    });
    state.ResumeTiming();
  }
}

void BM_LaunchBareRead(benchmark::State& state) {
  SQLite::Database db(fixture().path.toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement rows(db, "SELECT * FROM event ORDER BY seq");
  for (auto _ : state) launchBareRead(rows);
}

// The launch's share and the bare read in turns, round after round.
Bench::Ratios g_launchRatios;

void BM_LaunchAndBareReadInTurns(benchmark::State& state) {
  SQLite::Database db(fixture().path.toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement rows(db, "SELECT * FROM event ORDER BY seq");
  for (auto _ : state) {
    Bench::Spent ours;
    launchFoldCloseAndPrune([&](const std::function<void()>& work) { ours = Bench::spentOn(work); });
    const Bench::Spent twin = Bench::spentOn([&] { launchBareRead(rows); });
    g_launchRatios.add(ours, twin);
  }
  state.counters["median_ratio"] = Bench::median(g_launchRatios.wall);
}

std::unique_ptr<AppModel> streamingModel() {
  AppModel::Dependencies deps;
  deps.secretStore = std::make_shared<InMemorySecretStore>();
  deps.liveBackend = false;
  auto model = std::make_unique<AppModel>(std::move(deps));
  model->activityLog().load(fixture().events);
  ActivityEvent started = eventOf(ActivityEventType::sessionStarted, QStringLiteral("live"), 90'000);
  started.title = QStringLiteral("Live");
  model->activityLog().append(started);
  return model;
}

constexpr int kStreamed = 10000;

// A model streaming into its log, with the page showing it or not.
struct Streaming {
  std::unique_ptr<AppModel> model = streamingModel();
  std::unique_ptr<ActivityView> view;
  int n = 0;

  explicit Streaming(bool page) {
    if (!page) return;
    view = std::make_unique<ActivityView>(*model);
    view->resize(900, 700);
    view->show();
    settle();
  }

  void run() {
    for (int i = 0; i < kStreamed; ++i) {
      ActivityEvent queued = eventOf(ActivityEventType::queryQueued, QStringLiteral("live"), 90'001);
      queued.queryID = QStringLiteral("live|c|%1").arg(++n);
      queued.sql = QStringLiteral("select %1").arg(n);
      model->activityLog().append(queued);
      // Both sides settle, so both pay for the event's store write; only the page differs.
      settle();
    }
  }
};

void stream(benchmark::State& state, bool page) {
  Streaming streaming(page);
  for (auto _ : state) streaming.run();
  state.SetItemsProcessed(state.iterations() * kStreamed);
}

// The two sides in turns, round after round: one run of each lasts some 50 ms, short enough for
// a burst of load on the machine to land on one side only.
Bench::Ratios g_streamRatios;

void BM_StreamWithAndWithoutPageInTurns(benchmark::State& state) {
  Streaming withPage(true);
  Streaming withoutPage(false);
  for (auto _ : state) {
    const Bench::Spent ours = Bench::spentOn([&] { withPage.run(); });
    const Bench::Spent twin = Bench::spentOn([&] { withoutPage.run(); });
    g_streamRatios.add(ours, twin);
  }
  state.counters["median_ratio"] = Bench::median(g_streamRatios.wall);
}

void BM_StreamWithPage(benchmark::State& state) { stream(state, true); }
void BM_StreamNoPage(benchmark::State& state) { stream(state, false); }

WENDRIFT_BENCHMARK(BM_SearchWarm1Percent)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_SearchColdOnePercent)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_SearchSQLite1Percent)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_SearchWarmNone)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_SearchColdNone)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_SearchSQLiteNone)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_LaunchFoldCloseAndPrune)->Unit(benchmark::kMillisecond)->Iterations(5);
WENDRIFT_BENCHMARK(BM_LaunchBareRead)->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK(BM_LaunchAndBareReadInTurns)->Unit(benchmark::kMillisecond)->Iterations(9);
WENDRIFT_BENCHMARK(BM_StreamWithPage)->Unit(benchmark::kMillisecond)->Iterations(1);
WENDRIFT_BENCHMARK(BM_StreamNoPage)->Unit(benchmark::kMillisecond)->Iterations(1);
WENDRIFT_BENCHMARK(BM_StreamWithAndWithoutPageInTurns)->Unit(benchmark::kMillisecond)->Iterations(9);
WENDRIFT_BENCHMARK(BM_TypingTenCharacters)->Unit(benchmark::kMillisecond)->Iterations(3);

void ratio(const Bench::RatioReporter& r, const char* label, const char* a, const char* b, double target) {
  const auto ai = r.seconds.find(a);
  const auto bi = r.seconds.find(b);
  if (ai == r.seconds.end() || bi == r.seconds.end() || bi->second <= 0) return;
  const double value = ai->second / bi->second;
  std::printf("%-44s %7.3f×  (target ≤ %.2f×) %s\n", label, value, target, value <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  benchmark::Initialize(&argc, argv);
  fixture();
  Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nactivity: ratios beside their targets\n");
  auto find = [&](const char* prefix) -> std::string {
    for (const auto& [name, seconds] : reporter.seconds) {
      if (name.rfind(prefix, 0) == 0) return name;
    }
    return {};
  };
  const auto show = [&](const char* label, const char* a, const char* b, double target) {
    const std::string an = find(a), bn = find(b);
    if (!an.empty() && !bn.empty()) ratio(reporter, label, an.c_str(), bn.c_str(), target);
  };
  show("search warm / SQLite, needle in 1 %", "BM_SearchWarm1Percent", "BM_SearchSQLite1Percent", 0.25);
  show("search warm / SQLite, needle in none", "BM_SearchWarmNone", "BM_SearchSQLiteNone", 0.25);
  show("search cold / SQLite, needle in 1 %", "BM_SearchColdOnePercent", "BM_SearchSQLite1Percent", 2);
  show("search cold / SQLite, needle in none", "BM_SearchColdNone", "BM_SearchSQLiteNone", 2);
  if (!g_launchRatios.wall.empty()) g_launchRatios.print("launch fold, close, prune / bare read, in turns", 0.5);
  if (!g_streamRatios.wall.empty()) g_streamRatios.print("streaming with the page / without, in turns", 2);
  if (g_longestTypingSlice > 0) {
    std::printf("%-44s %7.1f ms (printed, no target)\n", "typing ten characters: longest slice", g_longestTypingSlice);
  }
  g_searchModel.reset();
  benchmark::Shutdown();
  return 0;
}
