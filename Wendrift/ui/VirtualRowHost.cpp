#include "ui/VirtualRowHost.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <optional>
#include <utility>
#include <tuple>

namespace Wendrift {

namespace {
constexpr int kVirtualRowFallbackHeight = 90;
constexpr int kVirtualRowWheelStep = 20;
constexpr int kVirtualRowSpareLimit = 48;
// The content widget's greatest height, well below a widget's limit of 16,777,215.
constexpr qint64 kVirtualRowContentSpan = qint64(1) << 22;

// The parent of the rows' widgets. Told to fill only between rows, it paints its background where
// no shown row that paints every pixel of its own (`Qt::WA_OpaquePaintEvent`) stands, so that
// pixel is painted once; opaque itself, it is still moved by a blit when the list scrolls.
class VirtualRowLayer : public QWidget {
 public:
  using QWidget::QWidget;

  void setFillBetweenRows(bool on) {
    m_fillBetweenRows = on;
    if (on) setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, on);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!m_fillBetweenRows) return;
    QRegion uncovered = event->region();
    for (QObject* child : children()) {
      const auto* row = qobject_cast<QWidget*>(child);
      if (row && !row->isHidden() && row->testAttribute(Qt::WA_OpaquePaintEvent)) uncovered -= row->geometry();
    }
    if (uncovered.isEmpty()) return;
    // Rect by rect: a fill of the bounds clipped to the gaps walks every line of the bounds.
    QPainter painter(this);
    const QBrush background = palette().brush(backgroundRole());
    for (const QRect& gap : uncovered) painter.fillRect(gap, background);
  }

 private:
  bool m_fillBetweenRows = false;
};

// A scroll bar that repaints for a new range or value only when its look changes: a row inserted
// or removed far from the top of a list hundreds of thousands of pixels tall moves the range and
// the value together by its height, which leaves the thumb on the same pixels.
class VirtualRowScrollBar : public QScrollBar {
 public:
  explicit VirtualRowScrollBar(Qt::Orientation orientation) : QScrollBar(orientation) {}

 protected:
  void sliderChange(SliderChange change) override {
    if (change != SliderOrientationChange) {
      const Look now = look();
      if (m_painted && *m_painted == now) return;
    }
    QScrollBar::sliderChange(change);
  }
  void paintEvent(QPaintEvent* event) override {
    m_painted = look();
    QScrollBar::paintEvent(event);
  }

 private:
  // What the style draws from the range and value: the thumb's place and whether either end is
  // reached (the step buttons dim there).
  struct Look {
    QRect thumb;
    bool atStart = false;
    bool atEnd = false;
    bool operator==(const Look&) const = default;
  };
  Look look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() <= minimum(), value() >= maximum()};
  }
  std::optional<Look> m_painted;
};
}  // namespace

std::optional<RowListDiff> notebookRowDiff(const QStringList& oldIDs, const QStringList& newIDs) {
  const QSet<QString> oldSet(oldIDs.begin(), oldIDs.end());
  const QSet<QString> newSet(newIDs.begin(), newIDs.end());
  RowListDiff diff;
  QStringList oldKept;
  QSet<QString> seen;
  for (int i = 0; i < oldIDs.size(); ++i) {
    if (!newSet.contains(oldIDs[i]))
      diff.removed.append(i);
    else if (!seen.contains(oldIDs[i])) {
      seen.insert(oldIDs[i]);
      oldKept.append(oldIDs[i]);
    }
  }
  seen.clear();
  int kept = 0;
  for (int j = 0; j < newIDs.size(); ++j) {
    if (!oldSet.contains(newIDs[j])) {
      diff.inserted.append(j);
      continue;
    }
    if (seen.contains(newIDs[j])) continue;
    seen.insert(newIDs[j]);
    if (kept >= oldKept.size() || oldKept[kept] != newIDs[j]) return std::nullopt;
    ++kept;
  }
  return diff;
}

void RowHeightIndex::reset(const std::vector<int>& heights) {
  m_heights = heights;
  const size_t n = heights.size();
  m_tree.assign(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    m_tree[i] += heights[i - 1];
    const size_t parent = i + (i & (~i + 1));
    if (parent <= n) m_tree[parent] += m_tree[i];
  }
}

void RowHeightIndex::setHeight(int row, int height) {
  const int delta = height - m_heights[static_cast<size_t>(row)];
  if (delta == 0) return;
  m_heights[static_cast<size_t>(row)] = height;
  for (size_t i = static_cast<size_t>(row) + 1; i < m_tree.size(); i += i & (~i + 1)) m_tree[i] += delta;
}

qint64 RowHeightIndex::top(int row) const {
  qint64 sum = 0;
  for (size_t i = static_cast<size_t>(std::clamp(row, 0, count())); i > 0; i -= i & (~i + 1)) sum += m_tree[i];
  return sum;
}

int RowHeightIndex::rowAt(qint64 y) const {
  if (m_heights.empty()) return -1;
  if (y < 0) return 0;
  // Descend the tree for the largest prefix whose sum stays at or below y.
  size_t pos = 0;
  size_t step = 1;
  while (step * 2 <= m_heights.size()) step *= 2;
  qint64 rest = y;
  for (; step > 0; step /= 2) {
    if (pos + step <= m_heights.size() && m_tree[pos + step] <= rest) {
      pos += step;
      rest -= m_tree[pos];
    }
  }
  return std::min(static_cast<int>(pos), count() - 1);
}

VirtualRowHost::VirtualRowHost(QWidget* parent) : QAbstractScrollArea(parent), m_content(new VirtualRowLayer(viewport())) {
  m_content->installEventFilter(this);
  setVerticalScrollBar(new VirtualRowScrollBar(Qt::Vertical));
  // Qt lays the area out again, queued, at every change of a bar's range; under a style with
  // transient bars (the app's) that layout searches every descendant for header views, which in
  // a host of a few hundred built widgets costs more than the insertion that moved the range.
  // The bar needs the layout only when it comes or goes: `updateScrollBar` asks for it then. The
  // area's own reaction is the only receiver of the bar's range here, so everything it connected
  // there goes, whatever Qt names it.
  disconnect(verticalScrollBar(), &QScrollBar::rangeChanged, this, nullptr);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(kVirtualRowWheelStep);
  m_idleTimer.setSingleShot(true);
  m_idleTimer.setInterval(0);
  connect(&m_idleTimer, &QTimer::timeout, this, &VirtualRowHost::idleBuild);
  // A far row kept for its focus is released once the focus has gone elsewhere.
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if (old && rowOf(old) >= 0 && !m_releasePosted) {
      m_releasePosted = true;
      QMetaObject::invokeMethod(this, [this] { m_releasePosted = false; relayout(); }, Qt::QueuedConnection);
    }
    if (m_focusInRowOrder) focusArrived(old, now);
  });
}

// The base class's destructor moves the focus, after this class's members are gone.
VirtualRowHost::~VirtualRowHost() { disconnect(m_focusWatch); }

void VirtualRowHost::setFillBetweenRows(bool on) { static_cast<VirtualRowLayer*>(m_content)->setFillBetweenRows(on); }

void VirtualRowHost::setRowFactory(RowFactory factory) {
  m_factory = std::move(factory);
  for (const QString& id : m_built.keys()) releaseRow(id);
  // Spares came from the old factory.
  for (const QPointer<QWidget>& spare : std::exchange(m_spares, {}))
    if (spare) spare->deleteLater();
  relayout();
}

void VirtualRowHost::setRowRecycler(RowRecycler recycler) {
  m_recycler = std::move(recycler);
  if (m_recycler) return;
  for (const QPointer<QWidget>& spare : std::exchange(m_spares, {}))
    if (spare) spare->deleteLater();
}

void VirtualRowHost::setRowCount(int count, int seed) {
  QList<VirtualRow> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    QString id = QString::number(i);
    const bool kept = i < m_rows.size() && m_rows[i].id == id;
    rows.append(VirtualRow{std::move(id), kept ? m_rows[i].version : 0, seed});
  }
  setRows(std::move(rows));
}

void VirtualRowHost::setRows(QList<VirtualRow> rows) {
  if (rows == m_rows) return;
  rememberAnchor();
  const QList<VirtualRow> oldRows = std::exchange(m_rows, std::move(rows));
  m_focusOrderStale = true;
  const QScopedValueRollback updating(m_inSetRows, true);
  m_indexValid = false;
  m_index.clear();
  const int oldCount = static_cast<int>(oldRows.size());
  const int newCount = static_cast<int>(m_rows.size());
  // The rows before the first differing id and after the last stand where they stood (shifted by
  // the change in length); only the rows between are matched by id.
  const int shorter = std::min(oldCount, newCount);
  int head = 0;
  while (head < shorter && oldRows[head].id == m_rows[head].id) ++head;
  int tail = 0;
  while (tail < shorter - head && oldRows[oldCount - 1 - tail].id == m_rows[newCount - 1 - tail].id) ++tail;
  const int oldEnd = oldCount - tail;
  const int newEnd = newCount - tail;
  const int shift = newCount - oldCount;
  const auto placeOutside = [&](int was) { return was < head ? was : was >= oldEnd ? was + shift : -1; };

  // Of the rows between, only those the host knows something of (a widget, a measured height,
  // the anchor) are looked for in the new list, and the look stops once all are found.
  QHash<QString, int> known;
  const auto know = [&known](const QString& id, int row) {
    if (!known.contains(id)) known.insert(id, row);  // the first of a repeated id
  };
  for (int i = head; i < oldEnd; ++i)
    if (m_measured[static_cast<size_t>(i)] > 0) know(oldRows[i].id, i);
  for (auto it = m_built.begin(); it != m_built.end(); ++it) {
    const int was = it->row;
    it->row = placeOutside(was);
    if (it->row < 0) know(it.key(), was);
  }
  const int anchorWas = m_anchorRow;
  m_anchorRow = anchorWas >= 0 ? placeOutside(anchorWas) : -1;
  if (anchorWas >= head && anchorWas < oldEnd) know(oldRows[anchorWas].id, anchorWas);
  std::vector<std::pair<int, int>> found;  // (new row, old row) between head and the tail
  bool reordered = false;
  for (int j = head; j < newEnd && !known.isEmpty(); ++j) {
    const auto hit = known.constFind(m_rows[j].id);
    if (hit == known.cend()) continue;
    const int was = *hit;
    known.erase(hit);
    reordered = reordered || (!found.empty() && was < found.back().second);
    found.emplace_back(j, was);
    if (was == anchorWas) m_anchorRow = j;
    const auto built = m_built.find(m_rows[j].id);
    if (built != m_built.end() && built->row < 0) built->row = j;
  }
  if (oldCount != newCount || head != oldCount) ++(reordered ? m_stats.reorders : m_stats.incremental);

  for (const QString& id : m_built.keys()) {
    const Built& built = m_built[id];
    if (built.row < 0 || built.version != m_rows[built.row].version) releaseRow(id);
  }
  // A measured height stays while the row's version does, and its seed too unless its widget
  // stays built (a new seed is the owner's word that the unbuilt row's height changed).
  std::vector<int> measured(static_cast<size_t>(newCount), 0);
  const auto carry = [&](int now, int was) {
    const int h = m_measured[static_cast<size_t>(was)];
    if (h <= 0) return;
    const VirtualRow& before = oldRows[was];
    const VirtualRow& after = m_rows[now];
    if (before.version != after.version) return;
    if (before.seed != after.seed) {
      const auto built = m_built.constFind(after.id);
      if (built == m_built.cend() || built->row != now) return;
    }
    measured[static_cast<size_t>(now)] = h;
  };
  for (int i = 0; i < head; ++i) carry(i, i);
  for (int i = oldEnd; i < oldCount; ++i) carry(i + shift, i);
  for (const auto& [now, was] : found) carry(now, was);
  m_measured = std::move(measured);

  std::vector<int> heights(static_cast<size_t>(newCount));
  for (int i = 0; i < newCount; ++i) {
    const int h = m_measured[static_cast<size_t>(i)];
    heights[static_cast<size_t>(i)] = h > 0 ? h : fallbackHeight(i);
  }
  m_heights.reset(heights);
  restoreAnchor();
  relayout();
}

int VirtualRowHost::rowIndex(const QString& id) const {
  if (!m_indexValid) {
    m_index.reserve(m_rows.size());
    // Backwards, so that the first of a repeated id is the one kept, at one hash per row.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) m_index.insert(m_rows[i].id, i);
    m_indexValid = true;
  }
  return m_index.value(id, -1);
}

int VirtualRowHost::fallbackHeight(int row) const {
  const int seed = m_rows[row].seed;
  return seed > 0 ? seed : kVirtualRowFallbackHeight;
}

int VirtualRowHost::measure(QWidget* widget, int row) const {
  if (!widget) return fallbackHeight(row);
  const int width = viewport()->width();
  int h = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
  // A widget with no hint of its own (no layout) may still have a fixed height.
  if (h <= 0) h = fallbackHeight(row);
  return std::clamp(h, widget->minimumHeight(), std::max(widget->minimumHeight(), widget->maximumHeight()));
}

QWidget* VirtualRowHost::rowWidget(int row) const {
  if (row < 0 || row >= m_rows.size()) return nullptr;
  const auto it = m_built.constFind(m_rows[row].id);
  return it == m_built.cend() || it->row != row ? nullptr : it->widget.data();
}

int VirtualRowHost::rowOf(const QWidget* widget) const {
  const QWidget* top = widget;
  while (top && top->parentWidget() != m_content) top = top->parentWidget();
  if (!top) return -1;
  for (auto it = m_built.cbegin(); it != m_built.cend(); ++it)
    if (it->widget == top) return it->row;
  return -1;
}

int VirtualRowHost::rowAtViewportY(int y) const { return m_heights.rowAt(m_offset - m_topInset + y); }

bool VirtualRowHost::holdsFocus(const QWidget* widget) const {
  const QWidget* focus = QApplication::focusWidget();
  return widget && focus && (focus == widget || widget->isAncestorOf(focus));
}

void VirtualRowHost::buildRow(int row) {
  const VirtualRow& r = m_rows[row];
  // A repeated id has one widget, at the first of its rows to be built.
  if (m_built.contains(r.id)) return;
  QWidget* widget = nullptr;
  while (!widget && m_recycler && !m_spares.isEmpty()) {
    QWidget* spare = m_spares.takeLast().data();
    if (!spare) continue;
    if (m_recycler(spare, row)) {
      widget = spare;
      ++m_stats.reuses;
    } else {
      spare->deleteLater();
    }
  }
  if (!widget) widget = m_factory ? m_factory(row) : nullptr;
  m_built.insert(r.id, Built{widget, r.version, row});
  m_focusOrderStale = true;
  ++m_stats.builds;
  if (widget) {
    widget->setParent(m_content);
  }
  const int h = measure(widget, row);
  m_measured[static_cast<size_t>(row)] = h;
  m_heights.setHeight(row, h);
  // The callers keep the anchor: restored before the rows are placed, the rows that stay on screen
  // do not move there and back.
  restoreAnchor();
  if (widget) {
    placeRows();
    widget->show();
  }
  Q_EMIT rowBuilt(row, widget);
}

void VirtualRowHost::releaseRow(const QString& id) {
  const auto it = m_built.find(id);
  if (it == m_built.end()) return;
  if (QWidget* widget = it->widget.data()) {
    widget->hide();
    if (m_recycler && m_spares.size() < kVirtualRowSpareLimit && !holdsFocus(widget))
      m_spares.append(widget);
    else
      widget->deleteLater();
  }
  m_built.erase(it);
  ++m_stats.releases;
}

std::pair<int, int> VirtualRowHost::rowsWithin(qint64 above, qint64 below) const {
  if (m_rows.isEmpty()) return {0, -1};
  const qint64 start = m_offset - m_topInset - above;
  const qint64 end = m_offset - m_topInset + viewport()->height() + below;
  if (end < 0 || start >= m_heights.total()) return {0, -1};
  return {m_heights.rowAt(std::max<qint64>(0, start)), m_heights.rowAt(end - 1)};
}

void VirtualRowHost::rememberAnchor() {
  m_anchorOffset = m_offset;
  const int row = m_heights.rowAt(m_offset - m_topInset);
  m_anchorRow = row < m_rows.size() ? row : -1;
  if (m_anchorRow < 0) return;
  m_anchorShift = m_offset - m_topInset - m_heights.top(row);
}

void VirtualRowHost::restoreAnchor() {
  const int row = m_anchorRow;
  if (row < 0 || row >= m_rows.size()) return;
  const qint64 shift = std::min<qint64>(m_anchorShift, std::max(0, m_heights.height(row) - 1));
  m_offset = std::max<qint64>(0, m_topInset + m_heights.top(row) + shift);
  // The scroll position moved with the anchor and the rows at and below it: the content widget's
  // base moves by as much, so that the widget stays put on screen and those rows keep their places
  // in it. What stays on screen is then neither moved nor repainted.
  m_contentBase += m_offset - m_anchorOffset;
  m_anchorOffset = m_offset;
}

void VirtualRowHost::relayout() {
  if (m_inRelayout) return;
  m_inRelayout = true;
  if (!isVisible()) {
    // A hidden host (a tab kept in the background) builds nothing until it is shown again.
    updateScrollBar();
    placeRows();
    m_inRelayout = false;
    return;
  }
  // Building a row measures it, which may pull further rows into view: repeat until none is missing.
  for (int pass = 0; pass < 8; ++pass) {
    const auto [first, last] = rowsWithin(0, 0);
    bool built = false;
    for (int r = first; r <= last; ++r) {
      if (m_built.contains(m_rows[r].id)) continue;
      rememberAnchor();
      buildRow(r);
      restoreAnchor();
      built = true;
    }
    if (!built) break;
  }
  const int screen = std::max(1, viewport()->height());
  const auto [keepFirst, keepLast] = rowsWithin(2 * screen, 2 * screen);
  for (const QString& id : m_built.keys()) {
    const int at = m_built[id].row;
    if ((at < keepFirst || at > keepLast) && !holdsFocus(m_built[id].widget)) releaseRow(id);
  }
  updateScrollBar();
  placeRows();
  orderFocusChain();
  m_inRelayout = false;
  scheduleIdleBuild();
}

void VirtualRowHost::setFocusInRowOrder(bool on) {
  m_focusInRowOrder = on;
  m_focusOrderStale = true;
  orderFocusChain();
}

void VirtualRowHost::orderFocusChain() {
  if (!m_focusInRowOrder || !m_focusOrderStale) return;
  m_focusOrderStale = false;
  std::vector<std::pair<int, QWidget*>> rows;
  rows.reserve(static_cast<size_t>(m_built.size()));
  for (auto it = m_built.cbegin(); it != m_built.cend(); ++it)
    if (it->widget && it->row >= 0) rows.emplace_back(it->row, it->widget.data());
  std::sort(rows.begin(), rows.end());
  // Only widgets that take focus can be ordered; the host is the anchor while it is one.
  QWidget* previous = focusPolicy() != Qt::NoFocus ? this : nullptr;
  const auto follow = [&previous](QWidget* widget) {
    if (!(widget->focusPolicy() & Qt::TabFocus)) return;
    if (previous) setTabOrder(previous, widget);
    previous = widget;
  };
  for (const auto& [row, widget] : rows) {
    follow(widget);
    for (QWidget* child : widget->findChildren<QWidget*>()) follow(child);
  }
}

QWidget* VirtualRowHost::focusableOnScreen(bool first) const {
  const auto [top, bottom] = rowsWithin(0, 0);
  for (int i = 0; i <= bottom - top; ++i) {
    QWidget* widget = rowWidget(first ? top + i : bottom - i);
    if (!widget) continue;
    QList<QWidget*> candidates{widget};
    candidates.append(widget->findChildren<QWidget*>());
    if (!first) std::reverse(candidates.begin(), candidates.end());
    for (QWidget* candidate : candidates)
      if ((candidate->focusPolicy() & Qt::TabFocus) && candidate->isEnabled() && candidate->isVisibleTo(this))
        return candidate;
  }
  return nullptr;
}

void VirtualRowHost::focusArrived(QWidget* old, QWidget* now) {
  if (m_movingFocus || !now) return;
  // Focus handed on by a row released in an update is no keyboard walk: the list stays put.
  if (m_inRelayout || m_inSetRows) return;
  const int row = rowOf(now);
  // A click focuses what it hits, which is on screen already.
  if (row < 0 || QGuiApplication::mouseButtons() != Qt::NoButton) return;
  const auto [top, bottom] = rowsWithin(0, 0);
  if ((!old || !isAncestorOf(old)) && (row < top || row > bottom)) {
    // From below (Shift+Tab from the widget after the list) the walk enters at the list's last
    // row, as it would leave the list there going forward, not at whichever row was built last.
    if (row > bottom && !m_rows.isEmpty()) {
      m_movingFocus = true;
      scrollToRow(rowCount() - 1);
      m_movingFocus = false;
    }
    if (QWidget* target = focusableOnScreen(row < top); target && target != now) {
      m_movingFocus = true;
      target->setFocus(row < top ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      m_movingFocus = false;
      now = target;
    }
  }
  reveal(now, now->rect());
}

void VirtualRowHost::placeRows() {
  const int width = viewport()->width();
  const qint64 screen = viewport()->height();
  // Where each built row goes in content positions: a kept focused row far away stays just
  // outside the viewport.
  std::vector<std::tuple<QWidget*, qint64, int>> places;
  places.reserve(static_cast<size_t>(m_built.size()));
  qint64 low = m_offset;
  qint64 high = m_offset + screen;
  for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
    QWidget* widget = it->widget.data();
    const int row = it->row;
    if (!widget || row < 0) continue;
    const int h = m_heights.height(row);
    const qint64 y = std::clamp<qint64>(m_topInset + m_heights.top(row), m_offset - h - screen, m_offset + 2 * screen);
    places.emplace_back(widget, y, h);
    low = std::min(low, y);
    high = std::max(high, y + h);
  }
  // Rows keep their places in the content widget while it moves; they move inside it only when it
  // must start higher or would grow too tall.
  if (low < m_contentBase || high - m_contentBase > kVirtualRowContentSpan) m_contentBase = low - 2 * screen;
  // It grows by whole screens, so that a scroll seldom resizes it.
  const qint64 step = 4 * std::max<qint64>(1, screen);
  const qint64 needed = high - m_contentBase + step;
  const int contentHeight = static_cast<int>(std::min(kVirtualRowContentSpan, needed - needed % step));
  const QRect wanted(0, static_cast<int>(m_contentBase - m_offset), width, std::max(contentHeight, m_content->height()));
  if (m_content->geometry() != wanted) m_content->setGeometry(wanted);
  for (const auto& [widget, y, h] : places) {
    const QRect geometry(0, static_cast<int>(y - m_contentBase), width, h);
    if (widget->geometry() != geometry) widget->setGeometry(geometry);
  }
}

void VirtualRowHost::updateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const qint64 total = m_topInset + m_heights.total() + m_bottomInset;
  const int maximum = static_cast<int>(std::max<qint64>(0, total - viewport()->height()));
  const int target = static_cast<int>(std::clamp<qint64>(m_offset, 0, maximum));
  m_settingScrollBar = true;
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setRange(0, maximum);
  bar->setValue(target);
  m_settingScrollBar = false;
  if ((maximum > 0) != m_barNeeded) {
    m_barNeeded = maximum > 0;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
  }
  m_offset = target;
}

void VirtualRowHost::scrollContentsBy(int, int dy) {
  const qint64 value = verticalScrollBar()->value();
  const bool moved = value != m_offset || dy != 0;
  m_offset = value;
  // The content widget moves as a whole (what stays on screen is blitted); the layout builds and
  // releases rows around it.
  if (!m_settingScrollBar)
    relayout();
  else if (dy != 0)
    placeRows();
  if (moved) Q_EMIT scrolled();
}

qint64 VirtualRowHost::scrollOffset() const { return m_offset; }

void VirtualRowHost::setScrollOffset(qint64 offset) {
  const qint64 clamped = std::clamp<qint64>(offset, 0, verticalScrollBar()->maximum());
  if (clamped == verticalScrollBar()->value()) return;
  verticalScrollBar()->setValue(static_cast<int>(clamped));
}

void VirtualRowHost::scrollToRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  setScrollOffset(m_topInset + m_heights.top(row));
}

void VirtualRowHost::reveal(const QWidget* widget, const QRect& rect) {
  const int row = rowOf(widget);
  QWidget* rowView = rowWidget(row);
  if (!rowView) return;
  const QPoint at = widget == rowView ? rect.topLeft() : widget->mapTo(rowView, rect.topLeft());
  const qint64 top = m_topInset + m_heights.top(row) + at.y();
  const qint64 bottom = top + rect.height();
  const int screen = viewport()->height();
  if (top < m_offset)
    setScrollOffset(top);
  else if (bottom > m_offset + screen)
    setScrollOffset(std::min(top, bottom - screen));
}

void VirtualRowHost::invalidateRowHeight(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  rememberAnchor();
  const auto built = m_built.constFind(m_rows[row].id);
  const bool here = built != m_built.cend() && built->row == row;
  const int h = here ? measure(built->widget, row) : fallbackHeight(row);
  m_measured[static_cast<size_t>(row)] = here ? h : 0;
  m_heights.setHeight(row, h);
  restoreAnchor();
  relayout();
}

void VirtualRowHost::remeasureBuilt() {
  rememberAnchor();
  bool changed = false;
  for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
    const int row = it->row;
    if (row < 0) continue;
    const int h = measure(it->widget, row);
    if (h == m_heights.height(row)) continue;
    m_measured[static_cast<size_t>(row)] = h;
    m_heights.setHeight(row, h);
    changed = true;
  }
  if (!changed) return;
  restoreAnchor();
  relayout();
}

void VirtualRowHost::setBuildAheadRows(int rows) {
  m_aheadRows = std::max(1, rows);
  scheduleIdleBuild();
}

std::pair<int, int> VirtualRowHost::rowsAhead() const {
  if (m_aheadRows < 0) {
    const int screen = std::max(1, viewport()->height());
    return rowsWithin(screen, screen);
  }
  const auto [first, last] = rowsWithin(0, 0);
  if (first > last) return {first, last};
  return {std::max(0, first - m_aheadRows), std::min(rowCount() - 1, last + m_aheadRows)};
}

void VirtualRowHost::scheduleIdleBuild() {
  if (!isVisible()) return;
  const auto [first, last] = rowsAhead();
  for (int r = first; r <= last; ++r)
    if (!m_built.contains(m_rows[r].id)) {
      if (!m_idleTimer.isActive()) m_idleTimer.start();
      return;
    }
}

void VirtualRowHost::idleBuild() {
  const auto [first, last] = rowsAhead();
  const auto [shownFirst, shownLast] = rowsWithin(0, 0);
  // Nearest to the viewport first: the rows just below, then just above.
  int pick = -1;
  for (int r = std::max(first, shownLast + 1); r <= last && pick < 0; ++r)
    if (!m_built.contains(m_rows[r].id)) pick = r;
  for (int r = std::min(last, shownFirst - 1); r >= first && pick < 0; --r)
    if (!m_built.contains(m_rows[r].id)) pick = r;
  if (pick < 0) {
    relayout();
    return;
  }
  rememberAnchor();
  buildRow(pick);
  restoreAnchor();
  relayout();
}

void VirtualRowHost::buildPendingRows() {
  for (int guard = 0; guard < 10000; ++guard) {
    const auto [first, last] = rowsAhead();
    bool missing = false;
    for (int r = first; r <= last && !missing; ++r) missing = !m_built.contains(m_rows[r].id);
    if (!missing) break;
    idleBuild();
  }
  m_idleTimer.stop();
}

void VirtualRowHost::setTopInset(int inset) {
  if (inset == m_topInset) return;
  m_topInset = inset;
  relayout();
}

void VirtualRowHost::setBottomInset(int inset) {
  if (inset == m_bottomInset) return;
  m_bottomInset = inset;
  relayout();
}

void VirtualRowHost::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  relayout();
}

bool VirtualRowHost::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) {
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    remeasureBuilt();
    relayout();
    return handled;
  }
  // A row whose size hint changed (its layout settled, or `updateGeometry`) posts this to its
  // parent, the viewport, which has no layout of its own.
  if (event->type() == QEvent::LayoutRequest) remeasureBuilt();
  return QAbstractScrollArea::viewportEvent(event);
}

bool VirtualRowHost::eventFilter(QObject* watched, QEvent* event) {
  // A row whose size hint changed (its layout settled, or `updateGeometry`) posts this to its
  // parent, the content widget, which has no layout of its own.
  if (watched == m_content && event->type() == QEvent::LayoutRequest) remeasureBuilt();
  return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace Wendrift
