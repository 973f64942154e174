#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include <WendriftKit/Task.h>

namespace Wendrift {

// How an option query ended: the number of options cached, or one sentence for the user; both
// empty when the parameters service went away before the run began.
struct ParamOptionsOutcome {
  std::optional<std::int64_t> count;
  std::optional<QString> error;

  bool operator==(const ParamOptionsOutcome&) const = default;
};

// One running option query: its tab and its task, which never fails.
struct ParamQueryOp {
  QString tabID;
  WendriftKit::Task<ParamOptionsOutcome> task;
};

}  // namespace Wendrift
