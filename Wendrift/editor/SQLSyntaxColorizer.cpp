#include "editor/SQLSyntaxColorizer.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextDocument>

#include <array>

#include <WendriftKit/Executor.h>
#include <WendriftSQL/SQLSyntax.h>

#include "ui/theme/ThemeHolder.h"
#include <WendriftKit/SQLText.h>

namespace Wendrift {

namespace {

using WendriftSQL::SQLLineState;
using WendriftSQL::SQLSyntaxRole;

// What a block was coloured from and ends in.
class BlockColours final : public QTextBlockUserData {
 public:
  SQLLineState start;
  SQLLineState end;
  bool valid = false;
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

}  // namespace

SQLSyntaxColorizer::SQLSyntaxColorizer(QPlainTextEdit* editor, std::function<int()> lastVisibleBlock)
    : QObject(editor),
      m_editor(editor),
      m_document(editor->document()),
      m_lastVisibleBlock(std::move(lastVisibleBlock)),
      m_blockCount(editor->document()->blockCount()) {
  colorAll();
}

SQLSyntaxColorizer::~SQLSyntaxColorizer() = default;

void SQLSyntaxColorizer::noteEdit(int position, int /*charsRemoved*/, int charsAdded) {
  const int blocks = m_document->blockCount();
  const int delta = blocks - m_blockCount;
  m_blockCount = blocks;
  const int first = m_document->findBlock(position).blockNumber();
  QTextBlock last = m_document->findBlock(position + charsAdded);
  if (!last.isValid()) last = m_document->lastBlock();
  for (QTextBlock b = m_document->findBlockByNumber(std::max(0, first)); b.isValid(); b = b.next()) {
    if (auto* data = coloursOf(b)) data->valid = false;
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
  if (m_firstDirty < 0) return;
  // What is pending lies below the screen: the slices colour it.
  if (const int last = m_lastVisibleBlock ? m_lastVisibleBlock() : -1; m_firstDirty <= last) colour(last, 0);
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
  qsizetype used = 0;
  while (block.isValid()) {
    auto* data = coloursOf(block);
    if (!data) {
      data = new BlockColours;
      block.setUserData(data);
    }
    if (!data->valid || data->start != start) {
      const QString text = block.text();
      WendriftSQL::SQLSyntax::LineHighlights line = WendriftSQL::SQLSyntax::highlightLine(WendriftKit::sqlView(text), start);
      QList<QTextLayout::FormatRange> ranges = rangesOf(line.highlights);
      if (QTextLayout* layout = block.layout(); layout && layout->formats() != ranges) {
        layout->setFormats(ranges);
        m_colouring = true;
        m_document->markContentsDirty(block.position(), block.length());
        m_colouring = false;
      }
      data->start = start;
      data->end = std::move(line.end);
      data->valid = true;
      if (block.blockNumber() > through) used += text.size() + 1;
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
