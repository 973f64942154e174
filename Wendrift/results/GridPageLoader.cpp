#include "results/GridPageLoader.h"

#include <QPointer>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

void GridPageLoader::reset() {
  // The new generation comes first: an observer of the cache may start the next load at once,
  // and that load must not be taken for one of the old generation.
  ++m_generation;
  m_recent.clear();
  pageCache.set({});
  filteredTotal.set(std::nullopt);
  loadFailed.set(std::nullopt);
}

void GridPageLoader::touch(std::int64_t page) {
  m_recent.removeOne(page);
  m_recent.append(page);
  if (m_recent.size() <= kKeptPages) return;
  const QList<std::int64_t> evicted = m_recent.first(m_recent.size() - kKeptPages);
  m_recent.remove(0, evicted.size());
  pageCache.modify([&](QHash<std::int64_t, QList<QStringList>>& cache) {
    for (std::int64_t old : evicted) cache.remove(old);
  });
}

bool GridPageLoader::forget(std::int64_t page) {
  if (!pageCache.get().contains(page)) return false;
  m_recent.removeOne(page);
  pageCache.modify([&](QHash<std::int64_t, QList<QStringList>>& cache) { cache.remove(page); });
  return true;
}

WendriftKit::Task<void> GridPageLoader::loadPage(std::int64_t page, std::int64_t pageSize, ResultsPageSource source,
                                                 std::int64_t inlineRowCount, std::optional<ColumnSort> sort,
                                                 std::optional<ColumnFilter> filter) {
  const std::int64_t generation = m_generation;
  // A filtered page does not wait for the filter's count: the page comes first (one scan, the
  // rows the user looks for), the count after it (a second scan), unless a short first page
  // already tells the count. Until the count is known the source's total stands in.
  const bool counted = !filter || filteredTotal.get().has_value();
  const std::int64_t total = filter && filteredTotal.get() ? *filteredTotal.get() : source.totalRows;
  const std::int64_t start = page * pageSize;
  const std::int64_t end = std::min(total, start + pageSize);
  if (!sort && !filter && end <= inlineRowCount) co_return;
  const auto countFilter = [&]() -> WendriftKit::Task<void> {
    std::optional<std::int64_t> count;
    try {
      count = co_await source.count(filter);
    } catch (...) {
      count.reset();
    }
    if (m_generation != generation || WendriftKit::isCancelled()) co_return;
    if (!count) {
      loadFailed.set(page);
      co_return;
    }
    filteredTotal.set(*count);
  };
  if (pageCache.get().contains(page)) {
    m_recent.removeOne(page);
    m_recent.append(page);
    if (!counted) co_await countFilter();
    co_return;
  }
  if (end <= start) co_return;
  if (loadFailed.get()) loadFailed.set(std::nullopt);
  std::optional<QList<QStringList>> rows;
  try {
    rows = co_await source.fetch(start, end - start, sort, filter);
  } catch (...) {
    rows.reset();
  }
  if (m_generation != generation || WendriftKit::isCancelled()) co_return;
  if (!rows) {
    loadFailed.set(page);
    co_return;
  }
  for (QStringList& row : *rows) {
    for (QString& cell : row) {
      if (cell.size() > kCellCharacterCap) cell = WendriftKit::graphemePrefix(cell, kCellCharacterCap);
    }
  }
  // A first page shorter than a page holds every match: that is the count.
  const bool complete = !counted && start == 0 && rows->size() < end - start;
  const std::int64_t matches = rows->size();
  pageCache.modify([&](QHash<std::int64_t, QList<QStringList>>& cache) { cache.insert(page, std::move(*rows)); });
  touch(page);
  if (complete) {
    filteredTotal.set(matches);
  } else if (!counted) {
    co_await countFilter();
  }
}

}  // namespace Wendrift
