#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTest>

#include "model/ModelNotifications.h"
#include "model/tests/ModelTestSupport.h"
#include "notifications/NotificationsStore.h"
#include "connections/ConnectionsView.h"
#include "notifications/views/NotificationsListView.h"
#include "records/ConnectionHealth.h"
#include "shell/windows/WindowState.h"
#include "sidebar/SidebarView.h"
#include "ui/AnchoredPopupController.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using Kind = AppNotification::Kind;

TEST(NotificationAges, CountWholeUnitsAndReadAFutureTimeAsJustNow) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "just now"},         {59.9, "just now"},     {60, "1 min ago"},  {3599, "59 min ago"},
               {3600, "1 h ago"},       {86399, "23 h ago"},    {86400, "1 d ago"}, {-3600, "just now"},
               {86400 * 400, "400 d ago"}};
  for (const auto& c : cases) EXPECT_EQ(relativeTime(c.seconds), c.text) << c.seconds;
}

// Profile p (tabs q, titled; n, an untitled notebook; u, an untitled query) and the list.
class NotificationsList : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    SessionTab untitledNotebook = ModelTest::tab("n", TabKind::notebook);
    untitledNotebook.title.clear();
    SessionTab untitledQuery = ModelTest::tab("u");
    untitledQuery.title.clear();
    Profile p = ModelTest::profile("p");
    p.name = "sales";
    p.accentHex = 0xF5D142;
    layOut({p}, {{"p", {ModelTest::tab("q"), untitledNotebook, untitledQuery}}}, "p", {{"p", "q"}});
    model->service<ModelNotifications>().isAppFrontmost = [] { return false; };
  }
  AppNotification post(const QString& id, Kind kind, std::optional<QString> tabID, const QString& subtitle = {},
                       std::chrono::seconds age = {}) {
    AppNotification n;
    n.id = id;
    n.kind = kind;
    n.persistence = kind == Kind::exportDone ? NotificationPersistence::durable : NotificationPersistence::transient;
    n.tabID = std::move(tabID);
    n.ref = kind == Kind::exportDone ? QString::fromStdString(dir.string()) + "/gone" : "r";
    n.title = "Title of " + id;
    n.subtitle = subtitle;
    n.createdAt = wallDateTime(*clock).addSecs(-age.count());
    n.actions = AppNotification::actionsFor(kind);
    store().post(n);
    return n;
  }
  NotificationsStore& store() { return model->service<NotificationsStore>(); }
  std::unique_ptr<NotificationsListView> makeView() {
    auto view = std::make_unique<NotificationsListView>(*model, true, [this] { ++closes; });
    view->resize(360, 500);
    view->show();
    QApplication::processEvents();
    return view;
  }
  void settle() {
    executor.runUntilIdle();
    QApplication::processEvents();
  }
  int closes = 0;
};

TEST_F(NotificationsList, RowsShowTheirTabContextAgeAndActionsNewestFirst) {
  post("old", Kind::queryResult, "q", "", std::chrono::seconds(7200));
  post("nb", Kind::queryFailed, "n", "", std::chrono::seconds(60));
  post("query", Kind::resultsEvicted, "u", "gone", std::chrono::seconds(1));
  post("closed", Kind::queryResult, "t-closed");
  post("export", Kind::exportDone, "q", "Saved to “x”", std::chrono::seconds(3));
  auto view = makeView();
  const QList<NotificationListRow>& rows = view->rows().rows();
  ASSERT_EQ(rows.size(), 5);
  QStringList ids;
  for (const NotificationListRow& row : rows) ids.append(row.notification.id);
  EXPECT_EQ(ids, (QStringList{"closed", "query", "export", "nb", "old"}));
  EXPECT_FALSE(rows[0].context);
  EXPECT_EQ(rows[1].context->label, "Query");
  EXPECT_EQ(rows[3].context->label, "Notebook");
  EXPECT_EQ(rows[4].context->label, "Tab q");
  EXPECT_EQ(rows[4].context->profile->name, "sales");
  EXPECT_EQ(rows[3].age, "1 min ago");
  EXPECT_EQ(rows[4].age, "2 h ago");
  EXPECT_TRUE(view->markAllRead()->isVisible());
  EXPECT_FALSE(view->emptyLabel()->isVisible());
  EXPECT_LE(view->list()->height(), 420);
  // The export row alone has its action button, and the subtitle takes at most two lines.
  const double width = view->list()->viewport()->width();
  EXPECT_EQ(layoutNotificationRow(rows[2], width).actions.size(), 1);
  EXPECT_TRUE(layoutNotificationRow(rows[4], width).actions.isEmpty());
  NotificationListRow longText = rows[1];
  longText.notification.subtitle = QString("word ").repeated(200);
  NotificationListRow twoLines = rows[1];
  twoLines.notification.subtitle = QString("word ").repeated(20);
  EXPECT_EQ(layoutNotificationRow(longText, width).subtitle.height(),
            layoutNotificationRow(twoLines, width).subtitle.height());
  // A short subtitle takes one line, a server's two-line message two.
  NotificationListRow broken = rows[1];
  broken.notification.subtitle = "could not connect\nIs the server running?";
  EXPECT_LT(layoutNotificationRow(rows[1], width).subtitle.height(),
            layoutNotificationRow(twoLines, width).subtitle.height());
  EXPECT_EQ(layoutNotificationRow(broken, width).subtitle.height(),
            layoutNotificationRow(twoLines, width).subtitle.height());
}

TEST_F(NotificationsList, MarkAllReadEmptiesTheListAndLeavesThePopupOpen) {
  post("a", Kind::queryResult, "q");
  post("b", Kind::exportDone, "q");
  auto view = makeView();
  QTest::mouseClick(view->markAllRead(), Qt::LeftButton);
  settle();
  EXPECT_EQ(store().count(), 0);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(view->emptyLabel()->isVisible());
  EXPECT_EQ(view->emptyLabel()->text(), "You're all caught up.");
  EXPECT_FALSE(view->markAllRead()->isVisible());
  EXPECT_FALSE(view->list()->isVisible());
}

TEST_F(NotificationsList, ARowClickOpensAndClosesWhileAnActionClickOnlyActs) {
  post("run-u", Kind::queryResult, "u");
  const AppNotification exported = post("export", Kind::exportDone, "q", "Saved to “gone”", std::chrono::seconds(5));
  auto view = makeView();
  const QList<NotificationListRow> rows = view->rows().rows();
  ASSERT_EQ(rows[1].notification.id, "export");
  const double width = view->list()->viewport()->width();
  const NotificationListRowGeometry g = layoutNotificationRow(rows[1], width);
  ASSERT_EQ(g.actions.size(), 1);
  // A click on the capsule's clipped corner is not the button's.
  EXPECT_EQ(notificationActionAt(g, g.actions[0].topLeft() + QPointF(0.5, 0.5)), -1);

  // Through the real viewport: the export's button reveals (its folder is gone), dismisses,
  // neither opens the tab nor closes.
  const QRect rect = view->list()->visualRect(view->list()->model()->index(1, 0));
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rect.topLeft() + g.actions[0].center().toPoint());
  settle();
  EXPECT_EQ(model->deletedSourceAlert.get(), QString("The export folder no longer exists."));
  EXPECT_FALSE(store().durable->contains("export"));
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(model->activeTabID(), QString("q"));

  // An action the list does not know does nothing.
  AppNotification odd = exported;
  odd.id = "odd";
  odd.actions = {NotificationAction{"other", "Other", std::nullopt, NotificationAction::Role::normal}};
  store().post(odd);
  settle();
  const NotificationListRow oddRow = view->rows().rows().at(1);
  ASSERT_EQ(oddRow.notification.id, "odd");
  view->clickRow(1, layoutNotificationRow(oddRow, width).actions[0].center());
  EXPECT_TRUE(store().durable->contains("odd"));
  EXPECT_EQ(closes, 0);

  // The row itself opens its tab, dismisses and closes.
  view->clickRow(0, QPointF(40, 12));
  EXPECT_EQ(model->activeTabID(), QString("u"));
  EXPECT_FALSE(store().transient->contains("run-u"));
  EXPECT_EQ(closes, 1);
}

TEST_F(NotificationsList, LooksRightInEveryPaletteEmptyAndFull) {
  {
    auto empty = std::make_unique<NotificationsListView>(*model, true, [] {});
    empty->setFixedWidth(360);
    KitTest::shootInEveryPalette(*empty, "notifications-empty");
  }
  post("chat-1", Kind::chatReply, "q", "New assistant reply", std::chrono::seconds(30));
  post("approval-1", Kind::approval, "n", QString::fromUtf8("Access to \u201corders\u201d, \u201ccustomers\u201d"),
       std::chrono::seconds(300));
  post("conn-1", Kind::connectionDown, std::nullopt, "could not connect to server: Connection refused. Is the server "
                                                     "running on that host and accepting TCP/IP connections?",
       std::chrono::seconds(4000));
  post("export-1", Kind::exportDone, "u", QString::fromUtf8("Saved to \u201cReports\u201d"), std::chrono::seconds(90000));
  post("evict-1", Kind::resultsEvicted, "q", "Tab q was cleared to free memory", std::chrono::seconds(600));
  auto full = std::make_unique<NotificationsListView>(*model, true, [] {});
  full->setFixedWidth(360);
  KitTest::shootInEveryPalette(*full, "notifications-full");
  EXPECT_EQ(full->rows().rows().size(), 5);
}

TEST_F(NotificationsList, TheBellCountsTheStoreAndItsPopupClosesWhenARowIsOpened) {
  WindowState window;
  model->windowsService().registerWindow(window);
  {
    SidebarView sidebar(*model, window);
    sidebar.resize(250, 600);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    EXPECT_EQ(sidebar.notificationCount(), 0);
    post("run-u", Kind::queryResult, "u");
    post("export", Kind::exportDone, "q");
    EXPECT_EQ(sidebar.notificationCount(), 2);

    QTest::mouseClick(sidebar.bell(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(sidebar.notificationsPopup()->isOpen());
    auto* list = sidebar.notificationsPopup()->panel()->findChild<NotificationsListView*>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->width(), 360);
    ASSERT_EQ(list->rows().rows().size(), 2);
    list->clickRow(0, QPointF(40, 12));
    settle();
    EXPECT_FALSE(sidebar.notificationsPopup()->isOpen());
    EXPECT_EQ(sidebar.notificationCount(), 1);
  }
  model->windowsService().unregisterWindow(window);
}

TEST_F(NotificationsList, TheConnectionsPageOnScreenClearsTheNoticesOfTheConnectionsItShowsOffline) {
  model->connectionsService().connections.set({ModelTest::connection("k1"), ModelTest::connection("k2")});
  model->connectionsService().healthByConnection.set(
      {{"k1", ConnectionHealth{ConnectionHealth::Down{"refused"}}}, {"k2", ConnectionHealth{ConnectionHealth::Healthy{3}}}});
  model->service<ModelNotifications>().notifyConnectionDown("k1", "One", "refused");
  model->service<ModelNotifications>().notifyConnectionDown("k2", "Two", "refused earlier");
  ConnectionsView page(*model);
  page.resize(800, 600);
  page.show();
  settle();
  EXPECT_EQ(store().transient->keys(), QStringList{"conn-k2"});
}

}  // namespace
}  // namespace Wendrift
