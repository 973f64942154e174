#pragma once

#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// A uniform grid hash of plotted point positions (overlay coordinates, 14-point cells) that finds
// the nearest point to the pointer. Built once per plot signature, then only probed; main thread.
namespace WendCharts {

class ScatterHitIndex {
 public:
  struct Hit {
    int seriesIndex = 0;  // position in the overlay's visible series
    int pointIndex = 0;   // position in that series' points
    QPointF position;
    bool operator==(const Hit&) const = default;
  };
  static constexpr double kCell = 14;

  explicit ScatterHitIndex(QString key) : m_key(std::move(key)) {}

  const QString& key() const { return m_key; }
  double cell() const { return kCell; }
  const std::vector<Hit>& sentinels() const { return m_sentinels; }
  std::size_t size() const { return m_size; }

  // Adds a hit; false (and nothing added) when its cell lies outside 32-bit cell coordinates.
  bool insert(int seriesIndex, int pointIndex, QPointF position);
  // The nearest hit within `radius` (inclusive); ties go to the leftmost cell column, then the
  // upper cell, then the earliest inserted.
  std::optional<Hit> nearest(QPointF probe, double radius) const;

  // The cell of a coordinate, none outside the signed 32-bit range.
  static std::optional<std::int32_t> cellOf(double coordinate);
  static std::uint64_t cellKey(std::int32_t cx, std::int32_t cy) {
    return (std::uint64_t(std::uint32_t(cx)) << 32) | std::uint64_t(std::uint32_t(cy));
  }

 private:
  QString m_key;
  std::unordered_map<std::uint64_t, std::vector<Hit>> m_buckets;
  std::vector<Hit> m_sentinels;
  std::size_t m_size = 0;
};

}  // namespace WendCharts
