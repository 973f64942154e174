#include "documents/notebook/NotebookBottomBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentToolbarTrailing.h"
#include "documents/notebook/NotebookRules.h"
#include "documents/versions/views/VersionsPanel.h"
#include "model/AppModel.h"
#include "parameters/views/ParametersPanel.h"
#include "assistant/views/ClearConsoleButton.h"
#include "query/views/QueryViewParts.h"
#include "query/views/StatementResultPicker.h"
#include "results/AnalysisStore.h"
#include "results/ResultsPageSource.h"
#include "results/views/ResultsGrid.h"
#include "schema/views/SchemaView.h"
#include "ui/BottomToolbox.h"
#include "ui/Hairline.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {
const QString kBarMessages = QStringLiteral("messages");
const QString kBarResults = QStringLiteral("results");
const QStringList kBarSections = {kBarMessages, kBarResults, QStringLiteral("schema"), QStringLiteral("params"),
                                  QStringLiteral("versions"), QStringLiteral("cells")};

// A rounded tray behind mode buttons: a faint fill and a 1-point `panelBorder` outline. The row's
// pills share one tray (radius 7, inset 2, pills 2 apart); each header button has its own
// (radius 5, no inset).
class ModeTray : public QWidget {
 public:
  ModeTray(double radius, int inset) : m_radius(radius) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(2);
  }
  void add(QWidget* button) { static_cast<QHBoxLayout*>(layout())->addWidget(button); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Palette& p = ThemeHolder::shared().palette.get();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedPath(box, m_radius), p.isLight ? QColor(0, 0, 0, int(0.06 * 255)) : QColor(255, 255, 255, int(0.04 * 255)));
    strokeRounded(painter, box, m_radius, p.panelBorder, 1);
  }

 private:
  double m_radius;
};

}  // namespace

namespace NotebookBarRules {

QList<NotebookResult> results(const QList<NotebookCell>& cells,
                              const std::function<const CellOutput*(const QString& cellID)>& outputOf) {
  QList<NotebookResult> list;
  for (const NotebookCell& cell : cells) {
    const CellOutput* output = outputOf(cell.id);
    if (!output) continue;
    for (const StatementResult& statement : output->statements)
      if (statement.result) list.append({cell.id, cell.ordinal, statement});
  }
  return list;
}

std::optional<qsizetype> shown(const QList<NotebookResult>& results,
                               const std::optional<std::pair<QString, std::int64_t>>& selected) {
  if (results.isEmpty()) return std::nullopt;
  if (selected)
    for (qsizetype i = 0; i < results.size(); ++i)
      if (results[i].cellID == selected->first && results[i].statement.index == selected->second) return i;
  return results.size() - 1;
}

QStringList labels(const QList<NotebookResult>& results) {
  QHash<QString, qsizetype> perCell;
  for (const NotebookResult& r : results) perCell[r.cellID] += 1;
  QStringList out;
  out.reserve(results.size());
  for (const NotebookResult& r : results) {
    QString text = QStringLiteral("Cell ") + QString::number(r.ordinal);
    if (perCell.value(r.cellID) > 1) text += QStringLiteral(" \u00b7 Query ") + QString::number(r.statement.index);
    out.append(text);
  }
  return out;
}

}  // namespace NotebookBarRules

CellPreviewLabel::CellPreviewLabel(const QString& text, QWidget* parent) : QLabel(parent) { setFullText(text); }

void CellPreviewLabel::setFullText(const QString& text) {
  m_fullText = text;
  elide();
}

void CellPreviewLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void CellPreviewLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void CellPreviewLabel::elide() { setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, width()))); }

QString CellVisibilityPanel::preview(const NotebookCell& cell) {
  QString text = cell.source.trimmed();
  text.replace(u'\n', u' ');
  return text.isEmpty() ? QStringLiteral("empty") : text;
}

CellVisibilityPanel::CellVisibilityPanel(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  m_placeholder = new QLabel(QStringLiteral("No cells yet."));
  m_placeholder->setAlignment(Qt::AlignCenter);
  stack->addWidget(m_placeholder);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  m_rows = new QWidget;
  new QVBoxLayout(m_rows);
  scroll->setWidget(m_rows);
  scroll->viewport()->setAutoFillBackground(false);
  m_rows->setAutoFillBackground(false);
  stack->addWidget(scroll);
  // Hidden, it looks again when shown.
  model.documentStore().documentsByTab.subscribe(this, tabID, [this] {
    if (isVisible()) KitTiming::nextTurnOnce(this, m_queued, [this] { sync(); });
  });
  onThemeChange(this, [this] {
    m_stale = true;
    sync();
  });
}

void CellVisibilityPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  sync();
}

void CellVisibilityPanel::sync() {
  if (!isVisible()) return;
  const auto cells = m_model.documentStore().cells(m_tabID);
  bool sameRows = !m_stale && cells.size() == m_shown.size();
  for (qsizetype i = 0; sameRows && i < cells.size(); ++i)
    sameRows = cells[i].id == m_shown[i].id && cells[i].kind == m_shown[i].kind && cells[i].ordinal == m_shown[i].ordinal &&
               cells[i].displayMode == m_shown[i].displayMode;
  if (!sameRows) {
    rebuild();
    return;
  }
  for (qsizetype i = 0; i < cells.size(); ++i) {
    if (cells[i].source == m_shown[i].source) continue;
    if (CellPreviewLabel* label = m_previews.value(cells[i].id)) label->setFullText(preview(cells[i]));
  }
  m_shown = cells;
}

void CellVisibilityPanel::rebuild() {
  auto& store = m_model.documentStore();
  const auto cells = store.cells(m_tabID);
  m_shown = cells;
  m_stale = false;
  m_previews.clear();
  const Palette& p = ThemeHolder::shared().palette.get();
  m_placeholder->setFont(systemFont(12 * ThemeHolder::shared().fontScale.get()));
  m_placeholder->setStyleSheet(QStringLiteral("color: %1;").arg(p.textFaint.name()));
  m_placeholder->setVisible(cells.isEmpty());
  m_rows->parentWidget()->parentWidget()->setVisible(!cells.isEmpty());
  auto* column = static_cast<QVBoxLayout*>(m_rows->layout());
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  // A row's pill: the selected one is brighter and lies on a tint of its own.
  const auto modeButton = [this](CellDisplayMode mode, std::function<void()> action, bool selected) {
    const QString symbol = NotebookRules::modeSymbol(mode);
    auto* button = new SymbolButton(QSize(26, 22), 10, [symbol, selected] {
      const Palette& pal = ThemeHolder::shared().palette.get();
      return SymbolButton::Look{symbol, selected ? pal.textBody : pal.textFaint,
                                selected ? (pal.isLight ? QColor(0, 0, 0, int(0.15 * 255)) : QColor(255, 255, 255, int(0.10 * 255))) : QColor(), 5};
    });
    button->setToolTip(NotebookRules::modeName(mode));
    button->setObjectName(QStringLiteral("mode-") + rawValue(mode));
    connect(button, &SymbolButton::clicked, this, action);
    return button;
  };
  auto* header = new QWidget;
  header->setFixedHeight(34);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 0, 12, 0);
  headerRow->setSpacing(8);
  auto* all = new QLabel(QStringLiteral("ALL CELLS"));
  all->setFont(ThemeHolder::shared().monoFont(9, QFont::Bold));
  all->setStyleSheet(QStringLiteral("color: %1;").arg(p.textMuted2.name()));
  headerRow->addWidget(all);
  headerRow->addStretch(1);
  const QString tabID = m_tabID;
  AppModel* model = &m_model;
  for (CellDisplayMode mode : {CellDisplayMode::visible, CellDisplayMode::hidden, CellDisplayMode::resultsOnly,
                               CellDisplayMode::queryOnly}) {
    const QString symbol = NotebookRules::modeSymbol(mode);
    auto* button = new SymbolButton(QSize(26, 22), 10, [symbol] {
      return SymbolButton::Look{symbol, ThemeHolder::shared().palette->textMuted, QColor(), 0};
    });
    button->setToolTip(QStringLiteral("All cells: ") + NotebookRules::modeName(mode));
    button->setObjectName(QStringLiteral("mode-") + rawValue(mode));
    connect(button, &SymbolButton::clicked, this, [model, mode, tabID] { model->documentStore().setAllDisplayModes(mode, tabID); });
    auto* tray = new ModeTray(5, 0);
    tray->add(button);
    headerRow->addWidget(tray);
  }
  Hairline::alongBottom(header);
  column->addWidget(header);
  for (const NotebookCell& cell : cells) {
    auto* row = new QWidget;
    row->setObjectName(cell.id);
    row->setFixedHeight(36);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(10);
    auto* label = new QLabel(NotebookRules::cellLabel(cell));
    label->setFixedWidth(58);
    label->setFont(ThemeHolder::shared().monoFont(10, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(p.textMuted.name()));
    line->addWidget(label);
    auto* text = new CellPreviewLabel(preview(cell));
    text->setFont(ThemeHolder::shared().monoFont(10.5));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(p.textFaint.name()));
    text->setMinimumWidth(20);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_previews.insert(cell.id, text);
    line->addWidget(text, 1);
    const CellDisplayMode shownMode = NotebookRules::effectiveMode(store.displayMode(cell.id, m_tabID), cell.kind);
    QList<CellDisplayMode> modes = {CellDisplayMode::visible, CellDisplayMode::hidden};
    if (cell.kind == NotebookCellKind::sql) modes << CellDisplayMode::resultsOnly << CellDisplayMode::queryOnly;
    const QString cellID = cell.id;
    auto* pills = new ModeTray(7, 2);
    pills->setObjectName(QStringLiteral("ModePillSelector"));
    for (CellDisplayMode mode : modes)
      pills->add(modeButton(
          mode, [model, cellID, mode, tabID] { model->documentStore().setCellDisplayMode(cellID, mode, tabID); },
          mode == shownMode));
    line->addWidget(pills);
    Hairline::alongBottom(row, 0.4);
    column->addWidget(row);
  }
  column->addStretch(1);
}

NotebookBottomBar::NotebookBottomBar(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  m_sections = new QStackedWidget;
  auto* results = new QWidget;
  auto* resultsLayout = new QVBoxLayout(results);
  resultsLayout->setContentsMargins(0, 0, 0, 0);
  ResultsGridOptions gridOptions;
  m_grid = new ResultsGrid(QueryResult{}, gridOptions, results);
  resultsLayout->addWidget(m_grid, 1);
  m_resultsText = new QLabel(results);
  m_resultsText->setAlignment(Qt::AlignCenter);
  resultsLayout->addWidget(m_resultsText, 1);
  for (const QString& id : kBarSections) {
    QWidget* view = nullptr;
    if (id == kBarMessages)
      view = new MessagesConsole(model, tabID);
    else if (id == kBarResults)
      view = results;
    else if (id == u"params")
      view = new ParametersPanel(model, tabID);
    else if (id == u"versions")
      view = new VersionsPanel(model, tabID);
    else if (id == u"cells")
      view = new CellVisibilityPanel(model, tabID);
    else
      view = new SchemaView(model, tabID, true);
    view->setProperty("section", id);
    m_sections->addWidget(view);
  }
  auto openBinding = Binding<bool>{[this] { return m_model.documentStore().runs().notebookConsoleOpenByTab->value(m_tabID, false); },
                                   [this](const bool& open) { m_model.documentStore().runs().setConsoleOpen(open, m_tabID); }};
  auto sectionBinding = Binding<QString>{
      [this] { return m_model.tabViewStateService().bottomSectionByTab.value(m_tabID, kBarMessages); },
      [this](const QString& section) { m_model.tabViewStateService().setBottomSection(section, m_tabID); }};
  m_picker = new StatementResultPicker(Binding<bool>::to(m_showPicker), 260);
  auto* leading = new QWidget;
  auto* leadingRow = new QHBoxLayout(leading);
  leadingRow->setContentsMargins(0, 0, 0, 0);
  leadingRow->addWidget(m_picker);
  m_clear = new ClearConsoleButton(model, tabID);
  leadingRow->addWidget(m_clear);
  auto* trailing = new DocumentToolbarTrailing(model, tabID, leading);
  BottomToolbox::Options options;
  options.tabs = {{kBarMessages, QStringLiteral("bubble.left"), QStringLiteral("Messages")},
                  {kBarResults, QStringLiteral("tablecells"), QStringLiteral("Results")},
                  {QStringLiteral("schema"), QStringLiteral("list.bullet.rectangle"), QStringLiteral("Schema")},
                  {QStringLiteral("params"), QStringLiteral("slider.horizontal.3"), QStringLiteral("Parameters")},
                  {QStringLiteral("versions"), QStringLiteral("arrow.triangle.branch"), QStringLiteral("Versions")},
                  {QStringLiteral("cells"), QStringLiteral("eye"), QStringLiteral("Cell visibility")}};
  m_toolbox = new BottomToolbox(options, sectionBinding, openBinding, trailing, m_sections, this);
  auto& store = model.documentStore();
  store.runs().cellOutputs.subscribeAll(this, [this](const QString&) { queueRefresh(); });
  store.runs().runSessions.subscribeAll(this, [this](const QString&) { queueRefresh(); });
  // Typing changes no result: only a change of the cell list does, and of that only one that
  // adds, takes away or moves a cell with an output (a deleted cell's output goes after its cell).
  m_shownCells = notebookCellShapes(store.cells(tabID));
  store.documentsByTab.subscribe(this, tabID, [this] {
    const auto& store = m_model.documentStore();
    if (store.latestSourceEdit(m_tabID)) return;
    const auto cells = store.cells(m_tabID);
    if (sameCellShape(cells, m_shownCells)) return;
    const QStringList changed = changedCellIDs(cells, m_shownCells);
    m_shownCells = notebookCellShapes(cells);
    if (std::none_of(changed.cbegin(), changed.cend(), [&store](const QString& id) { return store.runs().cellOutputs.find(id); }))
      return;
    queueRefresh();
  });
  store.runs().unseenConsoleErrors.subscribe(this, [this] { queueRefresh(); });
  store.versions().dirtyByTab.subscribe(this, [this] { queueRefresh(); });
  store.runs().notebookConsoleOpenByTab.subscribe(this, [this] { queueRefresh(); });
  model.tabViewStateService().bottomSectionByTab.subscribe(this, tabID, [this] { queueRefresh(); });
  m_wasRunning = !store.runs().sessionsForTab(tabID).isEmpty();
  refresh();
}

// The scaffold gives the bar its open height even while the panel is closed and shows only the
// top: the toolbox hangs from the top edge, as tall as the bar or as its spring lets it be. A
// layout would centre the closed header in the full height, below what is shown.
void NotebookBottomBar::placeToolbox() {
  m_toolbox->setGeometry(0, 0, width(), std::min(height(), m_toolbox->maximumHeight()));
}

void NotebookBottomBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeToolbox();
}

bool NotebookBottomBar::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) placeToolbox();
  return QWidget::event(event);
}

void NotebookBottomBar::queueRefresh() {
  KitTiming::nextTurnOnce(this, m_queued, [this] { refresh(); });
}

void NotebookBottomBar::choose(const QString& cellID, std::int64_t statement) {
  m_selected = std::make_pair(cellID, statement);
  refresh();
}

void NotebookBottomBar::followRuns() {
  auto& store = m_model.documentStore();
  const auto sessions = store.runs().sessionsForTab(m_tabID);
  const bool running = !sessions.isEmpty();
  if (running == m_wasRunning) return;
  m_wasRunning = running;
  if (running) {
    m_runningCell = sessions.size() == 1 && !sessions.first().isAll && sessions.first().cellIDs.size() == 1
                        ? std::optional<QString>(sessions.first().cellIDs.first())
                        : std::nullopt;
    return;
  }
  const auto list = NotebookBarRules::results(store.cells(m_tabID), [&store](const QString& id) { return store.runs().cellOutputs.find(id); });
  m_selected.reset();
  if (m_runningCell)
    for (const NotebookResult& r : list)
      if (r.cellID == *m_runningCell) m_selected = std::make_pair(r.cellID, r.statement.index);
  m_runningCell.reset();
}

QString NotebookBottomBar::resultsText() const { return m_grid->isVisibleTo(this) ? QString() : m_resultsText->text(); }

// The same result: the same rows and columns held (a new output holds new ones), not texts
// compared one by one.
bool NotebookBottomBar::Shown::operator==(const Shown& other) const {
  const auto sameResult = [](const QueryResult& a, const QueryResult& b) {
    return a.rows.size() == b.rows.size() && a.rows.constData() == b.rows.constData() &&
           a.columns.size() == b.columns.size() && a.columns.constData() == b.columns.constData() &&
           a.totalRows == b.totalRows && a.truncated == b.truncated && a.duration == b.duration;
  };
  return listed == other.listed && items == other.items && chosen == other.chosen && identity == other.identity &&
         sameResult(result, other.result) && paged == other.paged && kind == other.kind;
}

void NotebookBottomBar::refresh() {
  auto& store = m_model.documentStore();
  followRuns();
  const QString section = m_model.tabViewStateService().bottomSectionByTab.value(m_tabID, kBarMessages);
  int index = kBarSections.indexOf(section);
  if (index < 0) index = 0;
  m_sections->setCurrentIndex(index);
  QSet<QString> badges;
  if (store.runs().unseenConsoleErrors->contains(m_tabID)) badges.insert(kBarMessages);
  if (store.versions().dirtyByTab->value(m_tabID)) badges.insert(QStringLiteral("versions"));
  m_toolbox->setBadges(badges, {{QStringLiteral("versions"), ThemeHolder::shared().palette->amber}});
  m_clear->setVisible(index == 0);

  // The outputs are read in place: a copy of every cell and its rows at each change of the list
  // cost more than the rest of an insertion.
  const auto list = NotebookBarRules::results(store.cells(m_tabID), [&store](const QString& id) { return store.runs().cellOutputs.find(id); });
  const auto shown = NotebookBarRules::shown(list, m_selected);
  m_picker->setVisible(index == 1 && shown.has_value());
  const Palette& p = ThemeHolder::shared().palette.get();
  if (shown) {
    Shown now;
    const QStringList labels = NotebookBarRules::labels(list);
    for (qsizetype i = 0; i < list.size(); ++i) {
      now.listed.append({list[i].cellID, list[i].statement.index});
      now.items << StatementResultPicker::Item{labels[i], list[i].statement.kind, i == *shown};
    }
    now.chosen = int(*shown);
    const NotebookResult& r = list[*shown];
    now.identity.tabID = m_tabID;
    now.identity.cellID = r.cellID;
    now.identity.statement = r.statement.index;
    now.identity.table = r.statement.tableName.value_or(QString());
    now.identity.runGeneration = std::uint64_t(store.runs().runGenerations.by.value(r.cellID, 0));
    now.result = *r.statement.result;
    const auto source = statementPageSource(m_model.analysisStore(), m_tabID, r.statement);
    now.paged = source.has_value();
    now.kind = r.statement.kind;
    if (m_shown != now) {
      m_picker->setItems(now.items, now.chosen, [this, list](int i) { choose(list[i].cellID, list[i].statement.index); });
      m_grid->setResult(*r.statement.result, source, now.identity);
      m_grid->setTitle(QStringLiteral("Query ") + QString::number(r.statement.index), r.statement.kind);
      m_shown = std::move(now);
    }
    m_grid->setVisible(true);
    m_resultsText->setVisible(false);
  } else {
    m_shown.reset();
    const bool running = !store.runs().sessionsForTab(m_tabID).isEmpty();
    m_grid->setVisible(false);
    m_resultsText->setVisible(true);
    m_resultsText->setFont(systemFont(12 * ThemeHolder::shared().fontScale.get()));
    m_resultsText->setText(running ? QStringLiteral("Running\u2026") : QStringLiteral("Run a cell to see results."));
    m_resultsText->setStyleSheet(QStringLiteral("color: %1;").arg((running ? p.textMuted : p.textFaint).name()));
  }
  m_toolbox->refresh();
}

}  // namespace Wendrift
