#include "WendCharts/ScatterHitIndex.h"

#include <cmath>
#include <limits>
#include <utility>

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
  // The probe's own cell first: its nearest hit usually rules out every neighbour before that
  // neighbour's bucket is looked up. A cell is skipped only when no point of it can come closer
  // than the best so far, so a tie is still seen and goes to the cell the ordering prefers.
  const double limit = radius * radius;
  const Hit* best = nullptr;
  double bestDistance = 0;
  std::int64_t bestDx = 0, bestDy = 0;
  const double cellLeft = double(*cx) * kCell, cellTop = double(*cy) * kCell;
  const auto gap = [](double probeAt, double cellStart, std::int64_t d) {
    if (d < 0) return probeAt - (cellStart + double(d + 1) * kCell);
    if (d > 0) return cellStart + double(d) * kCell - probeAt;
    return 0.0;
  };
  const auto visit = [&](std::int64_t dx, std::int64_t dy) {
    const std::int64_t x = std::int64_t(*cx) + dx, y = std::int64_t(*cy) + dy;
    if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) return;
    if (y < std::numeric_limits<std::int32_t>::min() || y > std::numeric_limits<std::int32_t>::max()) return;
    const double gx = gap(probe.x(), cellLeft, dx), gy = gap(probe.y(), cellTop, dy);
    const double floor2 = gx * gx + gy * gy;
    if (floor2 > limit || (best && floor2 > bestDistance)) return;
    const auto found = m_buckets.find(cellKey(std::int32_t(x), std::int32_t(y)));
    if (found == m_buckets.end()) return;
    for (const Hit& hit : found->second) {
      const double ddx = hit.position.x() - probe.x(), ddy = hit.position.y() - probe.y();
      const double d2 = ddx * ddx + ddy * ddy;
      if (!best || d2 < bestDistance || (d2 == bestDistance && std::pair(dx, dy) < std::pair(bestDx, bestDy))) {
        best = &hit;
        bestDistance = d2;
        bestDx = dx;
        bestDy = dy;
      }
    }
  };
  visit(0, 0);
  for (std::int64_t dx = -r; dx <= r; ++dx) {
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      if (dx != 0 || dy != 0) visit(dx, dy);
    }
  }
  if (best && bestDistance <= limit) return *best;
  return std::nullopt;
}

}  // namespace WendCharts
