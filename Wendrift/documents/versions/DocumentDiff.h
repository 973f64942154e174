#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "records/DocumentVersion.h"

namespace Wendrift {

// A half-open range of character offsets (grapheme clusters, from 0).
struct CharRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool operator==(const CharRange&) const = default;
};

// A row's text: a piece of a whole text, held by sharing that text with every other row cut from
// it. A comparison of long texts then makes no string per row (building and freeing one string a
// row was most of a 100,000-line diff, and grew faster than the text once the rows left the
// cache). The piece stays valid however long the row lives; the shared text never changes, as a
// change to the caller's copy detaches that copy.
class DiffText {
 public:
  DiffText() = default;
  // The whole of `text`.
  DiffText(QString text) : m_length(text.size()), m_source(std::move(text)) {}
  // `length` units of `source` from `start`.
  DiffText(const QString& source, qsizetype start, qsizetype length)
      : m_start(start), m_length(length), m_source(source) {
    Q_ASSERT(start >= 0 && length >= 0 && start + length <= source.size());
  }
  // `line`, which must lie within `source`.
  static DiffText within(const QString& source, QStringView line) {
    return DiffText(source, qsizetype(line.data() - source.constData()), line.size());
  }

  QStringView view() const { return QStringView(m_source).sliced(m_start, m_length); }
  // The whole text shared when the piece is all of it, else a copy of the piece.
  QString toString() const { return m_start == 0 && m_length == m_source.size() ? m_source : view().toString(); }
  qsizetype size() const { return m_length; }

  bool operator==(const DiffText& other) const { return view() == other.view(); }

 private:
  qsizetype m_start = 0;
  qsizetype m_length = 0;
  QString m_source;
};

// One line of a comparison of two texts.
struct DiffRow {
  enum class Kind : std::uint8_t { context, added, removed, gap };

  Kind kind = Kind::context;
  // From 1; present for context and removed rows.
  std::optional<std::int64_t> oldLine;
  // From 1; present for context and added rows.
  std::optional<std::int64_t> newLine;
  // The line without its line feed; for a gap the number of hidden lines in decimal.
  DiffText text;
  // The changed characters of this line; empty when nothing is marked.
  QList<CharRange> wordRanges;

  bool operator==(const DiffRow&) const = default;
};

// The rows of a comparison of two texts, held as places in those texts: the texts are stored once
// (shared with the caller's strings, so never copied), a row is a few numbers, and the changed
// characters are kept only for the rows that have them. A row made for every line of a long
// text, each holding its own share of the text and its own list, cost more to build and free
// than the comparison itself and grew faster than the text once the rows left the caches.
// Readers take a row's text from here, or a `DiffRow` of it for the few rows a view shows.
class LineDiff {
 public:
  LineDiff() = default;

  qsizetype size() const { return qsizetype(m_rows.size()); }
  bool isEmpty() const { return m_rows.empty(); }
  DiffRow::Kind kind(qsizetype row) const { return m_rows[std::size_t(row)].kind; }
  // The row's line without its line feed: of the old text for a removed row, else of the new.
  QStringView text(qsizetype row) const;
  // The row on its own; its text shares this diff's.
  DiffRow row(qsizetype row) const;
  // Every row.
  QList<DiffRow> rows() const;

  // Equal when every row reads the same.
  bool operator==(const LineDiff& other) const;

 private:
  friend struct LineDiffBuilder;
  struct Row {
    qsizetype start = 0;  // in the old text for a removed row, else in the new text
    qsizetype length = 0;
    std::int32_t oldLine = 0;  // from 1; 0 when absent
    std::int32_t newLine = 0;
    DiffRow::Kind kind = DiffRow::Kind::context;
    // Marked as wholly changed: its one range is counted when the row is read, so the many
    // pairs of a long replaced block cost no list and no pass over their characters each.
    bool wholeMarked = false;
  };
  const QList<CharRange>* wordRangesOf(qsizetype row) const;

  QString m_oldText, m_newText;
  std::vector<Row> m_rows;
  // The changed characters of the rows that have any, by ascending row.
  std::vector<std::pair<qsizetype, QList<CharRange>>> m_wordRanges;
};

// One line of a side-by-side view; an absent side is an empty cell.
struct SplitDiffRow {
  std::optional<DiffRow> left;
  std::optional<DiffRow> right;
  bool operator==(const SplitDiffRow&) const = default;
};

// How character ranges are bounded. A pair of lines is compared character by character only while
// the pair holds at most `pairCharacters` characters, the script it needs has at most `maxEdits`
// edits and the diff has compared fewer than `budgetUnits` UTF-16 units of pairs so far; any other
// pair is marked as wholly changed. Lines and counts are never bounded.
struct WordDiffLimits {
  static constexpr std::int64_t pairCharacters = 2000;
  static constexpr std::int64_t maxEdits = 256;
  static constexpr std::int64_t budgetUnits = 200000;
};

// The comparison of a document's cells with a version's, cell by cell.
struct DocumentDiff {
  struct Unchanged {
    bool operator==(const Unchanged&) const = default;
  };
  struct Added {
    bool operator==(const Added&) const = default;
  };
  struct Modified {
    LineDiff diff;
    bool operator==(const Modified&) const = default;
  };
  using CellState = std::variant<Modified, Unchanged, Added>;

  // The state of each current cell, by ordinal.
  QMap<std::int64_t, CellState> cells;
  // The base cells the document no longer has, under the ordinal of the surviving cell they
  // followed (0 for those before any).
  QMap<std::int64_t, QList<VersionCell>> deletedAfter;

  static DocumentDiff compute(const QList<VersionCell>& current, const QList<VersionCell>& base);

  // The rows the notebook diff view shows per cell ordinal.
  QMap<std::int64_t, QList<DiffRow>> rowsByOrdinal(const QList<VersionCell>& current) const;

  bool operator==(const DocumentDiff&) const = default;
};

// The rows of `newText` against `oldText`, paired lines carrying their changed characters.
LineDiff lineDiffRows(const QString& oldText, const QString& newText);
// The changed characters of two lines: the old side's and the new side's.
std::pair<QList<CharRange>, QList<CharRange>> wordRanges(QStringView oldLine, QStringView newLine);
// The rows with ranges set on paired removed and added rows.
QList<DiffRow> attachWordRanges(QList<DiffRow> rows);
// The ranges covering exactly the given ascending offsets.
QList<CharRange> coalesceRanges(const std::vector<std::int64_t>& offsets);

// The rows with context far from any change folded into gap rows.
QList<DiffRow> collapseContext(const QList<DiffRow>& rows, std::int64_t budget);
// The same, making only the rows it keeps.
QList<DiffRow> collapseContext(const LineDiff& diff, std::int64_t budget);
QList<DiffRow> addedRows(const QString& text);
QList<DiffRow> contextRows(const QString& text);
QList<DiffRow> removedRows(const QString& text);
QList<SplitDiffRow> splitDiffRows(const QList<DiffRow>& rows);
// The one line by which a chart cell is compared and shown.
QString chartSummaryLine(const QString& source);

}  // namespace Wendrift
