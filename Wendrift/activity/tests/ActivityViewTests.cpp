// The activity page offscreen on the manual clock: the debounce, the hand-off, the rows and their
// actions, the list model's changes, and screenshots in the four palettes.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <WendriftKit/FormatDuration.h>
#include <WendriftTest/Screenshots.h>

#include "../../model/tests/ModelTestSupport.h"
#include "activity/ActivityLog.h"
#include "activity/views/ActivityStatements.h"
#include "activity/views/ActivityRows.h"
#include "activity/views/ActivityView.h"
#include "activity/views/BoundedScroll.h"
#include "database/service/ConnectionsService.h"
#include "query/views/StorageView.h"
#include "results/views/MemoryView.h"
#include "schema/SchemaStore.h"
#include "ui/ClockedSpring.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;
using namespace std::chrono_literals;

class ActivityPage : public ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    layOut({profile("p")}, {{"p", {tab("t1"), tab("t2", TabKind::notebook)}}}, "p", {{"p", "t1"}});
    // The springs step on the same manual clock as the page.
    KitTiming::setClock(clock.get());
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ModelFixture::TearDown();
  }

  QDateTime now() const { return wallDateTime(*clock); }
  ActivityEvent event(ActivityEventType type, const QString& session) {
    ActivityEvent e;
    e.id = QStringLiteral("e%1").arg(++m_next);
    e.type = type;
    e.at = now();
    e.sessionID = session;
    return e;
  }
  void start(const QString& session, const QString& title, const QString& connection, std::optional<QString> tab,
             bool notebook = false, Activity::Origin origin = Activity::Origin::user) {
    ActivityEvent e = event(ActivityEventType::sessionStarted, session);
    e.title = title;
    e.connection = connection;
    e.tabID = std::move(tab);
    e.isNotebook = notebook;
    e.origin = origin;
    model->activityLog().append(e);
  }
  void queue(const QString& session, int n, const QString& sql) {
    ActivityEvent e = event(ActivityEventType::queryQueued, session);
    e.queryID = session + QStringLiteral("|c|%1").arg(n);
    e.statementIndex = n;
    e.sql = sql;
    model->activityLog().append(e);
  }
  void step(ActivityEventType type, const QString& session, int n, std::optional<QString> error = std::nullopt) {
    ActivityEvent e = event(type, session);
    e.queryID = session + QStringLiteral("|c|%1").arg(n);
    e.errorMessage = std::move(error);
    if (type == ActivityEventType::queryCompleted) e.rowCount = 3;
    model->activityLog().append(e);
  }
  // A run of each list: one running, one queued, one failed and done.
  void threeGroups() {
    start("done", "Orders report", "prod", "t2", true);
    queue("done", 1, "select * from orders");
    queue("done", 2, "select count(*)\nfrom customers");
    step(ActivityEventType::queryStarted, "done", 1);
    step(ActivityEventType::queryCompleted, "done", 1);
    step(ActivityEventType::queryStarted, "done", 2);
    step(ActivityEventType::queryFailed, "done", 2, QStringLiteral("relation \"customers\" does not exist"));
    model->activityLog().completeSession("done");
    clock->advance(90s);
    start("queued", "Untitled", "staging", "t1");
    queue("queued", 1, "select 1");
    start("running", "Tab t1", "prod", "t1");
    queue("running", 1, "a");
    queue("running", 2, "b");
    step(ActivityEventType::queryStarted, "running", 1);
    clock->advance(3s);
  }
  QStringList rowIDs(const ActivityView& view) {
    QStringList ids;
    for (const ActivityRow& row : view.rowsModel().rows()) ids.append(row.id);
    return ids;
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      executor.runUntilIdle();
    }
  }
  // Steps the springs by `count` frames of the manual clock.
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      clock->advance(ClockedSpring::kFrame);
      settle();
    }
  }
  // Lets every spring come to rest.
  void settleMotion() { frames(90); }
  // Lets the pool's build of the suggestion candidates arrive, and the overlay follow.
  void settleCandidates(const ActivityView& view) {
    EXPECT_TRUE(executor.runUntil([&] { return !view.buildingCandidates(); }));
    settle();
  }
  void shoot(QWidget& widget, const QString& name) {
    widget.show();
    settle();
    EXPECT_TRUE(WendriftTest::saveScreenshot(widget, name));
  }
  QRect cardRect(ActivityView& view, const QString& rowID) {
    const auto& rows = view.rowsModel().rows();
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].id == rowID) return view.list()->visualRect(view.rowsModel().index(i));
    }
    return {};
  }

 private:
  int m_next = 0;
};

// Every icon the filter menu's rows, the facet chips and the statement error box name is drawn
// (an unknown name paints nothing).
TEST(ActivityIcons, EveryNamedIconIsDrawn) {
  QStringList names{QStringLiteral("exclamationmark.circle")};
  for (const OriginFilter filter : kOriginFilters) names << ActivityRowText::originIcon(filter);
  for (const ActivitySearchFacet& facet :
       {ActivitySearchFacet::connection("c"), ActivitySearchFacet::profile("p", "P"), ActivitySearchFacet::table("t"),
        ActivitySearchFacet::document("d", false), ActivitySearchFacet::document("n", true)})
    names << facet.systemImage();
  for (const QString& name : names) EXPECT_FALSE(symbolPixmap(name, 16, Qt::red, 1).isNull()) << name.toStdString();
}

TEST_F(ActivityPage, ThreeKeysFilterOnceAQuarterSecondAfterTheLast) {
  ActivityView view(*model);
  EXPECT_EQ(view.dateRange(), DateRange::month);
  EXPECT_TRUE(view.originFilters().isEmpty());
  for (const char* text : {"o", "or", "ord"}) {
    view.setSearch(QString::fromLatin1(text));
    clock->advance(50ms);
    settle();
  }
  EXPECT_EQ(view.debouncedChanges(), 0);
  clock->advance(99ms);
  settle();
  EXPECT_EQ(view.debouncedChanges(), 0);
  clock->advance(1ms);
  settle();
  EXPECT_EQ(view.debouncedChanges(), 1);
  EXPECT_EQ(view.debouncedSearch(), "ord");
  view.setSearch(QString());
  settle();
  EXPECT_EQ(view.debouncedSearch(), "ord");  // clearing waits too
  clock->advance(150ms);
  settle();
  EXPECT_EQ(view.debouncedSearch(), "");
}

TEST_F(ActivityPage, AHandOffWhileMemoryShowsSwitchesToQueriesWithOnlyThatConnection) {
  threeGroups();
  ActivityView view(*model);
  view.addFacet(ActivitySearchFacet::connection("staging"));
  view.addFacet(ActivitySearchFacet::table("orders"));
  view.setSection(ActivityView::Section::memory);
  QWidget* memory = view.findChild<MemoryView*>();
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->isVisibleTo(&view));
  view.setSection(ActivityView::Section::storage);
  EXPECT_FALSE(memory->isVisibleTo(&view));
  EXPECT_TRUE(view.findChild<StorageView*>()->isVisibleTo(&view));
  view.setSection(ActivityView::Section::memory);
  model->pendingActivityConnection.set(QStringLiteral("prod"));
  EXPECT_EQ(view.section(), ActivityView::Section::activity);
  EXPECT_EQ(view.facets(), QList<ActivitySearchFacet>{ActivitySearchFacet::connection("prod")});
  EXPECT_EQ(model->pendingActivityConnection.get(), std::nullopt);
  view.refreshNow();
  EXPECT_EQ(rowIDs(view), (QStringList{"header-active", "active-running", "header-done", "done-done"}));
}

TEST_F(ActivityPage, RowsOfEachGroupTheirStopCopyAndExpansion) {
  {
    ActivityView empty(*model);
    EXPECT_EQ(rowIDs(empty), (QStringList{"header-active", "idle", "header-done", "empty"}));
    EXPECT_EQ(empty.rowsModel().rows().last().text, "No activity yet.");
  }
  threeGroups();
  ActivityView view(*model);
  view.resize(760, 600);
  view.show();
  settle();
  EXPECT_EQ(rowIDs(view), (QStringList{"header-active", "active-running", "header-queued", "queued-queued",
                                       "header-done", "done-done"}));
  const ActivityRow& running = view.rowsModel().rows()[1];
  EXPECT_EQ(running.item.status, Activity::Status::running);
  EXPECT_TRUE(bool(running.item.cancel));
  EXPECT_FALSE(bool(view.rowsModel().rows()[5].item.cancel));
  EXPECT_EQ(view.rowsModel().rows()[5].item.subtitle, QString::fromUtf8("prod · 2 statements · 1 error"));

  // Copy puts every statement's SQL on the clipboard.
  const QRect card = cardRect(view, "active-running");
  const auto geometry = ActivityRowText::cardGeometry(QRectF(card).adjusted(16, 0, -16, -8), true);
  view.clickList(geometry.copy.center().toPoint());
  EXPECT_EQ(QApplication::clipboard()->text(), "a;\nb");

  // Expanding and collapsing by the summary; the id stays in the set across groups.
  view.clickList(geometry.summary.center().toPoint() - QPoint(100, 0));
  EXPECT_TRUE(view.rowsModel().rows()[1].expanded);
  settleMotion();

  // Stop says "Stopping…" on the card until the run ends.
  EXPECT_FALSE(view.showsStopping("running"));
  view.clickList(geometry.stop.center().toPoint());
  EXPECT_TRUE(view.showsStopping("running"));
  EXPECT_TRUE(WendriftTest::saveScreenshot(view, "activity-stopping-snow"));
  model->activityLog().completeSession("running");
  settle();
  EXPECT_FALSE(view.showsStopping("running"));

  // A failing filter empties Complete with the filters' line.
  view.selectDateRange(DateRange::today);
  view.toggleOrigin(OriginFilter::params);
  view.refreshNow();
  EXPECT_EQ(view.rowsModel().rows().last().text, "No runs match these filters.");
  EXPECT_EQ(ActivityRowText::originMenuTitle(view.originFilters()), "Params");
  view.toggleOrigin(OriginFilter::ai);
  EXPECT_EQ(ActivityRowText::originMenuTitle(view.originFilters()), "2 origins");
}

// A run's open button follows whether a profile still holds its tab, not the profile the run was
// recorded under; every control of a card has its help text, and a stopped run says so.
TEST_F(ActivityPage, CardControlsHelpTextsAndARunWhoseTabIsGone) {
  threeGroups();
  ActivityEvent gone = event(ActivityEventType::sessionStarted, "gone");
  gone.title = "Old query";
  gone.connection = "prod";
  gone.tabID = "deleted-tab";
  gone.profileID = "p";
  gone.profileName = "P";
  gone.profileAccentHex = 0x336699;
  model->activityLog().append(gone);
  queue("gone", 1, "select 1");
  queue("gone", 2, "select pg_sleep(60)");
  step(ActivityEventType::queryStarted, "gone", 1);
  step(ActivityEventType::queryCompleted, "gone", 1);
  step(ActivityEventType::queryStarted, "gone", 2);
  model->activityLog().completeSession("gone");
  ActivityView view(*model);
  view.resize(760, 800);
  view.show();
  settle();
  const auto controls = [&](const QString& rowID, bool canStop) {
    return ActivityRowText::cardGeometry(QRectF(cardRect(view, rowID)).adjusted(16, 0, -16, -8), canStop);
  };
  struct Case {
    const char* row;
    bool canStop;
    ActivityRowText::CardHit hit;
    const char* text;
  };
  using H = ActivityRowText::CardHit;
  for (const Case& c : {Case{"active-running", true, H::stop, "Stop"}, Case{"active-running", true, H::copy, "Copy all SQL"},
                        Case{"active-running", true, H::open, "Open editor"},
                        Case{"queued-queued", true, H::copy, "Copy SQL"},
                        Case{"done-done", false, H::open, "Open notebook"},
                        Case{"done-gone", false, H::open, "The source query was deleted"}}) {
    SCOPED_TRACE(std::string(c.row) + " " + c.text);
    const auto geometry = controls(QString::fromLatin1(c.row), c.canStop);
    const QRectF rect = c.hit == H::stop ? geometry.stop : c.hit == H::copy ? geometry.copy : geometry.open;
    EXPECT_EQ(view.helpText(rect.center().toPoint()), QString::fromUtf8(c.text));
  }
  // The gone run's button does nothing: no tab is made for its SQL.
  const qsizetype tabs = model->tabs().size();
  view.clickList(controls("done-gone", false).open.center().toPoint());
  settle();
  EXPECT_EQ(model->tabs().size(), tabs);
  // Its second statement was cut short: the card says the run was stopped.
  const ActivityItem stopped = view.item(*model->activityLog().session("gone"));
  EXPECT_EQ(stopped.status, Activity::Status::completed);
  EXPECT_EQ(stopped.subtitle, QString::fromUtf8("prod · 2 statements · stopped"));
  EXPECT_TRUE(WendriftTest::saveScreenshot(view, "activity-gone-and-stopped"));
}

// A run's avatar shows its profile as it is now: the recorded profile if it lives, else whoever
// holds the run's tab; only when both are gone does it draw the record, and it says so.
TEST_F(ActivityPage, ARunsAvatarShowsItsProfileNowAndSaysWhenItWasDeleted) {
  model->profiles.modify([](QList<Profile>& profiles) { profiles[0].accentHex = 0x7C83FF; });
  const struct {
    const char* session;
    std::optional<QString> profileID;  // the recorded snapshot's profile
    std::optional<QString> tab;
    QString help;
    std::uint32_t disc;
  } cases[] = {
      {"live", "p", "deleted-tab", "P", 0x7C83FF},
      {"moved", "x", "t1", "P", 0x7C83FF},
      {"gone", "x", "deleted-tab", "analytics (deleted)", 0x2E8B57},
      {"none", std::nullopt, std::nullopt, QString(), 0},
  };
  for (const auto& c : cases) {
    ActivityEvent e = event(ActivityEventType::sessionStarted, QString::fromLatin1(c.session));
    e.title = "Run";
    e.connection = "prod";
    e.tabID = c.tab;
    if (c.profileID) {
      e.profileID = *c.profileID;
      e.profileName = "analytics";
      e.profileAccentHex = 0x2E8B57;
    }
    model->activityLog().append(e);
    queue(e.sessionID, 1, "select 1");
    model->activityLog().completeSession(e.sessionID);
  }
  ActivityView view(*model);
  view.resize(760, 800);
  view.show();
  settle();
  const QImage drawn = view.list()->viewport()->grab().toImage();
  const double ratio = drawn.devicePixelRatio();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    const QRect row = cardRect(view, QStringLiteral("done-%1").arg(QString::fromLatin1(c.session)));
    ASSERT_FALSE(row.isEmpty());
    const QRectF avatar = ActivityRowText::cardGeometry(QRectF(row).adjusted(16, 0, -16, -8), false).avatar;
    EXPECT_EQ(view.helpText(avatar.center().toPoint()), c.help);
    if (c.disc) {
      // Beside the initial, inside the disc.
      const QPointF at = avatar.center() - QPointF(7, 0);
      EXPECT_EQ(drawn.pixelColor((at * ratio).toPoint()).rgb() & 0xFFFFFF, c.disc);
    }
  }
}

TEST_F(ActivityPage, TheListModelChangesRowByRowWhileEventsStream) {
  threeGroups();
  ActivityView view(*model);
  QAbstractItemModelTester tester(&view.rowsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  int resets = 0;
  int changedDone = 0;
  QObject::connect(&view.rowsModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&view.rowsModel(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& index) {
    const ActivityRow* row = view.rowsModel().row(index.row());
    if (row && row->id == "done-done") ++changedDone;
  });
  for (int i = 0; i < 1000; ++i) {
    const QString id = QStringLiteral("s%1").arg(i);
    start(id, "Run", "prod", "t1");
    queue(id, 1, "select 1");
    if (i % 3 == 0) model->activityLog().completeSession(id);
    if (i % 50 == 0) settle();
  }
  settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(changedDone, 0);  // a finished row is not redrawn for others' events
  // Statements streamed into open runs change their cards in place; the rows stay those a page
  // made anew over the same log shows.
  const auto sameRows = [&] {
    ActivityView fresh(*model);
    fresh.setSearch(view.debouncedSearch());
    clock->advance(150ms);
    settle();
    const auto& a = view.rowsModel().rows();
    const auto& b = fresh.rowsModel().rows();
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
      if (!ActivityRowText::drawsAlike(a[i], b[i]) || a[i].item.session != b[i].item.session) return false;
    }
    return true;
  };
  for (int i = 2; i < 40; ++i) {
    queue(QStringLiteral("s%1").arg(i % 3 == 0 ? 1 : i), i, "select 2");
    settle();
  }
  EXPECT_TRUE(sameRows());
  EXPECT_EQ(changedDone, 0);
  view.setSearch("select 2");
  settle();
  clock->advance(150ms);
  settle();
  ASSERT_EQ(view.debouncedSearch(), "select 2");
  queue("s998", 5, "select 2");  // newly shown under the search: the lists regroup
  settle();
  EXPECT_TRUE(sameRows());
  model->activityLog().completeSession("running");
  settle();
  EXPECT_TRUE(sameRows());
  view.setSearch("");
  clock->advance(150ms);
  settle();
  EXPECT_EQ(view.rowsModel().rows()[1].id, "idle");
}

// A run streaming statements changes its collapsed card in place, made again and repainted at
// most every 0.1 s on the page's clock, with the newest text.
TEST_F(ActivityPage, AStreamingRunRepaintsItsCardAtMostEveryTenthOfASecond) {
  threeGroups();
  ActivityView view(*model);
  view.refreshNow();
  int repaints = 0;
  QObject::connect(&view.rowsModel(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& index) {
    const ActivityRow* row = view.rowsModel().row(index.row());
    if (row && row->id == "queued-queued") ++repaints;
  });
  const auto subtitle = [&] { return view.rowsModel().rows()[view.rowsModel().indexOf("queued-queued")].item.subtitle; };
  const int refreshes = view.refreshes();
  for (int n = 2; n < 23; ++n) {
    queue("queued", n, "select 3");
    settle();
  }
  EXPECT_EQ(view.refreshes(), refreshes);  // the stream costs no pass over the lists per event
  EXPECT_EQ(repaints, 0);
  clock->advance(100ms);
  settle();
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(subtitle(), "staging \u00B7 22 statements");
  queue("queued", 23, "select 3");
  settle();
  clock->advance(99ms);
  settle();
  EXPECT_EQ(repaints, 1);
  clock->advance(1ms);
  settle();
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(subtitle(), "staging \u00B7 23 statements");
  EXPECT_EQ(view.refreshes(), refreshes);
  // Expanded, the run's panel takes new statements with the card's repaint.
  view.toggleExpansion("queued");
  settle();
  BoundedScroll* panel = view.panelOf("queued");
  ASSERT_NE(panel, nullptr);
  const auto shown = [&] { return static_cast<ActivityStatementList*>(panel->content())->statements().size(); };
  EXPECT_EQ(shown(), 23);
  EXPECT_EQ(panel->boundedHeight(), ActivityRowText::kMaxDetailsHeight);
  queue("queued", 24, "select 3");
  settle();
  EXPECT_EQ(shown(), 23);
  clock->advance(100ms);
  settle();
  EXPECT_EQ(shown(), 24);
  view.toggleExpansion("queued");
  settle();
  EXPECT_EQ(view.panelOf("queued"), nullptr);
  // The date range moves with the clock: a stream still regroups the lists once a second.
  const int regrouped = view.refreshes();
  clock->advance(1s);
  queue("queued", 25, "select 3");
  settle();
  clock->advance(100ms);
  settle();
  EXPECT_EQ(view.refreshes(), regrouped + 1);
  EXPECT_EQ(subtitle(), "staging \u00B7 25 statements");
}

TEST_F(ActivityPage, SuggestionsAreAChildOverlayAndReturnTakesTheFirst) {
  threeGroups();
  ActivityView view(*model);
  view.resize(760, 500);
  view.show();
  settle();
  view.searchField()->setFocus();
  QTest::keyClicks(view.searchField(), "pro");
  settleCandidates(view);
  EXPECT_TRUE(view.suggestionsOverlay()->isVisible());
  EXPECT_EQ(view.suggestionsOverlay()->parentWidget(), &view);
  EXPECT_FALSE(view.suggestionsOverlay()->isWindow());
  QTest::keyClick(view.searchField(), Qt::Key_Return);
  settle();
  EXPECT_EQ(view.facets(), QList<ActivitySearchFacet>{ActivitySearchFacet::connection("prod")});
  EXPECT_EQ(view.search(), "");
  EXPECT_FALSE(view.suggestionsOverlay()->isVisible());
  QTest::keyClicks(view.searchField(), "zzz");
  QTest::keyClick(view.searchField(), Qt::Key_Return);
  EXPECT_EQ(view.search(), "zzz");
  EXPECT_EQ(view.facets().size(), 1);
}

TEST_F(ActivityPage, SuggestionCandidatesAreBuiltOnThePoolAndKeptUntilTheLogOrTheProfilesChange) {
  threeGroups();
  ActivityView view(*model);
  const auto has = [&](const ActivitySearchFacet& facet) { return view.searchSuggestions().contains(facet); };
  view.setSearch("pro");
  // The first keystroke only starts the build: nothing to suggest until it arrives.
  EXPECT_FALSE(has(ActivitySearchFacet::connection("prod")));
  EXPECT_TRUE(view.buildingCandidates());
  settleCandidates(view);
  EXPECT_TRUE(has(ActivitySearchFacet::connection("prod")));
  const int built = view.candidateBuilds();
  EXPECT_EQ(built, 1);
  for (const char* text : {"pr", "p", "prod"}) {
    view.setSearch(QString::fromLatin1(text));
    (void)view.searchSuggestions();
  }
  EXPECT_FALSE(view.buildingCandidates());
  EXPECT_EQ(view.candidateBuilds(), built);  // typing alone reuses them

  // A new run: the old candidates serve until the new ones arrive, and one build serves many
  // changes made meanwhile.
  start("new", "Run", "production", "t1");
  EXPECT_FALSE(has(ActivitySearchFacet::connection("production")));
  EXPECT_TRUE(has(ActivitySearchFacet::connection("prod")));
  start("newer", "Run", "production", "t1");
  (void)view.searchSuggestions();
  settleCandidates(view);
  EXPECT_TRUE(has(ActivitySearchFacet::connection("production")));
  settleCandidates(view);
  EXPECT_LE(view.candidateBuilds(), built + 2);
  const int afterRuns = view.candidateBuilds();

  model->profiles.modify([](QList<Profile>& all) { all[0].name = QStringLiteral("Prodigal"); });
  (void)view.searchSuggestions();
  settleCandidates(view);
  EXPECT_TRUE(has(ActivitySearchFacet::profile("p", "Prodigal")));
  EXPECT_EQ(view.candidateBuilds(), afterRuns + 1);
}

// The page skips the touched-table test of the free-text search (its haystacks hold every
// statement's SQL, of which each touched table is a word); what it keeps must be what the full
// test keeps, for table names in any case, with a schema cached or none.
TEST_F(ActivityPage, TheSearchKeepsWhatTheFullTableTestKeeps) {
  threeGroups();
  start("archive", "Archive", "prod", "t1");
  queue("archive", 1, "SELECT * FROM Sales.Orders_Archive a JOIN \"line items\" l ON true");
  model->activityLog().completeSession("archive");
  Connection prod = connection("c-prod");
  prod.name = QStringLiteral("prod");
  model->connectionsService().connections.set({prod});
  SchemaTable archive;
  archive.name = QStringLiteral("orders_ARCHIVE");
  SchemaTable spaced;
  spaced.name = QStringLiteral("line items");
  SchemaTable customers;
  customers.name = QStringLiteral("customers");
  model->schemaStore().setSchemaByConnection({{"c-prod", {archive, spaced, customers}}});
  ActivityView view(*model);
  view.selectDateRange(DateRange::all);
  const auto ids = [](const QList<ActivityItem>& items) {
    QStringList out;
    for (const ActivityItem& item : items) out.append(item.id);
    return out;
  };
  for (const char* needle : {"archive", "orders_arch", "customers", "line", "items", "prod", "nothing here"}) {
    SCOPED_TRACE(needle);
    view.setSearch(QString::fromLatin1(needle));
    clock->advance(ActivityView::kSearchDelay);
    settle();
    QList<ActivityItem> all;
    for (const SessionActivity& session : model->activityLog().sessions()) all.append(view.item(session));
    ActivityFilters::sortNewestFirst(all);
    const QStringList full = ids(ActivityFilters::filterItems(all, QString::fromLatin1(needle), {}, nullptr, {}));
    EXPECT_EQ(ids(view.filteredItems()), full);
  }
  EXPECT_EQ(view.touchedTables(*model->activityLog().session("archive")), (QStringList{"orders_ARCHIVE"}));
}

TEST(ActivityRowGeometry, AStatementsHeaderAndErrorBox) {
  using Activity::Status;
  QueryActivity q;
  q.queuedAt = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
  EXPECT_EQ(ActivityRowText::rowCountText(std::nullopt), std::nullopt);
  EXPECT_EQ(ActivityRowText::rowCountText(1), "1 row");
  EXPECT_EQ(ActivityRowText::rowCountText(0), "0 rows");
  EXPECT_EQ(ActivityRowText::rowCountText(250), "250 rows");
  EXPECT_EQ(ActivityRowText::durationText(q), std::nullopt);
  const QDateTime later = q.queuedAt.addSecs(4);
  EXPECT_EQ(ActivityRowText::timingText(q, later), WendriftKit::formatDuration(4));  // queued: the wait
  q.startedAt = q.queuedAt.addSecs(1);
  EXPECT_EQ(ActivityRowText::durationText(q), std::nullopt);
  EXPECT_EQ(ActivityRowText::timingText(q, later), WendriftKit::formatDuration(4));  // still queued
  q.status = Status::running;
  EXPECT_EQ(ActivityRowText::timingText(q, later), WendriftKit::formatDuration(3));  // running: since its start
  QueryActivity unstarted = q;
  unstarted.startedAt = std::nullopt;
  EXPECT_EQ(ActivityRowText::timingText(unstarted, later), std::nullopt);
  q.finishedAt = q.startedAt->addMSecs(2500);
  q.status = Status::completed;
  EXPECT_EQ(ActivityRowText::durationText(q), WendriftKit::formatDuration(2.5));
  EXPECT_EQ(ActivityRowText::timingText(q, later), WendriftKit::formatDuration(2.5));
  // Canceled by the run's end while it ran: stamped at its start, its end unknown.
  QueryActivity cut = q;
  cut.status = Status::canceled;
  cut.finishedAt = cut.startedAt;
  EXPECT_EQ(ActivityRowText::durationText(cut), std::nullopt);
  cut.finishedAt = cut.startedAt->addSecs(3);
  EXPECT_EQ(ActivityRowText::durationText(cut), WendriftKit::formatDuration(3));
  struct BadgeCase {
    Status status;
    const char* badge;
  };
  for (const BadgeCase& c : {BadgeCase{Status::queued, "QUEUED"}, BadgeCase{Status::running, "RUNNING"},
                             BadgeCase{Status::completed, "OK"}, BadgeCase{Status::failed, "FAILED"},
                             BadgeCase{Status::canceled, "CANCELED"}, BadgeCase{Status::awaitingApproval, "AWAITING"},
                             BadgeCase{Status::didNotRun, "DID NOT RUN"}}) {
    EXPECT_EQ(ActivityRowText::statusBadge(c.status), c.badge);
  }
  // Only a failed statement has an error box, cut by characters past 2,048.
  q.status = Status::completed;
  q.errorMessage = QStringLiteral("stale");
  EXPECT_EQ(ActivityRowText::errorText(q), std::nullopt);
  q.status = Status::failed;
  q.errorMessage = std::nullopt;
  EXPECT_EQ(ActivityRowText::errorText(q), "Query failed.");
  q.errorMessage = QString(1500, QChar(0x0416));
  EXPECT_EQ(ActivityRowText::errorText(q), *q.errorMessage);
  q.errorMessage = QString(3000, u'a');
  EXPECT_EQ(ActivityRowText::errorText(q), QString(2048, u'a') + QStringLiteral("\u2026"));
}

// A content of a set height.
struct FixedContent final : BoundedScrollContent {
  explicit FixedContent(double h) : height(h) {}
  double measure(double) override { return height; }
  void paint(QPainter&, const QRectF&, double) override {}
  double height;
};

TEST(ActivityBoundedScroll, TakesItsContentsHeightUpTo360AndShowsTheSpinnerUntilMeasured) {
  struct Case {
    double content;
    double height;
    bool revealed;
    bool scrolls;
  };
  for (const Case& c : {Case{120, 120, true, false}, Case{900, 360, true, true}, Case{0, 56, false, false}}) {
    SCOPED_TRACE(c.content);
    BoundedScroll scroll(360, 56);
    scroll.resize(400, 56);
    EXPECT_EQ(scroll.boundedHeight(), 56);
    QSignalSpy grew(&scroll, &BoundedScroll::heightChanged);
    scroll.setContent(std::make_unique<FixedContent>(c.content));
    EXPECT_EQ(scroll.boundedHeight(), c.height);
    EXPECT_EQ(scroll.sizeHint().height(), int(c.height));
    EXPECT_EQ(scroll.revealed(), c.revealed);
    EXPECT_EQ(scroll.scrolls(), c.scrolls);
    EXPECT_EQ(grew.count(), c.height == 56 ? 0 : 1);
    EXPECT_EQ(scroll.maxOffset(), c.scrolls ? 900 - 360 : 0);
    EXPECT_EQ(scroll.scrollBy(-100), c.scrolls);
  }
  // Once shown it stays shown: a content that empties only shrinks it.
  BoundedScroll scroll(360, 56);
  scroll.setContent(std::make_unique<FixedContent>(120));
  scroll.setMeasured(0);
  EXPECT_TRUE(scroll.revealed());
  EXPECT_EQ(scroll.boundedHeight(), 0);
}

// A run card's tables line: every chip is 10 points wide here, 6 apart.
TEST(ActivityRowGeometry, TheTablesLineShowsWhatFitsThenCountsTheRest) {
  const auto names = [](int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out.append(QStringLiteral("t%1").arg(i));
    return out;
  };
  const auto width = [](const QString&) { return 10.0; };
  struct Case {
    int tables;
    double room;
    QStringList chips;
  };
  const Case cases[] = {
      {0, 100, {}},
      {3, 100, {"t0", "t1", "t2"}},
      {8, 200, names(8)},
      {3, 35, {"t0", "+2"}},
      {4, 50, {"t0", "t1", "+2"}},
      {3, 20, {"+3"}},
      {9, 1000, names(7) + QStringList{"+2"}},
      {12, 60, {"t0", "t1", "t2", "+9"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ActivityRowText::fitTableChips(names(c.tables), width, c.room), c.chips) << c.tables << " in " << c.room;
}

TEST(ActivityRowGeometry, OriginBadges) {
  using Activity::Origin;
  using Activity::Status;
  using Colour = ActivityRowText::BadgeColour;
  EXPECT_EQ(ActivityRowText::originBadge(Status::awaitingApproval, Origin::user), (std::pair{QString("Awaiting approval"), Colour::amberSoft}));
  EXPECT_FALSE(ActivityRowText::originBadge(Status::running, Origin::user));
  EXPECT_EQ(ActivityRowText::originBadge(Status::completed, Origin::ai), (std::pair{QString("AI auto"), Colour::highlight}));
  EXPECT_EQ(ActivityRowText::originBadge(Status::completed, Origin::mcpApproved), (std::pair{QString("MCP approved"), Colour::onlineDot}));
  EXPECT_EQ(ActivityRowText::originBadge(Status::failed, Origin::system), (std::pair{QString("Schema"), Colour::textMuted}));
}

TEST(ActivityRowGeometry, BoundedPanelChipsAndPreviews) {
  QStringList twelve;
  for (int i = 0; i < 12; ++i) twelve.append(QStringLiteral("t%1").arg(i));
  const QStringList chips = ActivityRowText::chipLine(twelve);
  EXPECT_EQ(chips.size(), 8);
  EXPECT_EQ(chips.last(), "+5");
  QStringList lines;
  for (int i = 0; i < 11; ++i) lines.append(QStringLiteral("l%1").arg(i));
  // The preview is the first 10 lines, then the first 1,000 characters; the card notes the cut.
  struct PreviewCase {
    QString sql;
    QString preview;
    bool cut;
  };
  const QString thousand(1000, u'x');
  const PreviewCase previews[] = {
      {lines.mid(0, 10).join('\n'), lines.mid(0, 10).join('\n'), false},
      {lines.join('\n'), lines.mid(0, 10).join('\n'), true},
      {lines.mid(0, 10).join('\n') + QStringLiteral("\n"), lines.mid(0, 10).join('\n'), true},  // an 11th, empty line
      {thousand, thousand, false},
      {thousand + QStringLiteral("y"), thousand, true},
      {QString(999, u'x') + QStringLiteral("\U0001F600z"), QString(999, u'x') + QStringLiteral("\U0001F600"), true},
  };
  for (const PreviewCase& c : previews) {
    SCOPED_TRACE(c.sql.left(40).toStdString());
    EXPECT_EQ(ActivityRowText::sqlPreview(c.sql), c.preview);
    EXPECT_EQ(ActivityRowText::previewIsCut(c.sql), c.cut);
  }
  const auto g = ActivityRowText::cardGeometry(QRectF(0, 0, 600, 54), false);
  EXPECT_EQ(ActivityRowText::hitCard(g, g.open.center()), ActivityRowText::CardHit::open);
  EXPECT_EQ(ActivityRowText::hitCard(g, QPointF(300, 27)), ActivityRowText::CardHit::toggle);
  EXPECT_EQ(ActivityRowText::hitCard(g, g.copy.center() - QPointF(36, 0)), ActivityRowText::CardHit::toggle);  // no stop
}

TEST_F(ActivityPage, AClickOpensACardOnASpringAndACollapseMidwayTurnsBackFromWhereItIs) {
  threeGroups();
  ActivityView view(*model);
  view.resize(820, 640);
  view.show();
  settle();
  const int closed = int(ActivityRowText::kSummaryHeight) + 8;
  const auto rowHeight = [&] { return cardRect(view, "done-done").height(); };
  ASSERT_EQ(rowHeight(), closed);
  EXPECT_EQ(view.chevronAngle("done"), 0);
  const QRectF card = QRectF(cardRect(view, "done-done")).adjusted(16, 0, -16, -8);
  const QPoint summary = (ActivityRowText::cardGeometry(card, false).summary.center() - QPointF(100, 0)).toPoint();

  // The click starts the spring; nothing has moved yet.
  view.clickList(summary);
  settle();
  EXPECT_TRUE(view.rowsModel().rows()[view.rowsModel().indexOf("done-done")].expanded);
  EXPECT_EQ(view.chevronAngle("done"), 0);
  EXPECT_EQ(rowHeight(), closed);
  BoundedScroll* panel = view.panelOf("done");
  ASSERT_NE(panel, nullptr);

  // Part-way the chevron has turned some, the row grown some, and the panel shows only what the
  // card has room for.
  frames(3);
  const double partWay = view.chevronAngle("done");
  EXPECT_GT(partWay, 5);
  EXPECT_LT(partWay, 85);
  EXPECT_GT(rowHeight(), closed);
  const double roomNow = rowHeight() - 8 - ActivityRowText::kSummaryHeight - 1;
  EXPECT_LE(panel->height(), std::ceil(roomNow));
  // Placed in its row before it measured its statements, the panel grows from its loading height.
  EXPECT_GT(panel->revealProgress(), 0);
  EXPECT_LT(panel->revealProgress(), 1);
  EXPECT_TRUE(WendriftTest::saveScreenshot(view, "activity-expanding-snow"));

  // At rest: a quarter turn, and the row holds the whole panel at its measured height.
  settleMotion();
  EXPECT_EQ(view.chevronAngle("done"), 90);
  EXPECT_EQ(panel->revealProgress(), 1);
  EXPECT_EQ(panel->boundedHeight(), std::min(ActivityRowText::kMaxDetailsHeight, panel->measured()));
  const int open = int(ActivityRowText::kSummaryHeight + 1 + panel->boundedHeight()) + 8;
  EXPECT_EQ(rowHeight(), open);
  EXPECT_EQ(panel->height(), int(panel->boundedHeight()));

  // Collapsed and expanded again midway: each reversal starts where the spring stands and moves
  // on in small steps, never jumping to either end.
  view.clickList(summary);
  frames(3);
  const double closing = view.expansion("done");
  EXPECT_GT(closing, 0.05);
  EXPECT_LT(closing, 0.95);
  view.clickList(summary);
  settle();
  EXPECT_EQ(view.expansion("done"), closing);
  EXPECT_EQ(view.panelOf("done"), panel);  // the panel stayed through the closing
  double last = closing;
  for (int i = 0; i < 2; ++i) {
    frames(1);
    EXPECT_LT(std::abs(view.expansion("done") - last), 0.25);
    last = view.expansion("done");
  }
  view.clickList(summary);
  settle();
  EXPECT_EQ(view.expansion("done"), last);
  int height = rowHeight();
  for (int i = 0; i < 30; ++i) {
    frames(1);
    EXPECT_LT(std::abs(view.expansion("done") - last), 0.25);
    last = view.expansion("done");
    // Heading back it keeps its way up a few frames, then only shrinks.
    if (i >= 5) {
      EXPECT_LE(rowHeight(), height);
    }
    height = rowHeight();
  }
  settleMotion();
  EXPECT_EQ(view.chevronAngle("done"), 0);
  EXPECT_EQ(rowHeight(), closed);
  EXPECT_EQ(view.panelOf("done"), nullptr);  // closed, the panel is gone
  EXPECT_FALSE(view.rowsModel().rows()[view.rowsModel().indexOf("done-done")].expanded);
}

TEST_F(ActivityPage, APanelOnScreenGrowsFromItsLoadingHeightOnASpringAndLaterOnlyResizes) {
  BoundedScroll scroll(360, 56);
  scroll.resize(400, 56);
  scroll.show();
  QSignalSpy grew(&scroll, &BoundedScroll::heightChanged);
  scroll.setContent(std::make_unique<FixedContent>(200));
  EXPECT_TRUE(scroll.revealed());
  EXPECT_EQ(scroll.boundedHeight(), 56);
  frames(4);
  EXPECT_GT(scroll.boundedHeight(), 56);
  EXPECT_LT(scroll.boundedHeight(), 200);
  EXPECT_GE(grew.count(), 4);  // one per frame: the list makes room as it grows
  settleMotion();
  EXPECT_EQ(scroll.boundedHeight(), 200);
  EXPECT_EQ(scroll.sizeHint().height(), 200);
  // Revealed once, a new height is taken at once.
  grew.clear();
  scroll.setMeasured(120);
  EXPECT_EQ(scroll.boundedHeight(), 120);
  EXPECT_EQ(grew.count(), 1);
  frames(2);
  EXPECT_EQ(grew.count(), 1);
}

TEST_F(ActivityPage, ALongRunScrollsInsideItsPanelAndEachStatementCopiesItsOwnSQL) {
  start("long", "Long run", "prod", "t1");
  for (int i = 1; i <= 30; ++i) queue("long", i, QStringLiteral("select %1").arg(i));
  model->activityLog().completeSession("long");
  ActivityView view(*model);
  view.resize(820, 640);
  view.show();
  settle();
  view.toggleExpansion("long");
  settleMotion();
  QRect row = cardRect(view, "done-long");
  // The panel stops at 360 however many statements the run has.
  EXPECT_EQ(row.height(), int(ActivityRowText::kSummaryHeight + 1 + ActivityRowText::kMaxDetailsHeight) + 8);
  const QRectF card = QRectF(row).adjusted(16, 0, -16, -8);
  const double panelTop = card.top() + ActivityRowText::kSummaryHeight + 1;
  const QPoint inPanel(int(card.center().x()), int(panelTop + 100));

  // The wheel over the panel scrolls its statements, not the page; at the end it goes on.
  BoundedScroll* panel = view.panelOf("long");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(view.list()->viewport()->childAt(inPanel), panel->viewport());
  const QPoint inWidget = panel->viewport()->mapFrom(view.list()->viewport(), inPanel);
  QWheelEvent wheel(inWidget, panel->viewport()->mapToGlobal(inWidget), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(panel->viewport(), &wheel);
  EXPECT_EQ(view.detailScroll("long"), 48);
  // A paint builds only the statements in view: four or five of thirty.
  auto* statements = static_cast<ActivityStatementList*>(panel->content());
  QCoreApplication::processEvents();
  const int builtBefore = statements->builtCards();
  panel->viewport()->repaint();
  EXPECT_GT(statements->builtCards() - builtBefore, 0);
  EXPECT_LE(statements->builtCards() - builtBefore, 6);
  EXPECT_TRUE(view.scrollDetails(inPanel, -(900 - 48)));  // ten statements of 90 points scrolled by
  EXPECT_EQ(view.detailScroll("long"), 900);
  EXPECT_TRUE(view.scrollDetails(inPanel, -1e6));
  EXPECT_FALSE(view.scrollDetails(inPanel, -10));
  EXPECT_FALSE(view.scrollDetails(QPoint(inPanel.x(), int(card.top() + 20)), 10));  // the summary
  EXPECT_TRUE(view.scrollDetails(inPanel, 1e6));
  EXPECT_TRUE(view.scrollDetails(inPanel, -900));

  // The eleventh statement now heads the panel; its button copies its SQL alone, then says
  // "Copied" for 1.2 s on the page's clock.
  const QPoint copy(int(card.right() - 24 - 39), int(panelTop + 22));
  view.clickList(copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "select 11");
  EXPECT_TRUE(view.showsCopied("long", 10));
  EXPECT_TRUE(WendriftTest::saveScreenshot(view, "activity-scrolled-copied-snow"));
  clock->advance(1199ms);
  settle();
  EXPECT_TRUE(view.showsCopied("long", 10));
  clock->advance(1ms);
  settle();
  EXPECT_FALSE(view.showsCopied("long", 10));
}

TEST_F(ActivityPage, ScreenshotsInFourPalettes) {
  for (const char* id : {"snow", "warm", "space", "slate"}) {
    const QString suffix = QString::fromLatin1(id);
    ThemeHolder::shared().applyPalette(Palette::forID(suffix));
    {
      ActivityView view(*model);
      view.resize(820, 420);
      shoot(view, "activity-empty-" + suffix);
    }
  }
  threeGroups();
  for (const char* id : {"snow", "warm", "space", "slate"}) {
    const QString suffix = QString::fromLatin1(id);
    ThemeHolder::shared().applyPalette(Palette::forID(suffix));
    ActivityView view(*model);
    view.resize(820, 640);
    shoot(view, "activity-groups-" + suffix);
    view.toggleExpansion("done");
    settleMotion();
    shoot(view, "activity-expanded-failed-" + suffix);
    view.searchField()->setFocus();
    QTest::keyClicks(view.searchField(), "o");
    settleCandidates(view);
    shoot(view, "activity-suggestions-" + suffix);
    view.clearAll();
    view.toggleOrigin(OriginFilter::ai);
    view.openMenu(ActivityView::FilterMenu::origin);
    settle();
    ASSERT_NE(view.openPopup(), nullptr);
    shoot(*view.openPopup(), "activity-origin-menu-" + suffix);
    view.openMenu(ActivityView::FilterMenu::date);
    settle();
    ASSERT_NE(view.openPopup(), nullptr);
    shoot(*view.openPopup(), "activity-date-menu-" + suffix);
  }
}

}  // namespace
}  // namespace Wendrift
