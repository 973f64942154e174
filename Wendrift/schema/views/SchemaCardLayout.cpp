#include "schema/views/SchemaCardLayout.h"

#include <QStringList>

#include <algorithm>

#include "connections/ConnectionsText.h"

namespace Wendrift::SchemaCardLayout {

namespace {

constexpr double kStorageSectionHeight = 8 + 8 + 7 + 14 + 4;
constexpr double kSeparatorHeight = 2 + 1 + 2;
constexpr double kGridPadding = 4;
constexpr double kPartitionKeyHeight = 30;
constexpr double kIndexHeaderHeight = 4 + 12 + 1;
constexpr double kIndexRowHeight = 4 + 16 + 1 + 15 + 4;
constexpr double kPartitionsHeadHeight = 10 + 14 + 2;
constexpr double kPartitionSpacing = 6;
constexpr double kInheritedLineHeight = 14;
constexpr double kLocalIndexLineHeight = 15;
constexpr double kPanelSpacing = 5;

struct PartitionWalk {
  const SchemaTable& table;
  const QSet<QString>* open;
  qsizetype inherited;
  QList<Item>& items;
};

// Lays out the rows of `partitions` from `y` at indent `x`; returns the y below the last row.
double layoutPartitions(PartitionWalk& walk, const QList<SchemaPartition>& partitions, QList<qsizetype> path,
                        QStringList names, double x, double right, double y) {
  for (qsizetype i = 0; i < partitions.size(); ++i) {
    const SchemaPartition& partition = partitions[i];
    if (i > 0) y += kPartitionSpacing;
    QList<qsizetype> here = path;
    here.append(i);
    QStringList hereNames = names;
    hereNames.append(partition.name);
    const QString key = partitionKey(walk.table.name, hereNames);
    Item row{Piece::partitionRow, QRectF(x, y, right - x, kPartitionRowHeight)};
    row.path = here;
    row.key = key;
    walk.items.append(row);
    y += kPartitionRowHeight;
    if (!walk.open || !walk.open->contains(key) || !partitionExpandable(partition, walk.inherited)) continue;
    y += kPartitionSpacing;
    if (!partition.children.isEmpty()) {
      const double top = y;
      const qsizetype guide = walk.items.size();
      walk.items.append(Item{Piece::partitionGuide, QRectF()});
      y = layoutPartitions(walk, partition.children, here, hereNames, x + 14, right, y);
      walk.items[guide].rect = QRectF(x, top, 2, y - top);
      walk.items[guide].path = here;
      continue;
    }
    const double panelX = x + 18;
    y += 2;
    Item inherited{Piece::inheritedLine, QRectF(panelX, y, right - panelX, kInheritedLineHeight)};
    inherited.path = here;
    walk.items.append(inherited);
    y += kInheritedLineHeight;
    for (qsizetype l = 0; l < partition.localIndexes.size(); ++l) {
      y += kPanelSpacing;
      Item line{Piece::localIndexLine, QRectF(panelX, y, right - panelX, kLocalIndexLineHeight)};
      line.path = here;
      line.ref = l;
      walk.items.append(line);
      y += kLocalIndexLineHeight;
    }
    y += 2;
  }
  return y;
}

}  // namespace

bool useTwoTracks(double gridWidth) { return gridWidth >= kTwoTrackWidth; }

double columnGridWidth(double cardWidth) { return std::max(0.0, cardWidth - 28); }

std::array<double, 3> storageSegments(std::int64_t table, std::int64_t index, std::int64_t toast, std::int64_t total,
                                      double width) {
  const double whole = double(std::max<std::int64_t>(total, 1));
  return {double(table) * width / whole, double(index) * width / whole, double(toast) * width / whole};
}

QString keyBadgeText(const SchemaColumn& column) {
  if (column.isPrimaryKey) return QStringLiteral("PK");
  if (column.isForeignKey) return QStringLiteral("FK");
  return QString();
}

QString nullBadgeText(const SchemaColumn& column) {
  return column.nullable ? QStringLiteral("NULL") : QStringLiteral("NOT NULL");
}

QString indexKindText(const SchemaIndex& index) {
  if (index.primary) return QStringLiteral("PRIMARY");
  if (index.unique) return QStringLiteral("UNIQUE");
  return QStringLiteral("INDEX");
}

QString localIndexBadgeText(const SchemaIndex& index) {
  return index.method.isEmpty() ? indexKindText(index) : index.method;
}

bool isPartitioned(const SchemaTable& table) { return !table.partitionStrategy.isEmpty(); }

bool partitionExpandable(const SchemaPartition& partition, qsizetype inheritedCount) {
  return !partition.children.isEmpty() || !partition.localIndexes.isEmpty() || inheritedCount >= 1;
}

QString partitionCountsText(const SchemaPartition& partition, qsizetype inheritedCount) {
  if (!partition.children.isEmpty()) {
    return QString::number(partition.children.size()) + QStringLiteral(" sub-partitions · ") +
           ConnectionsText::formatCompactCount(partition.rowCount) + QStringLiteral(" rows");
  }
  QString out = ConnectionsText::formatCompactCount(partition.rowCount) + QStringLiteral(" rows · inherits ") +
                QString::number(inheritedCount);
  if (!partition.localIndexes.isEmpty())
    out += QStringLiteral(" · +") + QString::number(partition.localIndexes.size()) + QStringLiteral(" local");
  return out;
}

QString inheritedLineText(qsizetype inheritedCount) {
  return QStringLiteral("Inherits ") + QString::number(inheritedCount) + QStringLiteral(" parent ") +
         (inheritedCount == 1 ? QStringLiteral("index") : QStringLiteral("indexes")) + QStringLiteral(" (propagated)");
}

QString partitionsHeadingText(const SchemaTable& table) {
  return QString::number(table.partitions.size()) + QStringLiteral(" children · ") +
         ConnectionsText::formatCompactCount(table.rowCount) + QStringLiteral(" rows total");
}

QString partitionKey(const QString& table, const QStringList& path) {
  return table + QChar(0x1F) + path.join(QChar(0x1F));
}

Body layoutBody(const Input& input) {
  Body body;
  const SchemaTable& table = *input.table;
  const double width = input.width;
  double y = 3;
  const std::int64_t total = table.size.table + table.size.index + table.size.toast;
  if (total > 0) {
    body.items.append(Item{Piece::storage, QRectF(16, y + 8, std::max(0.0, width - 32), kStorageSectionHeight - 12)});
    y += kStorageSectionHeight;
    body.items.append(Item{Piece::separator, QRectF(14, y + 2, std::max(0.0, width - 28), 1)});
    y += kSeparatorHeight;
  }
  const double gridWidth = columnGridWidth(width);
  const bool two = useTwoTracks(gridWidth);
  y += kGridPadding;
  const double track = two ? gridWidth / 2 : gridWidth;
  const qsizetype count = input.visibleColumns.size();
  for (qsizetype offset = 0; offset < count; ++offset) {
    const qsizetype rowIndex = two ? offset / 2 : offset;
    const double x = 14 + (two && offset % 2 == 1 ? track : 0);
    Item cell{Piece::columnCell, QRectF(x, y + rowIndex * kColumnCellHeight, track, kColumnCellHeight)};
    cell.ref = input.visibleColumns[offset];
    cell.offset = offset;
    cell.divider = two && offset % 2 == 0;
    body.items.append(cell);
  }
  y += (two ? (count + 1) / 2 : count) * kColumnCellHeight + kGridPadding;
  if (isPartitioned(table)) {
    body.items.append(Item{Piece::partitionKeyRow, QRectF(0, y, width, kPartitionKeyHeight)});
    y += kPartitionKeyHeight;
  }
  if (!input.visibleIndexes.isEmpty()) {
    body.items.append(Item{Piece::separator, QRectF(14, y + 2, std::max(0.0, width - 28), 1)});
    y += kSeparatorHeight;
    body.items.append(Item{Piece::indexHeader, QRectF(18, y + 4, std::max(0.0, width - 18), 12)});
    y += kIndexHeaderHeight;
    for (qsizetype i : input.visibleIndexes) {
      Item row{Piece::indexRow, QRectF(18, y, std::max(0.0, width - 32), kIndexRowHeight)};
      row.ref = i;
      body.items.append(row);
      y += kIndexRowHeight;
    }
  }
  if (isPartitioned(table) && !table.partitions.isEmpty()) {
    body.items.append(Item{Piece::partitionsHeader, QRectF(0, y, width, kPartitionsHeadHeight)});
    y += kPartitionsHeadHeight + kPartitionSpacing;
    PartitionWalk walk{table, input.openPartitions, table.indexes.size(), body.items};
    y = layoutPartitions(walk, table.partitions, {}, {}, 16, std::max(16.0, width - 16), y);
    y += 6;
  }
  body.height = y + 3;
  return body;
}

double cardHeight(bool open, double bodyHeight) { return kHeaderHeight + (open ? 1 + bodyHeight : 0); }

const SchemaPartition* partitionAt(const SchemaTable& table, const QList<qsizetype>& path) {
  const QList<SchemaPartition>* level = &table.partitions;
  const SchemaPartition* found = nullptr;
  for (qsizetype i : path) {
    if (i < 0 || i >= level->size()) return nullptr;
    found = &(*level)[i];
    level = &found->children;
  }
  return found;
}

std::optional<qsizetype> itemAt(const Body& body, QPointF point) {
  for (qsizetype i = body.items.size() - 1; i >= 0; --i) {
    if (body.items[i].piece == Piece::partitionGuide) continue;
    if (body.items[i].rect.contains(point)) return i;
  }
  return std::nullopt;
}

}  // namespace Wendrift::SchemaCardLayout
