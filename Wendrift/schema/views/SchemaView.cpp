#include "schema/views/SchemaView.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <WendriftKit/Executor.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "database/service/ConnectionsService.h"
#include "model/AppModel.h"
#include "schema/SchemaStore.h"
#include "schema/views/SchemaBrowserHeader.h"
#include "schema/views/SchemaBrowserStates.h"
#include "schema/views/SchemaCardLayout.h"
#include "schema/views/SchemaSearchField.h"
#include "schema/views/SchemaTableCard.h"
#include "ui/KitTiming.h"
#include "ui/ThemeWatch.h"
#include "ui/VirtualRowHost.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr auto kSchemaFilterDebounce = std::chrono::milliseconds(150);
constexpr int kSchemaListInset = 16;

// A plain background in one palette slot, following the theme.
class SchemaFill : public QWidget {
 public:
  SchemaFill(PaletteSlot slot, QWidget* parent = nullptr) : QWidget(parent), m_slot(slot) {
    // Every pixel is filled here with an opaque colour, so the page under it paints none of them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    onThemeChange(this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), pal().*m_slot);
  }

 private:
  PaletteSlot m_slot;
};

// The card list, with its cards inset from the viewport's sides.
class SchemaCardHost : public VirtualRowHost {
 public:
  using VirtualRowHost::VirtualRowHost;
  using QAbstractScrollArea::setViewportMargins;
};

// Lets the pool drop `value`. The last reference to a snapshot of 10,000 tables or to its search
// index frees some 300,000 strings, about 40 ms that the main thread would spend when the page
// closes or a refresh replaces them. Copies shared with the main thread are safe to release on
// another: only the reference counts are touched there.
template <class T>
void releaseOnSchemaPool(T&& value) {
  // Waking a pool thread costs the main thread more than dropping an empty list here (a page
  // opens with none).
  if constexpr (requires { value.isEmpty(); }) {
    if (value.isEmpty()) return;
  } else {
    if (value.searchTexts.isEmpty()) return;
  }
  WendriftKit::ThreadPoolExecutor::shared().post(
      [held = std::make_unique<std::decay_t<T>>(std::forward<T>(value))]() mutable { held.reset(); });
}

// The row id of the table at `position` of a snapshot: two code units in a buffer that lives as
// long as the process, handed out without a copy. An id made of the table's name touched each
// name's shared block (a cache miss and an atomic count each), which was a sixth of opening a
// page of 10,000 tables; these ids cost a pointer each, and no copy of one can outlive its text.
QString schemaRowKey(qsizetype position) {
  constexpr qsizetype kBlock = 4096;
  // Never freed: the host and its copies may hold ids until after every view is gone.
  static auto* blocks = new std::vector<std::unique_ptr<char16_t[]>>();
  const auto block = size_t(position / kBlock);
  while (blocks->size() <= block) {
    const auto first = qsizetype(blocks->size()) * kBlock;
    auto keys = std::make_unique<char16_t[]>(size_t(2 * kBlock));
    for (qsizetype i = 0; i < kBlock; ++i) {
      keys[size_t(2 * i)] = char16_t(quint64(first + i) >> 16);
      keys[size_t(2 * i + 1)] = char16_t((first + i) & 0xFFFF);
    }
    blocks->push_back(std::move(keys));
  }
  const char16_t* key = (*blocks)[block].get() + 2 * (position % kBlock);
  return QString::fromRawData(reinterpret_cast<const QChar*>(key), 2);
}

}  // namespace

SchemaView::SchemaView(AppModel& model, const QString& tabID, bool embedded, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_tabID(tabID),
      m_embedded(embedded) {
  setObjectName(QStringLiteral("SchemaView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!embedded) {
    m_header = new SchemaBrowserHeader(model, tabID, [this] { reload(); }, this);
    column->addWidget(m_header);
  }
  m_content = new QStackedWidget(this);
  column->addWidget(m_content, 1);

  // The states are made the first time they show: most pages open on their list. "No tables
  // match" is made now, as its wrapped message gives the list a height for each width; a
  // stand-in of the same size holds the place of "No connection", which sets the page's minimum
  // size.
  m_noConnection = makeSchemaNoConnectionStandIn(m_content);
  m_list = new SchemaFill(&Palette::panelBg, m_content);
  // The list first: a stack shows the first page it is given, and the list is the usual one.
  // Given while still empty: showing a page lays it out, which the list's parts would only have
  // to do again once all of them are in.
  m_content->addWidget(m_list);
  m_content->addWidget(m_noConnection);
  auto* listColumn = new QVBoxLayout(m_list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  auto* filterBar = new SchemaFill(&Palette::panelBg, m_list);
  auto* filterRow = new QVBoxLayout(filterBar);
  filterRow->setContentsMargins(kSchemaListInset, 10, kSchemaListInset, 8);
  m_search = new SchemaSearchField(QStringLiteral("Filter tables & columns"), filterBar);
  filterRow->addWidget(m_search);
  listColumn->addWidget(filterBar);
  connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { setFilter(text); });

  m_listBody = new QStackedWidget(m_list);
  auto* host = new SchemaCardHost(m_listBody);
  host->setViewportMargins(kSchemaListInset, 0, kSchemaListInset, 0);
  m_rows = host;
  m_rows->setObjectName(QStringLiteral("SchemaCardList"));
  m_rows->setFrameShape(QFrame::NoFrame);
  m_rows->setBottomInset(8);
  // Opaque, the cards' layer is blitted by a scroll: only the cards that come into view paint.
  // The cards are opaque too: the layer fills only the gaps between them.
  m_rows->setFillBetweenRows(true);
  // A card is rebound to the next table from the spares when it scrolls into view, which costs
  // less than building a screen of cards ahead while the page opens; the one card ahead on each
  // side is where Tab and Shift+Tab go next.
  m_rows->setBuildAheadRows(1);
  if (!embedded) {
    // Tab goes from the filter straight to the cards' "Query" buttons, in list order; a click
    // still gives the list the keys that scroll it (and a focused button passes them on).
    m_rows->setFocusPolicy(Qt::ClickFocus);
    m_rows->setFocusInRowOrder(true);
  }
  m_rows->setRowFactory([this](int row) -> QWidget* {
    const qsizetype position = m_matched.value(row, -1);
    if (position < 0 || position >= m_tables.size()) return new QWidget(m_rows->viewport());
    return new SchemaTableCard(*this, m_tables.at(position), position, m_rows->viewport());
  });
  m_rows->setRowRecycler([this](QWidget* widget, int row) {
    auto* card = qobject_cast<SchemaTableCard*>(widget);
    const qsizetype position = m_matched.value(row, -1);
    if (!card || position < 0 || position >= m_tables.size()) return false;
    card->rebind(m_tables.at(position), position);
    return true;
  });
  m_listBody->addWidget(m_rows);
  m_noMatch = new SchemaNoMatchState([this] { clearFilter(); }, m_listBody);
  m_listBody->addWidget(m_noMatch);
  listColumn->addWidget(m_listBody, 1);
  auto restyleList = [this] {
    for (QWidget* surface : {static_cast<QWidget*>(m_rows), m_rows->viewport()}) {
      QPalette palette = surface->palette();
      palette.setColor(QPalette::Window, pal().panelBg);
      palette.setColor(QPalette::Base, pal().panelBg);
      surface->setPalette(palette);
      surface->setAutoFillBackground(true);
    }
    // The cards paint with the theme's colours and font scale at each paint.
    m_rows->viewport()->update();
    update();
  };
  restyleList();
  onThemeChange(this, restyleList);

  SchemaStore& store = model.schemaStore();
  // Only this view's connection matters; every notice is checked against its own entry.
  store.subscribeSchemaByConnection(this, [this] { scheduleSources(); });
  store.schemaRefreshTimes.subscribe(this, [this] { scheduleSources(); });
  store.schemaErrors.subscribe(this, [this] { scheduleSources(); });
  store.schemaLoading.subscribe(this, [this] { scheduleSources(); });
  model.tabsByProfile.subscribe(this, [this] { scheduleSources(); });
  model.profiles.subscribe(this, [this] { scheduleSources(); });
  model.connectionsService().connections.subscribe(this, [this] { scheduleSources(); });
  const auto connection = model.connection(tabID);
  m_connectionID = connection ? std::optional<QString>(connection->id) : std::nullopt;
  showState();
}

SchemaView::~SchemaView() {
  releaseOnSchemaPool(std::move(m_index));
  releaseOnSchemaPool(std::move(m_tables));
  releaseOnSchemaPool(std::move(m_indexedEntry));
}

SchemaCardFrames& SchemaView::cardFrames() {
  // Main thread only, as every view; never freed, as a few pictures are all it holds.
  static auto* frames = new SchemaCardFrames();
  return *frames;
}

bool SchemaView::isFiltering() const { return !m_filterText.isEmpty(); }

const SchemaRules::SchemaSearchIndex& SchemaView::shownIndex() const {
  // A snapshot listed ahead of its index matches a filter against no index at all (nothing, until
  // the index arrives), never against the index of the snapshot before it.
  static const SchemaRules::SchemaSearchIndex none;
  return m_indexOfTables ? m_index : none;
}

SchemaView::State SchemaView::state() const {
  const auto connection = m_model.connection(m_tabID);
  if (!connection) return State::noConnection;
  const SchemaStore& store = m_model.schemaStore();
  if (store.schemaByConnection()->contains(connection->id)) return State::list;
  if (store.schemaErrors->contains(connection->id) && !store.schemaLoading->contains(connection->id))
    return State::error;
  return State::loading;
}

QStringList SchemaView::matchedNames() const {
  QStringList out;
  out.reserve(m_matched.size());
  for (qsizetype position : m_matched) out.append(m_tables.at(position).name);
  return out;
}

void SchemaView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), pal().panelBg);
}

void SchemaView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appeared();
}

void SchemaView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Open cards change height with the width (one or two tracks of columns).
  KitTiming::nextTurnOnce(this, m_rowsQueued, [this] {
    if (m_rows->viewport()->width() != m_rowsWidth) rebuildRows();
  });
}

void SchemaView::appeared() {
  const auto connection = m_model.connection(m_tabID);
  m_connectionID = connection ? std::optional<QString>(connection->id) : std::nullopt;
  if (connection) m_model.schemaStore().loadSchema(*connection, false);
  rebuildSearchIndex();
  startDebounce();
  showState();
}

void SchemaView::scheduleSources() { KitTiming::nextTurnOnce(this, m_sourcesQueued, [this] { checkSources(); }); }

void SchemaView::refreshNow() {
  checkSources();
  if (m_header) m_header->refreshNow();
}

void SchemaView::checkSources() {
  const auto connection = m_model.connection(m_tabID);
  const std::optional<QString> id = connection ? std::optional<QString>(connection->id) : std::nullopt;
  if (id != m_connectionID) {
    m_connectionID = id;
    if (connection && isVisible()) m_model.schemaStore().loadSchema(*connection, false);
    rebuildSearchIndex();
  } else if (id) {
    const SchemaStore& store = m_model.schemaStore();
    const auto& times = store.schemaRefreshTimes.get();
    const auto time = times.constFind(*id);
    const std::optional<QDateTime> refresh = time == times.cend() ? std::nullopt : std::optional<QDateTime>(*time);
    const auto& cache = store.schemaByConnection().get();
    const auto entry = cache.constFind(*id);
    const QList<SchemaTable> tables = entry == cache.cend() ? QList<SchemaTable>() : *entry;
    // A deferred fill of the cache brings a snapshot without a new refresh time.
    const bool entryChanged = !tables.isSharedWith(m_indexedEntry) && tables != m_indexedEntry;
    if (refresh != m_indexedRefresh || entryChanged) rebuildSearchIndex();
  }
  showState();
}

void SchemaView::rebuildSearchIndex() {
  const SchemaStore& store = m_model.schemaStore();
  QList<SchemaTable> tables;
  std::optional<QDateTime> refresh;
  if (m_connectionID) {
    tables = store.schemaByConnection()->value(*m_connectionID);
    const auto& times = store.schemaRefreshTimes.get();
    if (const auto it = times.constFind(*m_connectionID); it != times.cend()) refresh = *it;
  }
  m_indexedEntry = tables;
  m_indexedRefresh = refresh;
  // The cards of the last index stay on screen meanwhile; only "No tables match" waits.
  m_indexReady = false;
  // Without a filter the list is every table of the snapshot, which takes no index: a browser
  // that lists nothing yet lists the snapshot now, so that a page opens straight onto its cards
  // instead of painting a blank list first and the cards once the index arrives.
  if (m_tables.isEmpty() && !tables.isEmpty() && !isFiltering()) {
    m_tables = tables;
    m_summaries.clear();
    m_indexOfTables = false;
    ++m_listVersion;
    recomputeMatches();
  }
  const std::uint64_t generation = ++m_indexGeneration;
  m_indexTask.emplace(buildIndex(m_connectionID.value_or(QString()), std::move(tables), generation));
}

WendriftKit::Task<void> SchemaView::buildIndex(QString connectionID, QList<SchemaTable> tables,
                                               std::uint64_t generation) {
  QPointer<SchemaView> self(this);
  // The frame's locals by reference: a lambda handed straight to co_await must not own them.
  const QString* id = &connectionID;
  const QList<SchemaTable>* list = &tables;
  SchemaRules::SchemaSearchIndex built;
  try {
    auto job = [id, list] { return SchemaRules::buildSchemaSearchIndex(*id, *list); };
    built = co_await WendriftKit::ThreadPoolExecutor::shared().run(std::move(job));
  } catch (...) {
    // A newer rebuild cancelled this one.
    co_return;
  }
  if (!self || generation != m_indexGeneration) {
    releaseOnSchemaPool(std::move(built));
    co_return;
  }
  if (tables.isSharedWith(m_tables)) {
    // The snapshot listed already (before its index, or when the page is shown again): its cards
    // stand as they are; only the matches of a filter read the new index.
    releaseOnSchemaPool(std::exchange(m_index, std::move(built)));
    m_indexOfTables = true;
    m_indexReady = true;
    if (isFiltering()) recomputeMatches();
    showState();
    co_return;
  }
  // Rows follow a table by its place in the snapshot, which a new snapshot may change: the table
  // at the viewport's top is found again by name and kept where it stood.
  const std::optional<TopTable> top = topTable();
  releaseOnSchemaPool(std::exchange(m_tables, std::move(tables)));
  m_summaries.clear();
  releaseOnSchemaPool(std::exchange(m_index, std::move(built)));
  m_indexOfTables = true;
  m_indexReady = true;
  // Cards hold their table: a new snapshot builds them again.
  ++m_listVersion;
  recomputeMatches();
  if (top) keepOnTop(*top);
  showState();
}

std::optional<SchemaView::TopTable> SchemaView::topTable() const {
  if (m_rows->scrollOffset() <= 0) return std::nullopt;
  const int row = m_rows->rowAtViewportY(0);
  if (row < 0 || row >= m_matched.size()) return std::nullopt;
  const qsizetype position = m_matched.at(row);
  if (position < 0 || position >= m_tables.size()) return std::nullopt;
  return TopTable{m_tables.at(position).name, m_rows->scrollOffset() - m_rows->topInset() - m_rows->rowTop(row)};
}

void SchemaView::keepOnTop(const TopTable& top) {
  const auto named = std::find_if(m_tables.cbegin(), m_tables.cend(),
                                  [&top](const SchemaTable& table) { return table.name == top.name; });
  if (named == m_tables.cend()) return;
  const qsizetype position = named - m_tables.cbegin();
  // The matches stand in snapshot order.
  const auto match = std::lower_bound(m_matched.cbegin(), m_matched.cend(), position);
  if (match == m_matched.cend() || *match != position) return;
  const int row = int(match - m_matched.cbegin());
  const qint64 shift = std::min<qint64>(top.shift, std::max(0, m_rows->rowHeight(row) - 1));
  m_rows->setScrollOffset(m_rows->topInset() + m_rows->rowTop(row) + shift);
}

QString SchemaView::summaryText(qsizetype position, const SchemaTable& table) {
  // A card holds a copy of the table it was made for; one left from an older snapshot (until its
  // row is rebuilt) shares no text with the table now at its place, and is not cached.
  if (position < 0 || position >= m_tables.size() || m_tables.at(position).name.constData() != table.name.constData())
    return SchemaRules::tableSummaryText(table);
  auto it = m_summaries.find(position);
  if (it == m_summaries.end()) it = m_summaries.insert(position, SchemaRules::tableSummaryText(table));
  return *it;
}

int SchemaView::rowOfTable(const QString& name) const {
  for (qsizetype row = 0; row < m_matched.size(); ++row)
    if (m_tables.at(m_matched.at(row)).name == name) return int(row);
  return -1;
}

void SchemaView::setFilter(const QString& filter) {
  if (m_search->text() != filter) m_search->setText(filter);
  if (filter == m_filter) return;
  m_filter = filter;
  m_noMatch->setFilter(m_filter);
  startDebounce();
}

void SchemaView::startDebounce() {
  m_debounce.emplace(KitTiming::after(kSchemaFilterDebounce, this, [this] { applyDebouncedFilter(); }));
}

void SchemaView::applyDebouncedFilter() {
  if (m_debouncedFilter == m_filter) return;
  const bool wasFiltering = isFiltering();
  m_debouncedFilter = m_filter;
  m_filterText = SchemaRules::filterText(m_debouncedFilter);
  if (wasFiltering && !isFiltering()) m_openState.filteringEnded();
  recomputeMatches();
}

void SchemaView::recomputeMatches() {
  m_matched = SchemaRules::matchTables(m_tables, shownIndex(), m_filterText);
  ++m_recomputeCount;
  rebuildRows();
  showState();
}

bool SchemaView::isExpanded(const QString& table) const {
  return m_openState.isExpanded(table, isFiltering(), m_matched.size());
}

void SchemaView::toggle(const QString& table) {
  m_openState.toggle(table, isFiltering(), m_matched.size());
  rebuildRows();
}

void SchemaView::togglePartition(const QString& key, const QString& table) {
  if (!m_openPartitions.remove(key)) m_openPartitions.insert(key);
  (void)table;
  rebuildRows();
}

QList<qsizetype> SchemaView::visibleColumns(const SchemaTable& table) const {
  return SchemaRules::visibleColumns(table, shownIndex(), m_filterText);
}

QList<qsizetype> SchemaView::visibleIndexes(const SchemaTable& table) const {
  return SchemaRules::visibleIndexes(table, shownIndex(), m_filterText);
}

int SchemaView::cardSeed(const SchemaTable& table) const {
  if (!isExpanded(table.name))
    return int(SchemaCardLayout::cardHeight(false, 0) + SchemaCardLayout::kCardSpacing);
  SchemaCardLayout::Input input;
  input.table = &table;
  input.visibleColumns = visibleColumns(table);
  input.visibleIndexes = visibleIndexes(table);
  input.width = m_rows->viewport()->width();
  input.openPartitions = &m_openPartitions;
  const SchemaCardLayout::Body body = SchemaCardLayout::layoutBody(input);
  return int(std::ceil(SchemaCardLayout::cardHeight(true, body.height) + SchemaCardLayout::kCardSpacing));
}

void SchemaView::rebuildRows() {
  m_rowsWidth = m_rows->viewport()->width();
  QList<VirtualRow> rows;
  rows.reserve(m_matched.size());
  const int closedSeed = int(SchemaCardLayout::cardHeight(false, 0) + SchemaCardLayout::kCardSpacing);
  const bool anyOpen = !m_openState.expanded().isEmpty() || (isFiltering() && m_matched.size() <= SchemaRules::kAutoOpenLimit);
  for (qsizetype position : m_matched) {
    VirtualRow row;
    // A table keeps its row through filter changes by its place in the snapshot, which also
    // keeps apart two tables of one name should a snapshot ever hold them.
    row.id = schemaRowKey(position);
    row.version = m_listVersion;
    // Most cards are closed: only an open one needs its body laid out for its height.
    row.seed = anyOpen ? cardSeed(m_tables.at(position)) : closedSeed;
    rows.append(std::move(row));
  }
  // Cards already built keep their widgets and read the new filter and open state; their new
  // seeds have them measured again.
  for (auto* card : m_rows->contentWidget()->findChildren<SchemaTableCard*>(Qt::FindDirectChildrenOnly))
    if (!card->isHidden()) card->refresh();  // hidden ones are spares, rebound before they show
  m_rows->setRows(std::move(rows));
}

void SchemaView::showState() {
  QWidget* page = m_list;
  switch (state()) {
    case State::noConnection:
      if (!m_noConnectionBuilt) {
        m_content->removeWidget(m_noConnection);
        delete m_noConnection;
        m_noConnection = makeSchemaNoConnectionState([this] { openConnections(); }, m_content);
        m_content->addWidget(m_noConnection);
        m_noConnectionBuilt = true;
      }
      page = m_noConnection;
      break;
    case State::list:
      break;
    case State::error:
      if (!m_error) {
        m_error = new SchemaErrorState([this] { reload(); }, m_content);
        m_content->addWidget(m_error);
      }
      page = m_error;
      m_error->setErrorText(m_model.schemaStore().schemaErrors->value(m_connectionID.value_or(QString())));
      break;
    case State::loading:
      if (!m_loading) {
        m_loading = makeSchemaLoadingState(m_content);
        m_content->addWidget(m_loading);
      }
      page = m_loading;
      break;
  }
  m_content->setCurrentWidget(page);
  // Until the index of the snapshot arrives the list is blank rather than "No tables match".
  m_listBody->setCurrentWidget(m_indexReady && m_matched.isEmpty() ? static_cast<QWidget*>(m_noMatch)
                                                                   : static_cast<QWidget*>(m_rows));
}

void SchemaView::reload() {
  const auto connection = m_model.connection(m_tabID);
  if (!connection) return;
  m_model.schemaStore().loadSchema(*connection, true);
}

void SchemaView::openConnections() { m_model.openTab(TabKind::connections, QStringLiteral("Connections")); }

void SchemaView::openQuery(const SchemaTable& table) {
  m_model.createQueryTab(table.name, SchemaRules::queryText(table.name, SchemaRules::columnNames(table)), false);
}

}  // namespace Wendrift
