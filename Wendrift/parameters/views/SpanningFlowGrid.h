#pragma once
#include <QHash>
#include <QLayout>
#include <QList>
#include <QRect>

namespace Wendrift {

// A height-for-width layout of cards that ask for a number of columns (ParameterViewRules::
// spanningGridLayout): as many columns of at least `minColumnWidth` as fit, `spacing` apart; a card
// that would pass the last column starts the next row. Unlike the kit's FlowLayout, children
// take their span's width, not their own. Main thread only.
class SpanningFlowGrid : public QLayout {
 public:
  SpanningFlowGrid(double minColumnWidth, double spacing, QWidget* parent = nullptr);
  ~SpanningFlowGrid() override;

  // Adds `widget` asking for `span` columns.
  void addWidget(QWidget* widget, int span);
  // Puts the widgets in this order (others keep their places after them).
  void reorder(const QList<QWidget*>& order);
  // The rectangles of the last placing, by widget.
  const QHash<QWidget*, QRect>& placed() const { return m_placed; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  QList<int> spans() const;
  double m_minColumnWidth;
  double m_spacing;
  QList<QLayoutItem*> m_items;
  QList<int> m_spans;
  QHash<QWidget*, QRect> m_placed;
};

}  // namespace Wendrift
