#pragma once

#include <QColor>
#include <QString>

class QLayout;
class QVBoxLayout;
class QWidget;

namespace Wendrift {

// A frameless vertical scroller filling `owner`, holding one column with `spacing` between its
// children and `inset` on every side; returns the column's layout. Main thread only.
QVBoxLayout* makeScrollingColumn(QWidget* owner, int spacing, int inset);
// Removes and deletes every item of the layout, with its widgets and nested layouts.
void clearLayout(QLayout* layout);
// "#AARRGGBB" for style sheets.
QString cssColor(const QColor& color);

}  // namespace Wendrift
