#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "../../model/tests/ModelTestSupport.h"
#include "connections/FormPieces.h"
#include "documents/DocumentStore.h"
#include "shell/windows/WindowState.h"
#include "sidebar/CreateNewMenu.h"
#include "sidebar/DocumentListModel.h"
#include "sidebar/SidebarDrag.h"
#include "sidebar/ProfileModal.h"
#include "ui/ModalScaffold.h"
#include "ui/RoundedCard.h"
#include "ui/PlainInputField.h"
#include "sidebar/SidebarView.h"
#include "ui/HighlightButton.h"
#include "ui/MessageAlertModal.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

#include <WendriftTest/Screenshots.h>

namespace Wendrift {
namespace {

using namespace ModelTest;

TEST(SidebarDragTest, StepsRoundHalvesAwayFromZeroAndClamp) {
  const QStringList ids{"a", "b", "c", "d"};
  struct Case {
    int from;
    double dy;
    int drop;
  } cases[] = {{0, 40, 1}, {1, 40, 2}, {0, 17.5, 1}, {0, 17.4, 0}, {2, -17.5, 1}, {1, 400, 3}, {1, -400, 0}};
  for (const Case& c : cases) {
    SidebarDrag drag;
    drag.changed(ids.at(c.from), c.dy, ids);
    EXPECT_EQ(drag.dropIndex, c.drop) << c.from << " " << c.dy;
  }
  SidebarDrag drag;
  drag.changed("b", 75, ids);  // b from 1 to 3: c and d slide up
  EXPECT_EQ(drag.rowShift(0), 0);
  EXPECT_EQ(drag.rowShift(2), -SidebarDrag::kRowPitch);
  EXPECT_EQ(drag.rowShift(3), -SidebarDrag::kRowPitch);
  EXPECT_EQ(drag.ended(ids), (SidebarDrag::Move{"b", "d", false}));
  EXPECT_FALSE(drag.active());
  drag.changed("d", -60, ids);
  EXPECT_EQ(drag.rowShift(1), SidebarDrag::kRowPitch);
  EXPECT_EQ(drag.ended(ids), (SidebarDrag::Move{"d", "b", true}));
  // A tab that is not listed, or a list that shrank under the drop, moves nothing.
  drag.changed("zz", 80, ids);
  EXPECT_EQ(drag.ended(ids), std::nullopt);
  drag.changed("a", 100, ids);
  EXPECT_EQ(drag.ended({"a"}), std::nullopt);
}

TEST(SidebarStripTest, OrderFittingAndPickerList) {
  QList<Profile> profiles;
  for (int i = 0; i < 10; ++i) {
    Profile p;
    p.id = QStringLiteral("p%1").arg(i);
    p.name = QStringLiteral("Team %1").arg(i);
    profiles.append(p);
  }
  // p7 opened last, then p3; the rest never, in stored order.
  profiles[3].lastOpenedAt = QDateTime::fromSecsSinceEpoch(1000);
  profiles[7].lastOpenedAt = QDateTime::fromSecsSinceEpoch(2000);
  SidebarView::StripFit fit = SidebarView::fitStrip(profiles, 200);
  ASSERT_EQ(fit.ordered.size(), 10);
  EXPECT_EQ(fit.ordered[0].id, QStringLiteral("p7"));
  EXPECT_EQ(fit.ordered[1].id, QStringLiteral("p3"));
  EXPECT_EQ(fit.ordered[2].id, QStringLiteral("p0"));
  EXPECT_TRUE(fit.overflow);
  EXPECT_EQ(fit.visible, 4);
  Profile mcp;
  mcp.id = QStringLiteral("mcp");
  mcp.name = QStringLiteral("MCP");
  QList<Profile> withAgents = profiles;
  withAgents.prepend(mcp);
  fit = SidebarView::fitStrip(withAgents, 200);
  EXPECT_EQ(fit.ordered.size(), 10);
  EXPECT_TRUE(fit.agentProfile.has_value());
  EXPECT_EQ(fit.visible, 2);
  // Exactly filling does not overflow; one point less does.
  const QList<Profile> three = profiles.mid(0, 3);
  EXPECT_FALSE(SidebarView::fitStrip(three, 4 * 26 + 3 * 7).overflow);
  EXPECT_TRUE(SidebarView::fitStrip(three, 4 * 26 + 3 * 7 - 1).overflow);
  EXPECT_EQ(SidebarView::fitStrip(three, 10).visible, 1);

  // The picker: stored order, never the agents' profile, the name searched as typed.
  auto ids = [](const QList<Profile>& list) {
    QStringList out;
    for (const Profile& p : list) out << p.id;
    return out;
  };
  EXPECT_EQ(SidebarView::pickerProfiles(withAgents, QString()).size(), 10);
  EXPECT_EQ(ids(SidebarView::pickerProfiles(withAgents, QString())).first(), QStringLiteral("p0"));
  EXPECT_EQ(ids(SidebarView::pickerProfiles(withAgents, QStringLiteral("TEAM 7"))), QStringList{"p7"});
  EXPECT_TRUE(SidebarView::pickerProfiles(withAgents, QStringLiteral(" Team")).isEmpty());
  EXPECT_TRUE(SidebarView::pickerProfiles(withAgents, QStringLiteral("mcp")).isEmpty());
}

class SidebarTest : public ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    QList<SessionTab> docs;
    for (const char* id : {"q1", "q2", "n1", "q3"}) {
      docs << tab(id, QString::fromLatin1(id).startsWith('n') ? TabKind::notebook : TabKind::query);
    }
    docs << tab("conn", TabKind::connections);
    layOut({profile("p"), profile("o")}, {{"p", docs}, {"o", {tab("x")}}}, "p", {{"p", "q1"}, {"o", "x"}});
    for (const char* id : {"q1", "q2", "q3", "x"}) model->ensureQueryDocument(QString::fromLatin1(id), "SELECT 1");
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      executor.runUntilIdle();
    }
  }
  QStringList rows(const DocumentListModel& list) const { return list.tabIDs(); }
};

TEST_F(SidebarTest, TheListFollowsTheModelWithoutResets) {
  DocumentListModel list(*model);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
  QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
  EXPECT_EQ(rows(list), (QStringList{"q1", "q2", "n1", "q3"}));
  EXPECT_EQ(model->nonEmptyDocumentTabs().size(), 4);

  model->createQueryTab("New", "SELECT 2", false);
  settle();
  EXPECT_EQ(list.rowCount(), 5);
  model->renameTab("q2", "Renamed");
  settle();
  EXPECT_EQ(list.data(list.index(1)).toString(), QStringLiteral("Renamed"));
  model->duplicateTab("q1");
  settle();
  EXPECT_EQ(list.rowCount(), 6);

  moves.clear();
  model->moveTab("q1", "q3", false);  // down past two rows: one move
  settle();
  EXPECT_EQ(moves.size(), 1);
  EXPECT_EQ(rows(list).indexOf("q1"), rows(list).indexOf("q3") + 1);
  moves.clear();
  model->moveTab("q3", "q2", true);  // up: one move
  settle();
  EXPECT_EQ(moves.size(), 1);

  model->moveTab("q2", QStringLiteral("o"));
  model->copyTab("n1", QStringLiteral("o"));
  settle();
  EXPECT_FALSE(rows(list).contains("q2"));
  executor.runUntil([&] { return true; });
  auto trash = model->trashTab("n1");
  executor.runUntil([&] { return trash.isDone(); });
  settle();
  EXPECT_FALSE(rows(list).contains("n1"));
  model->switchProfile(QStringLiteral("o"));
  settle();
  EXPECT_TRUE(rows(list).contains("x"));
  EXPECT_TRUE(rows(list).contains("q2"));
  EXPECT_EQ(resets.size(), 0);
}

// Each kind of change reaches the list as its own notices: one move for a reorder, one insertion
// or removal for one tab, a data change for a rename, and the general diff for anything else. The
// page tab and the query tab without cells are never listed.
TEST_F(SidebarTest, EachChangeOfTheTabListReachesTheListAsItsOwnNotices) {
  QList<SessionTab> start;
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) start << tab(id, TabKind::notebook);
  start.insert(2, tab("conn", TabKind::connections));
  start.insert(4, tab("empty", TabKind::query));
  const auto setList = [&](const QList<SessionTab>& tabs) {
    model->tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists.insert("p", tabs); });
  };
  setList(start);
  DocumentListModel list(*model);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
  QSignalSpy inserts(&list, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(&list, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
  QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
  const auto reorder = [](QList<SessionTab> tabs, const QStringList& order) {
    QList<SessionTab> out;
    for (const QString& id : order) {
      for (const SessionTab& t : tabs) {
        if (t.id == id) out << t;
      }
    }
    return out;
  };
  struct Case {
    const char* what;
    std::function<QList<SessionTab>(const QList<SessionTab>&)> change;
    int moves, inserts, removes, changes;
  };
  const Case cases[] = {
      {"first to last", [&](auto t) { return reorder(t, {"b", "conn", "c", "empty", "d", "e", "f", "a"}); }, 1, 0, 0, 0},
      {"last to first", [&](auto t) { return reorder(t, {"a", "b", "conn", "c", "empty", "d", "e", "f"}); }, 1, 0, 0, 0},
      {"two neighbours swap", [&](auto t) { return reorder(t, {"a", "b", "conn", "d", "empty", "c", "e", "f"}); }, 1, 0, 0, 0},
      {"one added in the middle", [&](auto t) { t.insert(3, tab("g", TabKind::notebook)); return t; }, 0, 1, 0, 0},
      {"one added at the end", [&](auto t) { t.append(tab("h", TabKind::notebook)); return t; }, 0, 1, 0, 0},
      {"the first removed", [&](auto t) { t.removeFirst(); return t; }, 0, 0, 1, 0},
      {"the last removed", [&](auto t) { t.removeLast(); return t; }, 0, 0, 1, 0},
      {"a rename", [&](auto t) { t[3].title = QStringLiteral("Renamed"); return t; }, 0, 0, 0, 1},
      {"a move and a rename", [&](auto t) {
         t = reorder(t, {"g", "conn", "d", "empty", "c", "e", "f", "b"});
         t[0].title = QStringLiteral("Again");
         return t;
       }, 1, 0, 0, 1},
      {"a page tab moved alone", [&](auto t) {
         t.move(ids(t).indexOf("conn"), 0);
         return t;
       }, 0, 0, 0, 0},
      {"reversed", [&](auto t) { std::reverse(t.begin(), t.end()); return t; }, -1, 0, 0, 0},
      {"two far apart swapped", [&](auto t) { t.swapItemsAt(0, t.size() - 1); return t; }, -1, 0, 0, 0},
      {"two removed and one added", [&](auto t) {
         t.removeFirst();
         t.removeLast();
         t.insert(1, tab("i", TabKind::notebook));
         return t;
       }, 0, 1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    moves.clear();
    inserts.clear();
    removes.clear();
    changes.clear();
    setList(c.change(model->tabsByProfile->value("p")));
    list.sync();
    EXPECT_EQ(rows(list), ids(model->nonEmptyDocumentTabs()));
    for (int row = 0; row < list.rowCount(); ++row) {
      EXPECT_EQ(list.tabs().at(row), model->nonEmptyDocumentTabs().at(row));
    }
    if (c.moves >= 0) {
      EXPECT_EQ(moves.size(), c.moves);
    }
    EXPECT_EQ(inserts.size(), c.inserts);
    if (c.removes >= 0) {
      EXPECT_EQ(removes.size(), c.removes);
    }
    EXPECT_EQ(changes.size(), c.changes);
  }
  // A query tab that gains cells is listed; losing them, it goes again.
  model->ensureQueryDocument("empty", "SELECT 1");
  list.sync();
  EXPECT_TRUE(rows(list).contains("empty"));
  EXPECT_EQ(rows(list), ids(model->nonEmptyDocumentTabs()));
  EXPECT_EQ(resets.size(), 0);
}

// Every tab listed: a move takes the model's list whole, and a rename in the same turn, on
// either side of the move, among the rows it shifts or of the moved row itself, is still one
// change notice over that row's new place.
TEST_F(SidebarTest, AMoveWithEveryTabListedStillReportsTheRenamesOfTheSameTurn) {
  QList<SessionTab> start;
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) start << tab(id, TabKind::notebook);
  model->tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists.insert("p", start); });
  DocumentListModel list(*model);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
  QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
  struct Case {
    const char* what;
    const char* moved;
    const char* relativeTo;
    bool before;
    const char* renamed;  // none: only the move
    int changedRow;       // where the renamed row is listed after the move
  };
  // a b c d e f → a c d e b f → b a c d e f → b a d e c f → b d a e c f → e b d a c f
  const Case cases[] = {{"down, nothing renamed", "b", "e", false, nullptr, -1},
                        {"up, a row below renamed", "b", "a", true, "f", 5},
                        {"down, a row above renamed", "c", "e", false, "b", 0},
                        {"down, a shifted row renamed", "a", "d", false, "d", 1},
                        {"up, the moved row renamed", "e", "b", true, "e", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    moves.clear();
    changes.clear();
    model->moveTab(QString::fromLatin1(c.moved), QString::fromLatin1(c.relativeTo), c.before);
    if (c.renamed) model->renameTab(QString::fromLatin1(c.renamed), QStringLiteral("Renamed ") + c.renamed);
    list.sync();
    EXPECT_EQ(list.tabs(), model->nonEmptyDocumentTabs());
    EXPECT_EQ(moves.size(), 1);
    ASSERT_EQ(changes.size(), c.renamed ? 1 : 0);
    if (c.renamed) {
      EXPECT_EQ(changes.first().at(0).toModelIndex().row(), c.changedRow);
      EXPECT_EQ(changes.first().at(1).toModelIndex().row(), c.changedRow);
    }
  }
}

// A move the rows were in line for is taken at once as that one move; one after another change
// of the same turn, or with a tab left out of the list, waits for the diff. Whichever way, after
// every step of moves mixed with renames, opens and closes the rows are the model's list.
TEST_F(SidebarTest, MovesMixedWithOtherChangesKeepTheRowsTheModelsList) {
  model->tabsByProfile.modify([](QHash<QString, QList<SessionTab>>& lists) {
    lists["p"].removeIf([](const SessionTab& t) { return t.id == QStringLiteral("conn"); });
  });
  DocumentListModel list(*model);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
  ASSERT_EQ(list.tabs(), model->activeProfileTabs());

  model->moveTab("q1", "q3", false);
  EXPECT_EQ(list.tabs(), model->activeProfileTabs());  // no turn needed
  EXPECT_EQ(moves.size(), 1);
  model->moveTab("q1", "q2", true);
  EXPECT_EQ(rows(list), (QStringList{"q1", "q2", "n1", "q3"}));

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a rename, then a move in its turn", [&] {
         model->renameTab("q2", "Renamed");
         model->moveTab("q2", "q3", false);
       }},
      {"a move, then a rename of the moved tab", [&] {
         model->moveTab("n1", "q1", true);
         model->renameTab("n1", "Notes");
       }},
      {"an open, then a move of the new tab", [&] {
         model->createQueryTab("New", "SELECT 2", false);
         model->moveTab(model->activeProfileTabs().constLast().id, "q1", true);
       }},
      {"a close, then a move past its place", [&] {
         auto trash = model->trashTab("q3");
         executor.runUntil([&] { return trash.isDone(); });
         model->moveTab("q1", "q2", false);
       }},
      {"an empty query tab between, then moves across it", [&] {
         model->createQueryTab("Empty", "", false);
         model->moveTab("q1", model->activeProfileTabs().constLast().id, false);
         model->moveTab("n1", "q1", false);
       }},
      {"two moves in one turn", [&] {
         model->moveTab("q2", "n1", false);
         model->moveTab("n1", "q2", false);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    settle();
    EXPECT_EQ(list.tabs(), model->nonEmptyDocumentTabs());
    for (int row = 0; row < list.rowCount(); ++row) {
      EXPECT_EQ(list.data(list.index(row)).toString(), model->nonEmptyDocumentTabs().at(row).title);
    }
  }
}

// A subscriber ahead of the list may change the tabs again on hearing a move: the list then hears
// the newer change alone. A second move, whose places are those of the list after the first,
// leaves rows still in line with the list before the first to the diff, and a rename too; each
// row's index keeps following its tab.
TEST_F(SidebarTest, AChangeMadeOnHearingAMoveLeavesTheRowsToTheDiff) {
  model->tabsByProfile.modify([](QHash<QString, QList<SessionTab>>& lists) {
    lists["p"].removeIf([](const SessionTab& t) { return t.id == QStringLiteral("conn"); });
  });
  QObject ahead;
  std::function<void()> onMove;
  model->tabsByProfile.subscribe(&ahead, [&](const TabMove* move) {
    if (move && onMove) std::exchange(onMove, nullptr)();
  });
  DocumentListModel list(*model);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(rows(list), (QStringList{"q1", "q2", "n1", "q3"}));
  const auto followed = [&] {
    QList<QPersistentModelIndex> indexes;
    for (int row = 0; row < list.rowCount(); ++row) indexes.append(QPersistentModelIndex(list.index(row)));
    return indexes;
  };

  // The second move, q3 from 3 to 2, has its tab at its "from" in the rows as they were.
  QList<QPersistentModelIndex> indexes = followed();
  onMove = [&] { model->moveTab("q3", "n1", true); };
  model->moveTab("q1", "q2", false);
  settle();
  EXPECT_EQ(rows(list), (QStringList{"q2", "q1", "q3", "n1"}));
  const QStringList before{"q1", "q2", "n1", "q3"};
  for (int row = 0; row < before.size(); ++row) {
    EXPECT_EQ(indexes[row].data(DocumentListModel::TabIDRole).toString(), before[row]) << before[row].toStdString();
  }

  onMove = [&] { model->renameTab("q2", "Renamed"); };
  model->moveTab("n1", "q2", true);
  settle();
  EXPECT_EQ(list.tabs(), model->nonEmptyDocumentTabs());
  EXPECT_EQ(list.data(list.index(rows(list).indexOf("q2"))).toString(), QStringLiteral("Renamed"));
}

class SidebarViewTest : public SidebarTest {
 protected:
  void SetUp() override {
    SidebarTest::SetUp();
    view = std::make_unique<SidebarView>(*model, window);
    view->resize(250, 600);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle();
  }
  void TearDown() override {
    view.reset();
    SidebarTest::TearDown();
  }
  QPoint rowCentre(int row) const {
    return view->list()->visualRect(view->documents()->index(row)).center();
  }
  WindowState window;
  std::unique_ptr<SidebarView> view;
};

// The frame's sections stand without gaps between them, each with its own padding: the top bar
// 34 high with its controls 11 from the edge, the tiles 7 under the divider and 10 in, the list 8
// in, "New document" 12 in and 8 above the divider over the 44-high profile strip, whose controls
// fit in the sidebar's width less 22.
TEST_F(SidebarViewTest, TheFrameSectionsKeepTheirPaddingAndHeights) {
  const auto at = [&](QWidget* w) { return QRect(w->mapTo(view.get(), QPoint()), w->size()); };
  const QRect bell = at(view->bell());
  EXPECT_EQ(bell.right() + 1, 250 - 11);
  EXPECT_EQ(view->bell()->parentWidget()->height(), 34);
  EXPECT_EQ(bell.top(), (34 - bell.height()) / 2);
  const QRect firstTile = at(view->tiles().first());
  EXPECT_EQ(firstTile.topLeft(), QPoint(10, 34 + 1 + 7));
  EXPECT_EQ(at(view->list()).left(), 8);
  const QRect add = at(view->addProfileButton());
  const QRect newDoc = at(view->newDocButton());
  EXPECT_EQ(newDoc.left(), 12);
  EXPECT_EQ(newDoc.width(), 250 - 24);
  QWidget* strip = view->addProfileButton()->parentWidget();
  EXPECT_EQ(at(strip), QRect(0, 600 - 44, 250, 44));
  EXPECT_EQ(newDoc.bottom() + 1 + 8 + 1, 600 - 44);
  EXPECT_LE(add.right() + 1, 250 - 11);
}

TEST_F(SidebarViewTest, DraggingFortyPointsMovesTheRowDownOnePlace) {
  QWidget* viewport = view->list()->viewport();
  const QPoint start = rowCentre(0);
  QTest::mousePress(viewport, Qt::LeftButton, {}, start);
  for (int dy = 5; dy <= 40; dy += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)), viewport->mapToGlobal(QPointF(start + QPoint(0, dy))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
  }
  EXPECT_EQ(view->drag().dropIndex, 1);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(0, 40));
  settle();
  EXPECT_EQ(ids(model->tabs()).mid(0, 2), (QStringList{"q2", "q1"}));
}

// What a change leaves to repaint: a move only the rows between its two ends; the tiles only
// those whose lit state changed (a rename redraws none, opening a page its tile).
TEST_F(SidebarViewTest, AMoveRepaintsOnlyTheRowsBetweenItsEnds) {
  struct PaintedRegion : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } painted;
  QWidget* viewport = view->list()->viewport();
  const auto rowRect = [&](int row) { return view->list()->visualRect(view->documents()->index(row)); };
  viewport->installEventFilter(&painted);
  struct Case {
    const char* what;
    const char* tab;
    const char* relativeTo;
    bool before;
    int first, last;
  };
  // Rows: q1, q2, n1, q3.
  const Case cases[] = {{"one down", "q2", "n1", false, 1, 2},
                        {"back up", "q2", "q1", false, 1, 2},
                        {"the last to the top", "q3", "q1", true, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    painted.region = QRegion();
    model->moveTab(QString::fromLatin1(c.tab), QString::fromLatin1(c.relativeTo), c.before);
    settle();
    QRegion expected;
    for (int row = c.first; row <= c.last; ++row) expected += rowRect(row);
    EXPECT_FALSE(painted.region.isEmpty());
    EXPECT_EQ(painted.region - expected, QRegion());
    for (int row = 0; row < view->documents()->rowCount(); ++row) {
      if (row < c.first || row > c.last) {
        EXPECT_FALSE(painted.region.intersects(rowRect(row))) << row;
      }
    }
    // What is on screen, rows moved there rather than drawn, is what a whole new drawing shows.
    const QImage onScreen = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(onScreen, view->grab().toImage().convertToFormat(QImage::Format_RGB32));
  }
  viewport->removeEventFilter(&painted);
  EXPECT_EQ(ids(model->tabs()).mid(0, 4), (QStringList{"q3", "q1", "q2", "n1"}));

  // The tiles redraw only when what they light changes.
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  };
  std::vector<std::unique_ptr<PaintCount>> tiles;
  for (QAbstractButton* tile : view->tiles()) {
    tiles.push_back(std::make_unique<PaintCount>());
    tile->installEventFilter(tiles.back().get());
  }
  model->renameTab("q1", "Renamed");
  settle();
  for (const auto& tile : tiles) EXPECT_EQ(tile->paints, 0);
  view->tiles().first()->click();  // opens the connections page: the first tile lights
  settle();
  EXPECT_GT(tiles.front()->paints, 0);
  for (size_t i = 1; i < tiles.size(); ++i) EXPECT_EQ(tiles[i]->paints, 0) << i;
  for (size_t i = 0; i < tiles.size(); ++i) view->tiles()[qsizetype(i)]->removeEventFilter(tiles[i].get());
}

TEST_F(SidebarViewTest, ASecondClickWithinThreeTenthsRenamesAndReturnCommits) {
  QWidget* viewport = view->list()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(1));
  EXPECT_EQ(model->activeTabID(), QStringLiteral("q2"));
  clock->advance(std::chrono::milliseconds(300));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(1));
  EXPECT_FALSE(view->renamingID().has_value());
  clock->advance(std::chrono::milliseconds(200));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCentre(1));
  ASSERT_EQ(view->renamingID(), QStringLiteral("q2"));
  view->renameField()->setText("Sales");
  QTest::keyClick(view->renameField(), Qt::Key_Return);
  EXPECT_FALSE(view->renamingID().has_value());
  EXPECT_EQ(model->tab("q2")->title, QStringLiteral("Sales"));

  // Escape cancels; the row then going away does not commit.
  view->beginRename("q3");
  view->renameField()->setText("Nope");
  QTest::keyClick(view->renameField(), Qt::Key_Escape);
  EXPECT_FALSE(view->renamingID().has_value());
  EXPECT_EQ(model->tab("q3")->title, QStringLiteral("Tab q3"));
  // Focus leaving commits.
  view->beginRename("q3");
  view->renameField()->setText("Kept");
  view->commitRename();
  EXPECT_EQ(model->tab("q3")->title, QStringLiteral("Kept"));
}

TEST_F(SidebarViewTest, DoneAndAnotherWindowTakingTheFocusCommitTheRename) {
  view->beginRename("q1");
  settle();
  ASSERT_TRUE(view->renameDoneButton()->isVisible());
  EXPECT_EQ(view->renameDoneButton()->toolTip(), QStringLiteral("Done"));
  view->renameField()->setText("Done title");
  QTest::mouseClick(view->renameDoneButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(view->renamingID().has_value());
  EXPECT_FALSE(view->renameDoneButton()->isVisible());
  EXPECT_EQ(model->tab("q1")->title, QStringLiteral("Done title"));

  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  view->beginRename("q2");
  settle();
  view->renameField()->setText("Left behind");
  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  settle();
  EXPECT_FALSE(view->renamingID().has_value());
  EXPECT_EQ(model->tab("q2")->title, QStringLiteral("Left behind"));
}

TEST_F(SidebarViewTest, TilesOpenTheirPageAndTheLitTileClosesIt) {
  QStringList help;
  for (QAbstractButton* tile : view->tiles()) help << tile->toolTip();
  EXPECT_EQ(help, (QStringList{"Connections", "Schema", "Permissions", "Queries", "Settings"}));
  auto kinds = [&](TabKind kind) {
    int n = 0;
    for (const SessionTab& t : model->tabs()) n += t.kind == kind;
    return n;
  };
  QAbstractButton* settings = view->tiles().at(4);
  QTest::mouseClick(settings, Qt::LeftButton);
  settle();
  ASSERT_EQ(kinds(TabKind::settings), 1);
  const std::optional<SessionTab> shown = model->activeTab(&window);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->kind, TabKind::settings);
  EXPECT_EQ(shown->title, QStringLiteral("Settings"));
  EXPECT_TRUE(view->showsPage(TabKind::settings));
  EXPECT_FALSE(view->showsPage(TabKind::schema));

  // The lit tile closes the page in this window; the tab stays, and a third press finds it again.
  QTest::mouseClick(settings, Qt::LeftButton);
  settle();
  EXPECT_FALSE(model->activeTab(&window).has_value());
  EXPECT_EQ(kinds(TabKind::settings), 1);
  QTest::mouseClick(settings, Qt::LeftButton);
  settle();
  EXPECT_EQ(kinds(TabKind::settings), 1);
  ASSERT_TRUE(model->activeTab(&window).has_value());
  EXPECT_EQ(model->activeTab(&window)->id, shown->id);
}

// The agents' profile has its capsule at the leading end only while the MCP server is on.
TEST_F(SidebarViewTest, TheMcpCapsuleShowsOnlyWhileTheServerIsOn) {
  QList<Profile> withAgents = model->profiles.get();
  Profile agents = profile("mcp");
  agents.name = QStringLiteral("MCP");
  withAgents.append(agents);
  model->profiles.set(withAgents);
  model->settingsService().mcpEnabled.set(false);
  settle();
  EXPECT_EQ(view->agentProfileButton(), nullptr);
  ASSERT_NE(view->addProfileButton(), nullptr);
  EXPECT_EQ(view->addProfileButton()->toolTip(), QStringLiteral("Add profile"));
  model->settingsService().mcpEnabled.set(true);
  settle();
  ASSERT_NE(view->agentProfileButton(), nullptr);
  EXPECT_EQ(view->agentProfileButton()->toolTip(), QStringLiteral("MCP profile \u2014 documents created by connected agents"));
  QTest::mouseClick(view->agentProfileButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(model->activeProfileID.get(), QStringLiteral("mcp"));
  model->settingsService().mcpEnabled.set(false);
  settle();
  EXPECT_EQ(view->agentProfileButton(), nullptr);  // gone even while the agents' profile is active
}

// The popup's outline is a translucent colour: drawn opaque it was a black ring on the light
// themes and a white one on the dark.
TEST_F(SidebarViewTest, ThePickersOutlineIsTheFaintBorderInEveryTheme) {
  for (const Palette& palette : Palette::all()) {
    SCOPED_TRACE(palette.id.toStdString());
    ThemeHolder::shared().applyPalette(palette);
    SearchPopup::Options options;
    options.items = [](const QString&) { return QList<SearchPopup::Item>{{"a", "Alpha"}}; };
    options.onPick = [](const QString&) {};
    SearchPopup* popup = SearchPopup::show(view.get(), options);
    ASSERT_NE(popup, nullptr);
    settle();
    const QImage shot = popup->grab().toImage();
    const QColor edge = shot.pixelColor(0, shot.height() / 2);
    const QColor inside = shot.pixelColor(4, shot.height() / 2);
    EXPECT_LT(std::abs(edge.lightness() - inside.lightness()), 40)
        << edge.name(QColor::HexArgb).toStdString() << " beside " << inside.name().toStdString();
    popup->close();
    settle();
  }
}

TEST_F(SidebarViewTest, TheSwitchButtonOpensThePickerWhichSwitchesAndCloses) {
  QList<Profile> more = model->profiles.get();
  for (int i = 0; i < 8; ++i) more.append(profile(QStringLiteral("x%1").arg(i).toStdString().c_str()));
  model->profiles.set(more);
  settle();
  ASSERT_NE(view->switchProfileButton(), nullptr);
  QTest::mouseClick(view->switchProfileButton(), Qt::LeftButton);
  settle();
  QWidget* picker = view->profilePicker();
  ASSERT_NE(picker, nullptr);
  auto* popup = qobject_cast<SearchPopup*>(picker);
  ASSERT_NE(popup, nullptr);
  QLineEdit* search = popup->searchField();
  // Nine profiles of 34 points and their gaps overrun 260: the list scrolls at that height.
  EXPECT_EQ(popup->rows().size(), SidebarView::pickerProfiles(model->profiles.get(), QString()).size());
  EXPECT_GE(popup->rows().size(), 8);
  EXPECT_EQ(popup->scrollArea()->height(), 260);
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "sidebar-strip-overflow"));
  EXPECT_TRUE(WendriftTest::saveScreenshot(*picker, "profile-picker"));
  const QString wanted = model->profiles->last().name;
  search->setText(wanted);
  settle();
  const QList<QAbstractButton*> rows = popup->rows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first()->text(), wanted);
  QTest::mouseClick(rows.first(), Qt::LeftButton);
  settle();
  EXPECT_EQ(model->activeProfileID.get(), model->profiles->last().id);
  EXPECT_TRUE(view->profilePicker() == nullptr || !view->profilePicker()->isVisible());
}

TEST_F(SidebarTest, TheProfileEditorsConnectionChooserSearchesPicksAndCancels) {
  Connection prod = connection("a");
  prod.name = QStringLiteral("Production");
  Connection local = connection("b");
  local.name = QStringLiteral("Local dev");
  model->connectionsService().connections.set({prod, local});
  ProfileModal editor(*model, std::nullopt, nullptr, nullptr);
  editor.resize(480, 420);
  editor.show();
  settle();
  editor.showConnectionPicker();
  settle();
  auto* popup = qobject_cast<SearchPopup*>(editor.connectionPicker());
  ASSERT_NE(popup, nullptr);
  auto labels = [&] {
    QStringList out;
    for (QAbstractButton* row : popup->rows()) out << row->text();
    return out;
  };
  EXPECT_EQ(labels(), (QStringList{editor.connectionLabel(), "Production", "Local dev"}));
  // Searching drops the app default and matches names, capitals folded, spaces as typed.
  popup->searchField()->setText(QStringLiteral("PROD"));
  settle();
  EXPECT_EQ(labels(), QStringList{"Production"});
  popup->searchField()->setText(QStringLiteral(" prod"));
  settle();
  EXPECT_TRUE(labels().isEmpty());
  // Escape closes it and changes nothing.
  QTest::keyClick(popup->searchField(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(editor.connectionPicker() == nullptr || !editor.connectionPicker()->isVisible());
  EXPECT_EQ(editor.defaultConnection(), std::nullopt);
  // A pick sets the default connection and closes.
  editor.showConnectionPicker();
  settle();
  popup = qobject_cast<SearchPopup*>(editor.connectionPicker());
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->rows().size(), 3);
  EXPECT_LT(popup->scrollArea()->height(), 240);  // three rows fit: no scrolling
  QTest::mouseClick(popup->rows().at(2), Qt::LeftButton);
  settle();
  EXPECT_EQ(editor.defaultConnection(), QStringLiteral("b"));
  EXPECT_EQ(editor.connectionLabel(), QStringLiteral("Local dev"));
}

// Return in the name field saves, with the name trimmed; a blank name saves nothing. The card is
// 420 wide.
TEST_F(SidebarTest, ReturnInTheProfileNameSavesTheTrimmedName) {
  QStringList saved;
  ProfileModal editor(*model, std::nullopt,
                      [&](const QString& name, std::uint32_t, const std::optional<QString>&) { saved << name; }, nullptr);
  editor.resize(600, 500);
  editor.show();
  settle();
  const QMargins shadow = RoundedCard::shadowMargins();
  EXPECT_EQ(editor.findChild<ModalScaffold*>()->card()->width() - shadow.left() - shadow.right(), 420);
  for (const QString& typed : {QStringLiteral("   "), QStringLiteral("  Work\t")}) {
    editor.nameField()->selectAll();
    editor.nameField()->insert(typed);
    QTest::keyClick(editor.nameField(), Qt::Key_Return);
    settle();
  }
  EXPECT_EQ(saved, QStringList{"Work"});
}

TEST_F(SidebarTest, TheProfileNameCounterCountsCharactersNotCodeUnits) {
  ProfileModal editor(*model, std::nullopt, nullptr, nullptr);
  editor.show();
  settle();
  const struct {
    const char* name;
    QString typed;
    QString counter;
  } cases[] = {
      {"three emoji", QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82"), "3/24"},
      {"a flag and an accent", QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" "e\xCC\x81"), "2/24"},
      {"plain", QStringLiteral("Work"), "4/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editor.nameField()->selectAll();
    editor.nameField()->insert(c.typed);
    settle();
    EXPECT_EQ(editor.name(), c.typed);
    EXPECT_EQ(editor.counter()->text(), c.counter);
  }
}

TEST_F(SidebarViewTest, TheHideControlTogglesAndTheAddBeyondTheLimitIsNoticed) {
  EXPECT_EQ(view->hideButton()->toolTip(), QStringLiteral("Hide sidebar"));
  int toggles = 0;
  view->onToggle = [&] { ++toggles; };
  QTest::mouseClick(view->hideButton(), Qt::LeftButton);
  EXPECT_EQ(toggles, 1);

  QList<Profile> full = model->profiles.get();
  while (full.size() < AppModel::kMaxProfiles) full << profile(QStringLiteral("extra%1").arg(full.size()));
  model->profiles.set(full);
  settle();
  ASSERT_NE(view->addProfileButton(), nullptr);
  QTest::mouseClick(view->addProfileButton(), Qt::LeftButton);
  settle();
  ASSERT_TRUE(view->showsProfileLimitNotice());
  auto* notice = qobject_cast<MessageAlertModal*>(view->profileLimitNotice());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->messageLabel()->text(), QStringLiteral("Profile limit reached"));
  EXPECT_EQ(notice->detailLabel()->text(), QStringLiteral("A workspace can have at most 128 profiles."));
  EXPECT_EQ(notice->okButton()->text(), QStringLiteral("OK"));
  EXPECT_EQ(model->profiles->size(), AppModel::kMaxProfiles);
  QTest::mouseClick(notice->okButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(view->showsProfileLimitNotice());
  EXPECT_FALSE(model->profileLimitAlert.get());
}

TEST_F(SidebarViewTest, TheRowMenuTheTrashButtonAndTheRenameFieldSayWhatTheyDo) {
  auto titles = [&](const QList<SidebarView::RowMenuItem>& items) {
    QStringList out;
    for (const auto& item : items) out << (item.symbol.isEmpty() ? item.title : item.title + " [" + item.symbol + "]");
    return out;
  };
  const QList<SidebarView::RowMenuItem> items = view->rowMenuItems("q2");
  EXPECT_EQ(titles(items), (QStringList{"Rename query [pencil]", "Clone query [doc.on.doc]", "",
                                        "Move to [arrowshape.turn.up.right]", "Copy to [doc.on.doc.fill]", "",
                                        "Delete [trash]"}));
  EXPECT_EQ(titles(items[3].submenu), QStringList{profile("o").name});
  // With no other profile to take the tab, neither Move to nor Copy to.
  model->profiles.set({model->profiles->at(0)});
  EXPECT_EQ(titles(view->rowMenuItems("q2")),
            (QStringList{"Rename query [pencil]", "Clone query [doc.on.doc]", "", "Delete [trash]"}));
  const struct {
    TabKind kind;
    const char* symbol;
  } icons[] = {{TabKind::query, "curlybraces"}, {TabKind::notebook, "note.text"}, {TabKind::schema, "list.bullet.rectangle"},
               {TabKind::settings, "gearshape"}, {TabKind::activity, "circle"}};
  for (const auto& icon : icons) EXPECT_EQ(SidebarView::rowIconSymbol(icon.kind), QString::fromLatin1(icon.symbol));
  EXPECT_EQ(view->renameField()->placeholderText(), QStringLiteral("Query name"));

  // The hovered row shows its trash button, whose help is "Delete tab" and whose click asks first.
  view->activateWindow();
  QWidget* viewport = view->list()->viewport();
  const QRect row = view->list()->visualRect(view->documents()->index(1));
  QTest::mouseMove(viewport, row.center());
  QMouseEvent move(QEvent::MouseMove, QPointF(row.center()), viewport->mapToGlobal(QPointF(row.center())), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  settle();
  EXPECT_EQ(view->hoveredRowID(), QStringLiteral("q2"));
  const QPoint trash = SidebarView::trashButtonRect(row).center();
  QHelpEvent help(QEvent::ToolTip, trash, viewport->mapToGlobal(trash));
  QCoreApplication::sendEvent(viewport, &help);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Delete tab"));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, trash);
  settle();
  EXPECT_TRUE(view->isConfirmingTrash());
  EXPECT_TRUE(model->tab("q2").has_value()) << "the button asks; only the confirmation deletes";
}

TEST_F(SidebarViewTest, TheCreateMenuOpensOnQueryAndTakesTheArrowsAndReturn) {
  EXPECT_EQ(view->newDocButton()->toolTip(), QStringLiteral("New document"));
  const struct {
    const char* name;
    QList<int> keys;
    TabKind kind;
    const char* title;
  } cases[] = {{"Return", {Qt::Key_Return}, TabKind::query, "Untitled query"},
               {"Down, Return", {Qt::Key_Down, Qt::Key_Return}, TabKind::notebook, "Untitled notebook"},
               {"Up wraps to the last", {Qt::Key_Up, Qt::Key_Return}, TabKind::notebook, "Untitled notebook"},
               {"Down twice wraps to the first", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, TabKind::query, "Untitled query"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mouseClick(view->newDocButton(), Qt::LeftButton);
    settle();
    CreateNewMenu* menu = view->createMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->selected(), 0);
    auto* header = menu->findChild<QLabel*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("CREATE NEW"));
    EXPECT_EQ(menu->width(), view->width() - 24);
    const qsizetype before = model->tabs().size();
    for (const int key : c.keys) QTest::keyClick(menu, Qt::Key(key));
    settle();
    ASSERT_EQ(model->tabs().size(), before + 1);
    const SessionTab made = model->tabs().last();
    EXPECT_EQ(made.kind, c.kind);
    EXPECT_EQ(made.title, QString::fromLatin1(c.title));
    // Marked for a first rename, which the sidebar's row takes here.
    EXPECT_TRUE(model->newlyCreatedRenameTabs->contains(made.id) || view->renamingID() == made.id);
    EXPECT_EQ(view->createMenu(), nullptr) << "a choice closes the menu";
    view->cancelRename();
  }
  // The row under the pointer is selected, and stays so when the pointer leaves.
  QTest::mouseClick(view->newDocButton(), Qt::LeftButton);
  settle();
  CreateNewMenu* menu = view->createMenu();
  ASSERT_NE(menu, nullptr);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(menu->rows().at(1), &enter);
  EXPECT_EQ(menu->selected(), 1);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(menu->rows().at(1), &leave);
  EXPECT_EQ(menu->selected(), 1);
  QTest::keyClick(menu, Qt::Key_Escape);
  settle();
}

TEST_F(SidebarViewTest, TheBellBadgeCountsToNinetyNine) {
  const struct {
    qsizetype count;
    std::optional<QString> text;
  } cases[] = {{0, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SidebarView::bellBadgeText(c.count), c.text) << c.count;
    const QString symbol = SidebarView::bellSymbol(c.count);
    EXPECT_EQ(symbol, c.count > 0 ? "bell.badge" : "bell") << c.count;
    EXPECT_TRUE(hasSymbol(symbol)) << c.count;
  }
  // The count is read at each redraw.
  qsizetype count = 0;
  int reads = 0;
  view->notificationCount = [&] {
    ++reads;
    return count;
  };
  count = 100;
  view->bell()->repaint();
  EXPECT_GE(reads, 1);
  EXPECT_EQ(view->bell()->toolTip(), QStringLiteral("Notifications"));
}

TEST_F(SidebarViewTest, ReturnInTheTrashConfirmationTrashes) {
  EXPECT_EQ(view->trashMessage(QString()), QStringLiteral("“Untitled” will be sent to the Trash for 30 days."));
  view->confirmTrash("q2");
  ASSERT_TRUE(view->isConfirmingTrash());
  QWidget* focus = nullptr;
  for (PillButton* button : view->findChildren<PillButton*>()) {
    if (button->text() == QStringLiteral("Cancel")) focus = button;
  }
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, Qt::Key_Return);
  executor.runUntilIdle();
  settle();
  EXPECT_FALSE(view->isConfirmingTrash());
  EXPECT_FALSE(model->tab("q2").has_value());
  ASSERT_FALSE(model->trashedTabs->isEmpty());
  EXPECT_EQ(model->trashedTabs->first().id(), QStringLiteral("q2"));
}

TEST_F(SidebarViewTest, ScreenshotsInBothPalettes) {
  for (const char* id : {"snow", "space"}) {
    const QString suffix = QString::fromLatin1(id);
    ThemeHolder::shared().applyPalette(Palette::forID(suffix));
    settle();
    EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "sidebar-" + suffix));
    // Rename, with a full bell and the settings page shown.
    view->notificationCount = [] { return qsizetype(100); };
    view->pressTile(TabKind::settings, QStringLiteral("Settings"));
    view->beginRename("q2");
    settle();
    EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "sidebar-rename-" + suffix));
    view->notificationCount = nullptr;
    view->cancelRename();
    QWidget* viewport = view->list()->viewport();
    const QPoint start = rowCentre(0);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, 50)), viewport->mapToGlobal(QPointF(start + QPoint(0, 50))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    settle();
    EXPECT_TRUE(WendriftTest::saveScreenshot(*view, "sidebar-drag-" + suffix));
    // Back where it started: no move.
    QMouseEvent back(QEvent::MouseMove, QPointF(start), viewport->mapToGlobal(QPointF(start)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &back);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start);
    ProfileModal editor(*model, model->profiles->at(0), nullptr, nullptr);
    editor.resize(520, 480);
    editor.show();
    settle();
    EXPECT_TRUE(WendriftTest::saveScreenshot(editor, "profile-editor-" + suffix));
  }
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
  EXPECT_EQ(ids(model->tabs()).first(), QStringLiteral("q1"));
}

}  // namespace
}  // namespace Wendrift
