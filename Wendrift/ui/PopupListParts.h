#pragma once
#include <QBoxLayout>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "ui/SymbolIcon.h"

// Parts of the list popups that open under a button: a search row over the list and the rules
// between the parts. Main thread only.
namespace Wendrift {

// A rule one pixel high across its row.
inline QFrame* makeDividerLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  return line;
}

// Fills a rule made by makeDividerLine; called again on each theme change.
inline void tintDividerLine(QWidget* line, const QColor& colour) {
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, colour);
  line->setPalette(palette);
}

// Adds the search row, 38 high: the magnifying glass, then `field` taking the rest. Returns the
// glass for tintSearchGlass.
inline QLabel* addPopupSearchRow(QBoxLayout* column, QWidget* field) {
  auto* row = new QWidget(column->parentWidget());
  row->setFixedHeight(38);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(11, 0, 11, 0);
  layout->setSpacing(7);
  auto* glass = new QLabel(row);
  layout->addWidget(glass);
  field->setParent(row);
  layout->addWidget(field, 1);
  column->addWidget(row);
  return glass;
}

// The scrolling list under the search row: frameless, never sideways, transparent, its rows in a
// column with `margins` and `spacing`.
struct PopupList {
  QScrollArea* scroll;
  QWidget* body;
  QVBoxLayout* rows;
};
inline PopupList addPopupList(QBoxLayout* column, const QMargins& margins, int spacing) {
  auto* scroll = new QScrollArea(column->parentWidget());
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget(scroll);
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(margins);
  rows->setSpacing(spacing);
  scroll->setWidget(body);
  scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);
  column->addWidget(scroll);
  return {scroll, body, rows};
}

inline void tintSearchGlass(QLabel* glass, const QColor& colour) {
  const double side = symbolSide(11);
  glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), side, colour, glass->devicePixelRatioF()));
  glass->setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
}

}  // namespace Wendrift
