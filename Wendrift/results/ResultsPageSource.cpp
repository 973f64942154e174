#include "results/ResultsPageSource.h"

#include <QPointer>

#include <WendriftKit/CancellationParts.h>

#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"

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

WendriftKit::Task<std::shared_ptr<AnalysisEngine>> tabEngineOrNone(QPointer<AnalysisStore> store, QString tabID) {
  if (!store) co_return nullptr;
  co_return co_await store->persistedEngine(std::move(tabID));
}

WendriftKit::Task<std::optional<QList<QStringList>>> fetchFromTab(QPointer<AnalysisStore> store, QString tabID,
                                                                  QString table, std::int64_t offset, std::int64_t limit,
                                                                  std::optional<ColumnSort> sort,
                                                                  std::optional<ColumnFilter> filter) {
  auto engine = co_await tabEngineOrNone(store, std::move(tabID));
  if (!engine) co_return std::nullopt;
  co_return co_await fetchOrNone(std::move(engine), std::move(table), offset, limit, std::move(sort), std::move(filter));
}

WendriftKit::Task<std::optional<std::int64_t>> countFromTab(QPointer<AnalysisStore> store, QString tabID, QString table,
                                                            std::optional<ColumnFilter> filter) {
  auto engine = co_await tabEngineOrNone(store, std::move(tabID));
  if (!engine) co_return std::nullopt;
  co_return co_await countOrNone(std::move(engine), std::move(table), std::move(filter));
}

}  // namespace

ResultsPageSource tabPageSource(AnalysisStore& store, QString tabID, QString table, std::int64_t totalRows) {
  ResultsPageSource source;
  source.totalRows = totalRows;
  QPointer<AnalysisStore> weak(&store);
  source.fetch = [weak, tabID, table](std::int64_t offset, std::int64_t limit, std::optional<ColumnSort> sort,
                                      std::optional<ColumnFilter> filter) {
    return fetchFromTab(weak, tabID, table, offset, limit, std::move(sort), std::move(filter));
  };
  source.count = [weak, tabID, table](std::optional<ColumnFilter> filter) {
    return countFromTab(weak, tabID, table, std::move(filter));
  };
  return source;
}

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

std::optional<ResultsPageSource> statementPageSource(AnalysisStore& store, const QString& tabID,
                                                     const StatementResult& statement) {
  if (!statement.result || !statement.result->totalRows || !statement.tableName) return std::nullopt;
  if (!store.analysisEngineByTab().contains(tabID) && !store.resultsFilePath(tabID)) return std::nullopt;
  return tabPageSource(store, tabID, *statement.tableName, *statement.result->totalRows);
}

}  // namespace Wendrift
