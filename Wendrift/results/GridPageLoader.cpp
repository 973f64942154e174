#include "results/GridPageLoader.h"

#include <QPointer>

#include <WendriftKit/Cancellation.h>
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
  std::int64_t total = source.totalRows;
  if (filter) {
    if (!filteredTotal.get()) {
      std::optional<std::int64_t> counted;
      try {
        counted = co_await source.count(filter);
      } catch (...) {
        counted.reset();
      }
      if (m_generation != generation || WendriftKit::isCancelled()) co_return;
      if (!counted) {
        loadFailed.set(page);
        co_return;
      }
      filteredTotal.set(*counted);
    }
    total = *filteredTotal.get();
  }
  const std::int64_t start = page * pageSize;
  const std::int64_t end = std::min(total, start + pageSize);
  if (!sort && !filter && end <= inlineRowCount) co_return;
  if (pageCache.get().contains(page)) {
    m_recent.removeOne(page);
    m_recent.append(page);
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
  pageCache.modify([&](QHash<std::int64_t, QList<QStringList>>& cache) { cache.insert(page, std::move(*rows)); });
  touch(page);
}

}  // namespace Wendrift
