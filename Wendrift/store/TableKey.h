#pragma once

#include <QHashFunctions>
#include <QString>

namespace Wendrift {

// The key under which a reader of the schema cache groups column and index rows with their table.
struct TableKey {
  QString connection;
  QString table;

  bool operator==(const TableKey&) const = default;
};

inline size_t qHash(const TableKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.connection, key.table);
}

}  // namespace Wendrift
