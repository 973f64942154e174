#include "results/views/ResultsGrid.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QVariantAnimation>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/TextUtilities.h>

#include <WendriftKit/FormatDuration.h>
#include "editor/NotebookOuterScrollView.h"
#include "results/ResultsGridModel.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/PopupAnchor.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

using namespace std::chrono_literals;

constexpr double kTitleBarHeight = 40;
constexpr double kPagingBarHeight = 28;
constexpr double kMessageHeight = 30;
constexpr double kMessagePadding = 14;
constexpr double kInspectorMaxWidth = 440;
constexpr double kInspectorMaxHeight = 262;
constexpr qsizetype kInspectorFooterCharacters = 8192;
constexpr int kInspectorTextInsetX = 7;
constexpr int kInspectorTextInsetY = 6;
// How far the panel's border reaches outside (and inside) its edge.
constexpr int kInspectorBorderInset = 1;

const Palette& kit() { return ThemeHolder::shared().palette.get(); }
QColor highlight() { return ThemeHolder::shared().highlightColor(&Palette::accent); }
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(color.alphaF() * alpha));
  return color;
}
QFont mono(double size) { return ThemeHolder::shared().monoFont(size); }

// A bar that paints its own background and rules.
class PaintedBar : public QWidget {
 public:
  PaintedBar(std::function<void(QPainter&, const QRect&)> paint, QWidget* parent)
      : QWidget(parent), m_paint(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    m_paint(p, rect());
  }

 private:
  std::function<void(QPainter&, const QRect&)> m_paint;
};

// A plain button that draws itself; the whole rectangle is the click target.
class GridPaintedButton : public QAbstractButton {
 public:
  GridPaintedButton(std::function<QSize()> size, std::function<void(QPainter&, const QRect&)> paint, QWidget* parent)
      : QAbstractButton(parent), m_size(std::move(size)), m_paint(std::move(paint)) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }
  QSize sizeHint() const override { return m_size(); }
  QSize minimumSizeHint() const override { return m_size(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_paint(p, rect());
  }

 private:
  std::function<QSize()> m_size;
  std::function<void(QPainter&, const QRect&)> m_paint;
};

double textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

// "Page n" rows of the page list, made on demand (a result may have 100,000 pages).
class PageListModel : public QAbstractListModel {
 public:
  PageListModel(std::int64_t count, QObject* parent) : QAbstractListModel(parent), m_count(count) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(std::min<std::int64_t>(m_count, INT_MAX));
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole) return {};
    return QStringLiteral("Page ") + QLocale().toString(index.row() + 1);
  }

 private:
  std::int64_t m_count;
};

// One entry of the page list or the column picker: the text, and the checkmark on the chosen one.
class ChoiceDelegate : public QStyledItemDelegate {
 public:
  ChoiceDelegate(std::function<bool(int)> chosen, QObject* parent)
      : QStyledItemDelegate(parent), m_chosen(std::move(chosen)) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), 29);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRectF box = QRectF(option.rect).adjusted(0, 0, 0, -1);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The row under the pointer, and the keyboard's row of a list that has the keys.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
      QPainterPath path;
      path.addRoundedRect(box, 6, 6);
      p->fillPath(path, withAlpha(kit().textHi, 0.07));
    }
    QRectF text = box.adjusted(10, 0, -10, 0);
    if (m_chosen(index.row())) {
      const double side = symbolSide(10);
      paintSymbol(*p, QRectF(text.right() - side, text.top(), side, text.height()), QStringLiteral("checkmark"), side,
                  highlight());
      text.setRight(text.right() - side - 4);
    }
    p->setFont(systemFont(12 * scale(), QFont::Medium));
    p->setPen(kit().textHi);
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(p->font()).elidedText(index.data().toString(), Qt::ElideRight, int(text.width())));
    p->restore();
  }

 private:
  std::function<bool(int)> m_chosen;
};

QListView* makeChoiceList(QAbstractItemModel* model, std::function<bool(int)> chosen, double maxHeight,
                          QWidget* parent) {
  auto* list = new QListView(parent);
  model->setParent(list);
  list->setModel(model);
  list->setUniformItemSizes(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setMouseTracking(true);
  list->setAttribute(Qt::WA_Hover);
  list->setSpacing(0);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setItemDelegate(new ChoiceDelegate(std::move(chosen), list));
  list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  list->viewport()->setAutoFillBackground(false);
  list->setFixedHeight(int(std::min(maxHeight - 10, double(model->rowCount()) * 29)));
  list->setContentsMargins(0, 0, 0, 0);
  return list;
}

}  // namespace

// The table of the grid: our own rectangle selection and keys, the overlay outlines and the
// message lines, the header row and the row numbers.
class ResultsGridTable : public QTableView {
 public:
  explicit ResultsGridTable(ResultsGrid* grid);
  ResultsGridState& state() { return *m_grid->m_state; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void updateGeometries() override;

 private:
  friend class ResultsGrid;
  std::optional<GridCell> cellAt(const QPoint& pos) const;
  // The top of the lines that follow the rows (the no-match line, then the capped line), in
  // viewport coordinates, and the height they take.
  double linesTop() const;
  // Set by the grid's refresh: geometry updates also run while the grid is going away.
  double m_trailingLines = 0;
  ResultsGrid* m_grid;
  std::optional<GridCell> m_pressCell;
  std::optional<int> m_pressRow;  // a press on the row numbers
};

namespace {

// The header's grips on the column boundaries are 16 points wide, 8 on either side of the line,
// whatever the application style's margin is.
class ColumnGripStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_HeaderGripMargin) return 8;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The horizontal header: the 33-point header row of column titles with the sort arrow.
class ColumnHeader : public QHeaderView {
 public:
  ColumnHeader(ResultsGridTable* table, std::function<const ResultsGridState&()> state)
      : QHeaderView(Qt::Horizontal, table), m_state(std::move(state)) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setFixedHeight(int(ResultsGridState::kHeaderHeight));
    setMouseTracking(true);
    auto* grip = new ColumnGripStyle;
    grip->setParent(this);
    setStyle(grip);
  }

 protected:
  void paintSection(QPainter* p, const QRect& rect, int logical) const override {
    const Palette& pal = kit();
    const ResultsGridState& st = m_state();
    p->save();
    p->fillRect(rect, pal.inputBg);
    const bool sorted = st.sort && st.sort->col == logical;
    const QString name = model() ? model()->headerData(logical, Qt::Horizontal).toString() : QString();
    QFont font = systemFont(10.5 * scale(), QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    p->setFont(font);
    p->setPen(sorted ? pal.textBody : pal.textDim2);
    QRectF text = QRectF(rect).adjusted(12, 0, -12, 0);
    const double arrow = sorted ? symbolSide(8) + 4 : 0;
    const QString shown =
        QFontMetrics(font).elidedText(name, Qt::ElideRight, int(std::max(0.0, text.width() - arrow)));
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (sorted) {
      const double x = text.left() + textWidth(font, shown) + 4;
      const double side = symbolSide(8);
      p->setRenderHint(QPainter::Antialiasing);
      paintSymbol(*p, QRectF(x, rect.top(), side, rect.height()),
                  st.sort->asc ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"), side, highlight());
    }
    p->fillRect(QRectF(rect.right(), rect.top(), 1, rect.height()), pal.borderStrong);
    p->fillRect(QRectF(rect.left(), rect.bottom(), rect.width(), 1), pal.borderStrong);
    p->restore();
  }
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter p(viewport());
      p.fillRect(viewport()->rect(), kit().inputBg);
      p.fillRect(QRectF(0, height() - 1, width(), 1), kit().borderStrong);
    }
    QHeaderView::paintEvent(event);
  }
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const int logical = logicalIndexAt(help->pos());
      if (logical >= 0 && model()) {
        QToolTip::showText(help->globalPos(),
                           QStringLiteral("Sort by ") + model()->headerData(logical, Qt::Horizontal).toString(), this);
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    return QHeaderView::viewportEvent(event);
  }

 private:
  std::function<const ResultsGridState&()> m_state;
};

// The vertical header: the row numbers, striped and tinted like the rows. Presses here select
// whole rows (handled by the table).
class RowNumberHeader : public QHeaderView {
 public:
  RowNumberHeader(ResultsGridTable* table, std::function<const ResultsGridState&()> state)
      : QHeaderView(Qt::Vertical, table), m_state(std::move(state)) {
    setSectionResizeMode(QHeaderView::Fixed);
    setSectionsClickable(false);
    setHighlightSections(false);
  }

 protected:
  void paintSection(QPainter* p, const QRect& rect, int logical) const override {
    const Palette& pal = kit();
    const ResultsGridState& st = m_state();
    p->save();
    const std::int64_t absolute = st.pageStart() + logical;
    p->fillRect(rect, absolute % 2 == 1 ? pal.rowZebra : pal.bodyBg);
    if (auto sel = st.selection(); sel && logical >= sel->firstRow && logical <= sel->lastRow) {
      p->fillRect(rect, withAlpha(highlight(), 0.12));
    }
    p->setFont(mono(12));
    p->setPen(pal.textGhost);
    p->drawText(QRectF(rect).adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight,
                QString::number(absolute + 1));
    p->fillRect(QRectF(rect.right(), rect.top(), 1, rect.height()), pal.rowLine);
    p->fillRect(QRectF(rect.left(), rect.bottom(), rect.width(), 1), pal.rowLine);
    p->restore();
  }
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter p(viewport());
      p.fillRect(viewport()->rect(), kit().bodyBg);
      p.fillRect(QRectF(width() - 1, 0, 1, height()), kit().rowLine);
    }
    QHeaderView::paintEvent(event);
  }

 private:
  std::function<const ResultsGridState&()> m_state;
};

// Draws one cell: zebra by absolute row, the selection tint, the value's first 512 characters
// ("NULL" dimmer), the row and column lines and the copy confirmation.
// Where the "Copied" confirmation is drawn and how far it has come in (0 to 1).
struct CopiedBadge {
  std::optional<GridCell> cell;
  double shown = 0;
};

class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(std::function<const ResultsGridState&()> state, std::function<CopiedBadge()> badge, QObject* parent)
      : QStyledItemDelegate(parent), m_state(std::move(state)), m_badge(std::move(badge)) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Palette& pal = kit();
    const ResultsGridState& st = m_state();
    const QRect rect = option.rect;
    const GridCell cell{index.row(), index.column()};
    p->save();
    if ((st.pageStart() + index.row()) % 2 == 1) p->fillRect(rect, pal.rowZebra);
    if (auto sel = st.selection(); sel && sel->contains(cell) && st.selAnchor != cell) {
      p->fillRect(rect, withAlpha(highlight(), 0.12));
    }
    const bool isNull = index.data(ResultsGridModel::IsNullRole).toBool();
    const QFont font = mono(12);
    p->setFont(font);
    p->setPen(isNull ? pal.textFaint : pal.textBody);
    const QRectF text = QRectF(rect).adjusted(12, 0, -12, 0);
    QString shown = index.data(Qt::DisplayRole).toString();
    shown.replace(QLatin1Char('\n'), QChar(0x21B5)).replace(QLatin1Char('\t'), QLatin1Char(' '));
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetricsF(font).elidedText(shown, Qt::ElideRight, text.width()));
    p->fillRect(QRectF(rect.right(), rect.top(), 1, rect.height()), pal.rowLine);
    p->fillRect(QRectF(rect.left(), rect.bottom(), rect.width(), 1), pal.rowLine);
    if (const CopiedBadge badge = m_badge(); badge.cell == cell && badge.shown > 0) {
      p->setRenderHint(QPainter::Antialiasing);
      const QFont badgeFont = systemFont(10 * scale(), QFont::DemiBold);
      const double side = symbolSide(8);
      const double w = 7 + side + 3 + textWidth(badgeFont, QStringLiteral("Copied")) + 7;
      const double h = QFontMetricsF(badgeFont).height() + 6;
      const QRectF capsule(rect.right() - 4 - w, rect.center().y() - h / 2, w, h);
      // It comes and goes growing from 0.9 about its centre as it fades.
      const double grow = 0.9 + 0.1 * badge.shown;
      p->setOpacity(badge.shown);
      p->translate(capsule.center());
      p->scale(grow, grow);
      p->translate(-capsule.center());
      QPainterPath path;
      path.addRoundedRect(capsule, h / 2, h / 2);
      p->fillPath(path, highlight());
      const QColor on = ThemeHolder::shared().textOnHighlight();
      paintSymbol(*p, QRectF(capsule.left() + 7, capsule.top(), side, h), QStringLiteral("checkmark"), side, on);
      p->setFont(badgeFont);
      p->setPen(on);
      p->drawText(QRectF(capsule.left() + 7 + side + 3, capsule.top(), w, h), Qt::AlignVCenter | Qt::AlignLeft,
                  QStringLiteral("Copied"));
    }
    p->restore();
  }

 private:
  std::function<const ResultsGridState&()> m_state;
  std::function<CopiedBadge()> m_badge;
};

}  // namespace

ResultsGridTable::ResultsGridTable(ResultsGrid* grid) : QTableView(grid), m_grid(grid) {
  auto state = [grid]() -> const ResultsGridState& { return grid->state(); };
  setHorizontalHeader(new ColumnHeader(this, state));
  // A double click on a grip is two presses; it never fits the column to its content.
  disconnect(horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this, nullptr);
  setVerticalHeader(new RowNumberHeader(this, state));
  setItemDelegate(
      new CellDelegate(state, [grid] { return CopiedBadge{grid->m_badgeCell, grid->m_badgeShown}; }, this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFocusPolicy(Qt::StrongFocus);
  setCornerButtonEnabled(false);
  setMouseTracking(true);
  setAutoScroll(false);
  verticalHeader()->viewport()->installEventFilter(this);
  if (auto* corner = findChild<QAbstractButton*>()) corner->installEventFilter(this);
}

std::optional<GridCell> ResultsGridTable::cellAt(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return std::nullopt;
  return GridCell{index.row(), index.column()};
}

double ResultsGridTable::linesTop() const {
  const int rows = model() ? model()->rowCount() : 0;
  if (rows == 0) return -verticalHeader()->offset();
  return rowViewportPosition(rows - 1) + rowHeight(rows - 1);
}

void ResultsGridTable::updateGeometries() {
  QTableView::updateGeometries();
  // The lines after the last row scroll with the rows, so the range reaches past them.
  if (m_trailingLines <= 0) return;
  const int content = verticalHeader()->length() + int(std::ceil(m_trailingLines));
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void ResultsGridTable::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  const ResultsGridState& st = m_grid->state();
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = systemFont(11 * scale());
  double lineTop = linesTop();
  const QString message = st.messageLine();
  if (!message.isEmpty()) {
    double x = kMessagePadding;
    if (st.showsLoadingIndicator()) {
      // A turning ring with a gap: the platform's progress indicator stands in here.
      QPen pen(kit().textFaint, 1.6);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      p.drawArc(QRectF(x, lineTop + kMessageHeight / 2 - 6, 12, 12), int((90 - m_grid->m_spinAngle) * 16), -270 * 16);
      x += 12 + 8;
    }
    p.setFont(font);
    p.setPen(kit().textFaint);
    p.drawText(QRectF(x, lineTop, viewport()->width() - x - kMessagePadding, kMessageHeight),
               Qt::AlignVCenter | Qt::AlignLeft, message);
    lineTop += kMessageHeight;
  }
  if (const QString capped = st.cappedLine(); !capped.isEmpty()) {
    p.setFont(font);
    p.setPen(kit().textFaint);
    p.drawText(QRectF(kMessagePadding, lineTop, viewport()->width() - 2 * kMessagePadding, kMessageHeight),
               Qt::AlignVCenter | Qt::AlignLeft, capped);
  }
  const std::optional<GridRect> sel = st.selection();
  if (!sel || !model() || sel->lastRow >= model()->rowCount() || sel->lastCol >= model()->columnCount()) return;
  const QRect first = visualRect(model()->index(sel->firstRow, sel->firstCol));
  const QRect last = visualRect(model()->index(sel->lastRow, sel->lastCol));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(highlight(), 1.5));
  p.drawRect(QRectF(first.topLeft(), last.bottomRight() + QPoint(1, 1)).adjusted(0.75, 0.75, -0.75, -0.75));
  if (!sel->isSingleCell() && st.selAnchor) {
    const QRect anchor = visualRect(model()->index(st.selAnchor->row, st.selAnchor->col));
    QPen pen(highlight(), 2);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.drawRect(QRectF(anchor).adjusted(1, 1, 0, 0));
  }
}

void ResultsGridTable::mousePressEvent(QMouseEvent* event) {
  m_grid->closeInspector();
  m_pressRow.reset();
  m_pressCell.reset();
  if (event->button() != Qt::LeftButton) return;
  m_pressCell = cellAt(event->position().toPoint());
  if (m_pressCell) m_grid->selectCells(*m_pressCell, *m_pressCell);
  setFocus(Qt::MouseFocusReason);
}

void ResultsGridTable::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !m_pressCell) return;
  const std::optional<GridCell> here = cellAt(event->position().toPoint());
  m_grid->selectCells(*m_pressCell, here.value_or(*m_pressCell));
}

void ResultsGridTable::mouseReleaseEvent(QMouseEvent*) {
  m_pressCell.reset();
  m_pressRow.reset();
}

void ResultsGridTable::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (const std::optional<GridCell> cell = cellAt(event->position().toPoint())) {
    m_grid->inspectCell(*cell);
    setFocus(Qt::MouseFocusReason);
  }
}

void ResultsGridTable::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    m_grid->copyCommand();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape && m_grid->state().inspecting) {
    m_grid->closeInspector();
    event->accept();
    return;
  }
  // No key moves or extends the selection.
  event->ignore();
}

void ResultsGridTable::contextMenuEvent(QContextMenuEvent* event) {
  const std::optional<GridCell> cell = cellAt(event->pos());
  if (!cell) return;
  QMenu menu(this);
  const QStringList items = m_grid->contextMenuTexts(*cell);
  for (int i = 0; i < items.size(); ++i) {
    menu.addAction(items[i], this, [grid = QPointer<ResultsGrid>(m_grid), cell = *cell, i] {
      if (grid) grid->triggerContextMenu(cell, i);
    });
  }
  menu.exec(event->globalPos());
}

void ResultsGridTable::wheelEvent(QWheelEvent* event) {
  if (!m_grid->state().scrollsVertically && NotebookNestedScrollView::forwardWheel(this, event)) {
    event->accept();
    return;
  }
  QTableView::wheelEvent(event);
}

void ResultsGridTable::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  m_grid->placeInspector();
}

bool ResultsGridTable::viewportEvent(QEvent* event) {
  // Cells show no item tool tips; the header row has its own.
  if (event->type() == QEvent::ToolTip) return true;
  return QTableView::viewportEvent(event);
}

bool ResultsGridTable::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalHeader()->viewport()) {
    auto rowAtPoint = [&](const QPoint& pos) { return verticalHeader()->logicalIndexAt(pos.y()); };
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_grid->closeInspector();
        m_pressCell.reset();
        m_pressRow.reset();
        if (mouse->button() != Qt::LeftButton) return true;
        const int row = rowAtPoint(mouse->position().toPoint());
        if (row >= 0) {
          m_pressRow = row;
          const int lastCol = std::max(0, int(m_grid->state().result.columns.size()) - 1);
          m_grid->selectCells(GridCell{row, 0}, GridCell{row, lastCol});
        }
        setFocus(Qt::MouseFocusReason);
        return true;
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressRow || !(mouse->buttons() & Qt::LeftButton)) return true;
        const int row = rowAtPoint(mouse->position().toPoint());
        const int lastCol = std::max(0, int(m_grid->state().result.columns.size()) - 1);
        m_grid->selectCells(GridCell{*m_pressRow, 0}, GridCell{row >= 0 ? row : *m_pressRow, lastCol});
        return true;
      }
      case QEvent::MouseButtonRelease:
        m_pressRow.reset();
        return true;
      case QEvent::MouseButtonDblClick:
        return true;
      default:
        return false;
    }
  }
  if (event->type() == QEvent::Paint && qobject_cast<QAbstractButton*>(watched)) {
    auto* corner = static_cast<QWidget*>(watched);
    QPainter p(corner);
    const Palette& pal = kit();
    p.fillRect(corner->rect(), pal.inputBg);
    p.setFont(systemFont(10.5 * scale(), QFont::DemiBold));
    p.setPen(pal.textFaint2);
    p.drawText(QRectF(corner->rect()).adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("#"));
    p.fillRect(QRectF(corner->width() - 1, 0, 1, corner->height()), pal.borderStrong);
    p.fillRect(QRectF(0, corner->height() - 1, corner->width(), 1), pal.borderStrong);
    return true;
  }
  return QTableView::eventFilter(watched, event);
}

// ---- ResultsGrid ----

ResultsGrid::ResultsGrid(QueryResult result, ResultsGridOptions options, QWidget* parent)
    : QWidget(parent), m_state(std::make_shared<ResultsGridState>(std::move(result), std::move(options))) {
  setAttribute(Qt::WA_StyledBackground, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildTitleBar();
  layout->addWidget(m_titleBar);

  m_model = new ResultsGridModel(this);
  m_table = new ResultsGridTable(this);
  m_table->setModel(m_model);
  m_table->verticalHeader()->setDefaultSectionSize(int(m_state->rowHeight));
  m_table->verticalHeader()->setMinimumSectionSize(int(m_state->rowHeight));
  m_table->horizontalHeader()->setMinimumSectionSize(int(m_state->minColWidth));
  m_table->setVerticalScrollBarPolicy(m_state->scrollsVertically ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  layout->addWidget(m_table, 1);
  connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) { clickHeader(col); });
  connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int col, int, int width) { onUserResize(col, width); });
  connect(m_table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeInspector(); });
  connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeInspector(); });

  buildPagingBar();
  layout->addWidget(m_pagingBar);
  buildInspector();

  m_badgeAnimation = new QVariantAnimation(this);
  m_badgeAnimation->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_badgeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_badgeShown = value.toDouble();
    m_table->viewport()->update();
  });
  connect(m_badgeAnimation, &QAbstractAnimation::finished, this, [this] {
    if (m_badgeShown <= 0) m_badgeCell.reset();
    m_table->viewport()->update();
  });
  m_spinAnimation = new QVariantAnimation(this);
  m_spinAnimation->setStartValue(0.0);
  m_spinAnimation->setEndValue(360.0);
  m_spinAnimation->setDuration(900);
  m_spinAnimation->setLoopCount(-1);
  connect(m_spinAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_spinAngle = value.toDouble();
    m_table->viewport()->update();
  });

  customPopup(m_pageButton, m_pagePickerOpen, 120, [this] { return makePageList(); });
  customPopup(m_columnButton, m_columnPickerOpen, 220, [this] { return makeColumnPicker(); });
  customPopup(m_editedButton, m_editedWarningOpen, 240, [this] { return makeEditedWarning(); });
  m_pagePickerOpen.subscribe(this, [this](bool open) { m_state->showPagePicker = open; });
  m_columnPickerOpen.subscribe(this, [this](bool open) { m_state->showColPopup = open; });
  m_editedWarningOpen.subscribe(this, [this](bool open) { m_state->showEditedWarning = open; });

  m_state->loader.pageCache.subscribe(this, [this] { refresh(); });
  m_state->loader.filteredTotal.subscribe(this, [this] { refresh(); });
  m_state->loader.loadFailed.subscribe(this, [this] { refresh(); });
  ThemeHolder& theme = ThemeHolder::shared();
  theme.palette.subscribe(this, [this] { applyTheme(); });
  theme.fontScale.subscribe(this, [this] { applyTheme(); });
  theme.highlightMode.subscribe(this, [this] { applyTheme(); });
  theme.highlightHex.subscribe(this, [this] { applyTheme(); });
  theme.profileAccentHex.subscribe(this, [this] { applyTheme(); });
  applyTheme();
}

ResultsGrid::~ResultsGrid() {
  // The popups' anchors watch the open flags, which go with this object before its children.
  qDeleteAll(findChildren<PopupAnchor*>());
}

QTableView* ResultsGrid::tableView() const { return m_table; }
QWidget* ResultsGrid::inspectorPanel() const { return m_inspector; }

void ResultsGrid::buildTitleBar() {
  m_titleBar = new PaintedBar(
      [](QPainter& p, const QRect& r) {
        const Palette& pal = kit();
        p.fillRect(r, pal.headerBg);
        p.fillRect(r, pal.isLight ? QColor(0, 0, 0, int(0.09 * 255)) : QColor(255, 255, 255, int(0.06 * 255)));
        p.fillRect(QRectF(r.left(), r.bottom(), r.width(), 1), pal.borderStrong);
      },
      this);
  m_titleBar->setFixedHeight(int(kTitleBarHeight));
  auto* row = new QHBoxLayout(m_titleBar);
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(8);
  addTitleWidgets(row);
  buildFindBar();
  row->addWidget(m_findBar);
  m_durationLabel = new QLabel(m_titleBar);
  row->addWidget(m_durationLabel);
}

// The title, the result's kind, the edited-since-run warning and its size, left of the find bar.
void ResultsGrid::addTitleWidgets(QHBoxLayout* row) {
  m_titleSlot = new QWidget(m_titleBar);
  auto* slot = new QHBoxLayout(m_titleSlot);
  slot->setContentsMargins(0, 0, 0, 0);
  m_titleLabel = new QLabel(m_titleSlot);
  slot->addWidget(m_titleLabel);
  row->addWidget(m_titleSlot);
  m_kindBadge = new QLabel(m_titleBar);
  m_kindBadge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(m_kindBadge, 0, Qt::AlignVCenter);
  m_editedButton = new SymbolButton(QSize(18, 18), 10, [] {
    return SymbolButton::Look{QStringLiteral("exclamationmark.triangle.fill"), kit().amber, QColor(), 0};
  }, m_titleBar);
  m_editedButton->setToolTip(QStringLiteral("Edited since last run"));
  connect(m_editedButton, &QAbstractButton::clicked, this, [this] { m_editedWarningOpen.set(!m_editedWarningOpen.get()); });
  row->addWidget(m_editedButton);
  m_sizeLabel = new QLabel(m_titleBar);
  row->addWidget(m_sizeLabel);
  row->addSpacing(12);
  row->addStretch(1);
}

void ResultsGrid::buildFindBar() {
  m_findBar = new PaintedBar(
      [](QPainter& p, const QRect& r) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        p.fillPath(path, kit().inputBg);
        p.setPen(QPen(kit().panelBorder, 1));
        p.drawPath(path);
        p.fillRect(QRectF(180, 0, 1, r.height()), kit().panelBorder);
      },
      m_titleBar);
  m_findBar->setFixedHeight(26);
  auto* find = new QHBoxLayout(m_findBar);
  find->setContentsMargins(0, 0, 0, 0);
  find->setSpacing(0);
  find->addWidget(buildSearchField());
  connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) { setSearchText(text); });
  addSearchOptionButtons(find);
}

// The text field with its magnifying glass and clear button, the find bar's left part.
QWidget* ResultsGrid::buildSearchField() {
  auto* field = new QWidget(m_findBar);
  field->setFixedSize(180, 26);
  auto* fieldRow = new QHBoxLayout(field);
  fieldRow->setContentsMargins(9, 0, 9, 0);
  fieldRow->setSpacing(6);
  auto* glass = new SymbolButton(QSize(13, 26), 11, [] {
    return SymbolButton::Look{QStringLiteral("magnifyingglass"), kit().textFaint2, QColor(), 0};
  }, field);
  glass->setEnabled(false);
  fieldRow->addWidget(glass);
  m_searchField = new QLineEdit(field);
  m_searchField->setFrame(false);
  m_searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
  fieldRow->addWidget(m_searchField, 1);
  m_clearButton = new SymbolButton(QSize(14, 26), 11, [] {
    return SymbolButton::Look{QStringLiteral("xmark.circle.fill"), kit().textFaint2, QColor(), 0};
  }, field);
  m_clearButton->setToolTip(QStringLiteral("Clear"));
  connect(m_clearButton, &QAbstractButton::clicked, this, [this] { m_searchField->clear(); });
  fieldRow->addWidget(m_clearButton);
  return field;
}

// The column the search looks in and whether it matches case, right of the field.
void ResultsGrid::addSearchOptionButtons(QHBoxLayout* find) {
  m_columnButton = new GridPaintedButton(
      [this] {
        const QFont font = systemFont(11.5 * scale(), QFont::Medium);
        return QSize(int(std::ceil(9 + textWidth(font, m_state->searchColumnLabel()) + 5 + symbolSide(7) + 9)), 26);
      },
      [this](QPainter& p, const QRect& r) {
        const QFont font = systemFont(11.5 * scale(), QFont::Medium);
        p.setFont(font);
        p.setPen(kit().textMid);
        const QString label = m_state->searchColumnLabel();
        p.drawText(QRectF(r).adjusted(9, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
        const double side = symbolSide(7);
        paintSymbol(p, QRectF(9 + textWidth(font, label) + 5, 0, side, r.height()), QStringLiteral("chevron.down"),
                    side, kit().textMuted2);
        p.fillRect(QRectF(r.right(), 0, 1, r.height()), kit().panelBorder);
      },
      m_findBar);
  connect(m_columnButton, &QAbstractButton::clicked, this, [this] { m_columnPickerOpen.set(!m_columnPickerOpen.get()); });
  find->addWidget(m_columnButton);
  m_caseButton = new GridPaintedButton([] { return QSize(30, 26); },
                                   [this](QPainter& p, const QRect& r) {
                                     const bool on = m_state->caseSensitive;
                                     if (on) p.fillRect(r, withAlpha(highlight(), 0.12));
                                     p.setFont(systemFont(11 * scale(), QFont::DemiBold));
                                     p.setPen(on ? highlight() : kit().textFaint2);
                                     p.drawText(r, Qt::AlignCenter, QStringLiteral("Aa"));
                                   },
                                   m_findBar);
  m_caseButton->setToolTip(QStringLiteral("Match case"));
  connect(m_caseButton, &QAbstractButton::clicked, this, [this] { toggleCaseSensitive(); });
  find->addWidget(m_caseButton);
}

void ResultsGrid::buildPagingBar() {
  m_pagingBar = new PaintedBar(
      [](QPainter& p, const QRect& r) {
        p.fillRect(r, kit().headerBg);
        p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), kit().borderStrong);
      },
      this);
  m_pagingBar->setFixedHeight(int(kPagingBarHeight));
  auto* row = new QHBoxLayout(m_pagingBar);
  row->setContentsMargins(12, 1, 12, 0);
  row->setSpacing(6);
  m_rangeLabel = new QLabel(m_pagingBar);
  m_rangeLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(m_rangeLabel);
  row->addSpacing(8);
  row->addStretch(1);
  auto pageLabel = [this] {
    const QLocale locale;
    return locale.toString(qlonglong(m_state->currentPage() + 1)) + QStringLiteral(" / ") +
           locale.toString(qlonglong(std::max<std::int64_t>(1, m_state->pageCount())));
  };
  m_pageButton = new GridPaintedButton(
      [pageLabel] {
        const QFont font = systemFont(10.5 * scale(), QFont::Medium);
        return QSize(int(std::ceil(7 + textWidth(font, pageLabel()) + 5 + symbolSide(7) + 7)), 20);
      },
      [pageLabel](QPainter& p, const QRect& r) {
        const QFont font = systemFont(10.5 * scale(), QFont::Medium);
        p.setFont(font);
        p.setPen(kit().textMuted);
        const QString label = pageLabel();
        p.drawText(QRectF(r).adjusted(7, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
        const double side = symbolSide(7);
        paintSymbol(p, QRectF(7 + textWidth(font, label) + 5, 0, side, r.height()), QStringLiteral("chevron.down"),
                    side, kit().textMuted2);
      },
      m_pagingBar);
  connect(m_pageButton, &QAbstractButton::clicked, this, [this] { m_pagePickerOpen.set(!m_pagePickerOpen.get()); });
  row->addWidget(m_pageButton);
  auto arrow = [this](const QString& symbol, const QString& help) {
    // The look reads the button's own enabled state.
    auto self = std::make_shared<QAbstractButton*>(nullptr);
    auto* button = new SymbolButton(QSize(22, 20), 11, [symbol, self] {
      const bool enabled = *self && (*self)->isEnabled();
      return SymbolButton::Look{symbol, enabled ? kit().textMuted : kit().textFaint2, QColor(), 0};
    }, m_pagingBar);
    *self = button;
    button->setToolTip(help);
    return button;
  };
  m_prevButton = arrow(QStringLiteral("chevron.left"), QStringLiteral("Previous page"));
  m_nextButton = arrow(QStringLiteral("chevron.right"), QStringLiteral("Next page"));
  connect(m_prevButton, &QAbstractButton::clicked, this, [this] { goToPage(m_state->currentPage() - 1); });
  connect(m_nextButton, &QAbstractButton::clicked, this, [this] { goToPage(m_state->currentPage() + 1); });
  row->addWidget(m_prevButton);
  row->addWidget(m_nextButton);
}


void ResultsGrid::buildInspector() {
  m_inspector = new QFrame(m_table->viewport());
  m_inspector->setObjectName(QStringLiteral("resultsInspector"));
  // The 2-point border lies on the panel's edge, half outside it: the frame reaches one point
  // past the panel on every side, so its content starts one point inside the panel's edge and
  // the insets below are counted from there.
  auto* column = new QVBoxLayout(m_inspector);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_inspectorText = new QPlainTextEdit(m_inspector);
  m_inspectorText->setReadOnly(true);
  m_inspectorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_inspectorText->setFrameShape(QFrame::NoFrame);
  m_inspectorText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_inspectorText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_inspectorText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The text sits 7 points in from the panel's sides and 6 from its top: the document's margin
  // scrolls with the text, the extra point at the sides needs not.
  m_inspectorText->document()->setDocumentMargin(kInspectorTextInsetY - kInspectorBorderInset);
  m_inspectorText->installEventFilter(this);
  auto* textRow = new QHBoxLayout;
  constexpr int sides = kInspectorTextInsetX - kInspectorTextInsetY;
  textRow->setContentsMargins(sides, 0, sides, 0);
  textRow->addWidget(m_inspectorText);
  column->addLayout(textRow, 1);
  m_inspectorFooter = new QLabel(QStringLiteral("Showing the first 8 KB \u2014 export for the full value"), m_inspector);
  m_inspectorFooter->setContentsMargins(11 - kInspectorBorderInset, 4, 11 - kInspectorBorderInset,
                                        4 - kInspectorBorderInset);
  column->addWidget(m_inspectorFooter);
  auto* shadow = new QGraphicsDropShadowEffect(m_inspector);
  shadow->setColor(QColor(0, 0, 0, int(0.22 * 255)));
  shadow->setBlurRadius(18);
  shadow->setOffset(0, 3);
  m_inspector->setGraphicsEffect(shadow);
  m_inspector->hide();
}

void ResultsGrid::applyTheme() {
  const Palette& pal = kit();
  const double s = scale();
  m_titleLabel->setFont(systemFont(12 * s, QFont::DemiBold));
  m_titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(pal.textHi.name(QColor::HexArgb)));
  QFont badge = mono(9);
  badge.setBold(true);
  badge.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  m_kindBadge->setFont(badge);
  const QColor badgeBg = pal.isLight ? QColor(0, 0, 0, int(0.12 * 255)) : QColor(255, 255, 255, int(0.08 * 255));
  m_kindBadge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 5px; padding: 2px 6px;")
                                 .arg(pal.textMuted.name(QColor::HexArgb), badgeBg.name(QColor::HexArgb)));
  m_sizeLabel->setFont(mono(11));
  m_sizeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(pal.textFaint2.name(QColor::HexArgb)));
  m_durationLabel->setFont(mono(9.5));
  m_durationLabel->setStyleSheet(QStringLiteral("color: %1;").arg(pal.onlineDot.name(QColor::HexArgb)));
  m_searchField->setFont(systemFont(12 * s));
  m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                                   .arg(pal.textBody.name(QColor::HexArgb)));
  m_rangeLabel->setFont(mono(10.5));
  m_rangeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(pal.textMuted.name(QColor::HexArgb)));
  QPalette tablePalette = m_table->palette();
  tablePalette.setColor(QPalette::Base, pal.bodyBg);
  tablePalette.setColor(QPalette::Window, pal.bodyBg);
  m_table->setPalette(tablePalette);
  m_table->viewport()->setAutoFillBackground(true);
  m_inspector->setStyleSheet(QStringLiteral("QFrame#resultsInspector { background: %1; border: 2px solid %2; }")
                                 .arg(pal.panelBg.name(QColor::HexArgb), highlight().name(QColor::HexArgb)));
  m_inspectorText->setFont(ThemeHolder::shared().monoNSFont(12));
  m_inspectorText->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  m_inspectorFooter->setFont(systemFont(10 * s));
  m_inspectorFooter->setStyleSheet(
      QStringLiteral("color: %1; background: %2;")
          .arg(pal.textFaint.name(QColor::HexArgb),
               (pal.isLight ? QColor(0, 0, 0, int(0.075 * 255)) : QColor(255, 255, 255, int(0.05 * 255)))
                   .name(QColor::HexArgb)));
  // The inspector's text colour follows a theme change only when what it shows changes.
  refresh();
  update();
  m_table->viewport()->update();
  m_table->horizontalHeader()->viewport()->update();
  m_table->verticalHeader()->viewport()->update();
}

void ResultsGrid::refresh() {
  if (m_refreshing) {
    m_refreshAgain = true;
    return;
  }
  m_refreshing = true;
  do {
    m_refreshAgain = false;
    refreshOnce();
  } while (m_refreshAgain);
  m_refreshing = false;
  Q_EMIT changed();
}

void ResultsGrid::refreshOnce() {
  ResultsGridState& st = *m_state;
  const QLocale locale;
  // Bands.
  m_titleBar->setVisible(!st.result.columns.isEmpty());
  m_titleLabel->setText(st.title.value_or(QString()));
  m_titleLabel->setVisible(st.title.has_value());
  m_titleSlot->setVisible(st.title.has_value());
  m_kindBadge->setText(st.kind);
  m_kindBadge->setVisible(!st.kind.isEmpty());
  m_editedButton->setVisible(st.edited);
  if (!st.edited && m_editedWarningOpen.get()) m_editedWarningOpen.set(false);
  m_sizeLabel->setText(st.sizeText(locale));
  m_durationLabel->setText(WendriftKit::formatDuration(st.result.duration));
  m_durationLabel->setVisible(m_durationShown);
  m_clearButton->setVisible(!st.search.isEmpty());
  m_columnButton->updateGeometry();
  m_columnButton->update();
  m_caseButton->update();

  // Page change: back to the top.
  const std::int64_t current = st.currentPage();
  if (m_shownPage && *m_shownPage != current) {
    st.clearSelection();
    m_table->scrollToTop();
  }
  m_shownPage = current;

  const std::optional<QList<QStringList>> rows = st.visibleRows();
  {
    // A model reset lays the header's sections out anew; that is no resize of the user's.
    m_applyingWidths = true;
    m_model->setPage(st.result.columns, rows.value_or(QList<QStringList>()), st.pageStart());
    m_applyingWidths = false;
  }
  m_table->verticalHeader()->setFixedWidth(int(std::round(st.idxWidth)));
  applyWidths();
  const bool spins = st.showsLoadingIndicator() && !m_spinHeld;
  if (spins && m_spinAnimation->state() == QAbstractAnimation::Stopped) m_spinAnimation->start();
  if (!spins && m_spinAnimation->state() != QAbstractAnimation::Stopped) m_spinAnimation->stop();
  m_table->m_trailingLines =
      (st.messageLine().isEmpty() ? 0 : kMessageHeight) + (st.cappedLine().isEmpty() ? 0 : kMessageHeight);
  m_table->updateGeometries();

  m_pagingBar->setVisible(st.rowTotal() >= 1);
  m_rangeLabel->setText(st.rangeText(locale));
  const bool paged = st.pageCount() >= 2;
  m_pageButton->setVisible(paged);
  m_pageButton->updateGeometry();
  m_pageButton->update();
  m_prevButton->setVisible(paged);
  m_nextButton->setVisible(paged);
  m_prevButton->setEnabled(current >= 1);
  m_nextButton->setEnabled(current < st.lastPage());
  if (!paged && m_pagePickerOpen.get()) m_pagePickerOpen.set(false);

  placeInspector();
  m_table->viewport()->update();
  m_table->verticalHeader()->viewport()->update();
  m_table->horizontalHeader()->viewport()->update();
  syncLoad();
}

void ResultsGrid::syncLoad() {
  if (!m_state->engineMode() || !isVisible()) return;
  const FetchKey key = m_state->fetchKey();
  if (m_loadKey == key) return;
  m_loadKey = key;
  auto run = [](std::shared_ptr<ResultsGridState> state, QPointer<ResultsGrid> grid) -> WendriftKit::Task<void> {
    co_await ResultsGridState::loadCurrentPage(state);
    if (grid) grid->refresh();
  };
  m_loadTask.replace(run(m_state, QPointer<ResultsGrid>(this)));
}

void ResultsGrid::applyWidths() {
  const QList<double> widths = m_state->effectiveWidths();
  QHeaderView* header = m_table->horizontalHeader();
  m_applyingWidths = true;
  for (int i = 0; i < widths.size() && i < header->count(); ++i) {
    const int w = int(std::lround(widths[i]));
    if (header->sectionSize(i) != w) header->resizeSection(i, w);
  }
  m_applyingWidths = false;
}

void ResultsGrid::onUserResize(int col, int width) {
  if (m_applyingWidths) return;
  if (m_state->setUserWidth(col, width)) placeInspector();
  applyWidths();
}

void ResultsGrid::placeInspector() {
  if (!m_inspector) return;
  ResultsGridState& st = *m_state;
  const std::optional<QString> text = st.inspecting ? st.cellText(st.inspecting->row, st.inspecting->col)
                                                    : std::nullopt;
  if (!text || st.inspecting->row >= m_model->rowCount()) {
    m_inspector->hide();
    m_inspectorShown.reset();
    return;
  }
  const GridCell cell = *st.inspecting;
  const QList<double> widths = st.effectiveWidths();
  const double c = cell.col < widths.size() ? widths[cell.col] : st.minColWidth;
  const QFont font = ThemeHolder::shared().monoNSFont(12);
  const QFontMetricsF metrics(font);
  const double single = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, *text).width();
  const double panelWidth = std::max(c, std::min(kInspectorMaxWidth, single + 26));
  const double wrapped =
      metrics.boundingRect(QRectF(0, 0, panelWidth - 24, 1e9), Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop, *text)
          .height();
  const double textHeight = std::min(kInspectorMaxHeight, std::max(st.rowHeight, wrapped + 14));
  const bool footer = WendriftKit::graphemeCount(*text) >= kInspectorFooterCharacters;
  const bool dim = text->isEmpty();
  const QString shown = dim ? QStringLiteral("\u2205 empty") : *text;
  if (m_inspectorText->toPlainText() != shown) m_inspectorText->setPlainText(shown);
  if (!m_inspectorShown || m_inspectorShown != cell || m_inspectorText->property("dim").toBool() != dim ||
      !m_inspectorText->property("dim").isValid()) {
    QPalette textPalette = m_inspectorText->palette();
    textPalette.setColor(QPalette::Text, dim ? kit().textFaint : kit().textBody);
    m_inspectorText->setPalette(textPalette);
    m_inspectorText->setProperty("dim", dim);
  }
  m_inspectorFooter->setVisible(footer);
  const QModelIndex index = m_model->index(cell.row, std::min<int>(cell.col, m_model->columnCount() - 1));
  QRect anchor = m_table->visualRect(index);
  if (cell.col >= m_model->columnCount()) anchor.moveLeft(anchor.right() + 1);
  // The footer's height on the panel, where the border covers its last point.
  const int footerHeight = footer ? m_inspectorFooter->sizeHint().height() + kInspectorBorderInset : 0;
  m_inspector->setGeometry(anchor.left() - kInspectorBorderInset, anchor.top() - kInspectorBorderInset,
                           int(std::ceil(panelWidth)) + 2 * kInspectorBorderInset,
                           int(std::ceil(textHeight)) + footerHeight + 2 * kInspectorBorderInset);
  const bool opening = !m_inspector->isVisible();
  m_inspector->show();
  m_inspector->raise();
  m_inspectorShown = cell;
  if (opening) {
    KitTiming::nextTurn(m_inspectorText, [text = QPointer<QPlainTextEdit>(m_inspectorText)] {
      if (text && text->window() && text->isVisible()) text->setFocus(Qt::OtherFocusReason);
    });
  }
}

bool ResultsGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_inspectorText) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      if (m_inspectorShown) closeInspector(*m_inspectorShown);
      return true;
    }
    if (event->type() == QEvent::FocusOut && m_inspectorShown) {
      // After the focus has moved: a double click on another cell has moved the inspector by then.
      KitTiming::nextTurn(this, [this, cell = *m_inspectorShown] { closeInspector(cell); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ResultsGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Fitting follows the panel; it never counts as the user's resize.
  m_state->panelWidth = width();
  refresh();
}

void ResultsGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void ResultsGrid::setResult(QueryResult result, std::optional<ResultsPageSource> source,
                            std::optional<GridResultIdentity> identity, std::optional<QList<double>> base) {
  const bool wasNew = m_state->setResult(std::move(result), std::move(source), std::move(identity), std::move(base));
  // A streaming result's numbers widen as it grows.
  m_state->idxWidth =
      ResultsGridState::indexWidth(m_state->pageSource ? m_state->pageSource->totalRows : m_state->result.rows.size());
  if (wasNew) {
    const QSignalBlocker blocker(m_searchField);
    m_searchField->clear();
    m_searchTask.cancel();
  }
  refresh();
}

void ResultsGrid::setDurationShown(bool shown) {
  if (shown == m_durationShown) return;
  m_durationShown = shown;
  refresh();
}

void ResultsGrid::setTitle(std::optional<QString> title, QString kind) {
  m_state->title = std::move(title);
  m_state->kind = std::move(kind);
  refresh();
}

void ResultsGrid::setEdited(bool edited) {
  m_state->edited = edited;
  refresh();
}

void ResultsGrid::setSearchText(const QString& text) {
  if (m_searchField->text() != text) {
    const QSignalBlocker blocker(m_searchField);
    m_searchField->setText(text);
  }
  m_state->search = text;
  if (text == m_state->appliedSearch) {
    m_searchTask.cancel();
  } else if (text.isEmpty()) {
    m_searchTask.cancel();
    applySearchNow(text);
  } else {
    auto debounce = [](QPointer<ResultsGrid> grid, QString typed) -> WendriftKit::Task<void> {
      try {
        co_await WendriftKit::sleep(KitTiming::clock(), 250ms);
      } catch (const WendriftKit::CancellationError&) {
        co_return;
      }
      if (!grid || WendriftKit::isCancelled()) co_return;
      grid->applySearchNow(typed);
    };
    m_searchTask.replace(debounce(QPointer<ResultsGrid>(this), text));
  }
  refresh();
}

void ResultsGrid::applySearchNow(const QString& text) {
  m_state->applySearch(text);
  refresh();
}

void ResultsGrid::setSearchColumn(std::optional<int> col) {
  m_state->setSearchColumn(col);
  m_columnPickerOpen.set(false);
  refresh();
}

void ResultsGrid::toggleCaseSensitive() {
  m_state->toggleCaseSensitive();
  refresh();
}

void ResultsGrid::clickHeader(int col) {
  m_state->clickHeader(col);
  refresh();
}

void ResultsGrid::goToPage(std::int64_t page) {
  m_state->setPage(std::clamp<std::int64_t>(page, 0, m_state->lastPage()));
  refresh();
}

void ResultsGrid::selectCells(GridCell anchor, GridCell focus) {
  m_state->inspecting.reset();
  m_state->selAnchor = anchor;
  m_state->selFocus = focus;
  refresh();
}

void ResultsGrid::inspectCell(GridCell cell) {
  m_state->selAnchor = cell;
  m_state->selFocus = cell;
  m_state->inspecting = cell;
  refresh();
}

void ResultsGrid::closeInspector() {
  if (!m_state->inspecting) return;
  m_state->inspecting.reset();
  refresh();
}

void ResultsGrid::closeInspector(GridCell cell) {
  if (m_state->inspecting == cell) closeInspector();
}

QStringList ResultsGrid::contextMenuTexts(GridCell cell) const {
  const std::optional<GridRect> sel = m_state->selection();
  if (sel && !sel->isSingleCell() && sel->contains(cell)) {
    return {QStringLiteral("Copy selection (") + QString::number(sel->rowCount()) + QChar(0x00D7) +
                QString::number(sel->colCount()) + QLatin1Char(')'),
            QStringLiteral("Copy cell")};
  }
  return {QStringLiteral("Copy")};
}

void ResultsGrid::triggerContextMenu(GridCell cell, int index) {
  const std::optional<GridRect> sel = m_state->selection();
  const bool multi = sel && !sel->isSingleCell() && sel->contains(cell);
  if (multi && index == 0) {
    WendriftKit::ScopedTask(copySelection(*sel)).release();
    flashCopied(cell.row, cell.col);
    return;
  }
  m_state->selAnchor = cell;
  m_state->selFocus = cell;
  refresh();
  WendriftKit::ScopedTask(copyCell(cell.row, cell.col)).release();
}

void ResultsGrid::copyCommand() {
  if (const std::optional<GridRect> sel = m_state->selection()) WendriftKit::ScopedTask(copySelection(*sel)).release();
}

WendriftKit::Task<std::optional<QList<QStringList>>> ResultsGrid::fetchRowsForCopy(int start, int count) {
  std::shared_ptr<ResultsGridState> state = m_state;
  if (!state->pageSource || !state->pageSource->fetch) co_return std::nullopt;
  const ResultsPageSource source = *state->pageSource;
  const std::int64_t offset = state->currentPage() * state->pageSize + start;
  try {
    co_return co_await source.fetch(offset, count, state->columnSort(), state->activeFilter());
  } catch (...) {
    co_return std::nullopt;
  }
}

namespace {

void writeClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

}  // namespace

WendriftKit::Task<void> ResultsGrid::copySelection(GridRect rect) {
  auto run = [](QPointer<ResultsGrid> grid, std::shared_ptr<ResultsGridState> state,
                WendriftKit::Task<std::optional<QList<QStringList>>> read, GridRect rect) -> WendriftKit::Task<void> {
    const std::optional<QList<QStringList>> rows = co_await read;
    if (!grid) co_return;
    std::optional<QString> text;
    if (rows) {
      text = ResultsGridState::copyText(*rows, rect.firstCol, rect.lastCol);
    } else {
      text = state->selectionTextFromPage();
    }
    if (text) writeClipboard(*text);
  };
  return run(QPointer<ResultsGrid>(this), m_state, fetchRowsForCopy(rect.firstRow, rect.rowCount()), rect);
}

WendriftKit::Task<void> ResultsGrid::copyCell(int row, int col) {
  auto run = [](QPointer<ResultsGrid> grid, std::shared_ptr<ResultsGridState> state,
                WendriftKit::Task<std::optional<QList<QStringList>>> read, int row, int col) -> WendriftKit::Task<void> {
    const std::optional<QList<QStringList>> rows = co_await read;
    if (!grid) co_return;
    QString value;
    if (rows && !rows->isEmpty()) {
      value = rows->first().value(col);
    } else {
      const std::optional<QList<QStringList>> page = state->visibleRows();
      if (!page || row < 0 || row >= page->size()) co_return;
      value = (*page)[row].value(col);
    }
    if (value == QLatin1String("NULL")) value.clear();
    writeClipboard(value);
    grid->flashCopied(row, col);
  };
  return run(QPointer<ResultsGrid>(this), m_state, fetchRowsForCopy(row, 1), row, col);
}

void ResultsGrid::flashCopied(int row, int col) {
  m_state->copiedCell = GridCell{row, col};
  const std::int64_t nonce = ++m_state->copiedNonce;
  if (m_badgeCell != m_state->copiedCell) m_badgeShown = 0;
  m_badgeCell = m_state->copiedCell;
  animateBadge(1, 120);
  m_hideCopiedTask.replace(KitTiming::after(1100ms, this, [this, nonce] {
    if (m_state->copiedNonce != nonce) return;
    m_state->copiedCell.reset();
    animateBadge(0, 250);
    refresh();
  }));
  refresh();
}

void ResultsGrid::animateBadge(double to, int durationMs) {
  m_badgeAnimation->stop();
  if (!isVisible()) {
    m_badgeShown = to;
    if (to <= 0) m_badgeCell.reset();
    return;
  }
  m_badgeAnimation->setStartValue(m_badgeShown);
  m_badgeAnimation->setEndValue(to);
  m_badgeAnimation->setDuration(durationMs);
  m_badgeAnimation->start();
}

void ResultsGrid::finishAnimations() {
  if (m_badgeAnimation->state() != QAbstractAnimation::Stopped) {
    m_badgeAnimation->setCurrentTime(m_badgeAnimation->duration());
  }
  m_spinAnimation->stop();
  m_spinAnimation->setCurrentTime(0);
  m_spinAngle = 0;
  m_spinHeld = true;
  m_table->viewport()->update();
}

QWidget* ResultsGrid::makePageList() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(5, 5, 5, 5);
  const std::int64_t count = std::max<std::int64_t>(1, m_state->pageCount());
  auto* list = makeChoiceList(new PageListModel(count, nullptr),
                              [this](int row) { return row == m_state->currentPage(); }, 240, box);
  list->setObjectName(QStringLiteral("resultsPageList"));
  layout->addWidget(list);
  const auto choose = [this](const QModelIndex& index) {
    m_pagePickerOpen.set(false);
    goToPage(index.row());
  };
  connect(list, &QListView::clicked, this, choose);
  // The keys walk the list from the current page (Home, End, the page keys, the arrows) and
  // Return takes the page they reached.
  connect(list, &QListView::activated, this, choose);
  list->setFocusPolicy(Qt::StrongFocus);
  box->setFocusProxy(list);
  const QModelIndex current = list->model()->index(int(m_state->currentPage()), 0);
  list->setCurrentIndex(current);
  KitTiming::nextTurn(list, [list, current] {
    list->scrollTo(current, QAbstractItemView::PositionAtCenter);
    list->setFocus(Qt::PopupFocusReason);
  });
  list->scrollTo(current, QAbstractItemView::PositionAtCenter);
  return box;
}

QWidget* ResultsGrid::makeColumnPicker() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(5, 5, 5, 5);
  QStringList names{QStringLiteral("All columns")};
  names += m_state->result.columns;
  auto chosen = [this](int row) {
    const std::optional<int> col = m_state->searchCol;
    const bool all = !col || *col < 0 || *col >= m_state->result.columns.size();
    return all ? row == 0 : row == *col + 1;
  };
  auto* list = makeChoiceList(new QStringListModel(names, nullptr), chosen, 260, box);
  list->setObjectName(QStringLiteral("resultsColumnPicker"));
  layout->addWidget(list);
  connect(list, &QListView::clicked, this, [this](const QModelIndex& index) {
    setSearchColumn(index.row() == 0 ? std::nullopt : std::optional<int>(index.row() - 1));
  });
  return box;
}

QWidget* ResultsGrid::makeEditedWarning() {
  auto* label =
      new QLabel(QStringLiteral("This cell has been edited since these results ran. Re-run to refresh them."));
  label->setWordWrap(true);
  label->setContentsMargins(12, 12, 12, 12);
  label->setFont(systemFont(12 * scale()));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kit().textBody.name(QColor::HexArgb)));
  return label;
}

}  // namespace Wendrift
