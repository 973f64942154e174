#include "results/ResultsGridState.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

namespace {

bool isNullText(const QString& text) { return text == QLatin1String("NULL"); }

}  // namespace

ResultsGridState::ResultsGridState(QueryResult initial, ResultsGridOptions options)
    : result(std::move(initial)),
      pageSource(std::move(options.pageSource)),
      identity(std::move(options.identity)),
      title(std::move(options.title)),
      kind(std::move(options.kind)),
      edited(options.edited),
      pageSize(std::max<std::int64_t>(1, options.pageSize)),
      scrollsVertically(options.scrollsVertically),
      rowHeight(options.rowHeight),
      minColWidth(options.minColWidth) {
  idxWidth = options.idxWidth.value_or(indexWidth(pageSource ? pageSource->totalRows : result.rows.size()));
  base = options.base ? *options.base
                      : GridWidthCache::widths(result.columns, result.rows, result.totalRows, result.duration);
  recomputeProcessed();
}

double ResultsGridState::indexWidth(std::int64_t rows) {
  const std::int64_t n = rows < 2 ? 1 : rows;
  return 8.5 * double(QString::number(n).size()) + 26;
}

std::optional<ColumnFilter> ResultsGridState::activeFilter() const {
  if (appliedSearch.isEmpty()) return std::nullopt;
  ColumnFilter filter;
  filter.query = appliedSearch;
  if (searchCol && *searchCol >= 0 && *searchCol < result.columns.size()) filter.column = result.columns[*searchCol];
  filter.mode = MatchMode::contains;
  filter.caseSensitive = caseSensitive;
  return filter;
}

bool ResultsGridState::engineOrdered() const { return pageSource && (sort || !appliedSearch.isEmpty()); }

std::int64_t ResultsGridState::rowTotal() const {
  if (!pageSource) return processed.size();
  if (appliedSearch.isEmpty()) return pageSource->totalRows;
  return loader.filteredTotal.get().value_or(pageSource->totalRows);
}

std::int64_t ResultsGridState::pageCount() const { return (rowTotal() + pageSize - 1) / pageSize; }

std::int64_t ResultsGridState::lastPage() const { return pageCount() < 2 ? 0 : pageCount() - 1; }

std::int64_t ResultsGridState::currentPage() const { return std::clamp<std::int64_t>(page, 0, lastPage()); }

std::int64_t ResultsGridState::pageStart() const { return currentPage() * pageSize; }

std::int64_t ResultsGridState::pageEnd() const { return std::min(rowTotal(), pageStart() + pageSize); }

std::optional<QList<QStringList>> ResultsGridState::visibleRows() const {
  const std::int64_t start = pageStart();
  const std::int64_t end = std::max(start, pageEnd());
  if (!pageSource) return processed.mid(start, end - start);
  if (!engineOrdered() && result.rows.size() >= end) return result.rows.mid(start, end - start);
  const auto& cache = loader.pageCache.get();
  if (auto it = cache.constFind(currentPage()); it != cache.constEnd()) return *it;
  // An empty result (or a filter that matches nothing) has nothing to read.
  if (end == start && (!engineOrdered() || appliedSearch.isEmpty() || loader.filteredTotal.get())) {
    return QList<QStringList>();
  }
  return std::nullopt;
}

bool ResultsGridState::currentPageFailed() const { return loader.loadFailed.get() == currentPage(); }

QString ResultsGridState::messageLine() const {
  const std::optional<QList<QStringList>> rows = visibleRows();
  if (!rows) {
    if (currentPageFailed()) {
      return QStringLiteral("Couldn't load these rows \u2014 the backing result table is gone (re-run the query).");
    }
    const QLocale locale;
    return QStringLiteral("Loading rows ") + locale.toString(qlonglong(pageStart() + 1)) + QChar(0x2013) +
           locale.toString(qlonglong(pageEnd())) + QChar(0x2026);
  }
  if (rows->isEmpty() && !appliedSearch.isEmpty()) {
    return QStringLiteral("No rows match \u201C") + appliedSearch + QStringLiteral("\u201D.");
  }
  return {};
}

bool ResultsGridState::showsLoadingIndicator() const { return !visibleRows() && !currentPageFailed(); }

QString ResultsGridState::cappedLine() const {
  if (pageSource || !result.truncated || pageEnd() != result.rows.size()) return {};
  return QStringLiteral("Showing the first ") + QLocale().toString(qlonglong(kMaterializedRowCap)) +
         QStringLiteral(" rows");
}

FetchKey ResultsGridState::fetchKey() const {
  return FetchKey{currentPage(), sort, activeFilter(), resultGen, growthGen};
}

std::optional<ColumnSort> ResultsGridState::columnSort() const {
  if (!sort || sort->col < 0 || sort->col >= result.columns.size()) return std::nullopt;
  return ColumnSort{result.columns[sort->col], sort->asc};
}

QString ResultsGridState::searchColumnLabel() const {
  if (searchCol && *searchCol >= 0 && *searchCol < result.columns.size()) return result.columns[*searchCol];
  return QStringLiteral("All columns");
}

QList<double> ResultsGridState::fittedWidths() const {
  const double sum = std::accumulate(base.begin(), base.end(), 0.0);
  if (!(sum > 0) || !(panelWidth > idxWidth + sum)) return base;
  const double spare = panelWidth - idxWidth - sum;
  QList<double> fitted;
  fitted.reserve(base.size());
  for (double w : base) fitted.append(w + (w / sum) * spare);
  return fitted;
}

QList<double> ResultsGridState::effectiveWidths() const {
  QList<double> list = customized && widths.size() == base.size() ? widths : fittedWidths();
  const qsizetype n = result.columns.size();
  if (list.size() > n) list.resize(n);
  while (list.size() < n) list.append(minColWidth);
  return list;
}

std::optional<GridRect> ResultsGridState::selection() const {
  if (!selAnchor || !selFocus) return std::nullopt;
  return GridRect{std::min(selAnchor->row, selFocus->row), std::max(selAnchor->row, selFocus->row),
                  std::min(selAnchor->col, selFocus->col), std::max(selAnchor->col, selFocus->col)};
}

namespace {

// `grown` is `held` with only a larger row count, neither holding rows.
bool isGrowthOf(const QueryResult& grown, const QueryResult& held) {
  return grown.rows.isEmpty() && held.rows.isEmpty() && grown.columns == held.columns &&
         grown.duration == held.duration && grown.truncated == held.truncated && grown.totalRows && held.totalRows && *grown.totalRows > *held.totalRows;
}

}  // namespace

bool ResultsGridState::setResult(QueryResult newResult, std::optional<ResultsPageSource> source,
                                 std::optional<GridResultIdentity> newIdentity, std::optional<QList<double>> newBase) {
  const std::int64_t oldSourceRows = pageSource ? pageSource->totalRows : 0;
  const bool sameTable = pageSource && source && identity && newIdentity == identity;
  pageSource = std::move(source);
  identity = std::move(newIdentity);
  if (newResult == result) return false;
  if (sameTable && isGrowthOf(newResult, result)) {
    result.totalRows = newResult.totalRows;
    // The page that ends at the old last row was read short; sorted and searched pages stand as
    // they were read until the user changes them.
    if (!sort && appliedSearch.isEmpty() && oldSourceRows % pageSize != 0 &&
        loader.forget(oldSourceRows / pageSize)) {
      ++growthGen;
    }
    return false;
  }
  if (sameTable && newResult.columns == result.columns && newResult.totalRows == result.totalRows) {
    // The same rows read again (the engine opened anew after a compaction rewrote the file, the
    // outputs read back from its registry): the reader's place, sort and search stay, and the
    // pages are read again from the new source.
    result = std::move(newResult);
    loader.reset();
    ++resultGen;
    recomputeProcessed();
    return false;
  }
  const bool columnsChanged = newResult.columns != result.columns;
  result = std::move(newResult);
  page = 0;
  sort.reset();
  loader.reset();
  selAnchor.reset();
  selFocus.reset();
  inspecting.reset();
  search.clear();
  appliedSearch.clear();
  searchCol.reset();
  ++resultGen;
  if (columnsChanged) {
    base = newBase ? *newBase
                   : GridWidthCache::widths(result.columns, result.rows, result.totalRows, result.duration);
    widths.clear();
    customized = false;
  }
  recomputeProcessed();
  return true;
}

void ResultsGridState::clearSelection() {
  selAnchor.reset();
  selFocus.reset();
  inspecting.reset();
}

void ResultsGridState::refreshAfterChange() {
  page = 0;
  loader.reset();
  clearSelection();
  recomputeProcessed();
}

void ResultsGridState::recomputeProcessed() {
  if (pageSource) {
    processed.clear();
    return;
  }
  QList<QStringList> rows;
  if (!appliedSearch.isEmpty()) {
    QList<int> columns;
    if (searchCol && *searchCol >= 0 && *searchCol < result.columns.size()) {
      columns.append(*searchCol);
    } else {
      columns.resize(result.columns.size());
      std::iota(columns.begin(), columns.end(), 0);
    }
    std::optional<QList<QStringList>> folded;
    if (!caseSensitive) folded = GridSearchCache::foldedRows(identity, result.rows);
    rows = filterRows(result.rows, folded ? &*folded : nullptr, appliedSearch, columns, caseSensitive);
  } else {
    rows = result.rows;
  }
  if (sort) {
    const int c = sort->col;
    const bool asc = sort->asc;
    static const QString empty;
    std::stable_sort(rows.begin(), rows.end(), [&](const QStringList& a, const QStringList& b) {
      const QString& x = c < a.size() ? a[c] : empty;
      const QString& y = c < b.size() ? b[c] : empty;
      return compareCellText(x, y) == (asc ? -1 : 1);
    });
  }
  processed = std::move(rows);
}

void ResultsGridState::clickHeader(int col) {
  if (col < 0 || col >= result.columns.size()) return;
  if (!sort || sort->col != col) {
    sort = GridSort{col, true};
  } else if (sort->asc) {
    sort = GridSort{col, false};
  } else {
    sort.reset();
  }
  refreshAfterChange();
}

void ResultsGridState::setSearchColumn(std::optional<int> col) {
  searchCol = col;
  showColPopup = false;
  if (!appliedSearch.isEmpty()) refreshAfterChange();
}

void ResultsGridState::toggleCaseSensitive() {
  caseSensitive = !caseSensitive;
  if (!appliedSearch.isEmpty()) refreshAfterChange();
}

void ResultsGridState::applySearch(const QString& text) {
  if (text == appliedSearch) return;
  appliedSearch = text;
  refreshAfterChange();
}

void ResultsGridState::setPage(std::int64_t newPage) {
  const std::int64_t before = currentPage();
  page = newPage;
  if (currentPage() != before) clearSelection();
}

void ResultsGridState::beginResize(int col) {
  if (!customized || widths.size() != base.size()) {
    widths = fittedWidths();
    customized = true;
  }
  if (col >= 0 && col < widths.size()) dragStart = widths[col];
}

bool ResultsGridState::dragResize(int col, double dx) {
  if (col < 0 || col >= widths.size()) return false;
  const double start = dragStart.value_or(widths[col]);
  const double width = std::max(minColWidth, start + dx);
  if (width == widths[col]) return false;
  widths[col] = width;
  return true;
}

bool ResultsGridState::setUserWidth(int col, double width) {
  beginResize(col);
  dragStart.reset();
  if (col < 0 || col >= widths.size()) return false;
  return dragResize(col, width - widths[col]);
}

WendriftKit::Task<void> ResultsGridState::loadCurrentPage(std::shared_ptr<ResultsGridState> self) {
  if (!self->pageSource) co_return;
  const std::int64_t pageNumber = self->currentPage();
  co_await self->loader.loadPage(pageNumber, self->pageSize, *self->pageSource, self->result.rows.size(),
                                 self->columnSort(), self->activeFilter());
  if (self->customized) co_return;
  const auto& cache = self->loader.pageCache.get();
  const auto it = cache.constFind(pageNumber);
  if (it == cache.constEnd()) co_return;
  const QList<double> measured = naturalColumnWidths(self->result.columns, it->size() > 200 ? it->first(200) : *it);
  if (pageNumber == 0 && !self->sort && self->appliedSearch.isEmpty() && self->result.rows.isEmpty()) {
    if (!it->isEmpty()) self->base = measured;
    co_return;
  }
  // A sorted or searched page brings other values (a sort puts the widest ids first): columns
  // widen to fit them, and the sorted column's title to fit its arrow, but never narrow, so the
  // grid does not jump from page to page.
  if (self->base.size() != measured.size()) co_return;
  QList<double> widened = self->base;
  for (qsizetype i = 0; i < widened.size(); ++i) {
    if (!it->isEmpty()) widened[i] = std::max(widened[i], measured[i]);
  }
  if (self->sort && self->sort->col >= 0 && self->sort->col < widened.size()) {
    const qsizetype col = self->sort->col;
    const double titled = naturalColumnWidths({self->result.columns[col]}, {}).first() + kSortArrowRoom;
    widened[col] = std::max(widened[col], titled);
  }
  if (widened != self->base) self->base = widened;
}

std::optional<QString> ResultsGridState::cellText(int row, int col) const {
  const std::optional<QList<QStringList>> rows = visibleRows();
  if (!rows || row < 0 || row >= rows->size()) return std::nullopt;
  const QStringList& cells = (*rows)[row];
  if (col < 0 || col >= cells.size() || isNullText(cells[col])) return QString();
  return cells[col];
}

QString ResultsGridState::copyText(const QList<QStringList>& rows, int firstCol, int lastCol) {
  QStringList lines;
  lines.reserve(rows.size());
  for (const QStringList& row : rows) {
    QStringList cells;
    for (int c = firstCol; c <= lastCol; ++c) {
      const QString value = c >= 0 && c < row.size() ? row[c] : QString();
      cells.append(isNullText(value) ? QString() : value);
    }
    lines.append(cells.join(QLatin1Char('\t')));
  }
  return lines.join(QLatin1Char('\n'));
}

std::optional<QString> ResultsGridState::selectionTextFromPage() const {
  const std::optional<GridRect> rect = selection();
  const std::optional<QList<QStringList>> rows = visibleRows();
  if (!rect || !rows) return std::nullopt;
  QList<QStringList> taken;
  for (int r = rect->firstRow; r <= rect->lastRow; ++r) {
    if (r >= 0 && r < rows->size()) taken.append((*rows)[r]);
  }
  if (taken.isEmpty()) return std::nullopt;
  return copyText(taken, rect->firstCol, rect->lastCol);
}

QString ResultsGridState::rangeText(const QLocale& locale) const {
  QString text = QStringLiteral("rows ") + locale.toString(qlonglong(pageStart() + 1)) + QChar(0x2013) +
                 locale.toString(qlonglong(pageEnd())) + QStringLiteral(" of ") + locale.toString(qlonglong(rowTotal()));
  if (!pageSource && result.truncated) text += QLatin1Char('+');
  return text;
}

QString ResultsGridState::sizeText(const QLocale& locale) const {
  const std::int64_t rows = result.totalRows.value_or(result.rows.size());
  return locale.toString(qlonglong(rows)) + QStringLiteral(" rows \u00D7 ") +
         locale.toString(qlonglong(result.columns.size())) + QStringLiteral(" cols");
}

QString ResultsGridState::displayText(const QString& value) {
  if (value.size() <= kCellDisplayCharacters) return value;
  return WendriftKit::graphemePrefix(value, kCellDisplayCharacters);
}

}  // namespace Wendrift
