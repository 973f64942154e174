#pragma once

#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "results/ResultsPageSource.h"

namespace Wendrift {

// The page cache behind one results grid: fetches pages from the grid's source, counts the
// rows a filter lets through, and records which page failed. Answers that arrive after a reset
// (or for a cancelled load) are dropped.
//
// Threads: main thread only; its only suspensions are the source's fetch and count.
class GridPageLoader {
 public:
  static constexpr int kCellCharacterCap = 8192;
  // Pages kept: the ones used last. Paging through a large result must not keep all of it; a
  // page that was let go is read again when it is visited again.
  static constexpr int kKeptPages = 8;

  WendriftKit::Observable<QHash<std::int64_t, QList<QStringList>>> pageCache;
  WendriftKit::Observable<std::optional<std::int64_t>> filteredTotal;
  WendriftKit::Observable<std::optional<std::int64_t>> loadFailed;

  std::int64_t generation() const { return m_generation; }

  // Empties the cache, clears the total and the failure, and starts a new generation.
  void reset();
  // Lets a cached page go, so that the next load reads it again; false when it was not cached.
  bool forget(std::int64_t page);
  // Makes sure `page` is cached, unless the grid's in-memory rows already show it; never throws
  // (a failed fetch or count sets `loadFailed` to the page). A page at or beyond the total is
  // not fetched. With a filter whose count is not known yet the page is fetched first and the
  // count after it (none when a short first page gives it), so the rows never wait for the count.
  WendriftKit::Task<void> loadPage(std::int64_t page, std::int64_t pageSize, ResultsPageSource source,
                                   std::int64_t inlineRowCount, std::optional<ColumnSort> sort,
                                   std::optional<ColumnFilter> filter);

 private:
  // Marks `page` as used now and lets the least recently used pages beyond kKeptPages go.
  void touch(std::int64_t page);

  std::int64_t m_generation = 0;
  QList<std::int64_t> m_recent;  // cached pages, least recently used first
};

}  // namespace Wendrift
