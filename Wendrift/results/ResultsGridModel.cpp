#include "results/ResultsGridModel.h"

#include "results/ResultsGridState.h"

namespace Wendrift {

ResultsGridModel::ResultsGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultsGridModel::setPage(const QStringList& columns, const QList<QStringList>& rows, std::int64_t pageStart) {
  if (columns == m_columns && pageStart == m_pageStart && rows == m_rows) return;
  beginResetModel();
  m_columns = columns;
  m_rows = rows;
  m_pageStart = pageStart;
  endResetModel();
}

int ResultsGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int ResultsGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant ResultsGridModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const QStringList& row = m_rows[index.row()];
  const QString value = index.column() < row.size() ? row[index.column()] : QString();
  switch (role) {
    case Qt::DisplayRole:
      return ResultsGridState::displayText(value);
    case Qt::ToolTipRole:
      return {};
    case ValueRole:
      return value;
    case IsNullRole:
      return value == QLatin1String("NULL");
    case AbsoluteRowRole:
      return qlonglong(m_pageStart + index.row());
    default:
      return {};
  }
}

QVariant ResultsGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || section < 0) return {};
  if (orientation == Qt::Horizontal) return section < m_columns.size() ? QVariant(m_columns[section]) : QVariant();
  if (section >= m_rows.size()) return {};
  return QString::number(m_pageStart + section + 1);
}

Qt::ItemFlags ResultsGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled;
}

}  // namespace Wendrift
