#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <WendriftTest/Screenshots.h>

#include "activity/ActivityLog.h"
#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "documents/notebook/NotebookBottomBar.h"
#include "documents/chrome/ConnectionPill.h"
#include "documents/viewstate/TabViewStateService.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "query/views/QueryView.h"
#include "schema/SchemaStore.h"
#include "schema/service/SchemaRefreshService.h"
#include "schema/tests/SchemaTestDatabase.h"
#include "schema/views/CopyQueryButton.h"
#include "schema/views/SchemaBrowserHeader.h"
#include "schema/views/SchemaBrowserStates.h"
#include "schema/views/SchemaSearchField.h"
#include "schema/views/SchemaTableCard.h"
#include "schema/views/SchemaView.h"
#include "settings/SettingsService.h"
#include "ui/KitAnimations.h"
#include "ui/KitTiming.h"
#include "ui/PillButton.h"
#include "ui/VirtualRowHost.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using SchemaTest::named;

SchemaTable withColumns(const QString& name, const QStringList& columns) {
  SchemaTable t = named(name);
  for (const QString& c : columns) {
    SchemaColumn column;
    column.name = c;
    column.type = QStringLiteral("text");
    column.nullable = true;
    t.columns.append(column);
  }
  return t;
}

SchemaIndex indexOn(const QString& name, const QString& columns, bool primary = false) {
  SchemaIndex index;
  index.name = name;
  index.columns = columns;
  index.primary = index.unique = primary;
  return index;
}

// 8 tables with an "x" column, 9 with a "y" column, and a partitioned one two levels deep.
QList<SchemaTable> sampleSchema() {
  QList<SchemaTable> tables;
  for (int i = 0; i < 8; ++i) tables.append(withColumns(QStringLiteral("ex%1").arg(i), {"id", "xcol"}));
  for (int i = 0; i < 9; ++i) tables.append(withColumns(QStringLiteral("why%1").arg(i), {"id", "ycol"}));
  SchemaTable orders = withColumns("Order Items", {"id", "Unit Price", "quantity"});
  orders.rowCount = 48'000;
  orders.size = {5'000'000, 150'000, 50'000};
  orders.indexes = {indexOn("order_items_pkey", "id", true)};
  orders.columns[0].isPrimaryKey = true;
  orders.columns[0].nullable = false;
  tables.append(orders);
  SchemaTable events = withColumns("events", {"id", "at", "kind"});
  events.partitionStrategy = "RANGE";
  events.partitionKey = "RANGE (at)";
  events.rowCount = 1500;
  events.indexes = {indexOn("events_at_idx", "at")};
  SchemaPartition q1;
  q1.name = "events_2024_q1";
  q1.bound = "FROM ('2024-01-01') TO ('2024-04-01')";
  q1.rowCount = 700;
  q1.localIndexes = {indexOn("q1_kind", "kind")};
  SchemaPartition q2 = q1;
  q2.name = "events_2024_q2";
  q2.localIndexes.clear();
  SchemaPartition y2024;
  y2024.name = "events_2024";
  y2024.bound = "FROM ('2024-01-01') TO ('2025-01-01')";
  y2024.subStrategy = "LIST";
  y2024.rowCount = 1400;
  y2024.children = {q1, q2};
  SchemaPartition y2025;
  y2025.name = "events_2025";
  events.partitions = {y2024, y2025};
  tables.append(events);
  tables.append(named("<b>x</b>"));
  return tables;
}

class SchemaBrowser : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    before = QLocale();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    KitTiming::setClock(clock.get());
    database = fake;
    AppModel& m = makeModel();
    m.settingsService().healthCheckEnabled.set(false);
    m.schemaRefreshService().setSchemaRefreshEnabled(false);
    Connection a = ModelTest::connection("a");
    a.host = "host-a";
    Connection b = ModelTest::connection("b");
    b.host = "host-b";
    m.connectionsService().connections.set({a, b});
    fake->tables = {{"host-a", sampleSchema()}, {"host-b", {named("only")}}};
    layOut({ModelTest::profile("p")},
           {{"p",
             {ModelTest::tab("s", TabKind::schema, "a"), ModelTest::tab("q", TabKind::query, "a"),
              ModelTest::tab("none", TabKind::schema, "gone")}}},
           "p", {{"p", "s"}});
  }
  void TearDown() override {
    views.clear();
    ModelFixture::TearDown();
    KitTiming::setClock(nullptr);
    QLocale::setDefault(before);
  }
  void settle() {
    executor.runUntilIdle();
    QApplication::processEvents();
    executor.runUntilIdle();
  }
  // A shown browser of `tab` whose first index has arrived (when it lists anything).
  SchemaView& show(const QString& tab = "s", bool embedded = false) {
    auto owned = std::make_unique<SchemaView>(*model, tab, embedded);
    SchemaView& view = *owned;
    views.push_back(std::move(owned));
    view.resize(820, 640);
    view.show();
    settle();
    waitIndex(view);
    return view;
  }
  void waitIndex(SchemaView& view) {
    EXPECT_TRUE(executor.runUntil([&] { return view.indexReady(); }, 10s));
    settle();
  }
  // Types `text` and lets the debounce pass.
  void type(SchemaView& view, const QString& text) {
    view.setFilter(text);
    clock->advance(150ms);
    settle();
  }
  SchemaTableCard* card(SchemaView& view, const QString& name) {
    VirtualRowHost* host = view.rowHost();
    const int row = view.rowOfTable(name);
    if (row < 0) return nullptr;
    host->scrollToRow(row);
    settle();
    host->buildPendingRows();
    return qobject_cast<SchemaTableCard*>(host->rowWidget(row));
  }
  SchemaStore& store() { return model->schemaStore(); }

  QLocale before;
  std::shared_ptr<SchemaTest::SchemaDatabase> fake = std::make_shared<SchemaTest::SchemaDatabase>(*clock);
  std::vector<std::unique_ptr<QWidget>> views;
};

TEST_F(SchemaBrowser, ShowingLoadsOnceAndListsTheSnapshot) {
  SchemaView& view = show();
  EXPECT_EQ(fake->loaded, QStringList{"host-a/"});
  EXPECT_EQ(view.state(), SchemaView::State::list);
  EXPECT_EQ(view.matchCount(), 20);
  EXPECT_EQ(view.searchIndex().connectionID, "a");
  EXPECT_EQ(view.searchIndex().cachedIndexCount, 3);
  EXPECT_EQ(view.rowHost()->rowCount(), 20);
  EXPECT_EQ(view.rowHost()->rowHeight(0), 54) << "closed cards are 46-point rows 8 apart";
  // The view reads the store's snapshot without a copy of its own (a copy of a large catalog is
  // slow to make and doubles its memory).
  EXPECT_EQ(view.tables().constData(), store().schemaByConnection().get().value("a").constData());
  // Shown again: cached, so nothing loads.
  view.hide();
  view.show();
  settle();
  EXPECT_EQ(fake->loaded.size(), 1);
}

TEST_F(SchemaBrowser, ACachedSnapshotListsBeforeItsIndexArrives) {
  show();
  // Two more pages over the cached snapshot, shown and painted, their indexes not yet taken in
  // (that takes a turn of the executor).
  const auto open = [this]() -> SchemaView& {
    auto owned = std::make_unique<SchemaView>(*model, "s", false);
    SchemaView& view = *owned;
    views.push_back(std::move(owned));
    view.resize(820, 640);
    view.show();
    QApplication::processEvents();
    return view;
  };
  SchemaView& page = open();
  EXPECT_FALSE(page.indexReady());
  EXPECT_EQ(page.matchCount(), 20);
  QWidget* first = page.rowHost()->rowWidget(0);
  ASSERT_NE(first, nullptr) << "the page opens onto its cards";
  waitIndex(page);
  EXPECT_EQ(page.rowHost()->rowWidget(0), first) << "the index of the snapshot listed keeps its cards";
  EXPECT_EQ(page.matchCount(), 20);

  // A filter typed before the index arrives ends on its matches, whichever of the two comes first.
  SchemaView& typed = open();
  typed.setFilter("why1");
  clock->advance(150ms);
  waitIndex(typed);
  EXPECT_EQ(typed.matchedNames(), QStringList{"why1"});
}

TEST_F(SchemaBrowser, FastTypingRecomputesOnceAfterThePause) {
  SchemaView& view = show();
  const int before = view.recomputeCount();
  for (const char* text : {"w", "wh", "why", "why1"}) {
    view.setFilter(text);
    clock->advance(100ms);
    settle();
  }
  EXPECT_EQ(view.recomputeCount(), before);
  EXPECT_EQ(view.matchCount(), 20) << "the shown matches wait for the pause";
  clock->advance(50ms);
  settle();
  EXPECT_EQ(view.recomputeCount(), before + 1);
  EXPECT_EQ(view.matchedNames(), QStringList{"why1"});
}

TEST_F(SchemaBrowser, FilteringOpensFewCardsAndRemembersClosedOnes) {
  SchemaView& view = show();
  // Eight matches open by themselves; nine do not.
  type(view, "xcol");
  ASSERT_EQ(view.matchCount(), 8);
  EXPECT_TRUE(view.isExpanded("ex0"));
  SchemaTableCard* open = card(view, "ex0");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->isOpen());
  EXPECT_GT(view.rowHost()->rowHeight(0), 54);
  type(view, "ycol");
  ASSERT_EQ(view.matchCount(), 9);
  EXPECT_FALSE(view.isExpanded("why0"));
  // A click with nine matches goes to the lasting set and stays after the filter is cleared.
  view.toggle("why3");
  EXPECT_TRUE(view.isExpanded("why3"));

  // Closed while filtering stays closed while refining, then is forgotten.
  type(view, "xcol");
  card(view, "ex2")->toggle();
  EXPECT_FALSE(view.isExpanded("ex2"));
  type(view, "ex");
  EXPECT_FALSE(view.isExpanded("ex2"));
  EXPECT_TRUE(view.isExpanded("ex1"));
  type(view, "");
  EXPECT_EQ(view.matchCount(), 20);
  EXPECT_TRUE(view.isExpanded("why3"));
  EXPECT_FALSE(view.isExpanded("ex1"));
  type(view, "xcol");
  EXPECT_TRUE(view.isExpanded("ex2"));

  // Spaces only do not filter; a column match shows only that column.
  type(view, "   ");
  EXPECT_EQ(view.matchCount(), 20);
  EXPECT_FALSE(view.isFiltering());
  type(view, "unit");
  ASSERT_EQ(view.matchedNames(), QStringList{"Order Items"});
  const SchemaTable& orders = view.tables()[view.tables().size() - 3];
  EXPECT_EQ(view.visibleColumns(orders), (QList<qsizetype>{1}));
  // A sub-partition's name finds its table, which shows no columns.
  type(view, "q1");
  ASSERT_EQ(view.matchedNames(), QStringList{"events"});
  EXPECT_TRUE(view.visibleColumns(view.tables()[view.tables().size() - 2]).isEmpty());
  // Nothing matches: the state quotes the filter as typed; "Clear filter" brings the list back.
  type(view, "  Nothing Here ");
  EXPECT_TRUE(view.noMatchState()->isVisibleTo(&view));
  EXPECT_EQ(view.noMatchState()->message(), QStringLiteral("No tables match “  Nothing Here ”"));
  view.findChild<QAbstractButton*>("SchemaClearFilterButton")->click();
  EXPECT_EQ(view.searchField()->text(), "");
  clock->advance(150ms);
  settle();
  EXPECT_EQ(view.matchCount(), 20);
  EXPECT_FALSE(view.noMatchState()->isVisibleTo(&view));
}

TEST_F(SchemaBrowser, StatesFollowTheStoreInOrder) {
  // No connection: no load.
  SchemaView& none = show("none");
  EXPECT_EQ(none.state(), SchemaView::State::noConnection);
  EXPECT_TRUE(fake->loaded.isEmpty());

  // A failing first load shows its error as typed; a running load hides it; a cached snapshot wins.
  fake->failing.insert("host-a");
  fake->tables["host-a"] = {named("<b>x</b>")};
  SchemaView& view = show("s");
  EXPECT_EQ(view.state(), SchemaView::State::error);
  EXPECT_EQ(view.errorState()->errorText(), "no route to host");
  store().schemaErrors.modify([](auto& errors) { errors.insert("a", "<img src=x>"); });
  view.refreshNow();
  EXPECT_EQ(view.errorState()->errorText(), "<img src=x>");
  fake->slow.insert("host-a");
  view.reload();
  view.refreshNow();
  EXPECT_EQ(view.state(), SchemaView::State::loading) << "a running load hides the old error";
  store().cancelLoad("a");
  fake->slow.clear();
  fake->failing.clear();
  view.reload();
  settle();
  waitIndex(view);
  EXPECT_EQ(view.state(), SchemaView::State::list);
  SchemaTableCard* markup = card(view, "<b>x</b>");
  ASSERT_TRUE(markup);
  markup->grab();
  bool drawn = false;
  for (const auto& text : markup->drawnTexts()) drawn |= text.text == "<b>x</b>";
  EXPECT_TRUE(drawn) << "a name is drawn as typed";
  fake->failing.insert("host-a");
  view.reload();
  settle();
  EXPECT_EQ(view.state(), SchemaView::State::list) << "a cached snapshot wins over a failed refresh";
}

// The launch's deferred phase fills the cache without a refresh time; a browser shown before
// lists it even though its own load fails.
// "No connection" is made when it first shows; until then a stand-in with its sizes holds its
// place in the page's stack (it sets the page's minimum size), at every font scale.
TEST_F(SchemaBrowser, NoConnectionsStandInHasTheStatesSizes) {
  ThemeHolder& theme = ThemeHolder::shared();
  const double scaleBefore = theme.fontScale.get();
  for (const double fontScale : {1.0, 1.3}) {
    theme.fontScale.set(fontScale);
    settle();
    SchemaView& listed = show();
    EXPECT_FALSE(listed.findChild<QWidget*>("SchemaNoConnectionState"));
    auto* stack = listed.findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(stack);
    ASSERT_GE(stack->count(), 2) << "the list, then the stand-in";
    const QWidget* standIn = stack->widget(1);
    SchemaView& none = show("none");
    const QWidget* state = none.findChild<QWidget*>("SchemaNoConnectionState");
    ASSERT_TRUE(state);
    EXPECT_EQ(standIn->minimumSizeHint(), state->minimumSizeHint()) << fontScale;
    EXPECT_EQ(standIn->sizeHint(), state->sizeHint()) << fontScale;
  }
  theme.fontScale.set(scaleBefore);
}

TEST_F(SchemaBrowser, ADeferredFillReachesABrowserWhoseLoadFailed) {
  fake->failing.insert("host-a");
  SchemaView& view = show();
  EXPECT_EQ(view.state(), SchemaView::State::error);
  store().fillMissingSchemas({{"a", sampleSchema()}});
  settle();
  waitIndex(view);
  EXPECT_EQ(view.state(), SchemaView::State::list);
  EXPECT_EQ(view.matchCount(), 20);
  EXPECT_FALSE(view.noMatchState()->isVisibleTo(&view));
  type(view, "unit");
  EXPECT_EQ(view.matchedNames(), QStringList{"Order Items"});
}

// Rows follow a table by its place in the snapshot; a refresh that lists new tables above the
// viewport's top keeps the table there where it stood.
TEST_F(SchemaBrowser, ARefreshKeepsTheTopTableInPlace) {
  SchemaView& view = show();
  VirtualRowHost* host = view.rowHost();
  const int row = view.rowOfTable("ex5");
  host->setScrollOffset(host->topInset() + host->rowTop(row) + 10);
  settle();
  auto summaryOf = [&](const QString& name) {
    SchemaTableCard* shown = card(view, name);
    if (!shown) return QString();
    shown->grab();
    for (const auto& drawn : shown->drawnTexts())
      if (drawn.text.contains(" idx")) return drawn.text;
    return QString();
  };
  EXPECT_TRUE(summaryOf("ex5").startsWith("2 cols · 0 rows"));
  host->setScrollOffset(host->topInset() + host->rowTop(row) + 10);
  settle();
  QList<SchemaTable> tables = sampleSchema();
  tables[5].rowCount = 48'000;
  tables.prepend(named("added_b"));
  tables.prepend(named("added_a"));
  fake->tables["host-a"] = tables;
  view.reload();
  settle();
  waitIndex(view);
  ASSERT_EQ(view.matchCount(), 22);
  const int now = view.rowOfTable("ex5");
  EXPECT_EQ(now, row + 2);
  EXPECT_EQ(host->scrollOffset(), host->topInset() + host->rowTop(now) + 10);
  EXPECT_EQ(host->rowAtViewportY(0), now);
  // Summaries are kept by place in a snapshot: the new one's come from its own tables.
  EXPECT_TRUE(summaryOf("ex5").startsWith("2 cols · ~48K rows")) << summaryOf("ex5").toStdString();
  EXPECT_TRUE(summaryOf("ex3").startsWith("2 cols · 0 rows")) << summaryOf("ex3").toStdString();
}

TEST_F(SchemaBrowser, HeaderAgeAndRefresh) {
  SchemaView& view = show();
  SchemaBrowserHeader* header = view.header();
  ASSERT_TRUE(header);
  settle();
  EXPECT_EQ(header->ageLabel()->text(), "Updated now");
  clock->advance(59s);
  settle();
  EXPECT_EQ(header->ageLabel()->text(), "Updated now");
  clock->advance(1s);
  settle();
  EXPECT_EQ(header->ageLabel()->text(), "Updated 1 minute ago");
  clock->advance(60s);
  settle();
  EXPECT_EQ(header->ageLabel()->text(), "Updated 2 minutes ago");
  EXPECT_TRUE(header->refreshButton()->isEnabled());
  fake->slow.insert("host-a");
  header->refreshButton()->click();
  settle();
  EXPECT_FALSE(header->refreshButton()->isEnabled()) << "disabled while loading";
  EXPECT_EQ(fake->loaded.size(), 2);
  clock->advance(1h);
  settle();
  EXPECT_TRUE(header->refreshButton()->isEnabled());
  EXPECT_EQ(header->ageLabel()->text(), "Updated now");

  SchemaView& none = show("none");
  EXPECT_FALSE(none.header()->ageLabel()->isVisibleTo(none.header()));
  EXPECT_FALSE(none.header()->refreshButton()->isEnabled());
  EXPECT_FALSE(show("s", true).header()) << "no header when embedded";
}

TEST_F(SchemaBrowser, CardsOpenQueriesAndPartitions) {
  SchemaView& page = show();
  const int before = int(model->tabs().size());
  page.toggle("Order Items");
  SchemaTableCard* orders = card(page, "Order Items");
  ASSERT_TRUE(orders && orders->isOpen());
  auto* query = orders->findChild<QAbstractButton*>("SchemaQueryButton");
  ASSERT_TRUE(query);
  query->click();
  ASSERT_EQ(int(model->tabs().size()), before + 1);
  const auto active = model->activeTabID();
  ASSERT_TRUE(active);
  EXPECT_EQ(model->tab(*active)->title, "Order Items");
  EXPECT_EQ(model->documentStore().cells(*active).first().source,
            "SELECT\n    id,\n    \"Unit Price\",\n    quantity\nFROM public.\"Order Items\"\nLIMIT 100;");

  // The partition tree: the parent row opens onto its children, a leaf onto its indexes.
  page.toggle("events");
  SchemaTableCard* events = card(page, "events");
  ASSERT_TRUE(events && events->isOpen());
  auto rowCenter = [&](SchemaTableCard* c, const QString& key) {
    for (const auto& item : c->body().items)
      if (item.piece == SchemaCardLayout::Piece::partitionRow && item.key == key)
        return item.rect.center() + QPointF(0, SchemaCardLayout::kHeaderHeight + 1);
    return QPointF(-1, -1);
  };
  const QString parentKey = SchemaCardLayout::partitionKey("events", {"events_2024"});
  events->clickAt(rowCenter(events, parentKey));
  EXPECT_TRUE(page.openPartitions().contains(parentKey));
  events = card(page, "events");
  const QString leafKey = SchemaCardLayout::partitionKey("events", {"events_2024", "events_2024_q1"});
  const QPointF leaf = rowCenter(events, leafKey);
  ASSERT_GE(leaf.y(), 0) << "the children are listed";
  events->clickAt(leaf);
  events = card(page, "events");
  int locals = 0;
  for (const auto& item : events->body().items) locals += item.piece == SchemaCardLayout::Piece::localIndexLine;
  EXPECT_EQ(locals, 1);

  // Embedded: the same card copies that text instead, and reads "Copied" for 1.2 s.
  SchemaView& embedded = show("q", true);
  embedded.toggle("Order Items");
  SchemaTableCard* copyCard = card(embedded, "Order Items");
  ASSERT_TRUE(copyCard);
  auto* copy = qobject_cast<CopyQueryButton*>(copyCard->trailing());
  ASSERT_TRUE(copy);
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), model->documentStore().cells(*active).first().source);
  EXPECT_TRUE(copy->copied());
  clock->advance(1199ms);
  settle();
  EXPECT_TRUE(copy->copied());
  clock->advance(1ms);
  settle();
  EXPECT_FALSE(copy->copied());
}

// The storage legend leaves the painter's brush on its last dot; the partition rows painted after
// it must not fill their bound chips with it (an opaque toast-coloured chip hid the bound).
TEST_F(SchemaBrowser, PartitionBoundChipsKeepTheirOwnFill) {
  for (SchemaTable& table : fake->tables["host-a"])
    if (table.name == "events") table.size = {24'000, 32'000, 24'000};
  SchemaView& page = show();
  page.toggle("events");
  SchemaTableCard* events = card(page, "events");
  ASSERT_TRUE(events && events->isOpen());
  const QImage image = events->grab().toImage();
  const QColor toast = pal().storageToast;
  auto near = [&](QColor c) {
    return std::abs(c.red() - toast.red()) + std::abs(c.green() - toast.green()) + std::abs(c.blue() - toast.blue()) < 40;
  };
  int rows = 0;
  for (const auto& item : events->body().items) {
    if (item.piece != SchemaCardLayout::Piece::partitionRow) continue;
    ++rows;
    const QRect row = item.rect.translated(0, SchemaCardLayout::kHeaderHeight + 1).toRect() & image.rect();
    int toastPixels = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = row.left(); x <= row.right(); ++x) toastPixels += near(image.pixelColor(x, y));
    EXPECT_EQ(toastPixels, 0) << item.key.toStdString();
  }
  EXPECT_EQ(rows, 2);
}

// Names, types, keys and index names carry a copy button after them, shown while the pointer is
// over their line; a click copies the full text (cut off or not) and leaves the card as it was.
TEST_F(SchemaBrowser, CutOffNamesCopyTheirFullText) {
  fake->tables["host-a"] = {withColumns(QString(80, u'n') + "_end", {"id", QString(60, u'c') + "_tail"}),
                            sampleSchema()[17]};
  SchemaView& view = show();
  view.toggle(fake->tables["host-a"][0].name);
  SchemaTableCard* wide = card(view, fake->tables["host-a"][0].name);
  ASSERT_TRUE(wide && wide->isOpen());
  wide->resize(360, wide->height());
  wide->grab();
  auto drawnLine = [&](const QString& text) -> const SchemaTableCard::DrawnText* {
    for (const auto& drawn : wide->drawnTexts())
      if (drawn.text == text) return &drawn;
    return nullptr;
  };
  const QStringList copyable = {wide->table().name, wide->table().columns[1].name, "text"};
  for (const QString& text : copyable) {
    const auto* line = drawnLine(text);
    ASSERT_TRUE(line) << text.toStdString();
    EXPECT_TRUE(line->copyable) << text.toStdString();
    EXPECT_EQ(wide->copyTextAt(line->copyRect.center()), text);
  }
  EXPECT_TRUE(drawnLine(wide->table().name)->elided) << "the long name is cut off";
  const QRectF nameCopy = drawnLine(wide->table().name)->copyRect;
  EXPECT_LE(nameCopy.right(), wide->trailing()->geometry().left()) << "the button stays before Query";
  for (const auto& drawn : wide->drawnTexts())
    if (drawn.text.startsWith("on (") || drawn.text.contains(" cols")) {
      EXPECT_FALSE(drawn.copyable);
    }

  wide->clickAt(nameCopy.center());
  EXPECT_EQ(QApplication::clipboard()->text(), wide->table().name) << "the whole name, not the cut one";
  WendriftTest::saveScreenshot(*wide, "schema-card-name-copied");
  EXPECT_TRUE(view.isExpanded(wide->table().name)) << "copying does not close the card";
  EXPECT_TRUE(wide->copiedRecently(wide->table().name));
  clock->advance(1199ms);
  settle();
  EXPECT_TRUE(wide->copiedRecently(wide->table().name));
  clock->advance(1ms);
  settle();
  EXPECT_FALSE(wide->copiedRecently(wide->table().name));
  // Away from the buttons a click still opens and closes the card.
  wide->clickAt(QPointF(14, SchemaCardLayout::kHeaderHeight / 2));
  EXPECT_FALSE(view.isExpanded(wide->table().name));
}

// The header's pill eases to the width of a new connection's name, then lets go of it.
TEST_F(SchemaBrowser, ThePillMovesToANewConnection) {
  Connection longer = ModelTest::connection("b");
  longer.name = "A connection with a much longer name";
  longer.host = "host-b";
  model->connectionsService().connections.set({model->connectionsService().connections->first(), longer});
  SchemaView& view = show();
  SchemaBrowserHeader* header = view.header();
  EXPECT_FALSE(header->pillMotion()) << "nothing moves on the first show";
  const int before = header->pill()->width();
  model->setConnection("b", "s");
  settle();
  view.refreshNow();
  QVariantAnimation* motion = header->pillMotion();
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->state(), QAbstractAnimation::Running);
  EXPECT_EQ(motion->duration(), 220);
  EXPECT_EQ(motion->easingCurve().type(), QEasingCurve::InOutQuad);
  EXPECT_EQ(header->pill()->width(), before) << "it starts from the old width";
  finishAnimations(header);
  settle();
  EXPECT_EQ(header->pill()->maximumWidth(), QWIDGETSIZE_MAX) << "the width is the layout's again";
  EXPECT_FALSE(header->pill()->graphicsEffect());
  EXPECT_GT(header->pill()->width(), before);
}

// A 1,600-column table opens as one widget.
TEST_F(SchemaBrowser, AWideTableOpensWithoutAWidgetPerColumn) {
  QStringList columns;
  for (int i = 0; i < 1600; ++i) columns.append(QStringLiteral("c%1").arg(i));
  fake->tables["host-a"] = {withColumns("wide", columns)};
  SchemaView& view = show();
  view.toggle("wide");
  SchemaTableCard* wide = card(view, "wide");
  ASSERT_TRUE(wide);
  EXPECT_LE(wide->findChildren<QWidget*>().size(), 3);
  EXPECT_GT(view.rowHost()->rowHeight(0), 800 * 30) << "two tracks of 30-point cells";
}

// Keyboard focus walks the cards in list order, whichever widget was made or reused for which
// row: focus order once followed the order the card widgets were made in, so Tab from the
// filter reached an arbitrary card (and Space opened that table's query).
TEST_F(SchemaBrowser, TabWalksTheCardsInTheirOrderOnScreen) {
  QList<SchemaTable> many;
  for (int i = 0; i < 150; ++i) many.append(named(QStringLiteral("t%1").arg(i, 3, 10, QChar('0'))));
  fake->tables["host-a"] = many;
  SchemaView& page = show();
  VirtualRowHost* host = page.rowHost();
  // The card holding the focus, and whether its "Query" button is wholly on screen.
  auto focused = [&]() -> std::string {
    QWidget* focus = page.focusWidget();
    auto* card = focus ? qobject_cast<SchemaTableCard*>(focus->parentWidget()) : nullptr;
    if (!card) return focus == page.searchField() ? "filter" : "other";
    const QRect onScreen(focus->mapTo(host->viewport(), QPoint(0, 0)), focus->size());
    return (card->table().name + (host->viewport()->rect().contains(onScreen) ? "" : " (hidden)")).toStdString();
  };
  auto press = [&](bool forward, int times = 1) {
    for (int i = 0; i < times; ++i) {
      QKeyEvent key(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
      QApplication::sendEvent(page.focusWidget(), &key);
      settle();
    }
    return focused();
  };
  auto rowName = [&](int row) { return page.matchedNames().value(row).toStdString(); };

  page.searchField()->setFocus();
  EXPECT_EQ(press(true), "t000");
  EXPECT_EQ(press(true), "t001");
  EXPECT_EQ(press(false), "t000");
  EXPECT_EQ(press(false), "filter");
  // On past the cards on screen: the list follows the focus.
  EXPECT_EQ(press(true, 15), "t014");
  EXPECT_EQ(press(false, 3), "t011");

  // Far down, on widgets reused from rows scrolled away.
  host->scrollToRow(90);
  settle();
  host->buildPendingRows();
  ASSERT_GT(host->stats().reuses, 0);
  page.searchField()->setFocus();
  const int top = host->rowAtViewportY(0);
  EXPECT_EQ(press(true), rowName(top));
  EXPECT_EQ(press(true), rowName(top + 1));
  EXPECT_EQ(press(false, 2), rowName(top - 1)) << "the card above the first on screen comes into view";

  // Filtered: the matches in their order.
  type(page, "5");
  host->scrollToRow(0);
  settle();
  page.searchField()->setFocus();
  EXPECT_EQ(press(true), "t005");
  EXPECT_EQ(press(true), "t015");
  EXPECT_EQ(press(true, 4), "t050");
  EXPECT_EQ(press(false), "t045");
}

// Shift+Tab from the widget after the list enters at the list's last card, brought into view,
// wherever the list stands: it once entered at the last card on screen.
TEST_F(SchemaBrowser, ShiftTabFromBelowEntersAtTheLastCard) {
  QList<SchemaTable> many;
  for (int i = 0; i < 150; ++i) many.append(named(QStringLiteral("t%1").arg(i, 3, 10, QChar('0'))));
  fake->tables["host-a"] = many;
  auto owned = std::make_unique<QWidget>();
  QWidget& window = *owned;
  views.push_back(std::move(owned));
  auto* column = new QVBoxLayout(&window);
  auto* page = new SchemaView(*model, "s", false, &window);
  column->addWidget(page);
  auto* after = new QPushButton("after", &window);
  column->addWidget(after);
  window.resize(820, 700);
  window.show();
  settle();
  waitIndex(*page);
  VirtualRowHost* host = page->rowHost();
  auto backtabFrom = [&](QWidget* from) -> std::string {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Backtab, Qt::NoModifier);
    QApplication::sendEvent(from, &key);
    settle();
    QWidget* focus = window.focusWidget();
    auto* card = focus ? qobject_cast<SchemaTableCard*>(focus->parentWidget()) : nullptr;
    if (!card) return "other";
    const QRect onScreen(focus->mapTo(host->viewport(), QPoint(0, 0)), focus->size());
    return (card->table().name + (host->viewport()->rect().contains(onScreen) ? "" : " (hidden)")).toStdString();
  };
  for (int top : {0, 90, 149}) {
    host->scrollToRow(top);
    settle();
    host->buildPendingRows();
    after->setFocus();
    EXPECT_EQ(backtabFrom(after), "t149") << "scrolled to " << top;
    EXPECT_EQ(backtabFrom(window.focusWidget()), "t148") << "scrolled to " << top;
  }
}

// Keyboard focus on a card's "Query" draws the usual focus ring around it, and nothing else
// changes; without it Tab moved an invisible focus from card to card.
TEST_F(SchemaBrowser, FocusOnQueryDrawsItsRing) {
  SchemaView& page = show();
  SchemaTableCard* first = card(page, page.matchedNames().first());
  ASSERT_TRUE(first);
  QWidget* query = first->trailing();
  const QImage plain = first->grab().toImage();
  page.searchField()->setFocus();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(page.searchField(), &tab);
  settle();
  ASSERT_EQ(page.focusWidget(), query);
  const QImage ringed = first->grab().toImage();
  ASSERT_EQ(ringed.size(), plain.size());
  const QRect pill = query->geometry();
  const QRect band = pill.adjusted(-4, -4, 4, 4);
  const QColor highlight = ThemeHolder::shared().highlightColor();
  auto distance = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  int changedElsewhere = 0;
  int ringPixels = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) {
      // A card painted straight (not from its cached picture) may round a channel by one.
      if (distance(plain.pixelColor(x, y), ringed.pixelColor(x, y)) <= 3) continue;
      if (!band.contains(x, y) || pill.adjusted(2, 2, -2, -2).contains(x, y)) {
        ++changedElsewhere;
        continue;
      }
      ringPixels += distance(ringed.pixelColor(x, y), highlight) < 40;
    }
  EXPECT_EQ(changedElsewhere, 0);
  EXPECT_GT(ringPixels, 2 * pill.width()) << "a ring of the highlight colour around the button";
  // The card draws the button into its own picture; the button itself paints nothing.
  const QColor label = static_cast<PillButton*>(query)->look().text;
  int labelPixels = 0;
  for (int y = pill.top(); y <= pill.bottom(); ++y)
    for (int x = pill.left(); x <= pill.right(); ++x) labelPixels += distance(plain.pixelColor(x, y), label) < 60;
  EXPECT_GT(labelPixels, 10) << "\"Query\" is drawn";
  page.searchField()->setFocus();
  settle();
  EXPECT_EQ(first->grab().toImage(), plain) << "the ring goes with the focus";
}

// Closed cards share one painted frame per size and look: a page that lived through theme
// changes paints each card as a page opened in that theme does, and a partitioned card keeps its
// own outline beside plain ones.
TEST_F(SchemaBrowser, ClosedCardsPaintInTheLookShownNow) {
  SchemaView& page = show();
  ThemeHolder& theme = ThemeHolder::shared();
  auto cardImage = [this](SchemaView& view, const QString& name) {
    SchemaTableCard* shown = card(view, name);
    return shown ? shown->grab().toImage() : QImage();
  };
  for (const Palette& palette : Palette::all()) {
    theme.applyPalette(palette);
    settle();
    const QImage plain = cardImage(page, "ex0");
    const QImage partitioned = cardImage(page, "events");
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(partitioned.isNull());
    SchemaView& fresh = show();
    EXPECT_EQ(plain, cardImage(fresh, "ex0")) << palette.id.toStdString();
    EXPECT_EQ(partitioned, cardImage(fresh, "events")) << palette.id.toStdString();
    const int middle = int(SchemaCardLayout::kHeaderHeight / 2);
    EXPECT_NE(plain.pixelColor(0, middle), partitioned.pixelColor(0, middle)) << "the outlines differ";
  }
  theme.applyPalette(Palette::defaultPalette());
}

// A header text shaped once for its width and its drawing comes out where and as the painter's
// own single-line drawText puts it: names in the names' font and summaries in theirs, at font
// scales 1 and 1.3, at fractional places, in boxes too short or narrow for them (the painter
// clips there); texts it cannot stand in for are measured and drawn by the painter.
TEST(SchemaShapedTextTest, DrawsAsThePaintersDrawText) {
  ThemeHolder& theme = ThemeHolder::shared();
  const QList<QFont> nameFonts = {theme.monoFont(13, QFont::Medium), theme.monoFont(13 * 1.3, QFont::Medium)};
  const QList<QFont> summaryFonts = {systemFont(11), systemFont(11 * 1.3)};
  const QStringList names = {QStringLiteral("tbl_42"), QStringLiteral("Order Items"), QStringLiteral("a->b != c"),
                             QStringLiteral("fi ffl WAV"), QStringLiteral("x")};
  const QStringList summaries = {QStringLiteral("20 cols · 1.2K rows · 3 idx · 24 KB"),
                                 QStringLiteral("4 partitions · 0 rows · 0 idx")};
  const QList<QRectF> boxes = {QRectF(0, 0, 400, 46), QRectF(37.25, 3.5, 400, 46), QRectF(12.6, 0, 400, 12.5),
                               QRectF(5, 0, 20.5, 46)};
  auto compare = [&](const QStringList& texts, const QList<QFont>& fonts) {
    for (const QFont& font : fonts)
      for (const QString& text : texts)
        for (const QRectF& box : boxes) {
          QImage drawn(440, 60, QImage::Format_ARGB32_Premultiplied);
          drawn.fill(Qt::white);
          QImage shapedImage = drawn;
          const SchemaShapedText shaped(text, font, &shapedImage);
          const std::string what = text.toStdString() + " at " + std::to_string(box.x()) + "," +
                                   std::to_string(box.y()) + " " + std::to_string(box.width()) + "×" +
                                   std::to_string(box.height()) + " in " + std::to_string(font.pointSizeF());
          EXPECT_TRUE(shaped.drawable()) << what;
          EXPECT_EQ(shaped.width(), QFontMetricsF(font, &drawn).horizontalAdvance(text)) << what;
          for (QImage* image : {&drawn, &shapedImage}) {
            QPainter painter(image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setFont(font);
            painter.setPen(Qt::black);
            if (image == &drawn)
              painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            else
              shaped.draw(painter, box);
          }
          EXPECT_EQ(drawn, shapedImage) << what;
        }
  };
  compare(names, nameFonts);
  compare(summaries, summaryFonts);
  for (const QString& text : {QStringLiteral("trailing "), QStringLiteral("שולחן"), QStringLiteral("a\tb"),
                              QStringLiteral("Ærø"), QStringLiteral("表")}) {
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    const SchemaShapedText shaped(text, nameFonts[0], &image);
    EXPECT_FALSE(shaped.drawable()) << text.toStdString();
    EXPECT_EQ(shaped.width(), QFontMetricsF(nameFonts[0], &image).horizontalAdvance(text)) << text.toStdString();
  }
}

TEST_F(SchemaBrowser, Screenshots) {
  SchemaView& page = show();
  SchemaView& embedded = show("q", true);
  SchemaView& none = show("none");
  ThemeHolder& theme = ThemeHolder::shared();
  for (const Palette& palette : Palette::all()) {
    theme.applyPalette(palette);
    const QString suffix = QStringLiteral("-") + palette.id;
    type(page, "");
    for (const QString& table : {QStringLiteral("events"), QStringLiteral("Order Items")})
      if (!page.isExpanded(table)) page.toggle(table);
    for (const QStringList& path : {QStringList{"events_2024"}, QStringList{"events_2024", "events_2024_q1"}}) {
      const QString key = SchemaCardLayout::partitionKey("events", path);
      if (!page.openPartitions().contains(key)) page.togglePartition(key, "events");
    }
    page.resize(1000, 900);
    settle();
    page.rowHost()->scrollToRow(page.rowOfTable("Order Items"));
    settle();
    finishAnimations(&page);
    WendriftTest::saveScreenshot(page, "schema-page-two-tracks" + suffix);
    page.resize(560, 900);
    settle();
    WendriftTest::saveScreenshot(page, "schema-page-one-track" + suffix);
    type(page, "unit");
    WendriftTest::saveScreenshot(page, "schema-page-filtered" + suffix);
    type(page, "zzz");
    WendriftTest::saveScreenshot(page, "schema-no-match" + suffix);
    embedded.resize(700, 360);
    settle();
    WendriftTest::saveScreenshot(embedded, "schema-embedded" + suffix);
    none.resize(700, 420);
    WendriftTest::saveScreenshot(none, "schema-no-connection" + suffix);
  }
  // The error and loading states, in the default palette.
  theme.applyPalette(Palette::defaultPalette());
  fake->failing.insert("host-b");
  model->tabsByProfile.modify([](auto& tabs) { tabs["p"].append(ModelTest::tab("e", TabKind::schema, "b")); });
  SchemaView& error = show("e");
  error.resize(700, 420);
  WendriftTest::saveScreenshot(error, "schema-error");
  fake->slow.insert("host-b");
  error.reload();
  settle();
  WendriftTest::saveScreenshot(error, "schema-loading");
  store().cancelLoad("b");
}

// The notebook's bottom bar holds the embedded browser of its own tab as its schema section.
TEST_F(SchemaBrowser, TheNotebooksSchemaSectionIsTheEmbeddedBrowser) {
  model->tabViewStateService().setBottomSection("schema", "q");
  model->documentStore().runs().setConsoleOpen(true, "q");
  NotebookBottomBar bar(*model, "q");
  SchemaView* schema = bar.findChild<SchemaView*>();
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->embedded());
  EXPECT_EQ(schema->tabID(), "q");
  EXPECT_EQ(schema->property("section").toString(), "schema");
  {
    bar.resize(900, 420);
    bar.show();
    settle();
    EXPECT_TRUE(executor.runUntil([&] { return schema->indexReady(); }, 10s));
    settle();
    for (const Palette& palette : Palette::all()) {
      ThemeHolder::shared().applyPalette(palette);
      settle();
      WendriftTest::saveScreenshot(bar, "schema-in-notebook-" + palette.id);
    }
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
  }
}

// The query tab's schema section is the embedded browser.
TEST_F(SchemaBrowser, TheQueryTabsSchemaSectionIsTheEmbeddedBrowser) {
  model->tabViewStateService().setBottomSection("schema", "q");
  auto view = std::make_unique<QueryView>(*model, "q", nullptr);
  view->resize(900, 700);
  view->show();
  settle();
  auto* schema = view->findChild<SchemaView*>();
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->embedded());
  EXPECT_EQ(schema->tabID(), "q");
  {
    EXPECT_TRUE(executor.runUntil([&] { return schema->indexReady(); }, 10s));
    settle();
    for (const Palette& palette : Palette::all()) {
      ThemeHolder::shared().applyPalette(palette);
      settle();
      WendriftTest::saveScreenshot(*view, "schema-in-query-tab-" + palette.id);
    }
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
  }
}

}  // namespace
}  // namespace Wendrift
