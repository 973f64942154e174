#include "results/ResultsPageSource.h"

#include <WendriftKit/Cancellation.h>

#include "results/AnalysisEngine.h"

namespace Wendrift {

namespace {

WendriftKit::Task<std::optional<QList<QStringList>>> fetchOrNone(std::shared_ptr<AnalysisEngine> engine, QString table,
                                                                 std::int64_t offset, std::int64_t limit,
                                                                 std::optional<ColumnSort> sort,
                                                                 std::optional<ColumnFilter> filter) {
  try {
    co_return co_await engine->fetchPage(std::move(table), offset, limit, std::move(sort), std::move(filter));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
}

WendriftKit::Task<std::optional<std::int64_t>> countOrNone(std::shared_ptr<AnalysisEngine> engine, QString table,
                                                           std::optional<ColumnFilter> filter) {
  try {
    co_return co_await engine->filteredRowCount(std::move(table), std::move(filter));
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

ResultsPageSource enginePageSource(std::shared_ptr<AnalysisEngine> engine, QString table, std::int64_t totalRows) {
  ResultsPageSource source;
  source.totalRows = totalRows;
  source.fetch = [engine, table](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort> sort,
                                 std::optional<ColumnFilter> filter) {
    return fetchOrNone(engine, table, offset, limit, std::move(sort), std::move(filter));
  };
  source.count = [engine, table](std::optional<ColumnFilter> filter) {
    return countOrNone(engine, table, std::move(filter));
  };
  return source;
}

}  // namespace Wendrift
