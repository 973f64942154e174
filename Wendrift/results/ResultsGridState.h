#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include <WendriftKit/Task.h>

#include "records/QueryResult.h"
#include "results/GridCaches.h"
#include "results/GridPageLoader.h"
#include "results/ResultsPageSource.h"

namespace Wendrift {

// A cell of the page on screen: `row` counts from the page's first row, `col` is the column's
// position in the result.
struct GridCell {
  int row = 0;
  int col = 0;
  bool operator==(const GridCell&) const = default;
};

struct GridSort {
  int col = 0;
  bool asc = true;
  bool operator==(const GridSort&) const = default;
};

// The identity of one page load: a change of any field starts a new load.
struct FetchKey {
  std::int64_t page = 0;
  std::optional<GridSort> sort;
  std::optional<ColumnFilter> filter;
  std::int64_t resultGen = 0;
  std::int64_t growthGen = 0;
  bool operator==(const FetchKey&) const = default;
};

// The rectangle between the selection's anchor and focus, bounds included.
struct GridRect {
  int firstRow = 0;
  int lastRow = 0;
  int firstCol = 0;
  int lastCol = 0;
  int rowCount() const { return lastRow - firstRow + 1; }
  int colCount() const { return lastCol - firstCol + 1; }
  bool isSingleCell() const { return firstRow == lastRow && firstCol == lastCol; }
  bool contains(GridCell cell) const {
    return cell.row >= firstRow && cell.row <= lastRow && cell.col >= firstCol && cell.col <= lastCol;
  }
};

// What a results grid is built with by its embedding.
struct ResultsGridOptions {
  std::optional<ResultsPageSource> pageSource;  // present: engine mode
  std::optional<GridResultIdentity> identity;   // which result this is, for the search cache
  std::optional<QString> title;
  QString kind;
  bool edited = false;
  std::optional<QList<double>> base;  // natural widths; none: measured from the result
  std::int64_t pageSize = 100;
  bool scrollsVertically = true;  // horizontal scrolling is always on
  double rowHeight = 32;
  std::optional<double> idxWidth;  // none: worked out from the row count (indexWidth)
  double minColWidth = 56;
};

// Everything a results grid knows and works out, without a window: the result, the paging, the
// sort, the search, the selection and the widths. The grid widget draws it and feeds it events.
//
// Threads: main thread only (the loader is observable).
class ResultsGridState {
 public:
  static constexpr double kHeaderHeight = 33;
  // What a sorted column's title needs beside its text for the arrow.
  static constexpr double kSortArrowRoom = 16;
  static constexpr int kCellDisplayCharacters = 512;
  static constexpr qsizetype kMaterializedRowCap = 2000;

  ResultsGridState(QueryResult result, ResultsGridOptions options);

  // The row-number column's width for `rows` rows: 8.5 per decimal digit + 26.
  static double indexWidth(std::int64_t rows);

  // ---- Arguments ----
  QueryResult result;
  std::optional<ResultsPageSource> pageSource;
  std::optional<GridResultIdentity> identity;
  std::optional<QString> title;
  QString kind;
  bool edited = false;
  std::int64_t pageSize = 100;
  bool scrollsVertically = true;
  double rowHeight = 32;
  double idxWidth = 34.5;
  double minColWidth = 56;

  // ---- State ----
  QList<double> base;
  QList<double> widths;
  bool customized = false;
  std::optional<double> dragStart;
  double panelWidth = 0;
  std::int64_t page = 0;
  bool showPagePicker = false;
  std::int64_t resultGen = 0;
  // Rises when a growing table let a partly read page go, so that it is read again.
  std::int64_t growthGen = 0;
  GridPageLoader loader;
  std::optional<GridSort> sort;
  QList<QStringList> processed;
  QString search;
  QString appliedSearch;
  std::optional<int> searchCol;
  bool caseSensitive = false;
  bool showColPopup = false;
  bool showEditedWarning = false;
  std::optional<GridCell> selAnchor;
  std::optional<GridCell> selFocus;
  std::optional<GridCell> copiedCell;
  std::optional<GridCell> inspecting;
  std::int64_t copiedNonce = 0;

  // ---- Derived ----
  bool engineMode() const { return pageSource.has_value(); }
  std::optional<ColumnFilter> activeFilter() const;
  bool engineOrdered() const;
  std::int64_t rowTotal() const;
  std::int64_t pageCount() const;
  std::int64_t lastPage() const;
  std::int64_t currentPage() const;
  std::int64_t pageStart() const;
  std::int64_t pageEnd() const;
  // The rows of the page on screen; none while they are being read (or failed).
  std::optional<QList<QStringList>> visibleRows() const;
  bool currentPageFailed() const;
  // The line that stands in the rows area: loading, failure, no match, or the capped-result
  // line; empty when none.
  QString messageLine() const;
  bool showsLoadingIndicator() const;
  QString cappedLine() const;
  FetchKey fetchKey() const;
  std::optional<ColumnSort> columnSort() const;
  // The searched column's label: its name, or "All columns".
  QString searchColumnLabel() const;
  // The widths drawn: the user's while customized, else `base` fitted to the panel; one per
  // column (missing ones `minColWidth`).
  QList<double> effectiveWidths() const;
  QList<double> fittedWidths() const;
  std::optional<GridRect> selection() const;

  // ---- Changes ----
  // The argument changed: an unequal result resets page, sort, loader, selection, inspector and
  // search (match case stays); a new column list measures `base` again. False when equal, and
  // when the result only grew: the same table of the same run (equal identity), read through a
  // source, with no rows held and only a larger row count (a statement still streaming). A
  // grown result keeps page, sort, search and selection; without a sort or search the page
  // that was read short of the old end is let go, to be read again with the new rows. The same
  // table of the same run with the same columns and count is the same rows read again (outputs
  // read back after a compaction): page, sort and search stay and the pages are read anew.
  bool setResult(QueryResult newResult, std::optional<ResultsPageSource> source,
                 std::optional<GridResultIdentity> newIdentity, std::optional<QList<double>> newBase = std::nullopt);
  // After a change of sort or applied search (or of its column or case while one is applied).
  void refreshAfterChange();
  void recomputeProcessed();
  // The sort cycle of a header click: none → ascending → descending → none.
  void clickHeader(int col);
  void setSearchColumn(std::optional<int> col);
  void toggleCaseSensitive();
  // Applies `text` as the search in force (the debounce is the widget's).
  void applySearch(const QString& text);
  // A page change: the selection and the inspector go.
  void setPage(std::int64_t newPage);
  void clearSelection();
  void beginResize(int col);
  // `dx` from where the drag began; false when nothing changed.
  bool dragResize(int col, double dx);
  // Sets a column's width as the user's (the header's own resize gives the new width).
  bool setUserWidth(int col, double width);

  // Reads the current page when the grid does not hold it (the task keeps the state alive); after
  // page 0 of a result without
  // materialised rows arrives, measures `base` from it.
  static WendriftKit::Task<void> loadCurrentPage(std::shared_ptr<ResultsGridState> self);

  // ---- Texts ----
  // The text of a cell of the page for the inspector; none when the row is not on the page.
  std::optional<QString> cellText(int row, int col) const;
  // Copy text: cells of `firstCol`…`lastCol` joined by TAB, rows by LF, "NULL" as empty.
  static QString copyText(const QList<QStringList>& rows, int firstCol, int lastCol);
  std::optional<QString> selectionTextFromPage() const;
  QString rangeText(const QLocale& locale) const;
  QString sizeText(const QLocale& locale) const;
  // The cell as drawn: its first 512 characters.
  static QString displayText(const QString& value);
};

}  // namespace Wendrift
