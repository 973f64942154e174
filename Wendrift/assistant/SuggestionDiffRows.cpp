#include "assistant/SuggestionDiffRows.h"

#include "assistant/EditSuggestions.h"

namespace Wendrift {

namespace SuggestionDiffRows {

QList<Block> blocks(const QList<DiffSegment>& segments) {
  // All rows first, so that the changed characters of every pair are found under one budget:
  // a long proposal never spends more on them than a version diff of the same texts would.
  QList<DiffRow> rows;
  QList<qsizetype> ends;
  std::int64_t oldLine = 1;
  std::int64_t newLine = 1;
  for (const DiffSegment& segment : segments) {
    // Each row's text is its place in the text the segment shares.
    if (const auto* context = std::get_if<DiffContext>(&segment)) {
      for (const QStringView line : context->lines)
        rows.append(DiffRow{DiffRow::Kind::context, oldLine++, newLine++, DiffText::within(context->lines.source(), line), {}});
    } else {
      const EditHunk& hunk = std::get<EditHunk>(segment);
      for (const QStringView line : hunk.del)
        rows.append(DiffRow{DiffRow::Kind::removed, oldLine++, std::nullopt, DiffText::within(hunk.del.source(), line), {}});
      for (const QStringView line : hunk.add)
        rows.append(DiffRow{DiffRow::Kind::added, std::nullopt, newLine++, DiffText::within(hunk.add.source(), line), {}});
    }
    ends.append(rows.size());
  }
  // Segments alternate between context and change, so each run of removed and added rows that
  // the pairing looks at is exactly one hunk's.
  rows = attachWordRanges(std::move(rows));

  QList<Block> result;
  result.reserve(segments.size());
  qsizetype start = 0;
  for (qsizetype s = 0; s < segments.size(); ++s) {
    Block block;
    if (const auto* hunk = std::get_if<EditHunk>(&segments[s])) {
      block.hunkID = hunk->id;
      block.decision = hunk->decision;
    }
    block.rows = rows.mid(start, ends[s] - start);
    start = ends[s];
    result.append(std::move(block));
  }
  return result;
}

}  // namespace SuggestionDiffRows

QString querySuggestionDetail(const PendingEditSuggestion& pending) {
  if (pending.isParameterOnly()) return QStringLiteral("parameter changes");
  return lineCountsText(pending.suggestion);
}

}  // namespace Wendrift
