#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QStringList>

#include <WendriftKit/Executor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "documents/versions/DocumentDiff.h"
#include "documents/DocumentStore.h"
#include "records/DocumentVersion.h"
#include "records/EditScript.h"
#include "../AlternatedRounds.h"
#include "../BenchGuard.h"

// Bytes held through operator new (the diff's own buffers), with their peak, for the memory check.
namespace {
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t held = g_held += std::int64_t(size);
  std::int64_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  return static_cast<char*>(block) + 16;
}
void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  char* block = static_cast<char*>(pointer) - 16;
  g_held -= std::int64_t(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

using namespace Wendrift;
using Clock = std::chrono::steady_clock;

QString randomLine(std::mt19937& random, int length) {
  QString line;
  line.reserve(length);
  for (int i = 0; i < length; ++i) line += QChar(u'a' + int(random() % 26));
  return line;
}

// `count` distinct lines of about 40 characters, and a copy with `edits` lines changed.
std::pair<QString, QString> scatteredEdits(int count, int edits, unsigned seed) {
  std::mt19937 random(seed);
  QStringList lines;
  for (int i = 0; i < count; ++i) lines.append(QStringLiteral("select %1 from t where x = ").arg(i) + randomLine(random, 12));
  QStringList edited = lines;
  for (int e = 0; e < edits; ++e) edited[int(std::uint64_t(count) * std::uint64_t(e * 2 + 1) / std::uint64_t(edits * 2))] += "!";
  return {lines.join(u'\n'), edited.join(u'\n')};
}

std::pair<QString, QString> unrelated(int count, int length) {
  std::mt19937 random(5);
  QStringList a, b;
  for (int i = 0; i < count; ++i) {
    a.append(randomLine(random, length));
    b.append(randomLine(random, length));
  }
  return {a.join(u'\n'), b.join(u'\n')};
}

std::pair<QString, QString> twoLineAlphabet(int count) {
  std::mt19937 random(9);
  QStringList a, b;
  for (int i = 0; i < count; ++i) {
    a.append(random() % 2 ? "alpha" : "beta");
    b.append(random() % 2 ? "alpha" : "beta");
  }
  return {a.join(u'\n'), b.join(u'\n')};
}

// The bare twin: a line diff as the common tools make it, over the same line tokens. Lines equal
// at both ends are trimmed, lines found on one side only are set aside (they can never match),
// and Myers' greedy search finds the fewest edits D of what is left, in O((N+M)·D) time and
// O(N+M) memory. Its answer is lineChangeCounts' own: the lines inserted and removed.
std::pair<std::int64_t, std::int64_t> myersChangeCounts(const QString& oldText, const QString& newText) {
  const LineTokens lines = lineTokens(oldText, newText);
  const std::vector<std::int32_t>& a0 = lines.oldTokens;
  const std::vector<std::int32_t>& b0 = lines.newTokens;
  std::size_t prefix = 0;
  while (prefix < a0.size() && prefix < b0.size() && a0[prefix] == b0[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a0.size() - prefix && suffix < b0.size() - prefix &&
         a0[a0.size() - 1 - suffix] == b0[b0.size() - 1 - suffix])
    ++suffix;
  std::int32_t largest = 0;
  for (const std::int32_t t : a0) largest = std::max(largest, t);
  for (const std::int32_t t : b0) largest = std::max(largest, t);
  std::vector<std::uint8_t> sides(std::size_t(largest) + 1, 0);
  for (std::size_t i = prefix; i < a0.size() - suffix; ++i) sides[std::size_t(a0[i])] |= 1;
  for (std::size_t j = prefix; j < b0.size() - suffix; ++j) sides[std::size_t(b0[j])] |= 2;
  std::vector<std::int32_t> a, b;
  for (std::size_t i = prefix; i < a0.size() - suffix; ++i)
    if (sides[std::size_t(a0[i])] == 3) a.push_back(a0[i]);
  for (std::size_t j = prefix; j < b0.size() - suffix; ++j)
    if (sides[std::size_t(b0[j])] == 3) b.push_back(b0[j]);
  const auto n = std::int64_t(a.size()), m = std::int64_t(b.size());
  std::int64_t distance = n + m;
  if (n > 0 && m > 0) {
    const std::int64_t max = n + m;
    std::vector<std::int64_t> v(std::size_t(2 * max + 2), 0);
    const auto at = [&](std::int64_t k) -> std::int64_t& { return v[std::size_t(k + max + 1)]; };
    bool found = false;
    for (std::int64_t d = 0; d <= max && !found; ++d) {
      for (std::int64_t k = -d; k <= d; k += 2) {
        std::int64_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
        std::int64_t y = x - k;
        while (x < n && y < m && a[std::size_t(x)] == b[std::size_t(y)]) ++x, ++y;
        at(k) = x;
        if (x >= n && y >= m) {
          distance = d;
          found = true;
          break;
        }
      }
    }
  }
  const std::int64_t common = (n + m - distance) / 2;
  return {std::int64_t(b0.size()) - std::int64_t(prefix + suffix) - common,
          std::int64_t(a0.size()) - std::int64_t(prefix + suffix) - common};
}

template <class F>
double bestMilliseconds(int runs, F&& run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// A notebook of `cells` SQL cells of about `bytes` / `cells` characters each, in lines of ~40.
QList<NotebookCell> notebook(int cells, int bytes) {
  std::mt19937 random(3);
  QList<NotebookCell> result;
  const int perCell = bytes / cells;
  for (int c = 0; c < cells; ++c) {
    QStringList lines;
    int size = 0;
    for (int l = 0; size < perCell; ++l) {
      lines.append(QStringLiteral("-- %1.%2 ").arg(c).arg(l) + randomLine(random, 30));
      size += lines.last().size() + 1;
    }
    result.append(NotebookCell{QStringLiteral("cell-%1").arg(c), NotebookCellKind::sql, lines.join(u'\n'), c + 1,
                               CellDisplayMode::visible});
  }
  return result;
}

int failures = 0;

void report(const char* what, bool met, const QString& detail) {
  std::printf("%-58s %s  %s\n", what, met ? "met   " : "MISSED", detail.toUtf8().constData());
  failures += !met;
}

void BM_LineDiffRows10k(benchmark::State& state) {
  const auto [a, b] = scatteredEdits(10000, 10, 1);
  for (auto _ : state) benchmark::DoNotOptimize(lineDiffRows(a, b));
}
WENDRIFT_BENCHMARK(BM_LineDiffRows10k)->Unit(benchmark::kMillisecond);

void BM_LineChangeCounts10k(benchmark::State& state) {
  const auto [a, b] = scatteredEdits(10000, 10, 1);
  for (auto _ : state) benchmark::DoNotOptimize(DocumentVersion::lineChangeCounts(a, b));
}
WENDRIFT_BENCHMARK(BM_LineChangeCounts10k)->Unit(benchmark::kMillisecond);

void BM_LineDiffRows100k(benchmark::State& state) {
  const auto [a, b] = scatteredEdits(100000, 10, 2);
  for (auto _ : state) benchmark::DoNotOptimize(lineDiffRows(a, b));
}
WENDRIFT_BENCHMARK(BM_LineDiffRows100k)->Unit(benchmark::kMillisecond);

void BM_LineChangeCounts100k(benchmark::State& state) {
  const auto [a, b] = scatteredEdits(100000, 10, 2);
  for (auto _ : state) benchmark::DoNotOptimize(DocumentVersion::lineChangeCounts(a, b));
}
WENDRIFT_BENCHMARK(BM_LineChangeCounts100k)->Unit(benchmark::kMillisecond);

// A twin that answered otherwise would make every ratio meaningless.
void agrees(const QString& oldText, const QString& newText) {
  const auto ours = DocumentVersion::lineChangeCounts(oldText, newText);
  const auto twin = myersChangeCounts(oldText, newText);
  if (ours == twin) return;
  std::printf("the Myers twin counts +%lld -%lld where lineChangeCounts counts +%lld -%lld\n",
              static_cast<long long>(twin.first), static_cast<long long>(twin.second),
              static_cast<long long>(ours.first), static_cast<long long>(ours.second));
  ++failures;
}

void checkTargets() {
  std::printf("\nTargets\n");
  {
    const auto [a, b] = scatteredEdits(10000, 10, 1);
    const auto [a100, b100] = scatteredEdits(100000, 10, 2);
    const auto rows10k = [&] { benchmark::DoNotOptimize(lineDiffRows(a, b)); };
    const auto rows100k = [&] { benchmark::DoNotOptimize(lineDiffRows(a100, b100)); };
    const auto counts10k = [&] { benchmark::DoNotOptimize(DocumentVersion::lineChangeCounts(a, b)); };
    const auto counts100k = [&] { benchmark::DoNotOptimize(DocumentVersion::lineChangeCounts(a100, b100)); };
    const double rows = bestMilliseconds(5, rows10k);
    const double counts = bestMilliseconds(5, counts10k);
    const double twin = bestMilliseconds(5, [&] { benchmark::DoNotOptimize(myersChangeCounts(a, b)); });
    agrees(a, b);
    const double rows100 = bestMilliseconds(3, rows100k);
    const double counts100 = bestMilliseconds(3, counts100k);
    // Each scaling ratio is the median of rounds in turns: two best times taken apart put a burst
    // of load on one side only, and read 17x where the rounds in turns read 10x.
    const auto scaleInTurns = [](const auto& large, const auto& small) {
      return Wendrift::Bench::median(Wendrift::Bench::inTurns(9, 1, large, small).wall);
    };
    const double rowsScale = scaleInTurns(rows100k, rows10k);
    const double countsScale = scaleInTurns(counts100k, counts10k);
    report("lineDiffRows, 10,000 lines, 10 edits: <= 50 ms, <= 3x Myers", rows <= 50 && rows <= 3 * twin,
           QStringLiteral("%1 ms, Myers %2 ms").arg(rows, 0, 'f', 2).arg(twin, 0, 'f', 2));
    report("lineChangeCounts, 10,000 lines, 10 edits: <= 50 ms, <= 1.5x", counts <= 50 && counts <= 1.5 * twin,
           QStringLiteral("%1 ms (%2x)").arg(counts, 0, 'f', 2).arg(counts / twin, 0, 'f', 2));
    report("lineDiffRows, 100,000 lines: <= 12x the 10,000-line time", rowsScale <= 12,
           QStringLiteral("%1 ms best; %2x, median of 9 rounds in turns").arg(rows100, 0, 'f', 2).arg(rowsScale, 0, 'f', 1));
    report("lineChangeCounts, 100,000 lines: <= 12x", countsScale <= 12,
           QStringLiteral("%1 ms best; %2x, median of 9 rounds in turns")
               .arg(counts100, 0, 'f', 2)
               .arg(countsScale, 0, 'f', 1));
  }
  {
    const auto [a, b] = unrelated(5000, 200);
    const QList<VersionCell> current{VersionCell{"sql", b, 1, CellDisplayMode::visible}};
    const QList<VersionCell> base{VersionCell{"sql", a, 1, CellDisplayMode::visible}};
    const double diff = bestMilliseconds(3, [&] { benchmark::DoNotOptimize(DocumentDiff::compute(current, base)); });
    const double twin = bestMilliseconds(3, [&] { benchmark::DoNotOptimize(myersChangeCounts(a, b)); });
    agrees(a, b);
    report("compute, two unrelated 5,000-line texts: <= 3x Myers", diff <= 3 * twin,
           QStringLiteral("%1 ms, Myers %2 ms").arg(diff, 0, 'f', 1).arg(twin, 0, 'f', 1));
  }
  {
    const auto [a, b] = twoLineAlphabet(5000);
    const double counts = bestMilliseconds(3, [&] { benchmark::DoNotOptimize(DocumentVersion::lineChangeCounts(a, b)); });
    // On a thread of its own: the buffers a thread keeps between comparisons start empty there,
    // so the peak counts all the memory the comparison needs.
    const std::int64_t before = g_held.load();
    g_peak = before;
    std::thread([&] { benchmark::DoNotOptimize(DocumentVersion::lineChangeCounts(a, b)); }).join();
    const std::int64_t peak = g_peak.load() - before;
    const double twin = bestMilliseconds(3, [&] { benchmark::DoNotOptimize(myersChangeCounts(a, b)); });
    agrees(a, b);
    report("lineChangeCounts, 5,000 lines of two kinds: <= 1.5x Myers", counts <= 1.5 * twin,
           QStringLiteral("%1 ms, Myers %2 ms, extra peak %3 KB for N+M = 10,000")
               .arg(counts, 0, 'f', 1)
               .arg(twin, 0, 'f', 1)
               .arg(double(peak) / 1024, 0, 'f', 0));
  }
  {
    WendriftKit::ManualExecutor executor;
    WendriftKit::ExecutorScope scope(executor);
    DocumentStore store;
    const QList<NotebookCell> cells = notebook(500, 1 << 20);
    store.documentsByTab.set({{"t", Document{Document::Role::notebook, cells}}});
    DocumentVersion base;
    base.id = "v1";
    base.number = 1;
    for (const NotebookCell& cell : cells) base.cells.append(VersionCell{"sql", cell.source, cell.ordinal, cell.displayMode});
    store.versions().versionsByTab.set({{"t", {base}}});
    (void)store.versions().uncommittedCounts("t");  // the base identity is cached once per base
    int edit = 0;
    const double counts = bestMilliseconds(5, [&] {
      store.documentsByTab.modify([&](QHash<QString, Document>& documents) {
        documents["t"].cells[250].source += QStringLiteral("\nselect %1").arg(++edit);
      });
      benchmark::DoNotOptimize(store.versions().uncommittedCounts("t"));
    });
    const QString oldText = DocumentVersion::countableText(base.cells);
    const QString newText = DocumentVersion::countableText(store.versions().versionCells("t"));
    const double twin = bestMilliseconds(3, [&] { benchmark::DoNotOptimize(myersChangeCounts(oldText, newText)); });
    agrees(oldText, newText);
    report("uncommittedCounts, 500 cells, 1 MB, one edit: <= 16 ms, <= 1.5x Myers", counts <= 16 && counts <= 1.5 * twin,
           QStringLiteral("%1 ms, Myers %2 ms").arg(counts, 0, 'f', 2).arg(twin, 0, 'f', 2));
  }
  {
    WendriftKit::ManualExecutor executor;
    WendriftKit::ExecutorScope scope(executor);
    const QList<NotebookCell> cells = notebook(200, 1 << 20);
    std::int64_t editedBytes = 0;
    const auto held = [] { return std::int64_t(mallinfo2().uordblks) + g_held.load(); };
    const std::int64_t before = held();
    {
      DocumentStore store;
      store.documentsByTab.set({{"t", Document{Document::Role::notebook, cells}}});
      for (int step = 0; step < 100; ++step) {
        store.versions().recordHistory("t", std::nullopt);
        store.documentsByTab.modify([&](QHash<QString, Document>& documents) {
          QString& source = documents["t"].cells[(step * 37) % 200].source;
          source = source + QStringLiteral(" -- %1").arg(step);  // a new text of the cell's size
          editedBytes += source.capacity() * 2;  // what the edited text really holds
        });
      }
      const std::int64_t steps = held() - before;
      std::vector<QList<NotebookCell>> deep;
      const std::int64_t beforeDeep = held();
      for (int step = 0; step < 100; ++step) {
        QList<NotebookCell> copy;
        for (const NotebookCell& cell : cells) {
          NotebookCell c = cell;
          c.source = QString(cell.source.constData(), cell.source.size());
          copy.append(std::move(c));
        }
        deep.push_back(std::move(copy));
      }
      const std::int64_t deepBytes = held() - beforeDeep;
      report("100 undo steps, 200 cells, 1 MB: <= 2x the edited texts", steps <= 2 * editedBytes,
             QStringLiteral("%1 KB (edited texts %2 KB; 100 deep copies %3 KB)")
                 .arg(steps / 1024)
                 .arg(editedBytes / 1024)
                 .arg(deepBytes / 1024));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  checkTargets();
  return 0;
}
