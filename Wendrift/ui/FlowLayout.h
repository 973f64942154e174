#pragma once
#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace Wendrift {

// The size a flow of items of `sizes` needs under a proposed width (none or infinite: one row,
// as wide as the row including one spacing after its last item).
QSizeF flowSize(std::optional<double> proposedWidth, const QList<QSizeF>& sizes, double spacing, double rowSpacing);
// The top-left corner of each item laid out in `bounds`: left to right, a new row when the next
// item would cross the right edge (an item may end exactly on it; an item wider than the bounds
// takes a row of its own and runs past the edge). Items in a row are top-aligned.
QList<QPointF> flowPlacements(const QRectF& bounds, const QList<QSizeF>& sizes, double spacing, double rowSpacing);

// A height-for-width layout that sets its items left to right in rows, like words, each at its
// own size hint (never shrunk or stretched). Main thread only.
class FlowLayout : public QLayout {
 public:
  FlowLayout(double spacing, double rowSpacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  // When every item fits on one row, the last one sits at the right edge, with free space before
  // it (a bar whose closing button belongs at the end); once the items wrap, it flows like the rest.
  void setLastItemTrailingInOneRow(bool trailing) { m_lastTrailing = trailing; }

 private:
  QList<QSizeF> itemSizes() const;
  double m_spacing;
  double m_rowSpacing;
  bool m_lastTrailing = false;
  QList<QLayoutItem*> m_items;
};

}  // namespace Wendrift
