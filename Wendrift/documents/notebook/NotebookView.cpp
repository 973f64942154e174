#include "documents/notebook/NotebookView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "assistant/NotebookLayoutRules.h"
#include "assistant/NotebookSuggestions.h"
#include "assistant/views/NotebookSuggestionDiffView.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentScaffold.h"
#include "documents/chrome/DocumentToolbarTrailing.h"
#include "documents/notebook/InsertCellBar.h"
#include "documents/notebook/NotebookBottomBar.h"
#include "documents/views/NotebookTextEditor.h"
#include "documents/notebook/NotebookCellView.h"
#include "documents/notebook/NotebookRules.h"
#include "documents/versions/views/DiffViews.h"
#include "editor/EditorFindBar.h"
#include "editor/NotebookCellEditorText.h"
#include "editor/NotebookSQLEditor.h"
#include "editor/SQLEditor.h"
#include "editor/find/EditorFindService.h"
#include "model/AppModel.h"
#include "query/LineCount.h"
#include "query/views/QueryViewParts.h"
#include "results/service/ResultsService.h"
#include "settings/SettingsService.h"
#include "ui/ClockedFade.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr std::chrono::milliseconds kNavigatorMotion{140};

// A row of the table: the insert strip over the cell's card, centred at the column width.
class NotebookRowWidget : public QWidget {
 public:
  NotebookRowWidget(std::function<double()> columnWidth, int above, int below)
      : m_columnWidth(std::move(columnWidth)), m_above(above), m_below(below) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    placeMargins();
  }
  void placeMargins() {
    const int side = std::max(20, static_cast<int>((width() - m_columnWidth()) / 2) + 20);
    layout()->setContentsMargins(side, m_above, side, m_below);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    placeMargins();
  }

 private:
  std::function<double()> m_columnWidth;
  int m_above;
  int m_below;
};

}  // namespace

NotebookNavigator::NotebookNavigator(std::function<void(NotebookNavDirection)> onMove, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  // The panel is inset by the room its shadow takes.
  column->setContentsMargins(kShadowRoom, kShadowRoom - 2 + 4, kShadowRoom, kShadowRoom + 2 + 4);
  column->setSpacing(0);
  struct Step {
    NotebookNavDirection direction;
    const char* symbol;
    const char* help;
  };
  const Step steps[] = {Step{NotebookNavDirection::top, "arrow.up.to.line", "Jump to the top"},
                        Step{NotebookNavDirection::prevCell, "arrow.up", "Previous cell header"},
                        Step{NotebookNavDirection::nextCell, "arrow.down", "Next cell header"},
                        Step{NotebookNavDirection::bottom, "arrow.down.to.line", "Jump to the bottom"}};
  for (const Step& step : steps) {
    if (step.direction == NotebookNavDirection::nextCell) {
      auto* divider = new QWidget;
      divider->setObjectName(QStringLiteral("NavigatorDivider"));
      divider->setFixedSize(16, 3);
      column->addWidget(divider, 0, Qt::AlignHCenter);
    }
    const QString symbol = QString::fromLatin1(step.symbol);
    auto* button = new SymbolButton(QSize(30, 26), 11.5, [] { return SymbolButton::Look{}; });
    button->setLook([button, symbol] {
      const Palette& p = ThemeHolder::shared().palette.get();
      const QColor fill = NotebookRules::navButtonFill(button->isDown(), button->underMouse(),
                                                       ThemeHolder::shared().highlightColor(&Palette::accent), p.border);
      return SymbolButton::Look{symbol, p.textMuted, fill.alpha() ? fill : QColor(), 6, 3};
    });
    button->setAttribute(Qt::WA_Hover);
    button->setToolTip(QString::fromLatin1(step.help));
    button->setObjectName(QStringLiteral("nav-") + QString::fromLatin1(step.symbol));
    const NotebookNavDirection direction = step.direction;
    connect(button, &SymbolButton::clicked, this, [onMove, direction] { onMove(direction); });
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  adjustSize();
}

bool NotebookNavigator::inHotZone(QPointF at, QSizeF size) {
  return at.x() > size.width() - 78 && std::abs(at.y() - size.height() / 2) < 190;
}

void NotebookNavigator::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  Q_EMIT hoverChanged(true);
}

void NotebookNavigator::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  Q_EMIT hoverChanged(false);
}

void NotebookNavigator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = ThemeHolder::shared().palette.get();
  const QRectF panel = QRectF(rect()).adjusted(kShadowRoom + 0.5, kShadowRoom - 2 + 0.5, -kShadowRoom - 0.5,
                                              -kShadowRoom - 2 - 0.5);
  // A soft shadow two points down: rings of black fading out over its radius, 14% at the panel.
  painter.setPen(Qt::NoPen);
  for (int ring = kShadowRoom; ring >= 1; --ring) {
    const double spread = ring;
    QColor shade(0, 0, 0);
    shade.setAlphaF(0.14f * float(kShadowRoom - ring + 1) / float(kShadowRoom * 2));
    painter.setBrush(shade);
    painter.drawRoundedRect(panel.translated(0, 2).adjusted(-spread, -spread, spread, spread), 10 + spread, 10 + spread);
  }
  painter.setPen(QPen(p.border, 1));
  painter.setBrush(p.panelBg);
  painter.drawRoundedRect(panel, 10, 10);
  if (const auto* divider = findChild<QWidget*>(QStringLiteral("NavigatorDivider"))) {
    const double y = divider->geometry().center().y() + 0.5;
    painter.setPen(QPen(p.border, 1));
    painter.drawLine(QPointF(divider->x(), y), QPointF(divider->geometry().right() + 1, y));
  }
}

namespace {

// Equal texts, seen at once when both are copies of one string (as the rows' ids are of the
// store's).
bool notebookSameText(const QString& a, const QString& b) {
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool notebookRowIsCell(const QString& rowID, const QString& cellID) { return notebookSameText(rowID, cellID); }

}  // namespace

double NotebookView::editorLineHeight() {
  // Asked at every refresh of the rows: the fonts are compared as they are, since a font's key
  // is a text of all its fields made anew at each ask.
  static std::vector<std::pair<QFont, double>> measured;
  const QFont font = ThemeHolder::shared().monoNSFont(13);
  for (const auto& [known, line] : measured)
    if (known == font) return line;
  // Measured on an editor of that font, as the cells' editors lay their lines out.
  QPlainTextEdit probe;
  probe.setFont(font);
  const double line = QFontMetricsF(probe.font()).lineSpacing();
  measured.emplace_back(font, line);
  return line;
}

double NotebookView::markdownLineHeight() {
  return NotebookTextEditor::lineHeight(systemFont(13 * ThemeHolder::shared().fontScale.get()));
}

NotebookView::NotebookView(AppModel& model, const QString& tabID, WindowState* window, QWidget* parent)
    : QStackedWidget(parent), m_model(model), m_tabID(tabID), m_window(window) {
  m_loading = new DocumentContentLoadingView(this);
  addWidget(m_loading);
  auto& store = model.documentStore();
  const auto queue = [this] {
    m_fullUpdate = true;
    queueRefresh();
  };
  store.structurePendingTabs.subscribe(this, queue);
  store.contentPendingTabs.subscribe(this, queue);
  // A letter typed changes one cell's source, which an SQL row's look does not read (it follows
  // the line count, told apart): no refresh. Only a Markdown or chart row is looked at again, alone;
  // any other change of the document has the rows compared with every cell.
  store.documentsByTab.subscribe(this, tabID, [this] {
    if (const auto* edit = m_model.documentStore().latestSourceEdit(m_tabID)) {
      const qsizetype at = edit->index;
      followSourceEdit(edit->cellID, at);
      if (at >= 0 && at < m_cells.size() && notebookRowIsCell(m_cells[at].id, edit->cellID) &&
          m_cells[at].kind == NotebookCellKind::sql)
        return;
      m_sourceEdits.append({edit->cellID, at});
    } else {
      m_cellsChanged = true;
    }
    queueRefresh();
  });
  // These change the rows of a few cells: only those are made again.
  store.editingCells.subscribe(this, [this] {
    m_editingChanged = true;
    queueRefresh();
  });
  store.runs().cellOutputs.subscribeAll(this, [this](const QString& cellID) {
    m_changedOutputs.insert(cellID);
    queueRefresh();
  });
  store.cellLineCountByCell.subscribe(this, [this] {
    // The counts the rows are being made with (a new cell's first count) and those of rows that
    // left: nothing to look at again.
    if (m_makingRows) return;
    m_lineCountsChanged = true;
    queueRefresh();
  });
  store.versions().notebookExternalEditTick.subscribe(this, queue);
  store.runs().errorJumpRequest.subscribe(this, queue);
  store.runs().addedCellByTab.subscribe(this, queue);
  store.cellLimitAlert.subscribe(this, queue);
  model.resultsService().hydratingTabs.subscribe(this, queue);
  model.diffViewTabs.subscribe(this, queue);
  // A review in the cells' place changes no row of them.
  model.suggestionReviewTabs.subscribe(this, [this] { queueRefresh(); });
  if (auto* suggestions = model.services().find<NotebookSuggestionsService>())
    suggestions->pendingNotebookSuggestionsByChat.subscribe(this, [this] { queueRefresh(); });
  // The rows centre themselves at the column width when they resize; a new density changes the
  // width without a resize.
  model.settingsService().notebookDensity.subscribe(this, [this, queue] {
    for (int row = 0; m_table && row < m_table->rowCount(); ++row)
      if (auto* built = dynamic_cast<NotebookRowWidget*>(m_table->rowWidget(row))) built->placeMargins();
    queue();
  });
  model.settingsService().notebookNavigatorEnabled.subscribe(this, queue);
  onThemeChange(this, queue);
  m_lastErrorJump = store.runs().errorJumpRequest->value(tabID);
  m_lastAddedCell = store.runs().addedCellByTab->value(tabID);
  qApp->installEventFilter(this);
  refresh();
}

NotebookView::~NotebookView() { qApp->removeEventFilter(this); }

bool NotebookView::isLoading() const {
  const auto& store = m_model.documentStore();
  return store.structurePendingTabs->contains(m_tabID) || store.contentPendingTabs->contains(m_tabID);
}

void NotebookView::queueRefresh() { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); }

double NotebookView::contentWidth() const {
  const double surface = m_table ? m_table->viewport()->width() : 0;
  return notebookColumnWidth(m_model.settingsService().notebookDensity.get(), surface);
}

void NotebookView::build() {
  m_content = new QStackedWidget;
  m_notebookArea = new QWidget;
  auto* areaLayout = new QVBoxLayout(m_notebookArea);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  m_table = new NotebookTableView;
  m_table->setObjectName(QStringLiteral("NotebookTable"));
  m_table->rowContent = [this](int row) { return makeRow(row); };
  m_table->onMoveCell = [this](const QString& cellID, std::int64_t destination) {
    m_model.documentStore().moveCell(cellID, destination, m_tabID);
  };
  m_table->viewport()->setMouseTracking(true);
  m_table->viewport()->installEventFilter(this);
  // A cell still gliding into view takes the keys as its row is built; a glide that ends
  // without it (the cell went meanwhile) lets the wish go.
  connect(m_table, &VirtualRowHost::scrolled, this, [this] {
    if (!m_focusWhenBuilt) return;
    const QString cellID = *m_focusWhenBuilt;
    focusCellEditor(cellID);
    if (m_focusWhenBuilt && !m_table->isGliding()) m_focusWhenBuilt.reset();
  });
  areaLayout->addWidget(m_table);
  m_navigator = new NotebookNavigator([this](NotebookNavDirection d) { navigate(d); }, m_notebookArea);
  m_navigator->hide();
  m_navFade = new ClockedFade(m_navigator, kNavigatorMotion, QEasingCurve::InOutCubic);
  m_navFade->onStep = [this](double) { placeNavigator(); };
  connect(m_navigator, &NotebookNavigator::hoverChanged, this, [this](bool hovering) {
    m_navHover = hovering;
    placeOverlays();
  });
  m_notebookArea->installEventFilter(this);
  EditorFindController& find = m_model.editorFindService().findController(m_tabID);
  find.onRevealCell = [this](const QString& cellID) { scrollToCell(cellID); };
  m_findOverlay = new EditorFindOverlay(&find, m_notebookArea);
  m_content->addWidget(m_notebookArea);
  m_bar = new NotebookBottomBar(m_model, m_tabID);
  auto openBinding =
      Binding<bool>{[this] { return m_model.documentStore().runs().notebookConsoleOpenByTab->value(m_tabID, false); },
                    [this](const bool& open) { m_model.documentStore().runs().setConsoleOpen(open, m_tabID); }};
  m_scaffold = new DocumentScaffold(m_model, m_tabID, true, openBinding, m_content, m_bar, m_window);
  // A notebook's panel state lives in the store, not in the tab's view state the scaffold follows.
  m_model.documentStore().runs().notebookConsoleOpenByTab.subscribe(m_scaffold, [scaffold = m_scaffold] { scaffold->refresh(); });
  new NotebookUndoKeyMonitor(m_scaffold, [this] { undo(); }, [this] { redo(); }, false);
  addWidget(m_scaffold);
}

QWidget* NotebookView::makeRow(int row) {
  const auto widthOf = [this] { return contentWidth(); };
  if (row >= m_cells.size()) {
    auto* bar = new NotebookRowWidget(widthOf, 40, 20);
    auto* pill = new InsertPill([this](NotebookCellKind kind) { insertCell(kind, std::nullopt); });
    // The pill spans the row: its line runs across and its capsule sits in the middle.
    bar->layout()->addWidget(pill);
    return bar;
  }
  // The store's cell as it stands now: its text may be newer than the rows.
  const QList<NotebookCell> cells = m_model.documentStore().cells(m_tabID);
  const QString id = m_cells[row].id;
  qsizetype at = row < cells.size() && cells[row].id == id ? row : -1;
  for (qsizetype i = 0; at < 0 && i < cells.size(); ++i)
    if (cells[i].id == id) at = i;
  // A cell deleted since the rows were made leaves at the next refresh.
  if (at < 0) return new NotebookRowWidget(widthOf, 0, 0);
  const NotebookCell& cell = cells[at];
  auto* widget = new NotebookRowWidget(widthOf, 0, 0);
  const QString cellID = cell.id;
  widget->layout()->addWidget(new InsertCellBar([this, cellID](NotebookCellKind kind) { insertCell(kind, cellID); }));
  auto* card = new NotebookCellView(m_model, m_tabID, cell, ThemeHolder::shared().highlightColor(&Palette::accent),
                                    &m_model.editorFindService().findController(m_tabID));
  widget->layout()->addWidget(card);
  return widget;
}

void NotebookView::followSourceEdit(const QString& cellID, qsizetype at) {
  // The letter may have been typed in another window showing this notebook: a card keeps the text
  // it was made with, and its row is not made again for a letter, so the card is handed the new
  // source. The card typed in holds that very text already and takes nothing.
  NotebookCellView* card = cellView(cellID);
  if (!card) return;  // not built: it reads the store's text when it is
  const QList<NotebookCell> cells = m_model.documentStore().cells(m_tabID);
  if (at >= 0 && at < cells.size() && cells[at].id == cellID) card->followSource(cells[at].source);
}

NotebookCellView* NotebookView::cellView(const QString& cellID) const {
  if (!m_table) return nullptr;
  QWidget* row = m_table->rowWidget(m_table->rowIndex(cellID));
  return row ? row->findChild<NotebookCellView*>() : nullptr;
}

void NotebookView::insertCell(NotebookCellKind kind, const std::optional<QString>& beforeID) {
  auto& store = m_model.documentStore();
  const auto cells = store.cells(m_tabID);
  const NotebookCell added =
      beforeID ? store.insertCell(kind, m_tabID, std::nullopt, beforeID)
               : store.insertCell(kind, m_tabID, cells.isEmpty() ? std::nullopt : std::optional<QString>(cells.last().id));
  if (store.cells(m_tabID).size() <= cells.size()) return;  // the cell limit refused it
  if (kind == NotebookCellKind::markdown) store.setEditing(added.id, true);
  store.revealAddedCell(added.id, m_tabID);
  refresh();
}

void NotebookView::focusCellEditor(const QString& cellID) {
  if (!m_table) return;
  m_table->buildPendingRows();
  NotebookCellView* card = cellView(cellID);
  if (!card) {
    if (m_table->isGliding()) m_focusWhenBuilt = cellID;
    return;
  }
  m_focusWhenBuilt.reset();
  if (NotebookSQLEditor* sql = card->sqlEditor()) {
    sql->editor()->setFocus(Qt::OtherFocusReason);
  } else if (auto* text = card->findChild<NotebookTextEditor*>()) {
    text->setFocus(Qt::OtherFocusReason);
  }
}

void NotebookView::undo() {
  const auto before = m_model.documentStore().cells(m_tabID);
  (void)m_model.undoDocument(m_tabID);
  if (const auto id = changedCellID(before, m_model.documentStore().cells(m_tabID))) scrollToCell(*id);
}

void NotebookView::redo() {
  const auto before = m_model.documentStore().cells(m_tabID);
  (void)m_model.redoDocument(m_tabID);
  if (const auto id = changedCellID(before, m_model.documentStore().cells(m_tabID))) scrollToCell(*id);
}

void NotebookView::scrollToCell(const QString& cellID) {
  m_scrollTarget = cellID;
  ++m_scrollToken;
  m_fullUpdate = true;
  refresh();
}

void NotebookView::navigate(NotebookNavDirection direction) {
  m_navDirection = direction;
  ++m_navToken;
  m_fullUpdate = true;
  refresh();
}

void NotebookView::refresh() {
  if (isLoading()) {
    setCurrentWidget(m_loading);
    (void)m_model.contentLoadService().loadContentIfNeeded(m_model.activeProfileID.get());
    return;
  }
  if (!m_scaffold) build();
  setCurrentWidget(m_scaffold);
  auto& store = m_model.documentStore();
  if (m_model.diffViewTabs->contains(m_tabID)) {
    if (!m_diff) {
      m_diff = new NotebookDiffView(m_model, m_tabID);
      m_content->addWidget(m_diff);
    }
    m_content->setCurrentWidget(m_diff);
  } else {
    m_content->setCurrentWidget(m_notebookArea);
    if (m_diff) {
      m_content->removeWidget(m_diff);
      m_diff->deleteLater();
      m_diff = nullptr;
    }
  }
  if (!m_model.diffViewTabs->contains(m_tabID)) showSuggestionReview();
  const int jump = store.runs().errorJumpRequest->value(m_tabID);
  if (jump != m_lastErrorJump) {
    m_lastErrorJump = jump;
    const auto failed = store.runs().errorCellIDs(m_tabID);
    if (!failed.isEmpty()) {
      m_scrollTarget = failed.first();
      ++m_scrollToken;
      m_fullUpdate = true;
    }
  }
  // A cell a command added comes into view with the keyboard, so what the user types next lands in it.
  std::optional<QString> focusAdded;
  if (const QString added = store.runs().addedCellByTab->value(m_tabID); added != m_lastAddedCell) {
    m_lastAddedCell = added;
    if (!added.isEmpty()) {
      m_scrollTarget = added;
      ++m_scrollToken;
      m_fullUpdate = true;
      focusAdded = added;
    }
  }
  if (store.cellLimitAlert.get()) {
    store.cellLimitAlert.set(false);
    m_model.editorLimitAlert.set(QStringLiteral("Cell limit reached\n\nA notebook can have at most %1 cells.")
                                     .arg(static_cast<long long>(DocumentStore::kCellLimit)));
  }
  updateTable();
  placeOverlays();
  if (focusAdded) focusCellEditor(*focusAdded);
}

std::optional<PendingNotebookSuggestion> NotebookView::pendingNotebookSuggestion() const {
  const auto* suggestions = m_model.services().find<NotebookSuggestionsService>();
  if (!suggestions || !m_model.suggestionReviewTabs->contains(m_tabID)) return std::nullopt;
  return suggestions->pendingNotebookSuggestion(m_tabID);
}

void NotebookView::showSuggestionReview() {
  const std::optional<PendingNotebookSuggestion> pending = pendingNotebookSuggestion();
  if (!pending) {
    if (m_suggestion) {
      m_content->removeWidget(m_suggestion);
      m_suggestion->deleteLater();
      m_suggestion = nullptr;
    }
    return;
  }
  if (m_suggestion) {
    m_suggestion->setPending(*pending);
  } else {
    m_suggestion = new NotebookSuggestionDiffView(m_model, *pending);
    m_content->addWidget(m_suggestion);
  }
  m_content->setCurrentWidget(m_suggestion);
}

NotebookView::RowCell NotebookView::makeRowCell(const NotebookCell& cell, const RowInputs& inputs) const {
  auto& store = m_model.documentStore();
  RowCell row{cell.id, cell.kind, cell.displayMode, cell.kind == NotebookCellKind::sql ? QString() : cell.source};
  const bool editing = m_editing.contains(cell.id);
  row.version = NotebookRules::rowVersion(cell, inputs.tick, editing);
  NotebookRules::SeedInput input;
  input.output = store.runs().cellOutputs.find(cell.id);
  const auto cached = store.cellLineCountByCell->constFind(cell.id);
  if (cached != store.cellLineCountByCell->cend()) {
    input.lineCount = *cached;
  } else {
    input.lineCount = utf16LineCount(cell.source);
    store.updateCellLineCount(cell.id, cell.source);
  }
  row.lineCount = input.lineCount;
  input.lineHeight = inputs.line;
  input.markdownLineHeight = inputs.markdownLine;
  input.editing = editing;
  const auto height = store.displayHeights.constFind(cell.id);
  if (height != store.displayHeights.cend()) input.displayHeight = *height;
  input.hydrating = inputs.hydrating;
  row.seed = static_cast<int>(std::ceil(NotebookRules::rowSeed(cell, input)));
  return row;
}

void NotebookView::updateTable() {
  auto& store = m_model.documentStore();
  m_makingRows = true;
  const QList<NotebookCell> cells = store.cells(m_tabID);
  const RowInputs inputs{store.versions().notebookExternalEditTick->value(m_tabID, 0),
                         m_model.resultsService().hydratingTabs->contains(m_tabID), editorLineHeight(),
                         markdownLineHeight()};
  if (inputs != m_inputs) m_fullUpdate = true;
  m_inputs = inputs;
  const QSet<QString> editingChanged = takeEditingChanges();
  const QSet<QString> changedOutputs = std::exchange(m_changedOutputs, {});
  const bool lineCountsChanged = std::exchange(m_lineCountsChanged, false);
  const bool full = std::exchange(m_fullUpdate, false);
  const bool cellsChanged = std::exchange(m_cellsChanged, false);
  const QList<SourceEdit> sourceEdits = std::exchange(m_sourceEdits, {});
  m_editingChanged = false;
  bool changed = false;
  QStringList gone;
  // Since the rows were made, only cells' sources changed (letters typed in a Markdown or chart
  // cell, each told with its place) and nothing else a row reads: the list stands as it was, and
  // only those rows are looked at.
  const bool sourcesOnly =
      !full && !cellsChanged && changedOutputs.isEmpty() && editingChanged.isEmpty() && !lineCountsChanged &&
      m_cells.size() == cells.size() && std::all_of(sourceEdits.cbegin(), sourceEdits.cend(), [&](const SourceEdit& edit) {
        return edit.index >= 0 && edit.index < cells.size() && notebookRowIsCell(cells[edit.index].id, edit.cellID) &&
               notebookRowIsCell(m_cells[edit.index].id, edit.cellID);
      });
  if (sourcesOnly) {
    changed = remakeEditedRows(cells, sourceEdits, inputs);
  } else if (full) {
    changed = remakeAllRows(cells, inputs, gone);
  } else {
    changed = remakeDifferingRows(cells, inputs, changedOutputs, editingChanged, lineCountsChanged, gone);
  }
  // The counts of cells that left this notebook go with them; other notebooks' stay.
  if (!gone.isEmpty()) store.forgetLineCounts(gone);
  m_makingRows = false;
  if (!changed && m_scrollToken == m_sentScrollToken && m_navToken == m_sentNavToken) return;
  m_sentScrollToken = m_scrollToken;
  m_sentNavToken = m_navToken;
  sendRows();
}

// The cells whose editing state changed since the rows were made.
QSet<QString> NotebookView::takeEditingChanges() {
  QSet<QString> editingChanged;
  if (m_editingChanged || m_fullUpdate) {
    auto& store = m_model.documentStore();
    const QSet<QString>& editing = store.editingCells.get();
    for (const QString& id : editing)
      if (!m_editing.contains(id)) editingChanged.insert(id);
    for (const QString& id : std::as_const(m_editing))
      if (!editing.contains(id)) editingChanged.insert(id);
    m_editing = editing;
  }
  return editingChanged;
}

// Only cells' sources changed: the rows of those cells are made anew.
bool NotebookView::remakeEditedRows(const QList<NotebookCell>& cells, const QList<SourceEdit>& edits,
                                    const RowInputs& inputs) {
  bool changed = false;
  for (const SourceEdit& edit : edits) {
    RowCell made = makeRowCell(cells[edit.index], inputs);
    RowCell& row = m_cells[edit.index];
    changed = changed || made.version != row.version || made.seed != row.seed;
    row = std::move(made);
  }
  return changed;
}

// Every row made anew; the ids of the rows that went are added to `gone`.
bool NotebookView::remakeAllRows(const QList<NotebookCell>& cells, const RowInputs& inputs, QStringList& gone) {
  QSet<QString> kept;
  kept.reserve(cells.size());
  for (const NotebookCell& cell : cells) kept.insert(cell.id);
  for (const RowCell& row : std::as_const(m_cells))
    if (!kept.contains(row.id)) gone.append(row.id);
  QList<RowCell> rows;
  rows.reserve(cells.size());
  for (const NotebookCell& cell : cells) rows.append(makeRowCell(cell, inputs));
  m_cells = std::move(rows);
  return true;
}

// Rows before the first and after the last differing id stand where they stood; only those
// between are made anew, and of the others only those whose cell, output, editing state or
// line count changed. The walk that finds the ends also finds those: a letter typed walks the
// cells once.
bool NotebookView::remakeDifferingRows(const QList<NotebookCell>& cells, const RowInputs& inputs,
                                       const QSet<QString>& changedOutputs, const QSet<QString>& editingChanged,
                                       bool lineCountsChanged, QStringList& gone) {
  const bool someChanged = !changedOutputs.isEmpty() || !editingChanged.isEmpty();
  auto& store = m_model.documentStore();
  bool changed = false;
  const auto isStale = [&](const NotebookCell& cell, const RowCell& row) {
    if (cell.kind != row.kind || cell.displayMode != row.displayMode ||
        (cell.kind != NotebookCellKind::sql && !notebookSameText(cell.source, row.source)))
      return true;
    if (someChanged && (changedOutputs.contains(cell.id) || editingChanged.contains(cell.id))) return true;
    if (!lineCountsChanged) return false;
    const auto count = store.cellLineCountByCell->constFind(cell.id);
    return count == store.cellLineCountByCell->cend() || *count != row.lineCount;
  };
  const qsizetype oldCount = m_cells.size();
  const qsizetype newCount = cells.size();
  const qsizetype shorter = std::min(oldCount, newCount);
  // Indices in the new list.
  std::vector<qsizetype> stale;
  qsizetype head = 0;
  while (head < shorter && notebookSameText(cells[head].id, m_cells[head].id)) {
    if (isStale(cells[head], m_cells[head])) stale.push_back(head);
    ++head;
  }
  qsizetype tail = 0;
  while (tail < shorter - head && notebookSameText(cells[newCount - 1 - tail].id, m_cells[oldCount - 1 - tail].id)) {
    if (isStale(cells[newCount - 1 - tail], m_cells[oldCount - 1 - tail])) stale.push_back(newCount - 1 - tail);
    ++tail;
  }
  if (head < oldCount - tail || head < newCount - tail) {
    QSet<QString> arriving;
    for (qsizetype i = head; i < newCount - tail; ++i) arriving.insert(cells[i].id);
    for (qsizetype i = head; i < oldCount - tail; ++i)
      if (!arriving.contains(m_cells[i].id)) gone.append(m_cells[i].id);
    m_cells.remove(head, oldCount - tail - head);
    QList<RowCell> made;
    made.reserve(newCount - tail - head);
    for (qsizetype i = head; i < newCount - tail; ++i) made.append(makeRowCell(cells[i], inputs));
    m_cells.insert(head, made.size(), RowCell{});
    std::move(made.begin(), made.end(), m_cells.begin() + head);
    changed = true;
  }
  for (const qsizetype i : stale) {
    RowCell made = makeRowCell(cells[i], inputs);
    RowCell& row = m_cells[i];
    changed = changed || made.version != row.version || made.seed != row.seed;
    row = std::move(made);
  }
  return changed;
}

// The rows, the scroll target and the navigation, to the table.
void NotebookView::sendRows() {
  NotebookTableView::Value value;
  value.topInset = 2;
  value.cellIDs.reserve(m_cells.size());
  value.rowVersions.reserve(m_cells.size());
  value.rowSeeds.reserve(m_cells.size());
  for (const RowCell& row : std::as_const(m_cells)) {
    value.cellIDs.append(row.id);
    value.rowVersions.append(row.version);
    value.rowSeeds.append(row.seed);
  }
  value.scrollToID = m_scrollTarget;
  value.scrollToken = m_scrollToken;
  value.navDirection = m_navDirection;
  value.navToken = m_navToken;
  m_table->update(value);
}

void NotebookView::placeOverlays() {
  if (!m_navigator || !m_notebookArea) return;
  const bool show = m_model.settingsService().notebookNavigatorEnabled.get() && (m_navNearEdge || m_navHover) &&
                    m_content->currentWidget() == m_notebookArea;
  if (show) m_navigator->raise();
  m_navFade->setShown(show);
  placeNavigator();
}

void NotebookView::placeNavigator() {
  m_navigator->adjustSize();
  // It comes in from the trailing edge as it fades in, and goes back out as it fades out.
  const int rest = m_notebookArea->width() - m_navigator->width() - 14 + NotebookNavigator::kShadowRoom;
  const int away = static_cast<int>(std::lround((1 - m_navFade->visibility()) * (m_navigator->width() + 14)));
  m_navigator->move(rest + away, (m_notebookArea->height() - m_navigator->height()) / 2);
}

bool NotebookView::eventFilter(QObject* watched, QEvent* event) {
  // A move over a row goes to the widget under the pointer and, without mouse tracking there,
  // no further than that widget: this filter sees it on its way (the application's), so the
  // edge zone is measured from the pointer's place on screen.
  QWidget* viewport = m_table ? m_table->viewport() : nullptr;
  auto* moved = event->type() == QEvent::MouseMove ? qobject_cast<QWidget*>(watched) : nullptr;
  if (moved && viewport && (moved == viewport || viewport->isAncestorOf(moved))) {
    const QPointF at = viewport->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
    const bool near = NotebookNavigator::inHotZone(at, viewport->size());
    if (near != m_navNearEdge) {
      m_navNearEdge = near;
      placeOverlays();
    }
  } else if (viewport && watched == viewport && event->type() == QEvent::Leave) {
    m_navNearEdge = false;
    placeOverlays();
  }
  if (watched == m_notebookArea && event->type() == QEvent::Resize) placeOverlays();
  // A click in the notebook takes the focus from a text field that is no cell editor (the find
  // field, a grid's search); the click itself goes on.
  if (event->type() == QEvent::MouseButtonPress && m_table && m_table->isVisible()) {
    auto* target = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (target && focus && target->window() == window() && (target == m_table->viewport() || m_table->viewport()->isAncestorOf(target))) {
      const bool textField = qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
                             qobject_cast<QTextEdit*>(focus);
      if (textField && !dynamic_cast<NotebookCellEditorText*>(focus)) focus->clearFocus();
    }
  }
  return QStackedWidget::eventFilter(watched, event);
}

}  // namespace Wendrift
