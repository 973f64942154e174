#pragma once

#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include <WendriftKit/Task.h>

#include "results/ResultGridTypes.h"

namespace Wendrift {

// The paged reader a results grid hands to its page loader. `fetch` and `count` give none on
// failure; they never throw.
struct ResultsPageSource {
  std::int64_t totalRows = 0;
  std::function<WendriftKit::Task<std::optional<QList<QStringList>>>(
      std::int64_t offset, std::int64_t limit, std::optional<ColumnSort>, std::optional<ColumnFilter>)>
      fetch;
  std::function<WendriftKit::Task<std::optional<std::int64_t>>(std::optional<ColumnFilter>)> count;
};

}  // namespace Wendrift
