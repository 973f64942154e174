#include "query/views/QueryView.h"

#include "parameters/views/ParametersPanel.h"

#include "query/views/QueryChartTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "documents/chrome/DocumentScaffold.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentToolbar.h"
#include "documents/chrome/DocumentToolbarTrailing.h"
#include "documents/versions/views/VersionsPanel.h"
#include "editor/EditorFindBar.h"
#include "editor/SQLCompletionService.h"
#include "editor/SQLEditor.h"
#include "model/AppModel.h"
#include "query/views/QueryChartTab.h"
#include "assistant/views/ClearConsoleButton.h"
#include "ui/PaintedButton.h"
#include "query/views/QueryViewParts.h"
#include "query/views/QuerySuggestionReviewPlace.h"
#include "query/views/StatementResultPicker.h"
#include "results/AnalysisStore.h"
#include "results/views/ResultsGrid.h"
#include "results/ResultsPageSource.h"
#include "results/service/ResultsService.h"
#include "schema/views/SchemaView.h"
#include "ui/BottomToolbox.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

const QString kResults = QStringLiteral("results");

// Each keystroke saves the text and redraws this view: a label given the font and style sheet it
// has already would be polished and laid out again for nothing.
void queryViewRestyle(QLabel* label, const QFont& font, const QString& styleSheet) {
  if (!label->testAttribute(Qt::WA_SetFont) || label->font() != font) label->setFont(font);
  if (label->styleSheet() != styleSheet) label->setStyleSheet(styleSheet);
}
const QString kMessages = QStringLiteral("messages");
const QStringList kSections = {kMessages, kResults, "schema", "chart", "params", "versions"};

QList<BottomBarTab> sectionTabs() {
  return {{kMessages, QStringLiteral("bubble.left"), QStringLiteral("Messages")},
          {kResults, QStringLiteral("tablecells"), QStringLiteral("Results")},
          {QStringLiteral("schema"), QStringLiteral("list.bullet.rectangle"), QStringLiteral("Schema")},
          {QStringLiteral("chart"), QStringLiteral("chart.bar.xaxis"), QStringLiteral("Chart")},
          {QStringLiteral("params"), QStringLiteral("slider.horizontal.3"), QStringLiteral("Parameters")},
          {QStringLiteral("versions"), QStringLiteral("arrow.triangle.branch"), QStringLiteral("Versions")}};
}

}  // namespace

QueryView::QueryView(AppModel& model, const QString& tabID, WindowState* window, QWidget* parent,
                     QueryRunRoad* road)
    : QStackedWidget(parent),
      m_model(model),
      m_modelRoad(road ? nullptr : std::make_unique<ModelQueryRunRoad>(model)),
      m_road(road ? road : m_modelRoad.get()),
      m_tabID(tabID),
      m_window(window) {
  m_loading = new DocumentContentLoadingView(this);
  addWidget(m_loading);
  auto& store = model.documentStore();
  const auto queue = [this] { onStoreChanged(); };
  store.structurePendingTabs.subscribe(this, queue);
  store.contentPendingTabs.subscribe(this, queue);
  model.resultsService().hydratingTabs.subscribe(this, queue);
  // A keystroke changes the text alone, which the editor already shows: the results, the picker
  // and the sections stay as they are (the edited flag refreshes the results when it flips).
  store.documentsByTab.subscribe(this, m_tabID, [this] { queueRefresh(); });
  store.runs().cellOutputs.subscribeAll(this, [this](const QString&) { onStoreChanged(); });
  store.runs().runSessions.subscribeAll(this, [this](const QString&) { onStoreChanged(); });
  store.runs().streamingRows.subscribeAll(this, [this](const QString&) { onStoreChanged(); });
  store.runs().errorJumpRequest.subscribe(this, queue);
  store.runs().unseenConsoleErrors.subscribe(this, queue);
  store.versions().dirtyByTab.subscribe(this, queue);
  model.tabViewStateService().bottomSectionByTab.subscribe(this, m_tabID, queue);
  model.tabViewStateService().bottomOpenByTab.subscribe(this, m_tabID, queue);
  m_lastErrorJump = store.runs().errorJumpRequest->value(tabID);
  refresh();
}

QueryView::~QueryView() = default;

void QueryView::showEvent(QShowEvent* event) {
  QStackedWidget::showEvent(event);
  // Completion offers the connection's tables: have them loaded while the user types.
  SQLCompletionService::prepareSchema(&m_model, m_tabID);
}

bool QueryView::isLoading() const {
  const auto& store = m_model.documentStore();
  return store.structurePendingTabs->contains(m_tabID) || store.contentPendingTabs->contains(m_tabID) ||
         m_model.resultsService().hydratingTabs->contains(m_tabID);
}

void QueryView::onStoreChanged() {
  m_fullRefreshDue = true;
  queueRefresh();
}

void QueryView::queueRefresh() {
  KitTiming::nextTurnOnce(this, m_refreshQueued, [this] {
    const auto cells = m_model.documentStore().cells(m_tabID);
    const QString firstID = cells.isEmpty() ? QString() : cells.first().id;
    if (std::exchange(m_fullRefreshDue, false) || !m_scaffold || isLoading() || firstID != m_shownFirstCellID) {
      refresh();
    } else {
      showText(cells);
    }
  });
}

void QueryView::showText(const QList<NotebookCell>& cells) {
  // The tick first: a text written from outside (a kept suggestion) must reach an editor that has
  // the focus, or its next keystroke saves the old text over it.
  m_editor->setExternalEditTick(int(m_model.documentStore().versions().notebookExternalEditTick->value(m_tabID)));
  m_editor->setText(cells.isEmpty() ? QString() : cells.first().source);
}

void QueryView::build() {
  auto& store = m_model.documentStore();
  SQLEditor::Options options;
  options.showsLineNumbers = true;
  options.alwaysVisibleScroller = true;
  options.statementLines = true;
  options.onLimitExceeded = [this](const QString& message) { m_model.editorLimitAlert.set(message); };
  options.completionsProvider = SQLCompletionService::shared().provider(&m_model, m_tabID, true);
  m_editor = new SQLEditor(options);
  const auto cells = store.cells(m_tabID);
  m_editor->setText(cells.isEmpty() ? QString() : cells.first().source);
  m_editor->setSharedUndoManager(&store.versions().undoManager(m_tabID));
  m_editor->setFind(&m_model.editorFindService().findController(m_tabID));
  connect(m_editor, &SQLEditor::textEdited, this, [this](const QString& text) {
    const auto cells = m_model.documentStore().cells(m_tabID);
    if (cells.isEmpty()) return;
    m_model.documentStore().updateCellSource(cells.first().id, text, m_tabID, false);
  });
  m_editor->setOnRun([this] { runAll(); });
  m_editor->setOnRunStatement([this](int number) { runStatement(number); });
  m_editor->setOnStopStatement([this] { m_road->stop(m_tabID); });
  m_findOverlay = new EditorFindOverlay(&m_model.editorFindService().findController(m_tabID), m_editor);
  new NotebookUndoKeyMonitor(m_editor, [this] { (void)m_model.undoDocument(m_tabID); },
                             [this] { (void)m_model.redoDocument(m_tabID); });

  // Sections.
  auto* sections = new QStackedWidget;
  m_sectionStack = sections;
  m_results = new QWidget;
  auto* resultsLayout = new QVBoxLayout(m_results);
  resultsLayout->setContentsMargins(0, 0, 0, 0);
  resultsLayout->setSpacing(0);
  m_stoppedNote = new QLabel(runCancelledMessage(), m_results);
  m_stoppedNote->setObjectName(QStringLiteral("QueryStoppedNote"));
  m_stoppedNote->setContentsMargins(12, 6, 12, 6);
  m_stoppedNote->setVisible(false);
  resultsLayout->addWidget(m_stoppedNote);
  m_grid = new ResultsGrid(QueryResult{}, ResultsGridOptions{}, m_results);
  resultsLayout->addWidget(m_grid, 1);
  m_resultsPlaceholder = new QWidget(m_results);
  m_resultsPlaceholder->setObjectName(QStringLiteral("QueryResultsPlaceholder"));
  auto* placeholderRow = new QHBoxLayout(m_resultsPlaceholder);
  placeholderRow->setSpacing(8);
  placeholderRow->addStretch(1);
  m_runningSpinner = new SmallSpinner(m_resultsPlaceholder);
  m_runningSpinner->setObjectName(QStringLiteral("QueryRunningSpinner"));
  placeholderRow->addWidget(m_runningSpinner, 0, Qt::AlignVCenter);
  m_resultsText = new QLabel(m_resultsPlaceholder);
  m_resultsText->setAlignment(Qt::AlignCenter);
  placeholderRow->addWidget(m_resultsText, 0, Qt::AlignVCenter);
  placeholderRow->addStretch(1);
  resultsLayout->addWidget(m_resultsPlaceholder, 1);
  for (const auto& id : kSections) {
    QWidget* view = nullptr;
    if (id == kMessages) {
      view = new MessagesConsole(m_model, m_tabID);
    } else if (id == kResults) {
      view = m_results;
    } else if (id == u"versions") {
      view = new VersionsPanel(m_model, m_tabID);
    } else if (id == u"chart") {
      view = new QueryChartTab(m_model, m_tabID);
    } else if (id == u"params") {
      view = new ParametersPanel(m_model, m_tabID);
    } else {
      view = new SchemaView(m_model, m_tabID, true);
    }
    view->setProperty("section", id);
    sections->addWidget(view);
  }

  auto openBinding = Binding<bool>{[this] { return m_model.tabViewStateService().bottomOpenByTab.value(m_tabID, true); },
                                   [this](const bool& open) { m_model.tabViewStateService().setBottomOpen(open, m_tabID); }};
  auto sectionBinding =
      Binding<QString>{[this] { return m_model.tabViewStateService().bottomSectionByTab.value(m_tabID, kResults); },
                       [this](const QString& section) { m_model.tabViewStateService().setBottomSection(section, m_tabID); }};
  m_picker = new StatementResultPicker(Binding<bool>::to(m_showPicker), 180);
  auto* leading = new QWidget;
  auto* leadingRow = new QHBoxLayout(leading);
  leadingRow->setContentsMargins(0, 0, 0, 0);
  leadingRow->addWidget(m_picker);
  auto* clear = new ClearConsoleButton(m_model, m_tabID);
  clear->setObjectName(QStringLiteral("ClearConsoleButton"));
  leadingRow->addWidget(clear);
  auto* trailing = new DocumentToolbarTrailing(m_model, m_tabID, leading);
  BottomToolbox::Options toolboxOptions;
  toolboxOptions.tabs = sectionTabs();
  m_toolbox = new BottomToolbox(toolboxOptions, sectionBinding, openBinding, trailing, sections);
  m_reviewPlace = new QuerySuggestionReviewPlace(m_model, m_tabID, m_editor);
  m_scaffold = new DocumentScaffold(m_model, m_tabID, false, openBinding, m_reviewPlace, m_toolbox, m_window);
  m_scaffold->toolbar()->setRunRoad(*m_road);
  addWidget(m_scaffold);
  m_edited = new QueryEditedFlag(m_model, m_tabID, this);
  connect(m_edited, &QueryEditedFlag::changed, this, [this] { refreshResults(); });
}

bool QueryView::editedFlag() const { return m_edited && m_edited->value(); }

void QueryView::refresh() {
  if (isLoading()) {
    setCurrentWidget(m_loading);
    (void)m_model.contentLoadService().loadContentIfNeeded(m_model.activeProfileID.get());
    return;
  }
  if (!m_scaffold) build();
  setCurrentWidget(m_scaffold);
  auto& store = m_model.documentStore();
  const auto cells = store.cells(m_tabID);
  m_shownFirstCellID = cells.isEmpty() ? QString() : cells.first().id;
  showText(cells);
  const bool running = !store.runs().sessionsForTab(m_tabID).isEmpty();
  m_editor->setRunState(store.runs().runningStatementIndex(m_tabID) ? std::optional<int>(int(*store.runs().runningStatementIndex(m_tabID)))
                                                              : std::nullopt,
                        running);
  // A run that starts opens the panel; its end never closes it.
  if (running && !m_wasRunning) m_model.tabViewStateService().setBottomOpen(true, m_tabID);
  m_wasRunning = running;
  // The failed pill's jump: open on Messages.
  const int jump = store.runs().errorJumpRequest->value(m_tabID);
  if (jump != m_lastErrorJump) {
    m_lastErrorJump = jump;
    m_model.tabViewStateService().setBottomOpen(true, m_tabID);
    m_model.tabViewStateService().setBottomSection(kMessages, m_tabID);
  }
  // A new execution count drops the statement choice, except once after a gutter run.
  const auto output = cells.isEmpty() ? std::nullopt : store.runs().cellOutput(cells.first().id);
  const auto count = output ? output->executionCount : std::nullopt;
  if (count != m_lastExecutionCount) {
    m_lastExecutionCount = count;
    const auto next = QueryViewRules::afterExecutionCountChange({m_selected, m_keepSelection});
    m_selected = next.selected;
    m_keepSelection = next.keep;
  }
  QSet<QString> badges;
  if (store.runs().unseenConsoleErrors->contains(m_tabID)) badges.insert(kMessages);
  if (store.versions().dirtyByTab->value(m_tabID)) badges.insert(QStringLiteral("versions"));
  m_toolbox->setBadges(badges, {{QStringLiteral("versions"), ThemeHolder::shared().palette->amber}});
  const QString section = m_model.tabViewStateService().bottomSectionByTab.value(m_tabID, kResults);
  auto* stack = static_cast<QStackedWidget*>(m_sectionStack);
  int shown = kSections.indexOf(section);
  if (shown < 0) shown = kSections.indexOf(kResults);
  stack->setCurrentIndex(shown);
  m_toolbox->refresh();
  refreshResults();
}

void QueryView::refreshResults() {
  if (!m_scaffold) return;
  auto& store = m_model.documentStore();
  const auto& palette = ThemeHolder::shared().palette.get();
  const auto results = m_model.resultStatements(m_tabID);
  const auto shown = QueryViewRules::displayedStatement(results, m_selected);
  const bool running = !store.runs().sessionsForTab(m_tabID).isEmpty();
  const QString section = m_model.tabViewStateService().bottomSectionByTab.value(m_tabID, kResults);
  const bool resultsSection = kSections.indexOf(section) < 0 || section == kResults;
  m_picker->setVisible(resultsSection && shown.has_value());
  // A stopped run keeps the results of the run before it on show, under a line that says so.
  const auto cells = store.cells(m_tabID);
  const auto output = cells.isEmpty() ? std::nullopt : store.runs().cellOutput(cells.first().id);
  const bool stopped = !running && output && output->message == runCancelledMessage();
  queryViewRestyle(m_stoppedNote, systemFont(12 * ThemeHolder::shared().fontScale.get()),
                   QStringLiteral("color: %1;").arg(palette.textMuted.name(QColor::HexArgb)));
  m_picker->parentWidget()->findChild<QWidget*>(QStringLiteral("ClearConsoleButton"))->setVisible(section == kMessages);
  // While the run goes on, the first rows it has stored are shown from its staging table.
  const auto* streaming = running && !cells.isEmpty() ? store.runs().streamingRows.find(cells.first().id) : nullptr;
  const auto engine = streaming ? m_model.analysisStore().analysisEngineByTab().value(m_tabID) : nullptr;
  if (streaming && engine) {
    m_picker->setVisible(false);
    showGrid(QueryResult{streaming->columns, {}, 0, false, streaming->rowsStored},
             QStringLiteral("Query ") + QString::number(streaming->statement), QString(), streaming->statement,
             enginePageSource(engine, streaming->table, streaming->rowsStored), streaming->table);
    m_resultsPlaceholder->setVisible(false);
    m_stoppedNote->setVisible(false);
    return;
  }
  if (shown) {
    QList<StatementResultPicker::Item> items;
    for (const auto& statement : results) {
      items << StatementResultPicker::Item{QStringLiteral("Query ") + QString::number(statement.index), statement.kind,
                                           statement.index == results[*shown].index};
    }
    m_picker->setItems(items, int(*shown), [this, results](int index) { chooseStatement(results[index].index); });
    showGrid(*results[*shown].result, QStringLiteral("Query ") + QString::number(results[*shown].index),
             results[*shown].kind, results[*shown].index, statementPageSource(m_model.analysisStore(), m_tabID, results[*shown]));
    m_resultsPlaceholder->setVisible(false);
    m_stoppedNote->setVisible(stopped);
    return;
  }
  if (const auto result = m_model.queryResult(m_tabID)) {
    showGrid(*result, QStringLiteral("Query 1"), QString(), 1, std::nullopt);
    m_resultsPlaceholder->setVisible(false);
    m_stoppedNote->setVisible(stopped);
    return;
  }
  m_grid->setVisible(false);
  m_stoppedNote->setVisible(false);
  m_resultsPlaceholder->setVisible(true);
  m_runningSpinner->setVisible(running);
  m_resultsText->setText(running   ? QStringLiteral("Running\u2026")
                         : stopped ? runCancelledMessage()
                                   : QStringLiteral("Run a query to see results."));
  queryViewRestyle(m_resultsText, systemFont(12 * ThemeHolder::shared().fontScale.get()),
                   QStringLiteral("color: %1;").arg((running ? palette.textMuted : palette.textFaint).name(QColor::HexArgb)));
}

bool QueryView::showsStoppedNote() const { return m_stoppedNote && m_stoppedNote->isVisibleTo(this); }

QString QueryView::resultsText() const {
  if (!m_grid) return {};
  return m_grid->isVisibleTo(this) ? m_gridTitle : m_resultsText->text();
}

void QueryView::showGrid(const QueryResult& result, const QString& title, const QString& kind,
                         std::int64_t statement, std::optional<ResultsPageSource> source, const QString& table) {
  auto& store = m_model.documentStore();
  const auto cells = store.cells(m_tabID);
  const QString cellID = cells.isEmpty() ? QString() : cells.first().id;
  // The search cache knows a result by its tab, table and the first cell's run generation.
  GridResultIdentity identity;
  identity.tabID = m_tabID;
  identity.cellID = cellID;
  identity.statement = statement;
  identity.table = table.isEmpty() ? QStringLiteral("query_%1_results").arg(statement) : table;
  identity.runGeneration = std::uint64_t(store.runs().runGenerations.by.value(cellID, 0));
  // Without a page source (no engine open) the grid pages the rows held.
  const std::int64_t total = source ? source->totalRows : std::int64_t(result.rows.size());
  m_grid->setResult(result, std::move(source), identity);
  // A statement still streaming (shown from its staging table) has no duration yet, not "0 ms".
  m_grid->setDurationShown(table.isEmpty() || !store.runs().streamingRows.find(cellID));
  m_grid->setTitle(title, kind);
  m_grid->setEdited(editedFlag());
  m_gridTitle = title;
  m_gridRowNumberWidth = QueryViewRules::rowNumberColumnWidth(total);
  m_grid->setVisible(true);
}

void QueryView::chooseStatement(std::int64_t number) {
  m_selected = number;
  refreshResults();
}

void QueryView::runStatement(std::int64_t number) {
  m_selected = number;
  m_keepSelection = true;
  m_road->runStatement(number, m_tabID);
}

void QueryView::runAll() {
  m_keepSelection = false;
  m_road->run(m_tabID);
}

}  // namespace Wendrift
