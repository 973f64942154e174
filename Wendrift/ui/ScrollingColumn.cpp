#include "ui/ScrollingColumn.h"

#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace Wendrift {

QVBoxLayout* makeScrollingColumn(QWidget* owner, int spacing, int inset) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(owner);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(spacing);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  return column;
}

void clearLayout(QLayout* layout) {
  if (!layout) return;
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    if (auto* nested = item->layout()) {
      clearLayout(nested);
      delete nested;
    } else {
      delete item;
    }
  }
}

QString cssColor(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace Wendrift
