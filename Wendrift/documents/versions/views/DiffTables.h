#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include "documents/versions/views/DiffRowText.h"
#include "documents/versions/DocumentDiff.h"

namespace Wendrift {

// The rows of one diff table, unified or side by side, one list item per row (its identity is its
// position). Plain data; the delegate draws it.
class DiffRowListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit DiffRowListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  void setUnified(QList<DiffRow> rows, bool isSQL);
  void setSplit(QList<SplitDiffRow> rows, bool isSQL);

  bool isSplit() const { return m_split; }
  bool isSQL() const { return m_isSQL; }
  const QList<DiffRow>& unifiedRows() const { return m_unified; }
  const QList<SplitDiffRow>& splitRows() const { return m_splitRows; }

  int rowCount(const QModelIndex& parent = {}) const override;
  // The row's text (both sides joined by a tab when split), for copying.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<DiffRow> m_unified;
  QList<SplitDiffRow> m_splitRows;
  bool m_split = false;
  bool m_isSQL = false;
};

// Draws unified and side-by-side rows with QTextLayout: line numbers, marker, the line coloured as
// SQL or plain, changed characters as backgrounds; a split row as tall as its taller half.
class DiffRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit DiffRowDelegate(QListView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const DiffRowListModel* rows() const;
  QListView* m_view;
};

// The line table shared by the unified and the side-by-side form. Rows are selectable; copying
// copies the selected rows' texts. With `fitToContents` (inside a card) the table is as tall as
// its rows and never scrolls; otherwise it scrolls and only the rows on screen are drawn.
class DiffTableView : public QListView {
  Q_OBJECT
 public:
  explicit DiffTableView(bool fitToContents, QWidget* parent = nullptr);

  DiffRowListModel& rows() { return *m_model; }
  // The text copying the selection gives.
  QString selectedText() const;
  int contentHeight() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  DiffRowListModel* m_model;
  bool m_fit;
};

class UnifiedDiffTable : public DiffTableView {
  Q_OBJECT
 public:
  UnifiedDiffTable(QList<DiffRow> rows, bool isSQL, bool fitToContents = false, QWidget* parent = nullptr);
};

class SplitDiffTable : public DiffTableView {
  Q_OBJECT
 public:
  SplitDiffTable(QList<SplitDiffRow> rows, bool isSQL, bool fitToContents = false, QWidget* parent = nullptr);
};

}  // namespace Wendrift
