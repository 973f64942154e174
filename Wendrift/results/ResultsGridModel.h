#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <cstdint>

namespace Wendrift {

// The rows of the one page a results grid shows, as a table model: display texts cut to the
// grid's 512 characters (the whole value under ValueRole), the column names as horizontal
// headers and the absolute row numbers (from 1) as vertical headers.
//
// Threads: main thread only.
class ResultsGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Role { ValueRole = Qt::UserRole + 1, IsNullRole, AbsoluteRowRole };

  explicit ResultsGridModel(QObject* parent = nullptr);

  // Shows `rows` of `columns`, the first being row `pageStart` of the whole result. Resets the
  // model only when something changed.
  void setPage(const QStringList& columns, const QList<QStringList>& rows, std::int64_t pageStart);
  const QList<QStringList>& rows() const { return m_rows; }
  std::int64_t pageStart() const { return m_pageStart; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QStringList m_columns;
  QList<QStringList> m_rows;
  std::int64_t m_pageStart = 0;
};

}  // namespace Wendrift
