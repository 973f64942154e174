#pragma once
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTextLayout>

#include <functional>
#include <optional>
#include <utility>

#include <WendriftSQL/SQLSyntaxRole.h>

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

namespace Wendrift {

// Colours an editor's SQL by token role, block by block. Each block's colours live in its
// layout's formats (never in the text, its undo history or the saved document), and each block
// keeps the tokenizer state it starts and ends in, so an edit recolours its own blocks and then
// the following ones only while their start state changed. The blocks up to the end of the
// visible area are coloured at once; the rest in slices on the main executor, and any block is
// coloured before it is painted (`colorThrough`). When nothing is pending, every block's colours
// equal SQLSyntax::highlights of the whole text.
//
// A long block (over `kLongBlock` units, a statement of one line) is coloured only over its
// window: the units on screen and `kWindowMargin` on each side, so a key in it costs what it can
// change and not a reading of the whole line. The block keeps where its tokenizer can start
// again (SQLSyntax::LineMarks), so the window is read from just before it and an edit from just
// before the edit, in the state the line really has there. Off screen it has no colours; its end
// state is always known. When nothing is pending, a long block's colours equal the whole text's
// highlights cut at its window, and the window holds what is on screen.
//
// Threads: main thread only. The colour cache is process-wide and main-thread only too.
class SQLSyntaxColorizer final : public QObject {
  Q_OBJECT
 public:
  // Blocks longer than this are coloured over their window alone.
  static constexpr int kLongBlock = 8'192;
  // How far a long block's window reaches beyond the units on screen.
  static constexpr int kWindowMargin = 2'048;

  // `visibleBlocks` answers the numbers of the first block on screen and of the last one or a
  // later one, never an earlier one ({-1, -1} when none is on screen); it must not need the
  // blocks laid out, since it is asked while the document is being changed.
  SQLSyntaxColorizer(QPlainTextEdit* editor, std::function<std::pair<int, int>()> visibleBlocks);
  ~SQLSyntaxColorizer() override;

  // The document reported (position, charsRemoved, charsAdded): its blocks need new colours.
  void noteEdit(int position, int charsRemoved, int charsAdded);
  // Colours every pending block up to the last visible one now; schedules the rest.
  void colorVisible();
  // Forgets every block's colours (new palette, forced recolouring) and colours them anew.
  void colorAll();
  // Colours every pending block up to `blockNumber` now, and moves the windows of long blocks
  // on screen to what is shown.
  void colorThrough(int blockNumber);
  // The part [from, until) of a long block that its colours cover; none for other blocks.
  std::optional<std::pair<int, int>> window(const QTextBlock& block) const;
  // True while no block waits for colours.
  bool isIdle() const { return m_firstDirty < 0; }
  // True while the colorizer itself touches the document (its change notices are no edits).
  bool isColouring() const { return m_colouring; }
  // The editor's copy of the document's text, kept up to date before every change notice; a
  // long block is read from it in place of a copy of the block's own text. None by default.
  const QString* text = nullptr;

  // The colour ranges of a whole text, for views that show SQL without an editor (the diff
  // views): one range per highlight, the rest of the text keeps sqlText.
  static QList<QTextLayout::FormatRange> formats(const QString& text);
  // The current palette's colour of a role.
  static QColor color(WendriftSQL::SQLSyntaxRole role);

 private:
  void colour(int through, qsizetype budget);
  void scheduleSlice();
  void followWindows();
  // The units [from, until) of a block's line that are on screen: from its layout when
  // `laidOut` (the block is laid out for its present text) and it has lines, else a guess from
  // the font.
  std::pair<int, int> visibleUnits(const QTextBlock& block, bool laidOut) const;
  void setFormats(const QTextBlock& block, const QList<QTextLayout::FormatRange>& ranges);

  QPointer<QPlainTextEdit> m_editor;
  QTextDocument* m_document = nullptr;
  std::function<std::pair<int, int>()> m_visibleBlocks;
  int m_firstDirty = -1;  // first block that may need colours, -1 when none does
  int m_lastDirty = -1;   // last block an edit touched; past it a matching start state ends the walk
  int m_blockCount = 0;
  bool m_colouring = false;
  bool m_slicePosted = false;
};

}  // namespace Wendrift
