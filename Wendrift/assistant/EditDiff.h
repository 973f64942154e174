#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>
#include <variant>

namespace Wendrift {

// The user's decision on one change the assistant proposed.
enum class HunkDecision { pending, accept, reject };

// One block of changed lines of an editor suggestion: what it removes and what it inserts.
struct EditHunk {
  QString id;  // "h" + its index in the suggestion
  QStringList del;
  QStringList add;
  HunkDecision decision = HunkDecision::pending;
  bool operator==(const EditHunk&) const = default;
};

struct DiffContext {
  QStringList lines;
  bool operator==(const DiffContext&) const = default;
};
using DiffSegment = std::variant<DiffContext, EditHunk>;

// The editor's text, the text the assistant proposed and their line diff cut into hunks, with the
// user's decision on each.
struct EditSuggestion {
  QString original;
  QString proposed;
  QList<DiffSegment> segments;

  QList<EditHunk> hunks() const;
  qsizetype addedLineCount() const;
  qsizetype removedLineCount() const;
  // An id no hunk has changes nothing.
  void setDecision(HunkDecision decision, const QString& hunkID);
  void setAllDecisions(HunkDecision decision);
  // The text the decisions give: a rejected hunk keeps its old lines, any other its new ones.
  QString resultText() const;
  // The sentence the tool answers the model with, and what the chat says at the turn's end when
  // something was rejected.
  QString outcomeMessage() const;
  std::optional<QString> followUpDirective() const;

  bool operator==(const EditSuggestion&) const = default;
};

// The suggestion's added and removed line counts as the review shows them: "+3 −1".
QString lineCountsText(const EditSuggestion& suggestion);

namespace EditDiff {

// The editor's own limits; a proposal past either is refused before any diff is made.
inline constexpr qsizetype kMaxLines = 9999;
inline constexpr qsizetype kMaxCharacters = 1000000;
// The full line table is built only up to this many cells; past it the diff is the linear-space
// shortest edit script of the same lines.
inline constexpr qsizetype kMaxTableCells = 4000000;

// Why a proposal cannot be reviewed in the editor; none when it can.
std::optional<QString> refusal(const QString& proposed);

enum class TokKind { eq, del, add };
// One line of the diff, a view into the text it came from (the original's for eq and del).
struct Tok {
  TokKind kind;
  QStringView text;
};
// The line diff: lines equal at both ends are kept as they are, the middle goes through the
// longest-common-subsequence table (a deletion before an addition on a tie), or past the table's
// limit through the shortest edit script. Both texts split at every line feed; the views live
// as long as the texts.
std::vector<Tok> lineOps(const QString& original, const QString& proposed);
// The diff grouped into context runs and hunks h0, h1, … in document order.
QList<DiffSegment> segments(const QString& original, const QString& proposed);

}  // namespace EditDiff

}  // namespace Wendrift
