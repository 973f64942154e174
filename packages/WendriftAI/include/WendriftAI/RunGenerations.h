#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

namespace WendriftAI {

// Generation counters per key: a newer run of a key makes an older one's late results void.
struct RunGenerations {
  QHash<QString, std::int64_t> by;

  // The key's counter becomes its value (0 when absent) + 1 and is returned.
  std::int64_t advance(const QString& key) {
    std::int64_t& value = by[key];
    return ++value;
  }
  // True exactly when the key has a counter equal to `generation`.
  bool isCurrent(const QString& key, std::int64_t generation) const {
    const auto it = by.constFind(key);
    return it != by.cend() && *it == generation;
  }
  // The key's counter, 0 when it was never advanced.
  std::int64_t current(const QString& key) const { return by.value(key, 0); }
};

}  // namespace WendriftAI
