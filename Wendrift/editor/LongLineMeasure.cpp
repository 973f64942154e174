#include "editor/LongLineMeasure.h"

#include <QTextLine>

#include <algorithm>
#include <limits>

namespace Wendrift {

namespace {

// Lays `units` out as the plain-text view lays out a line, without shaping (as a long line is
// coloured), on one line that never wraps. The layout keeps its glyphs: a kept piece is looked up
// by every key (the caret's place, twice) and every paint (the pane's edges), and without them
// each look-up shaped the whole piece again.
std::unique_ptr<QTextLayout> layOut(QStringView units, const QFont& font, const QTextOption& option,
                                    QPaintDevice* device) {
  auto layout = std::make_unique<QTextLayout>(units.toString(), font, device);
  layout->setCacheEnabled(true);
  layout->setTextOption(option);
  QTextCharFormat unshaped;
  unshaped.setFontStyleStrategy(QFont::PreferNoShaping);
  layout->setFormats({{0, static_cast<int>(units.size()), unshaped}});
  layout->beginLayout();
  QTextLine line = layout->createLine();
  line.setLeadingIncluded(true);
  line.setLineWidth(std::numeric_limits<int>::max() / 2);
  line.setPosition(QPointF(0, 0));
  layout->endLayout();
  return layout;
}

}  // namespace

bool LongLineMeasure::drawsApart(QStringView units) {
  for (const QChar c : units) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0x0300 && u < 0x0370) || u >= 0x0590) return false;
  }
  return true;
}

std::vector<LongLineMeasure::Piece> LongLineMeasure::measurePieces(QStringView units,
                                                                    std::vector<std::unique_ptr<QTextLayout>>* layouts,
                                                                    std::size_t kept) const {
  std::vector<Piece> pieces;
  const qsizetype count = (units.size() + kPiece - 1) / kPiece;
  for (qsizetype start = 0; start < units.size(); start += kPiece) {
    const QStringView piece = units.mid(start, std::min<qsizetype>(kPiece, units.size() - start));
    auto layout = layOut(piece, m_font, m_option, m_device);
    const QTextLine line = layout->lineAt(0);
    pieces.push_back({static_cast<int>(piece.size()), line.naturalTextWidth(), line.height()});
    if (layouts && count - qsizetype(pieces.size()) < qsizetype(kept)) layouts->push_back(std::move(layout));
  }
  return pieces;
}

void LongLineMeasure::sum() {
  m_length = 0;
  m_width = 0;
  m_height = 0;
  for (const Piece& piece : m_pieces) {
    m_length += piece.length;
    m_width += piece.width;
    m_height = std::max(m_height, piece.height);
  }
}

void LongLineMeasure::cache(std::size_t index, std::unique_ptr<QTextLayout> layout) const {
  std::erase_if(m_cached, [&](const Cached& cached) { return cached.index == index; });
  if (m_cached.size() >= kCachedPieces) m_cached.erase(m_cached.begin());
  m_cached.push_back({index, std::move(layout)});
}

bool LongLineMeasure::measure(QStringView line) {
  m_pieces.clear();
  m_cached.clear();
  if (!drawsApart(line)) {
    sum();
    return false;
  }
  m_pieces = measurePieces(line);
  sum();
  return true;
}

bool LongLineMeasure::update(QStringView line, int from, int removed, int added) {
  if (from < 0 || removed < 0 || added < 0 || from + removed > m_length ||
      line.size() != qsizetype(m_length) - removed + added)
    return false;
  // The pieces [first, last] cover the removed units (or the place of an insertion); their units
  // as they are now are measured again, in pieces of the usual size.
  const Found first = pieceAt(from);
  std::size_t last = first.index;
  int lastEnd = first.start + m_pieces[last].length;
  while (lastEnd < from + removed && last + 1 < m_pieces.size()) lastEnd += m_pieces[++last].length;
  const QStringView now = line.mid(first.start, lastEnd - first.start - removed + added);
  if (!drawsApart(now.mid(from - first.start, added))) return false;
  std::vector<std::unique_ptr<QTextLayout>> layouts;
  std::vector<Piece> measured = measurePieces(now, &layouts, kCachedPieces / 2);
  m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(first.index),
                 m_pieces.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(first.index), measured.begin(), measured.end());
  sum();
  // The pieces after the edit moved along by the difference in count; those it measured are laid
  // out already (the caret's is among the last of them).
  const std::ptrdiff_t shift = std::ptrdiff_t(measured.size()) - std::ptrdiff_t(last - first.index + 1);
  std::erase_if(m_cached, [&](const Cached& cached) { return cached.index >= first.index && cached.index <= last; });
  for (Cached& cached : m_cached)
    if (cached.index > last) cached.index = std::size_t(std::ptrdiff_t(cached.index) + shift);
  const std::size_t firstLaidOut = first.index + measured.size() - layouts.size();
  for (std::size_t k = 0; k < layouts.size(); ++k) cache(firstLaidOut + k, std::move(layouts[k]));
  return true;
}

bool LongLineMeasure::measureReusing(const LongLineMeasure& old, QStringView line, int from, int until, int at) {
  if (from < 0 || until > old.m_length || until < from || at < 0 || at + (until - from) > line.size())
    return measure(line);
  // The pieces of `old` wholly inside [from, until): [first, last), covering [keptFrom, keptUntil).
  std::size_t first = 0;
  int start = 0;
  while (first < old.m_pieces.size() && start < from) start += old.m_pieces[first++].length;
  const int keptFrom = start;
  std::size_t last = first;
  while (last < old.m_pieces.size() && start + old.m_pieces[last].length <= until) start += old.m_pieces[last++].length;
  const int keptUntil = start;
  if (last == first) return measure(line);
  const QStringView before = line.left(at + keptFrom - from);
  const QStringView after = line.mid(at + keptUntil - from);
  m_pieces.clear();
  m_cached.clear();
  if (!drawsApart(before) || !drawsApart(after)) {
    sum();
    return false;
  }
  m_pieces = measurePieces(before);
  m_pieces.insert(m_pieces.end(), old.m_pieces.begin() + static_cast<std::ptrdiff_t>(first),
                  old.m_pieces.begin() + static_cast<std::ptrdiff_t>(last));
  const std::vector<Piece> tail = measurePieces(after);
  m_pieces.insert(m_pieces.end(), tail.begin(), tail.end());
  sum();
  return true;
}

template <typename Holds>
LongLineMeasure::Found LongLineMeasure::walk(Holds holds) const {
  Found found;
  for (; found.index + 1 < m_pieces.size(); ++found.index) {
    const Piece& piece = m_pieces[found.index];
    if (holds(found, piece)) break;
    found.start += piece.length;
    found.x += piece.width;
  }
  return found;
}

LongLineMeasure::Found LongLineMeasure::pieceAt(int position) const {
  return walk([&](const Found& at, const Piece& piece) { return position < at.start + piece.length; });
}

LongLineMeasure::Found LongLineMeasure::pieceAtX(qreal x) const {
  return walk([&](const Found& at, const Piece& piece) { return x < at.x + piece.width; });
}

const QTextLayout& LongLineMeasure::laidOut(QStringView line, const Found& found) const {
  const auto it = std::find_if(m_cached.begin(), m_cached.end(), [&](const Cached& cached) { return cached.index == found.index; });
  if (it != m_cached.end()) {
    if (it + 1 != m_cached.end()) std::rotate(it, it + 1, m_cached.end());
    return *m_cached.back().layout;
  }
  cache(found.index, layOut(line.mid(found.start, m_pieces[found.index].length), m_font, m_option, m_device));
  return *m_cached.back().layout;
}

qreal LongLineMeasure::xOf(QStringView line, int position) const {
  if (m_pieces.empty() || position <= 0) return 0;
  if (position >= m_length) return m_width;
  const Found found = pieceAt(position);
  if (position == found.start) return found.x;
  return found.x + laidOut(line, found).lineAt(0).cursorToX(position - found.start);
}

int LongLineMeasure::positionAt(QStringView line, qreal x) const {
  if (m_pieces.empty() || x <= 0) return 0;
  if (x >= m_width) return m_length;
  const Found found = pieceAtX(x);
  return found.start + laidOut(line, found).lineAt(0).xToCursor(x - found.x);
}

}  // namespace Wendrift
