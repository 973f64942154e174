#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include <WendriftKit/Task.h>

#include "records/CellOutput.h"

namespace Wendrift {

class AnalysisEngine;

// The document store's calls into a results engine: each runs on the engine's executor, also for
// a cancelled task (the drops of a stopped run must still happen), and resumes at the caller's
// home.
//
// GCC 12 destroys a temporary of a co_await expression twice: callers name the work first.
namespace DocumentEngine {

using Work = std::function<void(AnalysisEngine&)>;

// Runs `work` and returns its failure, none on success.
WendriftKit::Task<std::exception_ptr> attempt(std::shared_ptr<AnalysisEngine> engine,
                                              Work work);
// Runs `work`, ignoring any failure.
WendriftKit::Task<void> call(std::shared_ptr<AnalysisEngine> engine, Work work);
// DROP TABLE IF EXISTS, failures ignored.
WendriftKit::Task<void> dropTable(std::shared_ptr<AnalysisEngine> engine, QString table);
// Drops each staging table of a cell run, one after another; nothing without an engine.
WendriftKit::Task<void> dropTables(std::map<std::int64_t, QString> staged, std::shared_ptr<AnalysisEngine> engine);
// An output of the cell's saved result tables as the registry lists them: each readable table's
// columns and row count in statement order, the last as the output's result; a table that cannot
// be read is left out, and a failed registry read gives an empty output. No engine: empty.
WendriftKit::Task<CellOutput> savedResultsOutput(std::shared_ptr<AnalysisEngine> engine, QString cellID);
// Awaits a task and forgets its value.
template <class T>
WendriftKit::Task<void> discard(WendriftKit::Task<T> task) {
  co_await task;
}

}  // namespace DocumentEngine

}  // namespace Wendrift
