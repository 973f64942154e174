#include "documents/notebook/NotebookCellView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

#include "documents/DocumentStore.h"
#include "documents/notebook/DwellGate.h"
#include "documents/views/MarkdownCellView.h"
#include "documents/notebook/NotebookRules.h"
#include "documents/notebook/ResultsLoadingPlaceholder.h"
#include "documents/views/ChartCellView.h"
#include "editor/NotebookSQLEditor.h"
#include "editor/SQLCompletionService.h"
#include "export/ExportService.h"
#include "model/AppModel.h"
#include "query/LineCount.h"
#include "results/AnalysisStore.h"
#include "results/ResultsPageSource.h"
#include "results/service/ResultsService.h"
#include "results/views/ResultsGrid.h"
#include "ui/LoadingDots.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"
#include "ui/KitTiming.h"

namespace Wendrift {

namespace {

QWidget* notebookDivider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, ThemeHolder::shared().palette->border);
  line->setPalette(p);
  return line;
}

// The mode badge's capsule is fainter on the collapsed row than in a full header.
QString modeBadgeStyle(const Palette& p, bool collapsed) {
  const double light = collapsed ? 0.075 : 0.09;
  const double dark = collapsed ? 0.05 : 0.06;
  const QColor fill = p.isLight ? QColor(0, 0, 0, qRound(light * 255)) : QColor(255, 255, 255, qRound(dark * 255));
  return QStringLiteral("color: %1; background: %2; border-radius: 7px;").arg(p.textFaint2.name(), fill.name(QColor::HexArgb));
}

// A header control's look, read at every paint: the tint under the pointer in an active window.
SymbolButton::Look headerControlLook(const SymbolButton* button, const QString& symbol, const QColor& color) {
  const QColor fill = NotebookRules::headerHoverFill(button->underMouse(), button->isActiveWindow(),
                                                     ThemeHolder::shared().palette->isLight);
  return SymbolButton::Look{symbol, color, fill.alpha() ? fill : QColor(), 5};
}

// Hover repaints the control; so does its window turning active or inactive.
class HeaderHoverRepaint : public QObject {
 public:
  explicit HeaderHoverRepaint(SymbolButton* button) : QObject(button), m_button(button) {
    button->setAttribute(Qt::WA_Hover);
    button->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::HoverEnter || type == QEvent::HoverLeave || type == QEvent::WindowActivate ||
        type == QEvent::WindowDeactivate)
      m_button->update();
    return false;
  }

 private:
  SymbolButton* m_button;
};

constexpr qreal kCellCardRadius = 11;

// The embedded editor paints the card's own colour, so that a keystroke repaints its line and
// nothing under it; where it reaches a rounded corner of the card it is masked to the card's
// inside, so the corner and its border show as the card paints them.
class CardCornerMask : public QObject {
 public:
  CardCornerMask(QWidget* card, QWidget* surface) : QObject(surface), m_card(card), m_surface(surface) {
    for (QWidget* w = surface; w; w = w->parentWidget()) {
      w->installEventFilter(this);
      if (w == card) break;
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) apply();
    return false;
  }

 private:
  void apply() {
    const QRect area(m_surface->mapTo(m_card, QPoint()), m_surface->size());
    const QRect card = m_card->rect();
    const int corner = static_cast<int>(kCellCardRadius) + 2;
    // Well inside the border: no pixel kept in a corner is touched by its antialiased edge.
    QPainterPath inside;
    inside.addRoundedRect(QRectF(card).adjusted(2.5, 2.5, -2.5, -2.5), kCellCardRadius - 2.5, kCellCardRadius - 2.5);
    const QRegion insideRegion(inside.toFillPolygon().toPolygon());
    QRegion cut;
    for (const QPoint& at : {card.topLeft(), QPoint(card.right() - corner + 1, card.top()),
                             QPoint(card.left(), card.bottom() - corner + 1),
                             QPoint(card.right() - corner + 1, card.bottom() - corner + 1)}) {
      const QRect square(at, QSize(corner, corner));
      if (area.intersects(square)) cut += (QRegion(square) - insideRegion) & area;
    }
    if (cut.isEmpty()) {
      if (!m_surface->mask().isEmpty()) m_surface->clearMask();
      return;
    }
    const QRegion kept = QRegion(area) - cut;
    m_surface->setMask(kept.translated(-area.topLeft()));
  }

  QWidget* m_card;
  QWidget* m_surface;
};

SymbolButton* headerIconButton(const QString& symbol, const QString& help, std::function<QColor()> color = {}) {
  auto* button = new SymbolButton(QSize(22, 22), 11, [] { return SymbolButton::Look{}; });
  button->setLook([button, symbol, color] {
    return headerControlLook(button, symbol, color ? color() : ThemeHolder::shared().palette->textMuted2);
  });
  new HeaderHoverRepaint(button);
  button->setToolTip(help);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* outputMessage(const QString& text, bool error) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setContentsMargins(12, 10, 12, 10);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const Palette& p = ThemeHolder::shared().palette.get();
  label->setFont(ThemeHolder::shared().monoFont(11.5));
  label->setStyleSheet(QStringLiteral("color: %1;").arg((error ? p.error : p.textBody).name()));
  const auto lines = text.isEmpty() ? 1 : utf16LineCount(text);
  label->setFixedHeight(static_cast<int>(lines) * 18 + 20);
  return label;
}

}  // namespace

CellOutputView::CellOutputView(AppModel& model, const QString& tabID, const QString& cellID, const CellOutput& output,
                               bool edited, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (output.statements.isEmpty()) {
    if (output.message) column->addWidget(outputMessage(*output.message, output.isError));
    return;
  }
  const auto shown = output.statements.size() <= 10 ? output.statements : output.statements.mid(0, 1);
  auto& store = model.documentStore();
  for (const StatementResult& statement : shown) {
    if (statement.index >= 2) column->addWidget(notebookDivider());
    if (statement.result) {
      const QueryResult result = *statement.result;
      const QString title = QStringLiteral("Query ") + QString::number(statement.index);
      GridResultIdentity identity;
      identity.tabID = tabID;
      identity.cellID = cellID;
      identity.statement = statement.index;
      identity.table = statement.tableName.value_or(QString());
      identity.runGeneration = std::uint64_t(store.runs().runGenerations.by.value(cellID, 0));
      auto source = statementPageSource(model.analysisStore(), tabID, statement);
      const QString kind = statement.kind;
      column->addWidget(new DwellGate(static_cast<int>(NotebookRules::resultBlockHeight(result)), QStringLiteral("tablecells"),
                                      [result, source, identity, title, kind, edited] {
                                        ResultsGridOptions options;
                                        options.pageSize = 10;
                                        options.scrollsVertically = false;
                                        auto* grid = new ResultsGrid(QueryResult{}, options);
                                        grid->setResult(result, source, identity);
                                        grid->setTitle(title, kind);
                                        grid->setEdited(edited);
                                        // A cell's grid never scrolls up and down: it is as high as its
                                        // page of rows (and the sideways scroll bar), else rows past
                                        // its size hint would be cut off with no way to reach them.
                                        grid->setFixedHeight(static_cast<int>(NotebookRules::resultBlockHeight(result)) +
                                                             grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
                                        return grid;
                                      }));
    } else if (statement.message) {
      auto* header = new QLabel(QStringLiteral("Query %1 \u00b7 %2").arg(statement.index).arg(statement.kind));
      header->setFixedHeight(26);
      header->setContentsMargins(12, 0, 12, 0);
      header->setFont(ThemeHolder::shared().monoFont(9.5, QFont::DemiBold));
      header->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeHolder::shared().palette->textMuted2.name()));
      column->addWidget(header);
      column->addWidget(outputMessage(*statement.message, statement.isError));
    }
  }
}

QList<ResultsGrid*> CellOutputView::grids() const { return findChildren<ResultsGrid*>(); }

NotebookCellView::RunControl NotebookCellView::runControl(bool stopping, bool cellRunning, bool exportRuns,
                                                          bool tabHasRun) {
  if (stopping) return {RunControl::Kind::stopping, QStringLiteral("Stopping\u2026"), false};
  if (cellRunning) return {RunControl::Kind::stop, QStringLiteral("Stop"), true};
  if (exportRuns) return {RunControl::Kind::run, QStringLiteral("Runs are paused while an export is in progress"), false};
  if (tabHasRun) return {RunControl::Kind::run, QStringLiteral("A cell is already running \u2014 stop it or wait"), false};
  return {RunControl::Kind::run, QStringLiteral("Run cell"), true};
}

NotebookCellView::NotebookCellView(AppModel& model, const QString& tabID, const NotebookCell& cell, const QColor& accent,
                                   EditorFindController* find, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID), m_cell(cell), m_accent(accent), m_find(find) {
  setObjectName(QStringLiteral("NotebookCellView"));
  build();
  auto& store = model.documentStore();
  store.runs().cellOutputs.subscribe(this, m_cell.id, [this] { queueRefresh(); });
  store.runs().runSessions.subscribeAll(this, [this](const QString&) { queueRefresh(); });
  model.resultsService().hydratingTabs.subscribe(this, [this] { queueRefresh(); });
  // A theme change keeps the row (its version is the same), so the card takes the new accent.
  onThemeChange(this, [this] {
    const QColor accent = ThemeHolder::shared().highlightColor(&Palette::accent);
    if (accent == m_accent) return;
    m_accent = accent;
    if (m_markdown) m_markdown->setAccent(accent);
    update();
  });
  refresh();
}

bool NotebookCellView::isCollapsed() const { return !m_body && m_header && m_header->height() <= 28; }

void NotebookCellView::queueRefresh() {
  KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); });
}

void NotebookCellView::build() {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(1, 1, 1, 1);
  m_column->setSpacing(0);
  buildHeader();
  auto& store = m_model.documentStore();
  const CellDisplayMode mode = NotebookRules::effectiveMode(m_cell.displayMode, m_cell.kind);
  const auto output = store.runs().cellOutput(m_cell.id);
  const bool failed = output && output->isError;
  if (mode == CellDisplayMode::hidden && !failed) {
    m_header->setFixedHeight(28);
    m_badge->setStyleSheet(modeBadgeStyle(ThemeHolder::shared().palette.get(), true));
    return;
  }
  if (m_cell.kind == NotebookCellKind::markdown) {
    m_column->addWidget(notebookDivider());
    MarkdownCellView::Options options;
    options.editable = true;
    options.editing = store.editingCells->contains(m_cell.id);
    const QString cellID = m_cell.id;
    const QString tabID = m_tabID;
    AppModel* model = &m_model;
    options.setEditing = [model, cellID](bool editing) { model->documentStore().setEditing(cellID, editing); };
    options.onTextChange = [model, cellID, tabID](const QString& text) {
      model->documentStore().updateCellSource(cellID, text, tabID, false);
    };
    m_markdown = new MarkdownCellView(m_cell.source, m_accent, options, [model, cellID, tabID](double h) {
      auto& s = model->documentStore();
      s.displayHeights.insert(cellID, {s.cellSource(cellID, tabID).toUtf8().size(), h});
    });
    m_body = m_markdown;
    m_column->addWidget(m_markdown);
    return;
  }
  if (m_cell.kind == NotebookCellKind::chart) {
    m_column->addWidget(notebookDivider());
    AppModel* model = &m_model;
    const QString tabID = m_tabID;
    const QString cellID = m_cell.id;
    m_body = new DwellGate(330, QStringLiteral("chart.bar.xaxis"),
                           [model, tabID, cellID] { return new ChartCellView(*model, tabID, cellID); });
    m_column->addWidget(m_body);
    return;
  }
  if (NotebookRules::showsQuery(mode)) {
    m_column->addWidget(notebookDivider());
    NotebookSQLEditor::Options options;
    options.completionsProvider = SQLCompletionService::shared().provider(&m_model, m_tabID, true);
    AppModel* model = &m_model;
    options.onLimitExceeded = [model](const QString& message) { model->editorLimitAlert.set(message); };
    m_sqlEditor = new NotebookSQLEditor(m_cell.source, options);
    SQLEditor* editor = m_sqlEditor->editor();
    new CardCornerMask(this, editor->viewport());
    if (m_find) editor->setFind(m_find);
    editor->setFindCellID(m_cell.id);
    const QString cellID = m_cell.id;
    const QString tabID = m_tabID;
    connect(editor, &SQLEditor::textEdited, this, [model, cellID, tabID](const QString& text) {
      model->documentStore().updateCellSource(cellID, text, tabID, false);
    });
    editor->setOnRun([model, cellID, tabID] {
      if (model->documentStore().runs().sessionsForTab(tabID).isEmpty()) model->documentStore().runs().runCell(cellID, tabID);
    });
    editor->setOnAddCellBelow([model, cellID, tabID] {
      const NotebookCell added = model->documentStore().insertCell(NotebookCellKind::sql, tabID, cellID);
      model->documentStore().revealAddedCell(added.id, tabID);
    });
    m_body = m_sqlEditor;
    m_column->addWidget(m_sqlEditor);
  } else {
    m_body = new QWidget;
    m_body->setFixedHeight(0);
    m_column->addWidget(m_body);
  }
  m_outputArea = new QWidget;
  auto* area = new QVBoxLayout(m_outputArea);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(0);
  m_column->addWidget(m_outputArea);
}

void NotebookCellView::followSource(const QString& source) {
  m_cell.source = source;
  if (m_sqlEditor) {
    m_sqlEditor->editor()->setText(source);
  } else if (m_markdown) {
    m_markdown->setSource(source);
  }
}

void NotebookCellView::buildHeader() {
  m_header = new QWidget;
  m_header->setObjectName(QStringLiteral("CellHeader"));
  m_header->setFixedHeight(30);
  auto* row = new QHBoxLayout(m_header);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(6);
  const Palette& p = ThemeHolder::shared().palette.get();
  m_label = new QLabel(NotebookRules::cellLabel(m_cell));
  m_label->setFont(ThemeHolder::shared().monoFont(9.5, QFont::DemiBold));
  row->addWidget(m_label);
  m_failIcon = new QLabel;
  m_failIcon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), symbolSide(9), p.error, devicePixelRatioF()));
  m_failIcon->hide();
  row->addWidget(m_failIcon);
  m_running = new LoadingDots(p.textMuted2);
  m_running->hide();
  row->addWidget(m_running);
  const CellDisplayMode mode = NotebookRules::effectiveMode(m_cell.displayMode, m_cell.kind);
  m_badge = new QLabel(NotebookRules::modeName(mode).toUpper());
  m_badge->setFont(ThemeHolder::shared().monoFont(8.5, QFont::Bold));
  m_badge->setContentsMargins(5, 1, 5, 1);
  m_badge->setFixedHeight(QFontMetrics(m_badge->font()).height() + 2);
  m_badge->setStyleSheet(modeBadgeStyle(p, false));
  m_badge->setVisible(mode != CellDisplayMode::visible);
  row->addWidget(m_badge);
  row->addStretch(1);
  auto& store = m_model.documentStore();
  const QString cellID = m_cell.id;
  const QString tabID = m_tabID;
  AppModel* model = &m_model;
  if (m_cell.kind == NotebookCellKind::markdown && mode != CellDisplayMode::hidden) {
    const bool editing = store.editingCells->contains(cellID);
    auto* edit = headerIconButton(editing ? QStringLiteral("checkmark") : QStringLiteral("pencil"),
                                  editing ? QStringLiteral("Done editing") : QStringLiteral("Edit text"),
                                  editing ? std::function<QColor()>([this] { return m_accent; }) : std::function<QColor()>());
    edit->setObjectName(QStringLiteral("EditText"));
    connect(edit, &SymbolButton::clicked, this,
            [model, cellID, editing] { model->documentStore().setEditing(cellID, !editing); });
    row->addWidget(edit);
  }
  if (m_cell.kind == NotebookCellKind::sql && mode != CellDisplayMode::hidden) {
    auto* format = new QLabel(QStringLiteral("fmt"));
    format->setObjectName(QStringLiteral("FormatCell"));
    format->setFont(ThemeHolder::shared().monoFont(9.5, QFont::DemiBold));
    format->setStyleSheet(QStringLiteral("color: %1;").arg(p.textMuted2.name()));
    format->setFixedSize(26, 22);
    format->setAlignment(Qt::AlignCenter);
    format->setToolTip(QStringLiteral("Format this cell\u2019s SQL"));
    format->setCursor(Qt::PointingHandCursor);
    // The label's clickable cover carries the tint; with no symbol it draws only that.
    auto* click = new SymbolButton(QSize(26, 22), 9.5, [] { return SymbolButton::Look{}; }, format);
    click->setLook([click] { return headerControlLook(click, {}, {}); });
    new HeaderHoverRepaint(click);
    click->setObjectName(QStringLiteral("FormatCellButton"));
    click->setGeometry(0, 0, 26, 22);
    connect(click, &SymbolButton::clicked, this, [model, cellID, tabID] { model->documentStore().formatCellSQL(tabID, cellID); });
    row->addWidget(format);
  }
  m_mode = headerIconButton(NotebookRules::modeSymbol(mode),
                            QStringLiteral("Display: ") + NotebookRules::modeName(mode) + QStringLiteral(" \u2014 click to cycle"));
  m_mode->setObjectName(QStringLiteral("DisplayMode"));
  const NotebookCellKind kind = m_cell.kind;
  connect(m_mode, &SymbolButton::clicked, this, [model, cellID, tabID, mode, kind] {
    model->documentStore().setCellDisplayMode(cellID, NotebookRules::nextMode(mode, kind), tabID);
  });
  row->addWidget(m_mode);
  if (m_cell.kind == NotebookCellKind::sql) {
    m_run = headerIconButton(QStringLiteral("play.fill"), QStringLiteral("Run cell"));
    m_run->setObjectName(QStringLiteral("RunCell"));
    connect(m_run, &SymbolButton::clicked, this, [this, model, cellID, tabID] {
      const auto output = model->documentStore().runs().cellOutput(cellID);
      if (output && output->running) {
        (void)model->documentStore().runs().cancelRuns(tabID);
        return;
      }
      if (!m_run->isEnabled()) return;
      model->documentStore().runs().runCell(cellID, tabID);
    });
    row->addWidget(m_run);
    m_stopping = new LoadingDots(p.textMuted2);
    m_stopping->setToolTip(QStringLiteral("Stopping\u2026"));
    m_stopping->hide();
    row->addWidget(m_stopping);
  }
  auto* menuButton = headerIconButton(QStringLiteral("ellipsis"), QStringLiteral("More\u2026"));
  menuButton->setObjectName(QStringLiteral("CellMenu"));
  connect(menuButton, &SymbolButton::clicked, this, [this, menuButton] {
    QMenu menu(this);
    fillCellMenu(menu);
    menu.exec(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
  });
  row->addWidget(menuButton);
  m_column->addWidget(m_header);
}

void NotebookCellView::fillCellMenu(QMenu& menu) {
  AppModel* model = &m_model;
  const QString cellID = m_cell.id;
  const QString tabID = m_tabID;
  const Palette& p = ThemeHolder::shared().palette.get();
  const auto item = [&](const QString& symbol, const QColor& ink, const QString& text, std::function<void()> act) {
    QAction* action = menu.addAction(QIcon(symbolPixmap(symbol, 13, ink, devicePixelRatioF())), text, this, std::move(act));
    action->setProperty("symbol", symbol);
  };
  if (m_cell.kind == NotebookCellKind::sql) {
    item(QStringLiteral("arrow.counterclockwise"), p.textMid, QStringLiteral("Clear results"),
         [model, cellID, tabID] { model->documentStore().runs().clearCellOutput(cellID, tabID); });
    menu.addSeparator();
  }
  // Destructive: drawn in the error colour, like every delete of the app's menus.
  item(QStringLiteral("trash"), p.error, QStringLiteral("Delete cell"),
       [model, cellID, tabID] { model->documentStore().deleteCell(cellID, tabID); });
}

void NotebookCellView::refresh() {
  auto& store = m_model.documentStore();
  const Palette& p = ThemeHolder::shared().palette.get();
  const auto output = store.runs().cellOutput(m_cell.id);
  const bool failed = output && output->isError;
  const bool running = output && output->running;
  const bool sql = m_cell.kind == NotebookCellKind::sql;
  m_label->setStyleSheet(QStringLiteral("color: %1;").arg(
      (isCollapsed() ? p.textFaint2 : (sql && failed ? p.error : p.textMuted2)).name()));
  m_failIcon->setVisible(sql && failed && !isCollapsed());
  m_running->setVisible(sql && running);
  if (m_run) {
    const RunControl control = runControl(store.runs().hasStoppingRun(m_tabID), running, m_model.service<ExportService>().hasRunningExport(m_tabID),
                                          !store.runs().sessionsForTab(m_tabID).isEmpty());
    m_stopping->setVisible(control.kind == RunControl::Kind::stopping);
    m_run->setVisible(control.kind != RunControl::Kind::stopping);
    m_run->setEnabled(control.enabled);
    m_run->setToolTip(control.help);
    const QString symbol = control.kind == RunControl::Kind::stop ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
    m_run->setProperty("symbol", symbol);
    const double opacity = control.enabled ? 1.0 : 0.35;
    m_run->setLook([symbol, opacity] {
      QColor c = ThemeHolder::shared().palette->textMuted2;
      c.setAlphaF(c.alphaF() * opacity);
      return SymbolButton::Look{symbol, c, {}, 0};
    });
  }
  refreshOutput();
}

void NotebookCellView::refreshOutput() {
  if (!m_outputArea) return;
  auto& store = m_model.documentStore();
  const auto output = store.runs().cellOutput(m_cell.id);
  const CellDisplayMode mode = NotebookRules::effectiveMode(m_cell.displayMode, m_cell.kind);
  const bool hydrating = m_model.resultsService().hydratingTabs->contains(m_tabID);
  const bool showOutput = output && !output->running && (NotebookRules::showsResults(mode) || output->isError);
  const bool showPlaceholder = !showOutput && !output && NotebookRules::showsResults(mode) && hydrating;
  if (m_shownOutputPart && output == m_shownOutput && hydrating == m_shownHydrating) return;
  m_shownOutput = output;
  m_shownHydrating = hydrating;
  m_shownOutputPart = true;
  QLayout* area = m_outputArea->layout();
  while (QLayoutItem* item = area->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_outputView = nullptr;
  if (showOutput) {
    area->addWidget(notebookDivider());
    m_outputView = new CellOutputView(m_model, m_tabID, m_cell.id, *output, store.runs().cellNeedsRun(m_cell.id, m_tabID));
    area->addWidget(m_outputView);
  } else if (showPlaceholder) {
    area->addWidget(notebookDivider());
    auto* placeholder = new ResultsLoadingPlaceholder;
    placeholder->setFixedHeight(169);
    area->addWidget(placeholder);
  }
}

void NotebookCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = ThemeHolder::shared().palette.get();
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(card, kCellCardRadius, kCellCardRadius);
  painter.fillPath(outline, p.panelBg);
  if (m_header) {
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(QRectF(0, 0, width(), m_header->geometry().bottom() + 1), p.headerBg);
    painter.restore();
  }
  painter.setPen(QPen(p.border, 1));
  painter.drawPath(outline);
}

}  // namespace Wendrift
