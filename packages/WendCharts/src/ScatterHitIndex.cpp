#include "WendCharts/ScatterHitIndex.h"

#include <cmath>
#include <limits>

namespace WendCharts {

std::optional<std::int32_t> ScatterHitIndex::cellOf(double coordinate) {
  const double cell = std::floor(coordinate / kCell);
  if (!std::isfinite(cell) || cell < double(std::numeric_limits<std::int32_t>::min()) ||
      cell > double(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return std::int32_t(cell);
}

bool ScatterHitIndex::insert(int seriesIndex, int pointIndex, QPointF position) {
  const auto cx = cellOf(position.x()), cy = cellOf(position.y());
  if (!cx || !cy) return false;
  const Hit hit{seriesIndex, pointIndex, position};
  m_buckets[cellKey(*cx, *cy)].push_back(hit);
  if (m_sentinels.empty()) {
    m_sentinels = {hit, hit};
  } else {
    m_sentinels[1] = hit;
  }
  ++m_size;
  return true;
}

std::optional<ScatterHitIndex::Hit> ScatterHitIndex::nearest(QPointF probe, double radius) const {
  if (m_buckets.empty()) return std::nullopt;
  const auto cx = cellOf(probe.x()), cy = cellOf(probe.y());
  if (!cx || !cy || !(radius >= 0)) return std::nullopt;
  const auto r = std::int64_t(std::ceil(radius / kCell));
  const Hit* best = nullptr;
  double bestDistance = 0;
  for (std::int64_t dx = -r; dx <= r; ++dx) {
    const std::int64_t x = std::int64_t(*cx) + dx;
    if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) continue;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      const std::int64_t y = std::int64_t(*cy) + dy;
      if (y < std::numeric_limits<std::int32_t>::min() || y > std::numeric_limits<std::int32_t>::max()) continue;
      const auto found = m_buckets.find(cellKey(std::int32_t(x), std::int32_t(y)));
      if (found == m_buckets.end()) continue;
      for (const Hit& hit : found->second) {
        const double ddx = hit.position.x() - probe.x(), ddy = hit.position.y() - probe.y();
        const double d2 = ddx * ddx + ddy * ddy;
        if (!best || d2 < bestDistance) {
          best = &hit;
          bestDistance = d2;
        }
      }
    }
  }
  if (best && bestDistance <= radius * radius) return *best;
  return std::nullopt;
}

}  // namespace WendCharts
