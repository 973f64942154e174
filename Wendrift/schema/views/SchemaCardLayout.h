#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include "records/SchemaTable.h"

// Where everything of one table card stands: the card's rows are painted and hit-tested from
// this layout, so an open card of 1,600 columns costs one widget. Plain functions; any thread.
namespace Wendrift::SchemaCardLayout {

inline constexpr double kHeaderHeight = 46;
inline constexpr double kCardSpacing = 8;
inline constexpr double kColumnCellHeight = 30;
inline constexpr double kPartitionRowHeight = 34;
// A grid at least this wide lays its cells out in two tracks.
inline constexpr double kTwoTrackWidth = 600;

bool useTwoTracks(double gridWidth);
// The grid's width inside a card of `cardWidth` (14 points each side).
double columnGridWidth(double cardWidth);
// The widths of the table, index and toast segments of a bar `width` wide: bytes × width ÷ total.
std::array<double, 3> storageSegments(std::int64_t table, std::int64_t index, std::int64_t toast, std::int64_t total,
                                      double width);

// "PK", "FK" or empty; "NULL" or "NOT NULL"; "PRIMARY", "UNIQUE" or "INDEX".
QString keyBadgeText(const SchemaColumn& column);
QString nullBadgeText(const SchemaColumn& column);
QString indexKindText(const SchemaIndex& index);
// The second chip of a partition's local index: its method, else its kind.
QString localIndexBadgeText(const SchemaIndex& index);

bool isPartitioned(const SchemaTable& table);
// A partition row opens when it has children, local indexes or inherits at least one index.
bool partitionExpandable(const SchemaPartition& partition, qsizetype inheritedCount);
// "3 sub-partitions · ~1.2K rows" or "~40 rows · inherits 2 · +1 local".
QString partitionCountsText(const SchemaPartition& partition, qsizetype inheritedCount);
// "Inherits 2 parent indexes (propagated)".
QString inheritedLineText(qsizetype inheritedCount);
// "3 children · ~1.2K rows total".
QString partitionsHeadingText(const SchemaTable& table);
// The expansion key of a partition row: the table and the names on the way down.
QString partitionKey(const QString& table, const QStringList& path);

enum class Piece {
  storage,
  separator,
  columnCell,
  partitionKeyRow,
  indexHeader,
  indexRow,
  partitionsHeader,
  partitionRow,
  partitionGuide,
  inheritedLine,
  localIndexLine,
};

struct Item {
  Piece piece;
  QRectF rect;
  // columnCell: the column's position in the table; indexRow: the index's; localIndexLine: the
  // local index's position in its partition.
  qsizetype ref = -1;
  // columnCell: its position among the visible columns.
  qsizetype offset = -1;
  // columnCell: whether it carries the line between two tracks.
  bool divider = false;
  // Partition pieces: positions from the table's partitions down to the partition.
  QList<qsizetype> path;
  QString key;
};

struct Body {
  QList<Item> items;
  double height = 0;
};

struct Input {
  const SchemaTable* table = nullptr;
  QList<qsizetype> visibleColumns;
  QList<qsizetype> visibleIndexes;
  double width = 0;
  // The expansion keys of the partition rows that are open.
  const QSet<QString>* openPartitions = nullptr;
};

// The body of an open card, below the header and its divider; y from 0.
Body layoutBody(const Input& input);
// The whole card's height: the header, and when open the divider and body.
double cardHeight(bool open, double bodyHeight);
// The partition a path leads to; null when the path leads nowhere.
const SchemaPartition* partitionAt(const SchemaTable& table, const QList<qsizetype>& path);
// The topmost item under `point`; none outside every item.
std::optional<qsizetype> itemAt(const Body& body, QPointF point);

}  // namespace Wendrift::SchemaCardLayout
