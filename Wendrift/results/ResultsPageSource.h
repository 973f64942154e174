#pragma once

#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/ResultGridTypes.h"

#include "records/CellOutput.h"

namespace Wendrift {

class AnalysisEngine;
class AnalysisStore;

// The paged reader a results grid hands to its page loader. `fetch` and `count` give none on
// failure; the only thing they throw is the cancellation of the task awaiting them.
struct ResultsPageSource {
  std::int64_t totalRows = 0;
  std::function<WendriftKit::Task<std::optional<QList<QStringList>>>(
      std::int64_t offset, std::int64_t limit, std::optional<ColumnSort>, std::optional<ColumnFilter>)>
      fetch;
  std::function<WendriftKit::Task<std::optional<std::int64_t>>(std::optional<ColumnFilter>)> count;
};

// The page source over one table of a results engine: pages through the engine's page read,
// counts through its filtered count; every failure (a closed engine, a dropped table) gives
// none, and a cancelled read rethrows its cancellation, so that the task awaiting it ends as
// cancelled rather than with a failed page. The callbacks resume on the executor that
// awaited them. The functions hold the engine and the table, never a model.
ResultsPageSource enginePageSource(std::shared_ptr<AnalysisEngine> engine, QString table, std::int64_t totalRows);

// The page source over one committed result table of a tab, held by the tab rather than by an
// engine: each read asks the store for the tab's engine and so reopens the tab's results file
// when an eviction, a compaction or "Clear all" closed the engine it last read from. Reads give
// none while the file is compacting, when it is gone or when the store is. Main thread only.
ResultsPageSource tabPageSource(AnalysisStore& store, QString tabID, QString table, std::int64_t totalRows);

// The tab's page source over a statement's saved result table; none when the statement has no
// counted result or no table, or when the tab's engine is closed and no file holds its tables.
std::optional<ResultsPageSource> statementPageSource(AnalysisStore& store, const QString& tabID,
                                                     const StatementResult& statement);

}  // namespace Wendrift
