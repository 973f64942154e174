#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

namespace Wendrift {

// SQL text coloured by token kind with the palette's SQL slots (the rest in `sqlText`), as format
// ranges over the text's UTF-16 units. Main thread (reads the current palette).
struct SQLSyntaxColorizer {
  static QList<QTextLayout::FormatRange> attributedString(const QString& text);
};

}  // namespace Wendrift
