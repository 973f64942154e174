#include "results/HoldingResultSink.h"

namespace Wendrift {

HoldingResultSink::HoldingResultSink(std::shared_ptr<AnalysisEngine> engine, QString table)
    : m_inner(std::move(engine), std::move(table)) {}

WendriftKit::Task<void> HoldingResultSink::begin(std::vector<DuckColumn> columns) {
  auto held = std::make_shared<AnalysisEngine::HeldRows>();
  held->columns = std::move(columns);
  m_held = std::move(held);
  co_return;
}

WendriftKit::Task<void> HoldingResultSink::append(DuckBatch rows) {
  if (m_held && !m_holdsBatch) {
    m_held->rows = std::move(rows);
    m_holdsBatch = true;
    co_return;
  }
  if (m_held) {
    const std::shared_ptr<AnalysisEngine::HeldRows> held = std::move(m_held);
    m_held.reset();
    m_streaming = true;
    co_await m_inner.begin(held->columns);
    co_await m_inner.append(std::move(held->rows));
  }
  co_await m_inner.append(std::move(rows));
}

WendriftKit::Task<void> HoldingResultSink::finish() {
  if (m_streaming) co_await m_inner.finish();
}

WendriftKit::Task<void> HoldingResultSink::abort() {
  m_held.reset();
  if (m_streaming) co_await m_inner.abort();
}

}  // namespace Wendrift
