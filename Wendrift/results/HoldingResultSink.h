#pragma once

#include <QString>

#include <memory>

#include "database/ResultSink.h"
#include "results/AnalysisEngine.h"
#include "results/EngineResultSink.h"

namespace Wendrift {

// The engine sink of a statement whose result is committed afterwards. A result of one batch
// stays in memory and is written with the commit, inside its transaction: the result costs the
// engine one write and its statement no hop to the engine. A longer result streams into its
// staging table from its second batch on.
//
// Threads: as EngineResultSink; `held` and `isStreaming` are read by the run after `finish`.
class HoldingResultSink final : public ResultSink {
 public:
  HoldingResultSink(std::shared_ptr<AnalysisEngine> engine, QString table);

  WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) override;
  WendriftKit::Task<void> append(DuckBatch rows) override;
  WendriftKit::Task<void> finish() override;
  WendriftKit::Task<void> abort() override;

  // The result to write with the commit; none once it streams (or after an abort).
  std::shared_ptr<const AnalysisEngine::HeldRows> held() const { return m_held; }
  // Whether the staging table may exist.
  bool isStreaming() const { return m_streaming; }

 private:
  EngineResultSink m_inner;
  std::shared_ptr<AnalysisEngine::HeldRows> m_held;
  bool m_holdsBatch = false;
  bool m_streaming = false;
};

}  // namespace Wendrift
