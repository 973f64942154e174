#include "results/EngineResultSink.h"

#include "results/AnalysisEngine.h"

namespace Wendrift {

EngineResultSink::EngineResultSink(std::shared_ptr<AnalysisEngine> engine, QString table)
    : m_engine(std::move(engine)), m_table(std::move(table)) {}

WendriftKit::Task<void> EngineResultSink::begin(std::vector<DuckColumn> columns) {
  auto engine = m_engine;
  const QString table = m_table;
  auto job = [engine, table, columns = std::move(columns)] { engine->beginIngest(columns, table); };
  co_await engine->executor().run(std::move(job));
}

WendriftKit::Task<void> EngineResultSink::append(DuckBatch rows) {
  auto engine = m_engine;
  const QString table = m_table;
  auto batch = std::make_shared<DuckBatch>(std::move(rows));
  auto job = [engine, table, batch] { engine->appendRows(*batch, table); };
  co_await engine->executor().run(std::move(job));
}

WendriftKit::Task<void> EngineResultSink::finish() {
  auto engine = m_engine;
  const QString table = m_table;
  auto job = [engine, table] { return engine->finishIngest(table); };
  const QStringList notices = co_await engine->executor().run(std::move(job));
  m_notices += notices;
}

WendriftKit::Task<void> EngineResultSink::abort() {
  auto engine = m_engine;
  const QString table = m_table;
  try {
    auto job = [engine, table] { engine->abortIngest(table); };
    co_await engine->executor().run(std::move(job), WendriftKit::RunPolicy::runRegardless);
  } catch (...) {
  }
}

}  // namespace Wendrift
