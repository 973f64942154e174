#pragma once
#include <QFont>
#include <QStringView>
#include <QTextLayout>
#include <QTextOption>

#include <memory>
#include <vector>

class QPaintDevice;

namespace Wendrift {

// The widths of a long line, kept in pieces of a few thousand units so that an edit re-measures
// only the piece it touched, and a place on the line (a unit's x, the unit at an x) is found by
// laying out one piece. Only lines that draw piece by piece as they draw whole are measured
// (`drawsApart`): a piece's glyphs then have the advances they have in the whole line, and the
// sums, multiples of the toolkit's 1/64 pixel, are exactly its positions.
class LongLineMeasure {
 public:
  static constexpr int kPiece = 4'096;

  LongLineMeasure(QFont font, QTextOption option, QPaintDevice* device)
      : m_font(std::move(font)), m_option(std::move(option)), m_device(device) {}

  // Whether `units` draw on their own as inside their line: no tab (its stop depends on where the
  // line starts), no control unit, no mark joining the unit before it, no right-to-left or shaped
  // script (their order and forms depend on their neighbours), no surrogate.
  static bool drawsApart(QStringView units);

  // Measures `line` whole; false (and nothing kept) when it does not draw apart.
  bool measure(QStringView line);
  // The line became `line` by replacing [from, from + removed) of what was measured with `added`
  // units: the pieces touched are measured again. False when the result does not draw apart or
  // does not fit what was measured.
  bool update(QStringView line, int from, int removed, int added);
  // Measures `line`, which holds the units [from, until) of the line `old` measured, unchanged,
  // from `at` on: the pieces of `old` inside them are taken as they are, and only the units
  // around them measured. A line cut in two by a line feed is measured so, each part taking its
  // side's pieces. False (and nothing kept) when the new units do not draw apart.
  bool measureReusing(const LongLineMeasure& old, QStringView line, int from, int until, int at);

  int length() const { return m_length; }
  qreal width() const { return m_width; }
  qreal height() const { return m_height; }
  // The x of the caret before `position`, from the line's start.
  qreal xOf(QStringView line, int position) const;
  // The caret place nearest to `x` (from the line's start).
  int positionAt(QStringView line, qreal x) const;

 private:
  struct Piece {
    int length = 0;
    qreal width = 0;
    qreal height = 0;
  };
  // The piece holding `position` (the last one for the line's end), with its start and x.
  struct Found {
    std::size_t index = 0;
    int start = 0;
    qreal x = 0;
  };
  Found pieceAt(int position) const;
  Found pieceAtX(qreal x) const;
  // The first piece `holds(place, piece)` says holds what is sought (the last one otherwise).
  template <typename Holds>
  Found walk(Holds holds) const;
  // The pieces of `units`, and the layouts of the last `kept` of them.
  std::vector<Piece> measurePieces(QStringView units, std::vector<std::unique_ptr<QTextLayout>>* layouts = nullptr,
                                   std::size_t kept = 0) const;
  const QTextLayout& laidOut(QStringView line, const Found& found) const;
  void sum();

  QFont m_font;
  QTextOption m_option;
  QPaintDevice* m_device = nullptr;
  std::vector<Piece> m_pieces;
  int m_length = 0;
  qreal m_width = 0;
  qreal m_height = 0;
  // The pieces last laid out, for look-ups and as measured by an edit, the latest last: a key
  // finds the caret's piece, and a paint the pieces at the pane's edges, laid out already. An
  // edit keeps those of the pieces it did not touch.
  struct Cached {
    std::size_t index = 0;
    std::unique_ptr<QTextLayout> layout;
  };
  static constexpr std::size_t kCachedPieces = 4;
  void cache(std::size_t index, std::unique_ptr<QTextLayout> layout) const;
  mutable std::vector<Cached> m_cached;
};

}  // namespace Wendrift
