#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include "database/ResultSink.h"

namespace Wendrift {

class AnalysisEngine;

// A result sink that streams a statement's rows into a staging table of a results engine.
//
// Threads: each call hops to the engine's executor and resumes at the caller's home. A batch after
// the first is stored while the run reads the next: `append` returns once the batch before is
// stored, so the engine never waits for the caller's thread between batches, and a failure
// shows at the next call. `notices` is read by the run after `finish`.
class EngineResultSink final : public ResultSink {
 public:
  EngineResultSink(std::shared_ptr<AnalysisEngine> engine, QString table);

  WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) override;
  WendriftKit::Task<void> append(DuckBatch rows) override;
  WendriftKit::Task<void> finish() override;
  WendriftKit::Task<void> abort() override;

  const QString& table() const { return m_table; }
  // Rows the staging table holds so far (the batch being stored not yet among them).
  std::int64_t storedRows() const { return m_storedRows; }
  // The same with the batch being stored once it has been stored: what a reader finds in the
  // table while no call is made (a server that pauses mid-stream makes none). Meaningful only
  // between calls: during an `append` the counts are between two batches.
  std::int64_t settledRows() const;
  // A batch is being stored and not yet among settledRows().
  bool isSettling() const;
  // What the ingest wants the run's console to say ("NaN values in column … were stored as NULL.").
  const QStringList& notices() const { return m_notices; }

 private:
  std::shared_ptr<AnalysisEngine> m_engine;
  QString m_table;
  QStringList m_notices;
  std::optional<WendriftKit::Task<void>> m_storing;  // the batch being stored
  std::int64_t m_storingRows = 0;
  std::int64_t m_storedRows = 0;
};

}  // namespace Wendrift
