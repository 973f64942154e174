#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "ui/VirtualRowHost.h"

namespace Wendrift {
namespace {

// A row whose height is its size hint, changed on demand like a growing editor.
class SizedRow : public QWidget {
 public:
  SizedRow(int height, QWidget* parent = nullptr) : QWidget(parent), m_height(height) {}
  QSize sizeHint() const override { return {100, m_height}; }
  void setHintHeight(int h) {
    m_height = h;
    updateGeometry();
  }

 private:
  int m_height;
};

QList<VirtualRow> rowsNamed(const QStringList& ids, int seed = 0) {
  QList<VirtualRow> rows;
  for (const QString& id : ids) rows.append({id, 0, seed});
  return rows;
}

QStringList numbered(int count, const QString& prefix = QStringLiteral("r")) {
  QStringList ids;
  for (int i = 0; i < count; ++i) ids.append(prefix + QString::number(i));
  return ids;
}

TEST(VirtualRowDiff, RemovalsAndInsertionsOrNothingForAReorder) {
  struct Case {
    const char* name;
    QStringList oldIDs, newIDs;
    std::optional<RowListDiff> expected;
  };
  const std::vector<Case> cases = {
      {"same", {"a", "b"}, {"a", "b"}, RowListDiff{}},
      {"empty to one", {}, {"a"}, RowListDiff{{}, {0}}},
      {"append", {"a", "b"}, {"a", "b", "c"}, RowListDiff{{}, {2}}},
      {"delete middle", {"a", "b", "c"}, {"a", "c"}, RowListDiff{{1}, {}}},
      {"replace in place", {"a", "b", "c"}, {"a", "x", "c"}, RowListDiff{{1}, {1}}},
      {"insert front, drop end", {"a", "b"}, {"x", "a"}, RowListDiff{{1}, {0}}},
      {"swap", {"a", "b", "c"}, {"b", "a", "c"}, std::nullopt},
      {"move last to front", {"a", "b", "c"}, {"c", "a", "b"}, std::nullopt},
      {"swap with a new id between", {"a", "b"}, {"b", "x", "a"}, std::nullopt},
      {"duplicate id counts once", {"a", "a", "b"}, {"a", "b"}, RowListDiff{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notebookRowDiff(c.oldIDs, c.newIDs), c.expected);
  }
}

TEST(VirtualRowHeights, PrefixSumsAndLookupMatchALinearWalk) {
  for (int n : {0, 1, 2, 7, 64, 1000}) {
    SCOPED_TRACE(n);
    std::vector<int> heights;
    QRandomGenerator random(static_cast<quint32>(n) + 1);
    for (int i = 0; i < n; ++i) heights.push_back(static_cast<int>(random.bounded(1, 400)));
    RowHeightIndex index;
    index.reset(heights);
    if (n > 3) {
      heights[3] = 17;
      index.setHeight(3, 17);
    }
    qint64 top = 0;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(index.top(i), top);
      EXPECT_EQ(index.rowAt(top), i);
      EXPECT_EQ(index.rowAt(top + heights[static_cast<size_t>(i)] - 1), i);
      top += heights[static_cast<size_t>(i)];
    }
    EXPECT_EQ(index.total(), top);
    EXPECT_EQ(index.rowAt(top + 5), n ? n - 1 : -1);
    EXPECT_EQ(index.rowAt(-3), n ? 0 : -1);
  }
}

class VirtualRowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(400, 600);
    host.setRowFactory([this](int row) {
      ++built[host.rows()[row].id];
      auto* widget = new SizedRow(heightOf(row));
      widget->setObjectName(host.rows()[row].id);
      return widget;
    });
  }
  int heightOf(int row) const { return heights.value(host.rows()[row].id, 100); }
  int builtCount() const { return host.stats().builds; }
  QStringList builtIDs() const {
    QStringList ids;
    for (int r = 0; r < host.rowCount(); ++r)
      if (host.rowWidget(r)) ids.append(host.rows()[r].id);
    return ids;
  }
  void show() {
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }

  VirtualRowHost host;
  QHash<QString, int> heights;
  QHash<QString, int> built;
};

TEST_F(VirtualRowHostTest, BuildsOnlyRowsNearTheViewportAndReleasesFarOnes) {
  show();
  host.setRows(rowsNamed(numbered(1000), 100));
  const int viewport = host.viewport()->height();
  const int onScreen = viewport / 100 + 1;
  EXPECT_LE(builtCount(), onScreen);  // the rows meeting the viewport, nothing more yet
  host.buildPendingRows();
  EXPECT_LE(builtCount(), 2 * onScreen + 1);  // and those within one screen below
  EXPECT_EQ(host.contentHeight(), 100000);

  host.setScrollOffset(host.verticalScrollBar()->maximum());
  host.buildPendingRows();
  EXPECT_TRUE(host.rowWidget(999));
  EXPECT_FALSE(host.rowWidget(0));
  EXPECT_LE(builtIDs().size(), 4 * onScreen + 4);
  EXPECT_LT(builtCount(), 60);
}

// Built a given number of rows ahead, the host builds, at idle and on demand, the rows on screen
// and that many on each side, at the top, in the middle and at the end of the list.
TEST_F(VirtualRowHostTest, BuildsTheRowsAheadItIsToldTo) {
  host.setBuildAheadRows(1);
  show();
  host.setRows(rowsNamed(numbered(1000), 100));
  auto idle = [] {
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
  };
  // The rows on screen and one more on each side where the list has one.
  auto expectBuiltAround = [&](const char* where) {
    const int first = std::max(0, host.rowAtViewportY(0) - 1);
    const int last = std::min(host.rowCount() - 1, host.rowAtViewportY(host.viewport()->height() - 1) + 1);
    QStringList ids;
    for (int r = first; r <= last; ++r) ids.append(host.rows()[r].id);
    EXPECT_EQ(builtIDs(), ids) << where;
  };
  idle();
  expectBuiltAround("at the top");
  EXPECT_EQ(builtCount(), builtIDs().size()) << "nothing built beyond them";
  host.scrollToRow(500);
  idle();
  expectBuiltAround("in the middle");
  host.buildPendingRows();
  expectBuiltAround("in the middle, on demand");
  host.setScrollOffset(host.verticalScrollBar()->maximum());
  host.buildPendingRows();
  expectBuiltAround("at the end");
}

// With a recycler, a long scroll hands released widgets to the rows coming into view: after the
// first screens nothing more is made, and every shown widget shows its own row.
TEST_F(VirtualRowHostTest, ARecyclerReusesReleasedWidgets) {
  int refused = 0;
  host.setRowRecycler([&](QWidget* widget, int row) {
    if (host.rows()[row].id == "r500") {
      ++refused;
      return false;
    }
    widget->setObjectName(host.rows()[row].id);
    static_cast<SizedRow*>(widget)->setHintHeight(heightOf(row));
    return true;
  });
  show();
  host.setRows(rowsNamed(numbered(1000), 100));
  host.buildPendingRows();
  const int made = builtCount() - host.stats().reuses;
  for (int offset = 0; offset <= host.verticalScrollBar()->maximum(); offset += 300) {
    host.setScrollOffset(offset);
    host.buildPendingRows();
    for (int r = 0; r < host.rowCount(); ++r) {
      if (QWidget* widget = host.rowWidget(r)) {
        ASSERT_EQ(widget->objectName(), host.rows()[r].id);
      }
    }
  }
  EXPECT_GT(host.stats().reuses, 900);
  EXPECT_EQ(refused, 1);
  EXPECT_LE(builtCount() - host.stats().reuses, 3 * made) << "a refused spare is deleted and a row made anew";
  EXPECT_LE(host.contentWidget()->findChildren<SizedRow*>(Qt::FindDirectChildrenOnly).size(), 4 * made + 48)
      << "spares are bounded";
  host.setRowRecycler({});
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* spare : host.contentWidget()->findChildren<SizedRow*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_GE(host.rowOf(spare), 0) << "without a recycler no spare is kept";
  }
}

TEST_F(VirtualRowHostTest, UnbuiltRowsUseMeasuredSeedOrFallbackHeights) {
  QList<VirtualRow> rows = rowsNamed({"a", "b", "c"});
  rows[1].seed = 40;
  host.setRows(rows);  // not shown: nothing is built
  EXPECT_EQ(builtCount(), 0);
  EXPECT_EQ(host.rowHeight(0), 90);
  EXPECT_EQ(host.rowHeight(1), 40);
  host.setRows({});
  EXPECT_EQ(host.contentHeight(), 0);

  heights = {{"a", 30}, {"b", 250}, {"c", 70}};
  show();
  host.setRows(rows);
  EXPECT_EQ(host.rowHeight(0), 30);
  EXPECT_EQ(host.rowHeight(1), 250);
  EXPECT_EQ(host.rowTop(2), 280);
  EXPECT_EQ(host.rowWidget(2)->geometry(), QRect(0, 280, host.viewport()->width(), 70));
}

TEST_F(VirtualRowHostTest, UpdatesRebuildOnlyNewIDsAndVersions) {
  show();
  host.setRows(rowsNamed({"a", "b", "c"}));
  host.buildPendingRows();
  ASSERT_EQ(builtCount(), 3);

  host.setRows(rowsNamed({"a", "b", "c"}));  // identical
  host.setRows(rowsNamed({"a", "b", "c", "d"}));  // append
  EXPECT_EQ(built.value("d"), 1);
  EXPECT_EQ(builtCount(), 4);
  EXPECT_EQ(host.stats().incremental, 2);  // the first list, then the append

  QList<VirtualRow> bumped = rowsNamed({"c", "a", "b", "d"});  // reorder, b's version bumped
  bumped[2].version = 7;
  host.setRows(bumped);
  EXPECT_EQ(built.value("b"), 2);
  EXPECT_EQ(builtCount(), 5);
  EXPECT_EQ(host.stats().reorders, 1);
  EXPECT_EQ(host.rowWidget(0)->objectName(), "c");
  EXPECT_EQ(host.rowWidget(1)->mapTo(host.viewport(), QPoint()).y(), 100);

  host.setRows(rowsNamed({"c", "d"}, 0));  // a and b leave
  EXPECT_FALSE(host.rowWidget(2));
  EXPECT_EQ(host.contentHeight(), 200);
  EXPECT_EQ(host.stats().releases, 3);  // b's old widget, then a and b
}

// A row's top and bottom on screen: rows sit in the content widget, which moves as the host scrolls.
int shownTop(VirtualRowHost& host, QWidget* row) { return row->mapTo(host.viewport(), QPoint()).y(); }
int shownBottom(VirtualRowHost& host, QWidget* row) { return shownTop(host, row) + row->height() - 1; }

TEST_F(VirtualRowHostTest, GrowthAboveTheViewportKeepsTheTopRowInPlace) {
  show();
  host.setRows(rowsNamed(numbered(50)));
  host.scrollToRow(20);
  host.buildPendingRows();
  ASSERT_EQ(host.rowAtViewportY(0), 20);
  auto* above = static_cast<SizedRow*>(host.rowWidget(18));
  ASSERT_TRUE(above);
  above->setHintHeight(400);
  QCoreApplication::processEvents();
  EXPECT_EQ(host.rowHeight(18), 400);
  EXPECT_EQ(host.rowAtViewportY(0), 20);
  EXPECT_EQ(shownTop(host, host.rowWidget(20)), 0);

  // A row on screen that grows pushes only what is below it.
  auto* shown = static_cast<SizedRow*>(host.rowWidget(21));
  shown->setHintHeight(300);
  host.invalidateRowHeight(21);
  EXPECT_EQ(shownTop(host, host.rowWidget(21)), 100);
  EXPECT_EQ(shownTop(host, host.rowWidget(22)), 400);
}

// Counts the moves and resizes of the watched widgets, by object name: a widget on screen that
// is moved or resized is repainted.
struct GeometryChanges : QObject {
  QHash<QString, int> changes;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) ++changes[watched->objectName()];
    return false;
  }
};

// A row inserted or removed just above the top row, while a focused row far below stays alive:
// the top row keeps its place, and neither the rows on screen nor the content widget holding
// them move (the inserted row's build, measured taller than its seed, included), so nothing on
// screen is repainted.
TEST_F(VirtualRowHostTest, InsertingAboveTheTopRowMovesNothingOnScreen) {
  show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  QStringList ids = numbered(60);
  host.setRows(rowsNamed(ids, 100));
  host.scrollToRow(50);
  host.buildPendingRows();
  auto* far = new QLineEdit(host.rowWidget(55));
  far->show();
  far->setFocus();
  host.scrollToRow(20);
  host.buildPendingRows();
  QCoreApplication::processEvents();
  ASSERT_TRUE(host.rowWidget(55));  // kept for its focus
  ASSERT_EQ(host.rowAtViewportY(0), 20);
  heights.insert("new", 250);
  GeometryChanges changes;
  host.contentWidget()->setObjectName("content");
  host.contentWidget()->installEventFilter(&changes);
  QList<int> before;
  for (int r = 20; r < 26; ++r) {
    before.append(shownTop(host, host.rowWidget(r)));
    host.rowWidget(r)->installEventFilter(&changes);
  }
  for (const bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "insert" : "remove");
    if (insert)
      ids.insert(20, QStringLiteral("new"));
    else
      ids.removeAt(20);
    host.setRows(rowsNamed(ids, 100));
    host.buildPendingRows();
    QCoreApplication::processEvents();
    const int top = insert ? 21 : 20;
    ASSERT_EQ(host.rowAtViewportY(0), top);
    QList<int> tops;
    for (int r = top; r < top + 6; ++r) tops.append(shownTop(host, host.rowWidget(r)));
    EXPECT_EQ(tops, before);
    EXPECT_EQ(changes.changes, (QHash<QString, int>{}));
  }
}

TEST_F(VirtualRowHostTest, AFocusedRowScrolledFarAwayKeepsItsTextCaretAndTyping) {
  host.setRowFactory([this](int row) {
    ++built[host.rows()[row].id];
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    auto* edit = new QLineEdit(host.rows()[row].id);
    layout->addWidget(edit);
    widget->setFixedHeight(100);
    return widget;
  });
  show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  host.setRows(rowsNamed(numbered(200)));
  auto* edit = host.rowWidget(1)->findChild<QLineEdit*>();
  edit->setFocus();
  edit->setCursorPosition(1);
  QTest::keyClicks(edit, "xy");
  host.scrollToRow(101);
  host.buildPendingRows();
  QCoreApplication::processEvents();
  ASSERT_EQ(host.rowWidget(1)->findChild<QLineEdit*>(), edit);
  EXPECT_EQ(built.value("r1"), 1);
  QTest::keyClicks(QApplication::focusWidget(), "z");
  EXPECT_EQ(edit->text(), "rxyz1");
  EXPECT_EQ(edit->cursorPosition(), 4);
  EXPECT_FALSE(host.rowWidget(2));  // its neighbours went

  // The caret reveal brings the far row back to the viewport's top edge.
  host.reveal(edit, QRect(0, 0, 1, edit->height()));
  const int editTop = edit->mapTo(host.rowWidget(1), QPoint()).y();
  EXPECT_EQ(host.scrollOffset(), host.rowTop(1) + editTop);
  EXPECT_EQ(edit->mapTo(host.viewport(), QPoint()).y(), 0);
  host.reveal(edit, QRect(0, 0, 1, edit->height()));  // shown already: no scroll
  EXPECT_EQ(host.scrollOffset(), host.rowTop(1) + editTop);

  // Once the focus has left, a far row goes like any other.
  host.setScrollOffset(0);
  host.rowWidget(0)->findChild<QLineEdit*>()->setFocus();
  host.scrollToRow(150);
  host.rowWidget(150)->findChild<QLineEdit*>()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_FALSE(host.rowWidget(1));
  EXPECT_FALSE(host.rowWidget(0));
}

// Inserts, removals, moves, re-filtering, version and seed bumps, against what each row must show:
// its own widget, and the height measured from it while its version (and, unbuilt, its seed)
// holds, else its seed or the fallback. The host matches only the changed rows by id, so a fault
// in carrying the others over by place shows here.
TEST_F(VirtualRowHostTest, RowsKeepTheirWidgetsAndMeasuredHeightsThroughRandomChanges) {
  show();
  QRandomGenerator random(66);
  int nextID = 0;
  const auto fresh = [&](int seed) {
    const QString id = QStringLiteral("n%1").arg(nextID++);
    heights.insert(id, 20 + int(random.bounded(200)));
    return VirtualRow{id, 0, seed};
  };
  QList<VirtualRow> rows;
  for (int i = 0; i < 400; ++i) rows.append(fresh(i % 3 ? 0 : 50));
  QSet<QString> measured;  // ids whose height the host must still know from a widget
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    QList<VirtualRow> next = rows;
    const int at = next.isEmpty() ? 0 : int(random.bounded(int(next.size())));
    switch (random.bounded(7)) {
      case 0:
        for (int k = int(random.bounded(1, 4)); k > 0; --k) next.insert(at, fresh(0));
        break;
      case 1: next.remove(at, std::min<qsizetype>(next.size() - at, random.bounded(1, 5))); break;
      case 2:
        if (!next.isEmpty()) next.move(at, int(random.bounded(int(next.size()))));
        break;
      case 3: {  // a filter: every row whose number shares a digit, in the same order
        const QChar digit = QChar(u'0' + char16_t(random.bounded(10)));
        next.removeIf([&](const VirtualRow& r) { return !r.id.contains(digit); });
        if (next.size() < 50)
          for (int i = 0; i < 200; ++i) next.append(fresh(0));
        break;
      }
      case 4:
        if (!next.isEmpty()) ++next[at].version;
        break;
      case 5:
        if (!next.isEmpty()) next[at].seed += 7;
        break;
      default:
        next.prepend(fresh(30));
        next.removeLast();
        break;
    }
    // What the host knew before the change, by id.
    QHash<QString, const VirtualRow*> before;
    for (const VirtualRow& r : rows) before.insert(r.id, &r);
    QSet<QString> builtBefore;
    for (int r = 0; r < host.rowCount(); ++r)
      if (host.rowWidget(r)) builtBefore.insert(host.rows()[r].id);
    QSet<QString> kept;
    for (const VirtualRow& r : next) {
      const VirtualRow* was = before.value(r.id);
      if (!was || !measured.contains(r.id) || was->version != r.version) continue;
      if (was->seed != r.seed && !builtBefore.contains(r.id)) continue;
      kept.insert(r.id);
    }
    measured = kept;
    const int builds = builtCount();
    built.clear();
    host.setRows(next);
    rows = next;
    host.setScrollOffset(qint64(random.bounded(std::max(1, host.verticalScrollBar()->maximum() + 1))));
    host.buildPendingRows();
    for (auto it = built.cbegin(); it != built.cend(); ++it) measured.insert(it.key());
    ASSERT_GE(builtCount(), builds);
    ASSERT_EQ(host.rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
      const QString& id = rows[r].id;
      ASSERT_EQ(host.rowIndex(id), r);
      if (QWidget* widget = host.rowWidget(r)) {
        ASSERT_EQ(widget->objectName(), id);
      }
      const int seeded = rows[r].seed > 0 ? rows[r].seed : 90;
      ASSERT_EQ(host.rowHeight(r), measured.contains(id) ? heights.value(id) : seeded) << qPrintable(id);
    }
  }
}

// The as-needed bar comes when the rows overflow the viewport and goes when they fit again,
// taking its room from the viewport unless the style lays it over the rows.
// A row that paints every pixel of its own in one colour.
class OpaqueRow : public QWidget {
 public:
  OpaqueRow() { setAttribute(Qt::WA_OpaquePaintEvent); }
  QSize sizeHint() const override { return {100, 100}; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// Filling only between rows, the layer still paints the background under rows that are not
// opaque and wherever no row stands, after a scroll and after rows are removed, and leaves the
// opaque rows' own pixels on screen.
TEST_F(VirtualRowHostTest, FillingBetweenRowsLeavesNoPixelUnpainted) {
  host.setRowFactory([this](int row) -> QWidget* {
    if (host.rows()[row].id.startsWith(QLatin1Char('o'))) return new OpaqueRow;
    return new SizedRow(100);
  });
  QPalette green = host.palette();
  // The viewport's role, which the layer inherits.
  green.setColor(host.viewport()->backgroundRole(), Qt::green);
  host.viewport()->setPalette(green);
  host.setFillBetweenRows(true);
  show();
  auto ids = [](int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out.append(QStringLiteral("%1%2").arg(i % 2 ? 't' : 'o').arg(i));
    return out;
  };
  // The colour the viewport paints at `y`: an opaque widget's picture starts unfilled, so a
  // pixel nothing paints shows no colour of the test's.
  auto shown = [this](int y) {
    QCoreApplication::processEvents();
    const QImage picture = host.viewport()->grab().toImage();
    return QColor(picture.pixel(QPoint(40, y) * picture.devicePixelRatio()));
  };
  host.setRows(rowsNamed(ids(4), 100));
  EXPECT_EQ(shown(50), QColor(Qt::red));
  EXPECT_EQ(shown(150), QColor(Qt::green)) << "under a row that paints nothing";
  EXPECT_EQ(shown(350), QColor(Qt::green));
  EXPECT_EQ(shown(500), QColor(Qt::green)) << "below the last row";

  host.setRows(rowsNamed(ids(40), 100));
  host.setScrollOffset(150);
  EXPECT_EQ(shown(10), QColor(Qt::green)) << "scrolled";
  EXPECT_EQ(shown(100), QColor(Qt::red)) << "scrolled";

  host.setRows(rowsNamed(ids(1), 100));
  EXPECT_EQ(shown(50), QColor(Qt::red));
  EXPECT_EQ(shown(250), QColor(Qt::green)) << "where removed rows stood";
}

TEST_F(VirtualRowHostTest, TheBarComesAndGoesWithTheOverflow) {
  show();
  QScrollBar* bar = host.verticalScrollBar();
  const bool overlaid = host.style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, &host);
  host.setRows(rowsNamed(numbered(3), 100));
  QCoreApplication::processEvents();
  ASSERT_FALSE(bar->isVisible());
  const int fullWidth = host.viewport()->width();
  for (const int count : {30, 2, 40, 50, 1}) {
    SCOPED_TRACE(count);
    host.setRows(rowsNamed(numbered(count, QStringLiteral("n%1-").arg(count)), 100));
    QCoreApplication::processEvents();
    const bool overflows = count * 100 > host.viewport()->height();
    EXPECT_EQ(bar->isVisible(), overflows);
    EXPECT_EQ(host.viewport()->width(), overflows && !overlaid ? fullWidth - bar->width() : fullWidth);
  }
}

TEST_F(VirtualRowHostTest, ListsTallerThanAWidgetMayBeScrollToTheirEnd) {
  show();
  QStringList ids = numbered(1000);
  for (const QString& id : ids) heights.insert(id, 20000);  // 20,000,000 pixels in all
  QList<VirtualRow> rows = rowsNamed(ids, 20000);
  host.setTopInset(2);
  host.setRows(rows);
  host.setScrollOffset(host.verticalScrollBar()->maximum());
  QWidget* last = host.rowWidget(999);
  ASSERT_TRUE(last);
  EXPECT_EQ(shownBottom(host, last) + 1, host.viewport()->height());
  EXPECT_EQ(host.scrollOffset(), 2 + 20000000 - host.viewport()->height());
  host.setScrollOffset(0);
  EXPECT_EQ(shownTop(host, host.rowWidget(0)), 2);
}

}  // namespace
}  // namespace Wendrift
