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

// A run of whole lines of one text, held as their place in it: the text is shared with the
// suggestion's own strings, so a run costs the same however many lines it spans. Making and
// freeing a string per line of a long proposal cost more than diffing it.
class DiffLines {
 public:
  DiffLines() = default;
  // Lines of their own, in a text of their own.
  DiffLines(const QStringList& lines);
  // The `count` lines that `joined` (a view into `source`) spans with the line feeds between
  // them; `count` is 0 or the number of line feeds in `joined` plus one.
  DiffLines(const QString& source, QStringView joined, qsizetype count);

  qsizetype size() const { return m_count; }
  bool isEmpty() const { return m_count == 0; }
  // The lines and the line feeds between them.
  QStringView joined() const { return QStringView(m_source).sliced(m_start, m_length); }
  // The text the lines lie in; a line read from this run lies within it.
  const QString& source() const { return m_source; }

  // The lines in order, each without its line feed.
  class const_iterator {
   public:
    QStringView operator*() const;
    const_iterator& operator++();
    bool operator==(const const_iterator& other) const { return m_left == other.m_left; }

   private:
    friend class DiffLines;
    const_iterator(QStringView rest, qsizetype left) : m_rest(rest), m_left(left) {}
    QStringView m_rest;  // from the current line to the run's end
    qsizetype m_left;    // lines from the current one to the end
  };
  const_iterator begin() const { return {joined(), m_count}; }
  const_iterator end() const { return {{}, 0}; }

  // Equal when they hold the same lines, whichever texts they lie in.
  bool operator==(const DiffLines& other) const { return m_count == other.m_count && joined() == other.joined(); }

 private:
  QString m_source;
  qsizetype m_start = 0;
  qsizetype m_length = 0;
  qsizetype m_count = 0;
};

// One block of changed lines of an editor suggestion: what it removes and what it inserts.
struct EditHunk {
  QString id;  // "h" + its index in the suggestion
  DiffLines del;  // lines of the original
  DiffLines add;  // lines of the proposal
  HunkDecision decision = HunkDecision::pending;
  bool operator==(const EditHunk&) const = default;
};

struct DiffContext {
  DiffLines lines;  // lines of the original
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
