#include "documents/versions/views/DiffRowText.h"

#include <WendriftKit/TextUtilities.h>

#include "documents/versions/views/SQLSyntaxColorizer.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

QString gapLabel(std::int64_t count) {
  return QString::number(count) + (count == 1 ? QStringLiteral(" unchanged line") : QStringLiteral(" unchanged lines"));
}

std::int64_t gapCount(QStringView text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  return ok ? value : 0;
}

QString diffMarker(DiffRow::Kind kind) {
  if (kind == DiffRow::Kind::added) return QStringLiteral("+");
  if (kind == DiffRow::Kind::removed) return QString(QChar(0x2212));
  return {};
}

QString lineNumberText(const std::optional<std::int64_t>& line) { return line ? QString::number(*line) : QString(); }

QList<std::pair<int, int>> wordRangesInUTF16(QStringView text, const QList<CharRange>& ranges) {
  QList<std::pair<int, int>> result;
  if (ranges.isEmpty()) return result;
  // Offsets of every character boundary, in UTF-16 units.
  std::vector<int> bounds{0};
  for (const QStringView cluster : WendriftKit::graphemeClusters(text)) bounds.push_back(bounds.back() + int(cluster.size()));
  const auto characters = std::int64_t(bounds.size() - 1);
  for (const CharRange& range : ranges) {
    if (range.lower < 0 || range.upper > characters || range.upper <= range.lower) continue;
    result.append({bounds[std::size_t(range.lower)], bounds[std::size_t(range.upper)] - bounds[std::size_t(range.lower)]});
  }
  return result;
}

QList<QTextLayout::FormatRange> lineFormats(const DiffRow& row, bool isSQL) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  QList<QTextLayout::FormatRange> formats;
  if (isSQL) {
    formats = SQLSyntaxColorizer::attributedString(row.text.toString());
  } else {
    QTextCharFormat plain;
    plain.setForeground(palette.textMid);
    formats.append({0, int(row.text.size()), plain});
  }
  const QColor word = row.kind == DiffRow::Kind::added ? palette.diffWordAdded : palette.diffWordRemoved;
  for (const auto& [start, length] : wordRangesInUTF16(row.text.view(), row.wordRanges)) {
    QTextCharFormat background;
    background.setBackground(word);
    formats.append({start, length, background});
  }
  return formats;
}

}  // namespace Wendrift
