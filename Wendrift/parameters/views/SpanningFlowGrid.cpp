#include "parameters/views/SpanningFlowGrid.h"

#include <QWidget>

#include <cmath>

#include "parameters/views/ParameterViewRules.h"

namespace Wendrift {

namespace {

// The widget's own answer: a widget with a layout is otherwise asked through that layout only.
double itemHeight(QLayoutItem* item, double width) {
  int height = -1;
  if (QWidget* widget = item->widget()) {
    height = widget->heightForWidth(int(std::floor(width)));
  } else if (item->hasHeightForWidth()) {
    height = item->heightForWidth(int(std::floor(width)));
  }
  return height >= 0 ? height : item->sizeHint().height();
}

}  // namespace

SpanningFlowGrid::SpanningFlowGrid(double minColumnWidth, double spacing, QWidget* parent)
    : QLayout(parent), m_minColumnWidth(minColumnWidth), m_spacing(spacing) {}

SpanningFlowGrid::~SpanningFlowGrid() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void SpanningFlowGrid::addWidget(QWidget* widget, int span) {
  addChildWidget(widget);
  m_items.append(new QWidgetItem(widget));
  m_spans.append(span);
  invalidate();
}

void SpanningFlowGrid::addItem(QLayoutItem* item) {
  m_items.append(item);
  m_spans.append(1);
}

QLayoutItem* SpanningFlowGrid::takeAt(int index) {
  if (index < 0 || index >= m_items.size()) return nullptr;
  m_spans.removeAt(index);
  return m_items.takeAt(index);
}

void SpanningFlowGrid::reorder(const QList<QWidget*>& order) {
  QList<QLayoutItem*> items;
  QList<int> spans;
  for (QWidget* widget : order) {
    for (int i = 0; i < m_items.size(); ++i) {
      if (m_items[i]->widget() == widget) {
        items.append(m_items.takeAt(i));
        spans.append(m_spans.takeAt(i));
        break;
      }
    }
  }
  items.append(m_items);
  spans.append(m_spans);
  m_items = items;
  m_spans = spans;
  invalidate();
}

QList<int> SpanningFlowGrid::spans() const { return m_spans; }

int SpanningFlowGrid::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const double inner = std::max(0, width - m.left() - m.right());
  const auto layout = ParameterViewRules::spanningGridLayout(
      inner, m_spans, [this](int i, double w) { return itemHeight(m_items[i], w); }, m_minColumnWidth, m_spacing);
  return int(std::ceil(layout.size.height())) + m.top() + m.bottom();
}

QSize SpanningFlowGrid::sizeHint() const {
  const QMargins m = contentsMargins();
  const int width = int(m_minColumnWidth) + m.left() + m.right();
  return QSize(width, heightForWidth(width));
}

QSize SpanningFlowGrid::minimumSize() const {
  const QMargins m = contentsMargins();
  return QSize(int(m_minColumnWidth) + m.left() + m.right(), m.top() + m.bottom());
}

void SpanningFlowGrid::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  const auto layout = ParameterViewRules::spanningGridLayout(
      double(inner.width()), m_spans, [this](int i, double w) { return itemHeight(m_items[i], w); }, m_minColumnWidth,
      m_spacing);
  m_placed.clear();
  for (int i = 0; i < m_items.size(); ++i) {
    const QRectF f = layout.frames[i].translated(inner.topLeft());
    const QRect r(int(std::round(f.left())), int(std::round(f.top())), int(std::round(f.width())),
                  int(std::round(f.height())));
    m_items[i]->setGeometry(r);
    if (QWidget* w = m_items[i]->widget()) m_placed.insert(w, r);
  }
}

}  // namespace Wendrift
