#include "documents/chrome/DocumentToolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <optional>

#include "documents/chrome/AssistantToggle.h"
#include "documents/chrome/ConnectionPill.h"
#include "documents/chrome/DocumentChrome.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/EditableTitle.h"
#include "documents/chrome/RunStopButton.h"
#include "documents/chrome/SaveBadge.h"
#include "export/ExportService.h"
#include "model/AppModel.h"
#include "documents/chrome/RunOptionsPopup.h"
#include "ui/AnchoredPopupController.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// A capsule button drawn by hand: a symbol and a text in one colour over a tinted fill.
class CapsuleButton : public QPushButton {
 public:
  struct Look {
    QString symbol;
    double symbolSize = 8;
    QFont font;
    QColor color;
    QColor fill;
    QColor outline;
    double height = 24;
    double padding = 10;
    double spacing = 4;
    bool operator==(const Look&) const = default;
  };
  CapsuleButton(std::function<Look()> look, QWidget* parent) : QPushButton(parent), m_look(std::move(look)) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    const Look look = m_look();
    const double width = look.padding * 2 + symbolSide(look.symbolSize) + look.spacing +
                         QFontMetricsF(look.font).horizontalAdvance(text());
    return QSize(int(std::ceil(width)), int(look.height));
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Kept while its look, text and state are those it was drawn with: the toolbar repaints
    // around it far more often than they change, and its text would be shaped at every paint.
    Look look = m_look();
    if (!m_keptLook || !(*m_keptLook == look) || m_keptText != text() || m_keptEnabled != isEnabled()) {
      m_kept.drop();
      m_keptText = text();
      m_keptEnabled = isEnabled();
      m_keptLook = std::move(look);
    }
    m_kept.paint(this, [this](QPainter& painter) { paintCapsule(painter, *m_keptLook); });
  }

 private:
  void paintCapsule(QPainter& painter, const Look& look) const {
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.fill);
    painter.drawPath(roundedPath(shape, shape.height() / 2));
    if (look.outline.isValid()) strokeRounded(painter, shape, shape.height() / 2, look.outline);
    const double side = symbolSide(look.symbolSize);
    paintSymbol(painter, QRectF(look.padding, 0, side, height()), look.symbol, side, look.color);
    painter.setFont(look.font);
    painter.setPen(look.color);
    painter.drawText(QRectF(look.padding + side + look.spacing, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
  }

  std::function<Look()> m_look;
  KeptPainting m_kept;
  std::optional<Look> m_keptLook;
  QString m_keptText;
  bool m_keptEnabled = true;
};

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

// The run options circle with its chevron.
class RunOptionsCircle : public QPushButton {
 public:
  explicit RunOptionsCircle(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(26, 26);
    setToolTip(QStringLiteral("Run options"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.inputBg);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    paintSymbol(painter, rect(), QStringLiteral("chevron.down"), symbolSide(9), palette.textMid);
  }
};

// "Export in progress — runs paused"; not a button.
class ExportPill : public QWidget {
 public:
  explicit ExportPill(QWidget* parent) : QWidget(parent) {
    setToolTip(QStringLiteral("Queries can\u2019t run while an export of this document is in progress"));
  }
  QSize sizeHint() const override {
    return QSize(int(std::ceil(22 + symbolSide(10) + 6 + QFontMetricsF(font_()).horizontalAdvance(kText))), 26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.075) : QColor::fromRgbF(1, 1, 1, 0.05));
    painter.drawPath(roundedPath(shape, shape.height() / 2));
    strokeRounded(painter, shape, shape.height() / 2, palette.border);
    const double side = symbolSide(10);
    paintSymbol(painter, QRectF(11, 0, side, height()), QStringLiteral("square.and.arrow.down"), side,
                palette.textMuted2);
    painter.setFont(font_());
    painter.setPen(palette.textMuted2);
    painter.drawText(QRectF(11 + side + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, kText);
  }

 private:
  static QFont font_() { return systemFont(11 * ThemeHolder::shared().fontScale.get(), QFont::Medium); }
  inline static const QString kText = QStringLiteral("Export in progress \u2014 runs paused");
};

// A capsule in one colour: the symbol and text in it, its fill and outline tints of it.
CapsuleButton::Look tintedLook(const QString& symbol, double symbolSize, double fontSize, const QColor& color,
                               double fill, double outline, double height, double padding) {
  return CapsuleButton::Look{symbol,
                             symbolSize,
                             systemFont(fontSize * ThemeHolder::shared().fontScale.get(), QFont::DemiBold),
                             color,
                             withAlpha(color, fill),
                             withAlpha(color, outline),
                             height,
                             padding,
                             4};
}

// The run-picked capsule: green like the online dot.
CapsuleButton::Look runPickedLook() {
  return tintedLook(QStringLiteral("play.fill"), 8, 11.5, ThemeHolder::shared().palette->onlineDot, 0.1, 0.55, 24, 10);
}

// The failed pill: the error colour, a little smaller than the run capsule.
CapsuleButton::Look failedPillLook() {
  return tintedLook(QStringLiteral("exclamationmark.triangle.fill"), 9, 10.5, ThemeHolder::shared().palette->error, 0.12,
                    0.35, 22, 7);
}

}  // namespace

DocumentToolbar::DocumentToolbar(AppModel& model, const QString& tabID, bool isNotebook, WindowState* window,
                                 QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_modelRoad(std::make_unique<ModelQueryRunRoad>(model)),
      m_road(m_modelRoad.get()),
      m_tabID(tabID),
      m_isNotebook(isNotebook),
      m_window(window) {
  setFixedHeight(48);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  buildRunGroup(*row, isNotebook);
  buildStatusPills(*row, isNotebook);
  row->addStretch(1);
  buildTrailingControls(*row, model, tabID, window);
  buildTitle();
  m_popup = new AnchoredPopupController(this);
  observeModel(model);
  onThemeChange(this, [this] {
    // The capsules' fonts follow the theme's scale: measured again under the same texts.
    m_runPicked->updateGeometry();
    m_failedPill->updateGeometry();
    refresh();
  });
  refresh();
}

// Run and stop, run-picked and the run options circle, kept together at the row's start.
void DocumentToolbar::buildRunGroup(QHBoxLayout& row, bool isNotebook) {
  m_runGroup = new QWidget(this);
  auto* group = new QHBoxLayout(m_runGroup);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(5);
  m_runStop = new RunStopButton({}, m_runGroup);
  group->addWidget(m_runStop);
  m_runPicked = new CapsuleButton(runPickedLook, m_runGroup);
  m_runPicked->setToolTip(isNotebook ? QStringLiteral("Run the selected cells")
                                     : QStringLiteral("Run the selected statements"));
  connect(m_runPicked, &QPushButton::clicked, this, [this] { runPicked(); });
  group->addWidget(m_runPicked);
  m_runOptions = new RunOptionsCircle(m_runGroup);
  connect(m_runOptions, &QPushButton::clicked, this, [this] { toggleRunOptions(); });
  group->addWidget(m_runOptions);
  row.addWidget(m_runGroup);
}

// The export pill, the elapsed time and the failed pill, after the run group.
void DocumentToolbar::buildStatusPills(QHBoxLayout& row, bool isNotebook) {
  m_exportPill = new ExportPill(this);
  row.addWidget(m_exportPill);
  m_elapsed = new ElapsedLabel({}, this);
  row.addWidget(m_elapsed);
  m_failedPill = new CapsuleButton(failedPillLook, this);
  m_failedPill->setToolTip(isNotebook ? QStringLiteral("Jump to the first failed cell")
                                      : QStringLiteral("Show the error in Messages"));
  connect(m_failedPill, &QPushButton::clicked, this, [this] { m_model.documentStore().runs().requestErrorJump(m_tabID); });
  row.addWidget(m_failedPill);
}

// The save badge, undo and redo, the connection pill and the assistant toggle, at the row's end.
void DocumentToolbar::buildTrailingControls(QHBoxLayout& row, AppModel& model, const QString& tabID,
                                            WindowState* window) {
  m_saveBadge = new SaveBadge(this);
  row.addWidget(m_saveBadge);
  m_undoRedo = new UndoRedoControls(model, tabID, this);
  row.addWidget(m_undoRedo);
  m_pill = new ConnectionPill(model, tabID, true, this);
  row.addWidget(m_pill);
  m_assistant = new AssistantToggle(model, tabID, window, this);
  row.addWidget(m_assistant);
}

// The title floats over the row, centred on the whole toolbar.
void DocumentToolbar::buildTitle() {
  m_title = new EditableTitle(
      QString(), [this](const QString& title) { m_model.renameTab(m_tabID, title); },
      EditableTitle::Options{systemFont(12.5 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold),
                             ThemeHolder::shared().palette->textMid, 300},
      this);
  m_title->hide();
}

// Every part of the model a refresh reads, each change queueing one refresh for the next turn.
void DocumentToolbar::observeModel(AppModel& model) {
  auto& store = model.documentStore();
  const auto queue = [this] { scheduleRefresh(); };
  m_shownCells = notebookCellShapes(store.cells(m_tabID));
  store.documentsByTab.subscribe(this, m_tabID, [this] {
    // A notebook's controls read its cell list only, not the cells' text: typing changes none.
    if (m_isNotebook) {
      if (m_model.documentStore().latestSourceEdit(m_tabID)) return;
      const auto cells = m_model.documentStore().cells(m_tabID);
      if (sameCellShape(cells, m_shownCells)) return;
      m_shownCells = notebookCellShapes(cells);
    }
    scheduleRefresh();
  });
  store.runs().runSessions.subscribeAll(this, [this](const QString&) { scheduleRefresh(); });
  store.runs().cellOutputs.subscribeAll(this, [this](const QString&) { scheduleRefresh(); });
  store.runs().runOptionsByTab.subscribe(this, queue);
  store.runs().queryStatementCountByTab.subscribe(this, m_tabID, queue);
  store.runs().outOfDateStatementsByTab.subscribe(this, m_tabID, queue);
  model.service<ExportService>().runningExportByTab.subscribe(this, queue);
  model.persistenceService().saveStateByTab.subscribe(this, queue);
  model.persistenceService().saveFailureByTab.subscribe(this, queue);
  model.tabsByProfile.subscribe(this, queue);
  model.newlyCreatedRenameTabs.subscribe(this, queue);
}

DocumentToolbar::~DocumentToolbar() {
  // The title commits on focus loss, which the children's teardown below causes; it must go
  // while this toolbar, whose callback it calls, is still whole.
  delete m_title;
  m_title = nullptr;
}

void DocumentToolbar::scheduleRefresh() {
  KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); });
}

bool DocumentToolbar::running() const {
  return !m_model.documentStore().runs().sessionsForTab(m_tabID).isEmpty();
}

qint64 DocumentToolbar::runnableCount() const {
  const auto& store = m_model.documentStore();
  if (m_isNotebook) {
    qint64 count = 0;
    for (const auto& cell : store.cells(m_tabID)) count += cell.kind == NotebookCellKind::sql ? 1 : 0;
    return count;
  }
  // The count comes from the store's background recount; the text is never split here.
  const auto cached = store.runs().queryStatementCountByTab->constFind(m_tabID);
  if (cached != store.runs().queryStatementCountByTab->cend()) return *cached;
  KitTiming::nextTurn(const_cast<DocumentToolbar*>(this),
                      [this] { m_model.documentStore().runs().updateStatementCount(m_tabID); });
  return 0;
}

// What the run-picked button runs is the run engine's plan of the options: the chosen items, or
// with "out of date only" the ones that need a run.
QStringList DocumentToolbar::pickedCells(const DocumentStore& store, const QString& tabID) {
  return store.runs().cellsToRun(tabID);
}

QList<std::int64_t> DocumentToolbar::pickedStatements(const DocumentStore& store, const QString& tabID) {
  return store.runs().plannedStatementNumbers(tabID);
}

bool DocumentToolbar::stopOnError(const DocumentStore& store, const QString& tabID) {
  const auto options = store.runs().runOptionsByTab->constFind(tabID);
  return options == store.runs().runOptionsByTab->cend() ? true : options->stopOnError;
}

bool DocumentToolbar::pickedStopOnError() const { return stopOnError(m_model.documentStore(), m_tabID); }

void DocumentToolbar::runPicked() {
  auto& store = m_model.documentStore();
  const bool stop = stopOnError(store, m_tabID);
  if (m_isNotebook) {
    store.runs().runSelection(pickedCells(store, m_tabID), m_tabID, stop);
  } else {
    store.runs().runStatements(pickedStatements(store, m_tabID), m_tabID, stop);
  }
}

void DocumentToolbar::toggleRunOptions() {
  if (m_popup->isOpen()) {
    m_popup->close();
    return;
  }
  auto dismiss = [this] { m_popup->close(); };
  QWidget* content = m_isNotebook ? RunOptionsPopup::forNotebook(m_model, m_tabID, dismiss)
                                  : RunOptionsPopup::forQuery(m_model, m_tabID, dismiss);
  m_popup->show(m_runOptions, {}, content, 380);
}

void DocumentToolbar::setRunRoad(QueryRunRoad& road) {
  m_road = &road;
  scheduleRefresh();
}

void DocumentToolbar::refresh() {
  using namespace DocumentChrome;
  auto& store = m_model.documentStore();
  const bool isRunning = running();
  const bool stopping = store.runs().hasStoppingRun(m_tabID);
  const bool exporting = m_model.service<ExportService>().hasRunningExport(m_tabID);
  const auto cells = store.cells(m_tabID);

  m_runGroup->setVisible(!exporting);
  m_exportPill->setVisible(exporting);

  RunStopButton::Fields fields;
  fields.running = isRunning;
  fields.stopping = stopping;
  fields.runIcon = QStringLiteral("play.fill");
  const QString tabID = m_tabID;
  AppModel* model = &m_model;
  if (m_isNotebook) {
    fields.runHelp = QStringLiteral("Run all");
    fields.disabled = std::none_of(cells.cbegin(), cells.cend(),
                                   [](const NotebookCell& cell) { return cell.kind == NotebookCellKind::sql; });
    fields.onRun = [model, tabID] { model->documentStore().runs().runAll(tabID); };
    fields.onStop = [model, tabID] { (void)model->documentStore().runs().cancelRuns(tabID); };
  } else {
    fields.runHelp = QStringLiteral("Run query (Ctrl+\u21b5)");
    fields.disabled = cells.isEmpty() || !containsNonWhitespace(cells.first().source);
    fields.onRun = [this, tabID] { m_road->run(tabID); };
    fields.onStop = [this, tabID] { m_road->stop(tabID); };
  }
  m_runStop->setFields(std::move(fields));

  const qint64 runnable = runnableCount();
  // The query tab's count is the engine's cached one; with no options stored it is 0 and the
  // text is not split for it.
  const qint64 picked = m_isNotebook ? qint64(store.runs().cellsToRun(m_tabID).size())
                        : store.runs().runOptionsByTab->contains(m_tabID) ? qint64(store.runs().optionStatementCount(m_tabID))
                                                                    : 0;
  m_runPicked->setVisible(runnable >= 1);
  m_runPicked->setText(runPickedLabel(picked));
  m_runPicked->setEnabled(picked >= 1 && !isRunning);

  ElapsedLabel::Fields elapsed;
  elapsed.running = isRunning;
  elapsed.stopping = stopping;
  if (const auto start = store.runs().notebookRunStartByTab.constFind(m_tabID); start != store.runs().notebookRunStartByTab.cend()) {
    elapsed.start = *start;
  }
  if (m_isNotebook) {
    elapsed.finalText = store.runs().elapsedText(m_tabID);
  } else {
    elapsed.finalText = m_road->lastRunSummary(m_tabID);
  }
  m_elapsed->setFields(std::move(elapsed));

  const qint64 failed = store.runs().errorCellIDs(m_tabID).size();
  const bool showFailed = failed >= 1 && !isRunning;
  m_failedPill->setVisible(showFailed);
  m_failedPill->setText(DocumentChrome::failedPillText(m_isNotebook, failed));

  const auto state = m_model.persistenceService().saveStateByTab->constFind(m_tabID);
  m_saveBadge->setState(
      state == m_model.persistenceService().saveStateByTab->cend() ? std::nullopt : std::optional(*state),
      m_model.persistenceService().saveFailureByTab->value(m_tabID));

  m_pill->setCompact(toolbarCompactPill(width()));

  m_title->setLook(systemFont(12.5 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold),
                   ThemeHolder::shared().palette->textMid);
  const auto tab = m_model.tab(m_tabID);
  m_title->setTitle(tab ? tab->title : (m_isNotebook ? QStringLiteral("Notebook") : QStringLiteral("Query")));
  layoutTitle();
}

void DocumentToolbar::layoutTitle() {
  const bool show = DocumentChrome::toolbarShowsTitle(width());
  m_title->setVisible(show);
  if (!show) return;
  // A freshly created tab opens with its title in edit mode, once; while no title is built
  // (narrow, or not on screen yet) the request waits.
  if (isVisible() && m_model.newlyCreatedRenameTabs->contains(m_tabID)) {
    m_title->setAutoBegin(true, [this] {
      m_model.newlyCreatedRenameTabs.modify([&](QSet<QString>& tabs) { tabs.remove(m_tabID); });
    });
  }
  const QSize size = m_title->sizeHint();
  m_title->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  m_title->raise();
}

void DocumentToolbar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  layoutTitle();
}

void DocumentToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_pill->setCompact(DocumentChrome::toolbarCompactPill(width()));
  layoutTitle();
}

bool DocumentToolbar::titleShown() const { return m_title->isVisibleTo(this); }
bool DocumentToolbar::pillCompact() const { return DocumentChrome::toolbarCompactPill(width()); }
bool DocumentToolbar::exportPillShown() const { return m_exportPill->isVisibleTo(this); }
bool DocumentToolbar::runPickedShown() const { return m_runGroup->isVisibleTo(this) && m_runPicked->isVisibleTo(this); }
QString DocumentToolbar::runPickedText() const { return m_runPicked->text(); }
bool DocumentToolbar::runPickedEnabled() const { return m_runPicked->isEnabled(); }
QString DocumentToolbar::failedPillText() const {
  return m_failedPill->isVisibleTo(this) ? m_failedPill->text() : QString();
}
bool DocumentToolbar::runOptionsShown() const { return m_runGroup->isVisibleTo(this); }

}  // namespace Wendrift
