#include "results/EngineResultSink.h"

#include "results/AnalysisEngine.h"

#include <utility>

namespace Wendrift {

EngineResultSink::EngineResultSink(std::shared_ptr<AnalysisEngine> engine, QString table)
    : m_engine(std::move(engine)), m_table(std::move(table)) {}

WendriftKit::Task<void> EngineResultSink::begin(std::vector<DuckColumn> columns) {
  auto engine = m_engine;
  const QString table = m_table;
  auto job = [engine, table, columns = std::move(columns)] { engine->beginIngest(columns, table); };
  co_await engine->executor().run(std::move(job));
}

namespace {

// Stores a batch on the engine's executor; posted as soon as it is made.
WendriftKit::Task<void> storeBatch(std::shared_ptr<AnalysisEngine> engine, QString table, DuckBatch rows) {
  auto batch = std::make_shared<DuckBatch>(std::move(rows));
  auto job = [engine, table, batch] { engine->appendRows(std::move(*batch), table); };
  co_await engine->executor().run(std::move(job));
}

}  // namespace

WendriftKit::Task<void> EngineResultSink::append(DuckBatch rows) {
  const auto count = std::int64_t(rows.size());
  std::optional<WendriftKit::Task<void>> previous = std::exchange(m_storing, storeBatch(m_engine, m_table, std::move(rows)));
  const std::int64_t previousRows = std::exchange(m_storingRows, count);
  if (previous) {
    co_await *previous;
    m_storedRows += previousRows;
  } else if (m_storedRows == 0) {
    // The first batch is readable when the call returns: a view pages it at once.
    WendriftKit::Task<void> first = std::move(*m_storing);
    m_storing.reset();
    co_await first;
    m_storedRows += count;
  }
}

std::int64_t EngineResultSink::settledRows() const {
  const bool stored = m_storing && m_storing->isDone() && !m_storing->error();
  return m_storedRows + (stored ? m_storingRows : 0);
}

bool EngineResultSink::isSettling() const { return m_storing && !m_storing->isDone(); }

WendriftKit::Task<void> EngineResultSink::finish() {
  if (m_storing) {
    WendriftKit::Task<void> last = std::move(*m_storing);
    m_storing.reset();
    co_await last;
    m_storedRows += m_storingRows;
  }
  auto engine = m_engine;
  const QString table = m_table;
  auto job = [engine, table] { return engine->finishIngest(table); };
  const QStringList notices = co_await engine->executor().run(std::move(job));
  m_notices += notices;
}

WendriftKit::Task<void> EngineResultSink::abort() {
  if (m_storing) {
    // Its failure, if any, is the one the run reports already.
    const WendriftKit::Task<void> storing = std::move(*m_storing);
    m_storing.reset();
    co_await storing.completion();
  }
  auto engine = m_engine;
  const QString table = m_table;
  try {
    auto job = [engine, table] { engine->abortIngest(table); };
    co_await engine->executor().run(std::move(job), WendriftKit::RunPolicy::runRegardless);
  } catch (...) {
  }
}

}  // namespace Wendrift
