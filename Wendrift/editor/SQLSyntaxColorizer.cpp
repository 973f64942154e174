#include "editor/SQLSyntaxColorizer.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <memory>

#include <WendriftKit/Executor.h>
#include <WendriftSQL/SQLSyntax.h>

#include "ui/theme/ThemeHolder.h"
#include <WendriftKit/SQLText.h>

namespace Wendrift {

namespace {

using WendriftSQL::SQLLineState;
using WendriftSQL::SQLSyntaxRole;

// What a block was coloured from and ends in; for a long block also where its tokenizer can
// start again and the part its colours cover.
class BlockColours final : public QTextBlockUserData {
 public:
  SQLLineState start;
  SQLLineState end;
  bool valid = false;
  std::unique_ptr<WendriftSQL::SQLSyntax::LineMarks> marks;
  int windowFrom = 0;
  int windowUntil = 0;
};

BlockColours* coloursOf(const QTextBlock& block) { return static_cast<BlockColours*>(block.userData()); }

// Five formats made once per palette.
const std::array<QTextCharFormat, 5>& roleFormats() {
  static QString paletteID;
  static std::array<QTextCharFormat, 5> formats;
  const Palette& palette = ThemeHolder::shared().palette.get();
  if (paletteID != palette.id || formats[0].foreground().style() == Qt::NoBrush) {
    paletteID = palette.id;
    const QColor colours[5] = {palette.sqlKeyword, palette.sqlFunction, palette.sqlString, palette.sqlNumber,
                               palette.sqlComment};
    for (std::size_t k = 0; k < formats.size(); ++k) {
      formats[k] = QTextCharFormat();
      formats[k].setForeground(colours[k]);
    }
  }
  return formats;
}

QList<QTextLayout::FormatRange> rangesOf(const std::vector<WendriftSQL::SQLHighlight>& highlights) {
  const auto& formats = roleFormats();
  QList<QTextLayout::FormatRange> ranges;
  ranges.reserve(static_cast<qsizetype>(highlights.size()));
  for (const auto& h : highlights)
    ranges.append({static_cast<int>(h.range.start), static_cast<int>(h.range.length()),
                   formats[static_cast<std::size_t>(h.role)]});
  return ranges;
}

// A slice colours about this many units before it gives the event loop back.
constexpr qsizetype kSliceUnits = 24'000;

// The whole of a long line, laid out without the font's optional shaping (ligatures and other
// contextual forms; scripts that need shaping keep it): shaping is most of what laying out a
// line costs, and a long line is laid out again at every key.
QTextLayout::FormatRange unshapedLine(int length) {
  QTextCharFormat format;
  format.setFontStyleStrategy(QFont::PreferNoShaping);
  return {0, length, format};
}

// A long block's marks lie about this far apart: an edit in it reads about two spacings.
constexpr std::ptrdiff_t kMarkSpacing = 2'048;

}  // namespace

SQLSyntaxColorizer::SQLSyntaxColorizer(QPlainTextEdit* editor, std::function<std::pair<int, int>()> visibleBlocks)
    : QObject(editor),
      m_editor(editor),
      m_document(editor->document()),
      m_visibleBlocks(std::move(visibleBlocks)),
      m_blockCount(editor->document()->blockCount()) {
  colorAll();
}

SQLSyntaxColorizer::~SQLSyntaxColorizer() = default;

void SQLSyntaxColorizer::noteEdit(int position, int charsRemoved, int charsAdded) {
  const int blocks = m_document->blockCount();
  const int delta = blocks - m_blockCount;
  m_blockCount = blocks;
  const int first = m_document->findBlock(position).blockNumber();
  QTextBlock last = m_document->findBlock(position + charsAdded);
  if (!last.isValid()) last = m_document->lastBlock();
  // An edit inside one line, with no line added or removed, leaves a long line's marks before
  // it; any other edit makes the lines it touches read anew.
  const bool insideOneLine = delta == 0 && last.blockNumber() == first;
  for (QTextBlock b = m_document->findBlockByNumber(std::max(0, first)); b.isValid(); b = b.next()) {
    if (auto* data = coloursOf(b)) {
      data->valid = false;
      if (data->marks && insideOneLine)
        data->marks->noteEdit(position - b.position(), charsRemoved, charsAdded);
      else
        data->marks.reset();
    }
    if (b == last) break;
  }
  const int lastNumber = last.blockNumber();
  if (m_firstDirty < 0) {
    m_firstDirty = first;
    m_lastDirty = lastNumber;
  } else {
    m_lastDirty = std::max(lastNumber, m_lastDirty > first ? m_lastDirty + delta : m_lastDirty);
    m_firstDirty = std::min(m_firstDirty, first);
  }
  colorVisible();
}

void SQLSyntaxColorizer::colorVisible() {
  followWindows();
  if (m_firstDirty < 0) return;
  // What is pending lies below the screen: the slices colour it.
  if (const int last = m_visibleBlocks ? m_visibleBlocks().second : -1; m_firstDirty <= last) colour(last, 0);
  if (m_firstDirty >= 0) scheduleSlice();
}

void SQLSyntaxColorizer::colorAll() {
  m_blockCount = m_document->blockCount();
  for (QTextBlock b = m_document->begin(); b.isValid(); b = b.next())
    if (auto* data = coloursOf(b)) data->valid = false;
  m_firstDirty = 0;
  m_lastDirty = m_blockCount - 1;
  colorVisible();
}

void SQLSyntaxColorizer::colorThrough(int blockNumber) {
  if (m_firstDirty >= 0 && m_firstDirty <= blockNumber) colour(blockNumber, 0);
  followWindows();
}

std::optional<std::pair<int, int>> SQLSyntaxColorizer::window(const QTextBlock& block) const {
  const auto* data = coloursOf(block);
  if (!data || !data->marks) return std::nullopt;
  return std::pair{data->windowFrom, data->windowUntil};
}

std::pair<int, int> SQLSyntaxColorizer::visibleUnits(const QTextBlock& block, bool laidOut) const {
  const int length = block.length() - 1;
  if (!m_editor) return {0, length};
  const qreal left = m_editor->horizontalScrollBar()->value();
  const qreal right = left + m_editor->viewport()->width();
  if (QTextLayout* layout = block.layout(); laidOut && layout && layout->lineCount() > 0) {
    const QTextLine line = layout->lineAt(0);
    return {line.xToCursor(left), std::min(length, line.xToCursor(right) + 1)};
  }
  // Not laid out yet: the font's width gives a guess, and the paint that lays the block out
  // moves the window to what it really shows.
  const qreal width = std::max<qreal>(1, QFontMetricsF(m_editor->font()).horizontalAdvance(QLatin1Char('x')));
  return {std::clamp(static_cast<int>(left / width), 0, length), std::clamp(static_cast<int>(right / width) + 1, 0, length)};
}

void SQLSyntaxColorizer::setFormats(const QTextBlock& block, const QList<QTextLayout::FormatRange>& ranges) {
  QTextLayout* layout = block.layout();
  if (!layout || layout->formats() == ranges) return;
  layout->setFormats(ranges);
  m_colouring = true;
  m_document->markContentsDirty(block.position(), block.length());
  m_colouring = false;
}

// A long block on screen whose window no longer holds what is shown (the view scrolled
// sideways, the caret went far along the line) is coloured over a window around it.
void SQLSyntaxColorizer::followWindows() {
  if (!m_visibleBlocks) return;
  const auto [first, last] = m_visibleBlocks();
  if (first < 0) return;
  for (QTextBlock b = m_document->findBlockByNumber(first); b.isValid() && b.blockNumber() <= last; b = b.next()) {
    auto* data = coloursOf(b);
    if (!data || !data->valid || !data->marks) continue;
    const auto [from, until] = visibleUnits(b, true);
    if (from >= data->windowFrom && until <= data->windowUntil) continue;
    const QString text = b.text();
    data->windowFrom = std::max(0, from - kWindowMargin);
    data->windowUntil = std::min(static_cast<int>(text.size()), until + kWindowMargin);
    QList<QTextLayout::FormatRange> ranges =
        rangesOf(data->marks->highlights(WendriftKit::sqlView(text), data->start, data->windowFrom, data->windowUntil));
    ranges.prepend(unshapedLine(static_cast<int>(text.size())));
    setFormats(b, ranges);
  }
}

// Walks from the first pending block: colours each whose start state is not the one it was
// coloured from, until past `through` and the last touched block a block's start matches (the
// rest is right), or until `budget` units past `through` are used.
void SQLSyntaxColorizer::colour(int through, qsizetype budget) {
  if (m_firstDirty < 0) return;
  QTextBlock block = m_document->findBlockByNumber(m_firstDirty);
  if (!block.isValid()) {
    m_firstDirty = -1;
    return;
  }
  SQLLineState start;
  if (const QTextBlock previous = block.previous(); previous.isValid()) {
    if (auto* data = coloursOf(previous)) start = data->end;
  }
  const auto [firstOnScreen, lastOnScreen] = m_visibleBlocks ? m_visibleBlocks() : std::pair{-1, -1};
  qsizetype used = 0;
  while (block.isValid()) {
    auto* data = coloursOf(block);
    if (!data) {
      data = new BlockColours;
      block.setUserData(data);
    }
    if (!data->valid || data->start != start) {
      // A long block read in place: a copy of a line of a million units was a good part of a key.
      const qsizetype length = block.length() - 1;
      const bool inPlace = this->text && length > kLongBlock && block.position() + length <= this->text->size();
      const QString copied = inPlace ? QString() : block.text();
      const QStringView text = inPlace ? QStringView(*this->text).mid(block.position(), length) : QStringView(copied);
      const std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
      qsizetype read = text.size() + 1;
      if (text.size() > kLongBlock) {
        if (!data->marks) {
          data->marks = std::make_unique<WendriftSQL::SQLSyntax::LineMarks>(kMarkSpacing);
          // A layout drops its glyphs when laid out, and every caret position and paint of the
          // line then shapes all of it again: a long line keeps them, so that a key shapes it once.
          if (QTextLayout* layout = block.layout()) layout->setCacheEnabled(true);
        }
        read = data->marks->update(view, start);
        QList<QTextLayout::FormatRange> ranges;
        if (const int number = block.blockNumber(); number >= firstOnScreen && number <= lastOnScreen) {
          // An edited block keeps its window: its layout is of the text before the edit, and the
          // next paint moves the window if the edit moved what is shown.
          if (data->windowUntil <= data->windowFrom) {
            const auto [from, until] = visibleUnits(block, false);
            data->windowFrom = from - kWindowMargin;
            data->windowUntil = until + kWindowMargin;
          }
          data->windowFrom = std::clamp(data->windowFrom, 0, static_cast<int>(text.size()));
          data->windowUntil = std::clamp(data->windowUntil, data->windowFrom, static_cast<int>(text.size()));
          ranges = rangesOf(data->marks->highlights(view, start, data->windowFrom, data->windowUntil));
          read += data->windowUntil - data->windowFrom;
        } else {
          data->windowFrom = data->windowUntil = 0;
        }
        ranges.prepend(unshapedLine(static_cast<int>(text.size())));
        setFormats(block, ranges);
        data->end = data->marks->end();
      } else {
        if (data->marks) {
          data->marks.reset();
          if (QTextLayout* layout = block.layout()) layout->setCacheEnabled(false);
        }
        WendriftSQL::SQLSyntax::LineHighlights line = WendriftSQL::SQLSyntax::highlightLine(view, start);
        setFormats(block, rangesOf(line.highlights));
        data->end = std::move(line.end);
      }
      data->start = start;
      data->valid = true;
      if (block.blockNumber() > through) used += read;
    }
    start = data->end;
    const int number = block.blockNumber();
    block = block.next();
    if (!block.isValid()) break;
    if (number >= m_lastDirty) {
      const auto* next = coloursOf(block);
      if (next && next->valid && next->start == start) break;
    }
    if (number >= through && used >= budget) {
      m_firstDirty = number + 1;
      m_lastDirty = std::max(m_lastDirty, m_firstDirty);
      return;
    }
  }
  m_firstDirty = -1;
  m_lastDirty = -1;
}

void SQLSyntaxColorizer::scheduleSlice() {
  if (m_slicePosted) return;
  m_slicePosted = true;
  QPointer<SQLSyntaxColorizer> self(this);
  WendriftKit::MainExecutor::shared().post([self] {
    if (!self) return;
    self->m_slicePosted = false;
    if (self->m_firstDirty < 0) return;
    self->colour(self->m_firstDirty - 1, kSliceUnits);
    if (self->m_firstDirty >= 0) self->scheduleSlice();
  });
}

QList<QTextLayout::FormatRange> SQLSyntaxColorizer::formats(const QString& text) {
  return rangesOf(WendriftSQL::SQLSyntax::highlights(WendriftKit::sqlView(text)));
}

QColor SQLSyntaxColorizer::color(SQLSyntaxRole role) {
  return roleFormats()[static_cast<std::size_t>(role)].foreground().color();
}

}  // namespace Wendrift
