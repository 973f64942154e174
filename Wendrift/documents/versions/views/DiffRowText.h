#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

#include "documents/versions/DocumentDiff.h"

namespace Wendrift {

// What the diff rows show, as plain functions.

// "12 unchanged lines", "1 unchanged line".
QString gapLabel(std::int64_t count);
// The count a gap row's text stands for; 0 when it is not a decimal number.
std::int64_t gapCount(QStringView text);
// "+", "−" (U+2212) or nothing.
QString diffMarker(DiffRow::Kind kind);
QString lineNumberText(const std::optional<std::int64_t>& line);
// The row's character ranges as UTF-16 ranges of its text; a range starting below 0 or ending
// past the line's characters is left out.
QList<std::pair<int, int>> wordRangesInUTF16(QStringView text, const QList<CharRange>& ranges);
// The formats of a row's line: SQL colours or `textMid`, then the changed characters' backgrounds
// (`diffWordAdded` on an added row, `diffWordRemoved` otherwise).
QList<QTextLayout::FormatRange> lineFormats(const DiffRow& row, bool isSQL);

}  // namespace Wendrift
