#pragma once
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace Wendrift {

// One row of a `VirtualRowHost`: `id` names it across updates (its widget and measured height
// follow the id through inserts, removals and reorders); a new `version` rebuilds its widget;
// `seed` is the height used until the widget is built and measured (0: 90 pixels).
struct VirtualRow {
  QString id;
  quint64 version = 0;
  int seed = 0;
  bool operator==(const VirtualRow&) const = default;
};

// What changed between two lists of row ids when the ids present in both keep their relative
// order: `removed` holds ascending indexes into the old list, `inserted` ascending indexes into
// the new list. Either may be empty.
struct RowListDiff {
  QList<int> removed;
  QList<int> inserted;
  bool operator==(const RowListDiff&) const = default;
};

// The removals and insertions that turn `oldIDs` into `newIDs`, or nothing when the ids common to
// both lists stand in another relative order (a reorder). An id that occurs twice counts once.
std::optional<RowListDiff> notebookRowDiff(const QStringList& oldIDs, const QStringList& newIDs);

// Row heights with prefix sums in O(log n): a Fenwick tree over the heights, so that finding the
// row under a scroll position or the top of a row costs the same in a row of a thousand.
class RowHeightIndex {
 public:
  void reset(const std::vector<int>& heights);
  int count() const { return static_cast<int>(m_heights.size()); }
  int height(int row) const { return m_heights[static_cast<size_t>(row)]; }
  void setHeight(int row, int height);
  // The sum of the heights of the rows above `row` (`row` may be `count()`: the total).
  qint64 top(int row) const;
  qint64 total() const { return top(count()); }
  // The row that covers `y` (0 at the first row's top); 0 above the first, the last row below
  // the end, -1 when there are no rows.
  int rowAt(qint64 y) const;

 private:
  std::vector<int> m_heights;
  std::vector<qint64> m_tree;  // 1-based Fenwick sums
};

// A vertical list of rows whose widgets exist only near the viewport. Rows that meet the viewport
// are built at once while the host is shown; rows within one screen above or below are built one per idle turn; rows more
// than two screens away are released, except the row that holds the focus, which lives on (and
// keeps its text, caret and undo) until the focus leaves it. The host places the rows itself, so
// a list taller than a widget may be (16,777,215 pixels) scrolls like any other.
//
// Heights: a built row is measured by `heightForWidth` at the viewport's width when it has one,
// else by its size hint; an unbuilt row uses its measured height from an earlier build, else its
// seed, else 90. A row's widget asking for a new geometry (a layout request) is measured again;
// `invalidateRowHeight` does so on demand. When heights change the row at the viewport's top keeps
// its place on screen (scroll anchoring), so growth above the viewport does not move the view.
//
// Widgets are made by the row factory, placed in one content widget inside the viewport (moved
// as a whole by a scroll, so that what stays on screen is blitted: give it a background with
// `contentWidget()->setAutoFillBackground(true)` for that) and owned by the host; the factory gets
// the row's index at build time. A widget is rebuilt only for a new id or version:
// an owner whose row content depends on its position bumps the version.
//
// Threads: main thread only.
class VirtualRowHost : public QAbstractScrollArea {
  Q_OBJECT
 public:
  using RowFactory = std::function<QWidget*(int row)>;
  // Makes a released row's widget show `row` instead; false when it cannot (it is then deleted).
  using RowRecycler = std::function<bool(QWidget* widget, int row)>;

  explicit VirtualRowHost(QWidget* parent = nullptr);
  ~VirtualRowHost() override;

  // Counters of what the host did, for tests and benchmarks.
  struct Stats {
    int builds = 0;       // row widgets made by the factory
    int releases = 0;     // row widgets deleted
    int reorders = 0;     // updates in which rows the host knew (built or measured) changed order
    int incremental = 0;  // other updates that changed the ids
    int reuses = 0;       // row widgets given to another row by the recycler
  };

  void setRowFactory(RowFactory factory);
  // With a recycler, released widgets wait hidden (a few screens' worth) for the next rows to be
  // built, so a long scroll makes and deletes no widgets once the first screens are built.
  void setRowRecycler(RowRecycler recycler);
  // Applies a new row list: rows whose id left are released with their measured height, rows
  // whose version changed are rebuilt, rows whose seed changed are measured afresh. Its cost
  // follows the change: the rows before and after the first and last differing id keep what the
  // host knew of them by place, and only the rows between are matched by id.
  void setRows(QList<VirtualRow> rows);
  // `count` anonymous rows with ids "0" … "count−1": for lists that only grow and shrink at the end.
  void setRowCount(int count, int seed = 0);
  const QList<VirtualRow>& rows() const { return m_rows; }
  int rowCount() const { return static_cast<int>(m_rows.size()); }
  // The first row with `id`, -1 when none has it (an index made on the first ask after a change).
  int rowIndex(const QString& id) const;

  int rowHeight(int row) const { return m_heights.height(row); }
  // The row's top in content coordinates (the top inset not included).
  qint64 rowTop(int row) const { return m_heights.top(row); }
  qint64 contentHeight() const { return m_heights.total(); }
  // The row under viewport coordinate `y`, -1 when there are no rows.
  int rowAtViewportY(int y) const;
  // The row whose widget is `widget` or holds it, -1 when none does.
  int rowOf(const QWidget* widget) const;
  // The widget of `row` when built, else null.
  QWidget* rowWidget(int row) const;
  // The parent of the rows' widgets.
  QWidget* contentWidget() const { return m_content; }
  // Gives the content widget an opaque background that it paints only where no shown row marked
  // `Qt::WA_OpaquePaintEvent` covers it (in place of `setAutoFillBackground`, which fills under
  // every row too): for rows that paint every pixel of their own.
  void setFillBetweenRows(bool on);

  // Measures `row` again (its seed when it is not built).
  void invalidateRowHeight(int row);
  // Builds every row within a screen of the viewport now instead of one per idle turn.
  void buildPendingRows();
  // How far ahead of the viewport rows are built, one per idle turn: a screen above and below by
  // default, or `rows` rows on each side (at least 1, so that Tab and Shift+Tab find the row
  // next to those on screen): for rows cheap to build or rebind, where building a screen ahead
  // would only add to the cost of showing the list.
  void setBuildAheadRows(int rows);

  // Keyboard focus walks the rows in list order: the rows' Tab-focusable widgets (each row's in
  // its widget tree order) follow the host in the focus chain, row after row, whichever widget
  // was made or reused for which row. Focus that arrives from outside the host on a row off
  // screen (Tab from the widget before the list reaches the first built row, which may be above
  // the viewport) moves to the first row on screen; focus that arrives below the screen (Shift+Tab
  // from the widget after the list) moves to the list's last row, scrolled into view; a row
  // focused from the keyboard is scrolled into view. Off by default: the focus chain then
  // follows the order the widgets were made in.
  void setFocusInRowOrder(bool on);

  void setTopInset(int inset);
  int topInset() const { return m_topInset; }
  void setBottomInset(int inset);

  // The content position at the viewport's top (0: the first row's top touches the top inset).
  qint64 scrollOffset() const;
  void setScrollOffset(qint64 offset);
  // Scrolls so that `row` begins at the viewport's top, or as near as the end allows.
  void scrollToRow(int row);
  // Scrolls the least that shows `rect` (in `widget`'s coordinates) of a widget inside a row.
  void reveal(const QWidget* widget, const QRect& rect);

  const Stats& stats() const { return m_stats; }

 Q_SIGNALS:
  // The scroll position changed.
  void scrolled();
  // A row's widget was built.
  void rowBuilt(int row, QWidget* widget);

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void showEvent(QShowEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Built {
    QPointer<QWidget> widget;
    quint64 version = 0;
    int row = 0;  // where it stands in the current list
  };

  int fallbackHeight(int row) const;
  int measure(QWidget* widget, int row) const;
  void buildRow(int row);
  void releaseRow(const QString& id);
  bool holdsFocus(const QWidget* widget) const;
  void orderFocusChain();
  void focusArrived(QWidget* old, QWidget* now);
  // The first (or last) Tab-focusable widget of the rows that meet the viewport.
  QWidget* focusableOnScreen(bool first) const;
  void remeasureBuilt();
  void relayout();
  void placeRows();
  void updateScrollBar();
  void scheduleIdleBuild();
  void idleBuild();
  // Keeps the anchor row's screen place while heights change.
  void rememberAnchor();
  void restoreAnchor();
  std::pair<int, int> rowsWithin(qint64 above, qint64 below) const;
  // The rows to build: those on screen and the ones ahead of them.
  std::pair<int, int> rowsAhead() const;

  RowFactory m_factory;
  RowRecycler m_recycler;
  QList<QPointer<QWidget>> m_spares;
  QWidget* m_content;
  // The content position of the content widget's top: moved only when a row must go above it or
  // the widget would grow past what a widget may be tall.
  qint64 m_contentBase = 0;
  QList<VirtualRow> m_rows;
  // id → first row, made only when asked for (a list re-filtered at each keystroke needs none).
  mutable QHash<QString, int> m_index;
  mutable bool m_indexValid = true;
  // Each row's height as measured from its widget, 0 when it was never built (or is stale).
  std::vector<int> m_measured;
  QHash<QString, Built> m_built;
  RowHeightIndex m_heights;
  int m_topInset = 0;
  int m_bottomInset = 0;
  qint64 m_offset = 0;
  int m_anchorRow = -1;
  qint64 m_anchorShift = 0;
  qint64 m_anchorOffset = 0;  // the scroll position when the anchor was taken or last restored
  bool m_settingScrollBar = false;
  // Whether the range last set needs the bar (an as-needed bar shows only then).
  bool m_barNeeded = false;
  bool m_inRelayout = false;
  bool m_releasePosted = false;
  bool m_focusInRowOrder = false;
  // Rows built ahead on each side; -1: a screen.
  int m_aheadRows = -1;
  bool m_focusOrderStale = false;
  bool m_movingFocus = false;
  bool m_inSetRows = false;
  QMetaObject::Connection m_focusWatch;
  QTimer m_idleTimer;
  Stats m_stats;
};

}  // namespace Wendrift
