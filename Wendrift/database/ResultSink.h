#pragma once

#include <WendriftKit/Task.h>

#include "records/DuckTypes.h"

namespace Wendrift {

// The receiver of one streamed result. A statement run calls `begin` once with the columns before
// the first row (never for a result without columns), `append` once per batch in row order, and
// `finish` once after the last row when `begin` was called; `abort` when the run fails at any
// point after it was handed the sink (also before `begin` and after a failed `finish`).
//
// Threads: the run awaits each call in turn, never two at once; an implementation says where its
// work runs.
class ResultSink {
 public:
  virtual ~ResultSink() = default;

  virtual WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) = 0;
  virtual WendriftKit::Task<void> append(DuckBatch rows) = 0;
  virtual WendriftKit::Task<void> finish() = 0;
  // Never throws; the run reports its own error afterwards.
  virtual WendriftKit::Task<void> abort() = 0;
};

}  // namespace Wendrift
