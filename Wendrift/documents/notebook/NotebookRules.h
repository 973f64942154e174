#pragma once
#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "records/CellOutput.h"
#include "records/NotebookCell.h"

namespace Wendrift {

// The notebook views' plain rules: what a row shows, how high it is likely to be, where a drop
// puts a cell, how an edit at the length limit is cut.
namespace NotebookRules {

// Markdown and chart cells know only visible and hidden: every other stored mode shows them.
CellDisplayMode effectiveMode(CellDisplayMode stored, NotebookCellKind kind);
bool showsQuery(CellDisplayMode effective);
bool showsResults(CellDisplayMode effective);
// The mode after `effective` in the kind's cycle (SQL: visible, hidden, results only, query only).
CellDisplayMode nextMode(CellDisplayMode effective, NotebookCellKind kind);
// "Visible", "Hidden", "Results only", "Query only".
QString modeName(CellDisplayMode mode);
// "eye", "eye.slash", "tablecells", "curlybraces".
QString modeSymbol(CellDisplayMode mode);
// "CELL [3]", "TEXT [3]", "CHART [3]".
QString cellLabel(const NotebookCell& cell);

// A number that changes whenever the row of `cell` must be rebuilt: its kind, its stored mode,
// the tab's external-edit tick and whether a Markdown cell is being edited. Typing in an SQL or
// Markdown cell changes none of them, and neither does a chart's new settings: the chart view
// follows its source itself, and a rebuilt one would come up at its loading height, moving the
// notebook under the reader. Compared only within one run.
quint64 rowVersion(const NotebookCell& cell, std::int64_t editTick, bool editing);

// What the estimate of a row's height reads besides the cell.
struct SeedInput {
  const CellOutput* output = nullptr;  // the store's, read in place
  std::int64_t lineCount = 1;
  double lineHeight = 16;  // L: one line of the SQL editor's font
  double markdownLineHeight = 16;
  bool editing = false;
  // The Markdown view's measured height with the UTF-8 length of the source it was measured for.
  std::optional<std::pair<qsizetype, double>> displayHeight;
  bool hydrating = false;
};
// The estimated height of a result block (header, up to ten rows of 32, footer).
double resultBlockHeight(const QueryResult& result);
// The estimated height of the row of `cell` (its insert strip, card and output).
double rowSeed(const NotebookCell& cell, const SeedInput& input);
// The Markdown editor's height for `lineCount` lines: max(L × lines + 16, 60).
double markdownEditorHeight(std::int64_t lineCount, double lineHeight);

// The index a dragged cell at `source` takes when dropped above row `proposed` of a list of
// `count` cells (row `count` is the add bar): the proposed row clamped to [0, count], one less
// when the source is above it; none when that is where the cell is already or `source` is no cell.
std::optional<std::int64_t> dropDestination(int source, int proposed, int count);

// The tint behind a small control of a cell's header: black at 15% on a light palette, white at
// 10% on a dark one, while hovered in the active window; else none (transparent).
QColor headerHoverFill(bool hovering, bool windowActive, bool lightPalette);
// The fill behind a navigator button: the highlight colour at 12% while pressed (hovered or
// not), else the border colour at 50% while hovered, else none (transparent).
QColor navButtonFill(bool pressed, bool hovering, const QColor& highlight, const QColor& border);

}  // namespace NotebookRules
}  // namespace Wendrift
