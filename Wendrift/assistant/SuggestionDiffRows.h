#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "assistant/EditDiff.h"
#include "documents/versions/DocumentDiff.h"

namespace Wendrift {

struct PendingEditSuggestion;

// What the review of an editor suggestion shows, as data: its line diff cut into blocks, one per
// run of unchanged lines and one per hunk, and the texts of its header.
namespace SuggestionDiffRows {

struct Block {
  // The hunk's id for a changed block; none for unchanged lines.
  std::optional<QString> hunkID;
  // The hunk's decision; pending for unchanged lines.
  HunkDecision decision = HunkDecision::pending;
  // Unchanged lines as context rows; a hunk's removed rows (old line numbers), then its added
  // rows (new line numbers), the k-th removed and k-th added line marked where they differ.
  QList<DiffRow> rows;
  bool operator==(const Block&) const = default;
};

// The blocks of a suggestion's segments in document order; line numbers count from 1 on both
// sides and run on across blocks.
QList<Block> blocks(const QList<DiffSegment>& segments);

}  // namespace SuggestionDiffRows

// The detail of the review's header: "parameter changes" for a parameter-only suggestion, else
// the added and removed line counts ("+3 −1").
QString querySuggestionDetail(const PendingEditSuggestion& pending);

}  // namespace Wendrift
