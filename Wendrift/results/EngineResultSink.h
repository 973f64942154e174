#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "database/ResultSink.h"

namespace Wendrift {

class AnalysisEngine;

// A result sink that streams a statement's rows into a staging table of a results engine.
//
// Threads: each call hops to the engine's executor and resumes at the caller's home; the run
// awaits the calls one at a time. `notices` is read by the run after `finish`.
class EngineResultSink final : public ResultSink {
 public:
  EngineResultSink(std::shared_ptr<AnalysisEngine> engine, QString table);

  WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) override;
  WendriftKit::Task<void> append(DuckBatch rows) override;
  WendriftKit::Task<void> finish() override;
  WendriftKit::Task<void> abort() override;

  const QString& table() const { return m_table; }
  // What the ingest wants the run's console to say ("NaN values in column … were stored as NULL.").
  const QStringList& notices() const { return m_notices; }

 private:
  std::shared_ptr<AnalysisEngine> m_engine;
  QString m_table;
  QStringList m_notices;
};

}  // namespace Wendrift
