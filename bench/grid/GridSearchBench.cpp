// The results grid's search typed into its field over a 10,000,000-row × 4-column result (every
// column searched), beside one search of the whole word: a 6-letter word typed quickly (100 ms a
// letter, every letter inside the 0.25 s pause) and slowly (400 ms a letter, so that the search
// of every prefix starts and is superseded), each timed from the last keystroke until the grid
// shows the word's count and first page, against the whole word pasted into the field (target:
// at most 1.2 times) and, for information, applied without the pause. The three runs of each
// kind are interleaved. Then the same result sorted by name, descending: the phrase "name 888"
// pasted, from the search's start to its first page of matches against one bare DuckDB query of
// the same filter and order over the same table (target: at most 1.5 times), the count after
// it, and the phrase typed 150 ms a letter, whose superseded searches should cost no CPU beyond
// the pasted one's. WENDRIFT_BENCH_GRID_ROWS sets the row count (10,000,000).
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <WendriftKit/Executor.h>

#include "../AlternatedRounds.h"
#include "../EngineBench.h"
#include "results/AnalysisEngine.h"
#include "results/ResultsGridState.h"
#include "results/ResultSQL.h"
#include "results/ResultsPageSource.h"
#include "results/views/ResultsGrid.h"
#include "../BenchGuard.h"

using namespace Wendrift;
using Clock = std::chrono::steady_clock;
using Wendrift::Bench::median;

namespace {

const QString kWord = QStringLiteral("beefed");

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Runs the event loop and the main executor until `done`, or for `budget` when `done` is empty.
// It waits for events as the application's loop does: polling would keep a core busy that the
// engine's threads share under load, a cost the bare query beside it does not pay. The timer only
// lets the budget be checked; the engine's answers come as events and wake the wait.
bool spin(const std::function<bool()>& done, std::chrono::milliseconds budget) {
  const auto until = Clock::now() + budget;
  QTimer tick;
  tick.start(5);
  while (Clock::now() < until) {
    QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    WendriftKit::MainExecutor::shared().drain();
    if (done && done()) return true;
  }
  return !done;
}

QueryResult resultOf(std::int64_t rows) {
  QueryResult result;
  result.columns = {"id", "name", "k", "h"};
  result.totalRows = rows;
  return result;
}

// The grid shows the word's count and its first page.
bool showsWord(const ResultsGrid& grid) {
  const ResultsGridState& state = grid.state();
  return state.appliedSearch == kWord && state.loader.filteredTotal.get() && state.visibleRows();
}

// Types the word into a fresh grid's field, `gap` between letters (the whole word at once when
// `gap` is negative: a paste); the time from the last edit of the field until the grid shows the
// word's count and first page.
double typedSearch(const std::shared_ptr<AnalysisEngine>& engine, std::int64_t rows, std::chrono::milliseconds gap) {
  ResultsGridOptions options;
  options.pageSource = enginePageSource(engine, QStringLiteral("g"), rows);
  options.base = QList<double>(4, 100);
  ResultsGrid grid(resultOf(rows), options);
  grid.resize(900, 600);
  grid.show();
  spin([&] { return grid.state().visibleRows().has_value(); }, std::chrono::minutes(1));
  Clock::time_point last;
  for (qsizetype n = gap.count() < 0 ? kWord.size() : 1; n <= kWord.size(); ++n) {
    if (n > 1 && gap.count() >= 0) spin({}, gap);
    grid.searchField()->setText(kWord.left(n));
    last = Clock::now();
  }
  spin([&] { return showsWord(grid); }, std::chrono::minutes(10));
  return msSince(last);
}

// The word applied at once, without the typing pause: its count and first page.
double oneSearch(const std::shared_ptr<AnalysisEngine>& engine, std::int64_t rows) {
  ResultsGridOptions options;
  options.pageSource = enginePageSource(engine, QStringLiteral("g"), rows);
  options.base = QList<double>(4, 100);
  auto state = std::make_shared<ResultsGridState>(resultOf(rows), options);
  const auto start = Clock::now();
  state->applySearch(kWord);
  auto task = ResultsGridState::loadCurrentPage(state);
  spin([&] { return task.isDone(); }, std::chrono::minutes(10));
  return msSince(start);
}

const QString kPhrase = QStringLiteral("name 888");

// The process's CPU seconds, user and system.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SortedSearch {
  double firstPageMs = 0;  // from the search's start to its first page of matches
  double countMs = 0;      // to the filtered total
  double cpu = 0;          // CPU seconds from the first keystroke to the count
};

// A grid sorted by name, descending, its first page shown; then the phrase applied (typed `gap`
// apart when `gap` is not negative, as a user does, the pause included).
SortedSearch sortedSearch(const std::shared_ptr<AnalysisEngine>& engine, std::int64_t rows,
                          std::chrono::milliseconds gap) {
  ResultsGridOptions options;
  options.pageSource = enginePageSource(engine, QStringLiteral("g"), rows);
  options.base = QList<double>(4, 100);
  ResultsGrid grid(resultOf(rows), options);
  grid.resize(900, 600);
  grid.show();
  grid.clickHeader(1);
  grid.clickHeader(1);
  spin([&] { return grid.state().visibleRows().has_value(); }, std::chrono::minutes(5));
  SortedSearch out;
  const double cpuStart = cpuSeconds();
  Clock::time_point applied;
  const auto pageShown = [&] { return grid.state().appliedSearch == kPhrase && grid.state().visibleRows().has_value(); };
  // The whole phrase at once (a paste) or a letter every `gap`; timed from the moment the
  // phrase's search is applied, after the field's pause.
  for (qsizetype n = gap.count() < 0 ? kPhrase.size() : 1; n <= kPhrase.size(); ++n) {
    if (n > 1 && gap.count() >= 0) spin({}, gap);
    grid.searchField()->setText(kPhrase.left(n));
  }
  spin([&] { return grid.state().appliedSearch == kPhrase; }, std::chrono::minutes(5));
  applied = Clock::now();
  spin(pageShown, std::chrono::minutes(10));
  out.firstPageMs = msSince(applied);
  spin([&] { return pageShown() && grid.state().loader.filteredTotal.get().has_value(); }, std::chrono::minutes(10));
  out.countMs = msSince(applied);
  out.cpu = cpuSeconds() - cpuStart;
  return out;
}

// The bare query of the same filter (every column, case folded) and order: its first page.
// The engine's own read of that page, as the grid asks for it, without the grid around it.
double enginePage(const std::shared_ptr<AnalysisEngine>& engine) {
  const auto start = Clock::now();
  auto task = engine->fetchPage(QStringLiteral("g"), 0, 100, ColumnSort{QStringLiteral("name"), false},
                                ColumnFilter{kPhrase, std::nullopt, MatchMode::contains, false});
  spin([&] { return task.isDone(); }, std::chrono::minutes(10));
  return msSince(start);
}

double bareSortedQuery(const std::shared_ptr<AnalysisEngine>& engine) {
  const QStringList columns = resultOf(1).columns;
  const QString where = ResultSQL::plainSearchFilterClause(ColumnFilter{kPhrase, std::nullopt, MatchMode::contains, false}, columns);
  const QString sql = QStringLiteral("SELECT * FROM g") + where + QStringLiteral(" ORDER BY name DESC, rowid ASC LIMIT 100");
  const auto start = Clock::now();
  Bench::onEngine(*engine, [&] { (void)engine->query(sql); });
  return msSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  WendriftKit::ExecutorScope scope(WendriftKit::MainExecutor::shared());
  const char* text = std::getenv("WENDRIFT_BENCH_GRID_ROWS");
  const std::int64_t rows = text && *text ? std::max<std::int64_t>(100000, std::atoll(text)) : 10000000;

  auto engine = AnalysisEngine::open({});
  const auto building = Clock::now();
  Bench::onEngine(*engine, [&] {
    engine->execute(QStringLiteral("CREATE TABLE g (id BIGINT, name VARCHAR, k BIGINT, h VARCHAR)"));
    engine->execute(QStringLiteral("INSERT INTO g SELECT i, 'name ' || i, (i * 7919) % 100003, md5(CAST(i AS VARCHAR)) "
                                   "FROM generate_series(0, %1) t(i)")
                        .arg(rows - 1));
  });
  std::printf("grid search: %lld rows x 4 columns built in %.1f s; word \"%s\", every column\n", qlonglong(rows),
              msSince(building) / 1000, qPrintable(kWord));

  oneSearch(engine, rows);  // warms the table's pages
  // Interleaved, so that a change in the machine's load reaches every kind alike.
  std::vector<double> bare, pasted, fast, slow;
  for (int run = 0; run < 3; ++run) {
    bare.push_back(oneSearch(engine, rows));
    pasted.push_back(typedSearch(engine, rows, std::chrono::milliseconds(-1)));
    fast.push_back(typedSearch(engine, rows, std::chrono::milliseconds(100)));
    slow.push_back(typedSearch(engine, rows, std::chrono::milliseconds(400)));
  }
  const double base = median(pasted);
  std::printf("one search of the whole word: pasted into the field %.0f ms (its 250 ms pause included); "
              "applied without the pause %.0f ms\n",
              base, median(bare));
  for (const auto& [name, times] : {std::pair{"typed at 100 ms a letter", &fast}, std::pair{"typed at 400 ms a letter", &slow}}) {
    const double ms = median(*times);
    const double ratio = ms / std::max(base, 1e-6);
    const double bareRatio = ms / std::max(median(bare), 1e-6);
    std::printf("%s, last letter to the word's page: %.0f ms; ratio %.2f to the pasted word (target <= 1.20) %s; "
                "%.2f to the search without its pause\n",
                name, ms, ratio, ratio <= 1.2 ? "met" : "MISSED", bareRatio);
  }

  // Sorted by name, descending.
  bareSortedQuery(engine);
  std::vector<double> bareSorted, firstPage, pageRatios, engineRatios, counted, pastedCPU, typedCPU, typedFirst;
  for (int run = 0; run < 7; ++run) {
    // Which side goes first changes every round: the one that follows a full scan of the other
    // finds the machine in another state.
    const bool bareFirst = run % 2 == 0;
    if (bareFirst) bareSorted.push_back(bareSortedQuery(engine));
    const SortedSearch pastedRun = sortedSearch(engine, rows, std::chrono::milliseconds(-1));
    if (!bareFirst) bareSorted.push_back(bareSortedQuery(engine));
    firstPage.push_back(pastedRun.firstPageMs);
    pageRatios.push_back(pastedRun.firstPageMs / std::max(bareSorted.back(), 1e-6));
    engineRatios.push_back(enginePage(engine) / std::max(bareSortedQuery(engine), 1e-6));
    counted.push_back(pastedRun.countMs);
    pastedCPU.push_back(pastedRun.cpu);
    const SortedSearch typedRun = sortedSearch(engine, rows, std::chrono::milliseconds(150));
    typedFirst.push_back(typedRun.firstPageMs);
    typedCPU.push_back(typedRun.cpu);
  }
  // The median of the rounds' ratios: each round's two sides met the same load.
  const double pageRatio = median(pageRatios);
  Bench::printLoadAverage("at the sorted search");
  std::printf("sorted by name desc, \"%s\" pasted: first page of matches %.0f ms, bare DuckDB query of the same "
              "filter and order %.0f ms, ratio %.2f (median of %zu alternated rounds; target <= 1.50) %s; the count "
              "%.0f ms after the search began\n",
              qPrintable(kPhrase), median(firstPage), median(bareSorted), pageRatio, pageRatios.size(),
              pageRatio <= 1.5 ? "met" : "MISSED",
              median(counted));
  std::printf("  the engine's read of that page alone beside the bare query, the grid left out: ratio %.2f (median of "
              "%zu rounds)\n",
              median(engineRatios), engineRatios.size());
  const double cpuRatio = median(typedCPU) / std::max(median(pastedCPU), 1e-6);
  std::printf("typed at 150 ms a letter: first page %.0f ms after the last letter's search began; %.1f CPU-s "
              "against %.1f pasted, ratio %.2f (superseded searches stopped: target <= 1.20) %s\n",
              median(typedFirst), median(typedCPU), median(pastedCPU), cpuRatio, cpuRatio <= 1.2 ? "met" : "MISSED");
  return 0;
}
