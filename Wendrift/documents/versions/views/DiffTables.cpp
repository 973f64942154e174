#include "documents/versions/views/DiffTables.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "ui/KitPaintingParts.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr double kNumberWidth = 36;
constexpr double kNumberGap = 6;
constexpr double kMarkerWidth = 16;
constexpr double kVertical = 1.5;

QFont textFont() { return ThemeHolder::shared().monoFont(12.5); }
QFont numberFont() { return ThemeHolder::shared().monoFont(10.5); }
QFont gapFont() { return ThemeHolder::shared().monoFont(9.5, QFont::Medium); }

// Lays the line out at `width` and gives its height.
double layOut(QTextLayout& layout, double width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(width, 1.0));
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return std::max(height, QFontMetricsF(layout.font()).height());
}

double lineHeight(const DiffRow& row, double width) {
  QTextLayout layout(row.text.toString(), textFont());
  return layOut(layout, width) + 2 * kVertical;
}

void paintLine(QPainter& painter, const DiffRow& row, bool isSQL, const QRectF& box) {
  QTextLayout layout(row.text.toString(), textFont());
  layout.setFormats(lineFormats(row, isSQL));
  layOut(layout, box.width());
  layout.draw(&painter, box.topLeft());
}

void paintNumber(QPainter& painter, const std::optional<std::int64_t>& line, const QRectF& cell, const QColor& fill) {
  painter.fillRect(cell, fill);
  painter.setFont(numberFont());
  painter.setPen(ThemeHolder::shared().palette->textFaint);
  painter.drawText(cell.adjusted(0, kVertical, 0, 0), Qt::AlignRight | Qt::AlignTop, lineNumberText(line));
}

double gapHeight() { return QFontMetricsF(gapFont()).height() + 8; }

void paintGap(QPainter& painter, std::int64_t count, const QRectF& rect) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  painter.fillRect(rect, themeShade(palette.isLight, 0.03, 0.02));
  const QString label = gapLabel(count);
  const QFontMetricsF metrics(gapFont());
  const double labelWidth = metrics.horizontalAdvance(label);
  const QRectF inner = rect.adjusted(12, 4, -12, -4);
  const double ruleWidth = std::max(0.0, (inner.width() - labelWidth - 16) / 2);
  const double middle = inner.center().y();
  painter.fillRect(QRectF(inner.left(), middle, ruleWidth, 1), palette.border);
  painter.fillRect(QRectF(inner.right() - ruleWidth, middle, ruleWidth, 1), palette.border);
  painter.setFont(gapFont());
  painter.setPen(palette.textFaint);
  painter.drawText(QRectF(inner.left() + ruleWidth + 8, inner.top(), labelWidth + 1, inner.height()), Qt::AlignCenter,
                   label);
}

// Unified: old number, new number, marker, text.
double unifiedTextWidth(double width) { return width - 2 * (kNumberWidth + kNumberGap) - kMarkerWidth - 8; }
// Side by side: each half holds a number and the text with 8 on both sides.
double halfWidth(double width) { return (width - 1) / 2; }
double halfTextWidth(double width) { return halfWidth(width) - kNumberWidth - kNumberGap - 16; }

}  // namespace

void DiffRowListModel::setUnified(QList<DiffRow> rows, bool isSQL) {
  beginResetModel();
  m_unified = std::move(rows);
  m_splitRows.clear();
  m_split = false;
  m_isSQL = isSQL;
  endResetModel();
}

void DiffRowListModel::setSplit(QList<SplitDiffRow> rows, bool isSQL) {
  beginResetModel();
  m_splitRows = std::move(rows);
  m_unified.clear();
  m_split = true;
  m_isSQL = isSQL;
  endResetModel();
}

int DiffRowListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return int(m_split ? m_splitRows.size() : m_unified.size());
}

QVariant DiffRowListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  if (!m_split) {
    const DiffRow& row = m_unified[index.row()];
    return row.kind == DiffRow::Kind::gap ? gapLabel(gapCount(row.text.view())) : diffMarker(row.kind).append(row.text.view());
  }
  const SplitDiffRow& pair = m_splitRows[index.row()];
  if (pair.left && pair.left->kind == DiffRow::Kind::gap) return gapLabel(gapCount(pair.left->text.view()));
  QString text;
  if (pair.left) text.append(pair.left->text.view());
  text.append(u'\t');
  if (pair.right) text.append(pair.right->text.view());
  return text;
}

DiffRowDelegate::DiffRowDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}

const DiffRowListModel* DiffRowDelegate::rows() const { return static_cast<const DiffRowListModel*>(m_view->model()); }

QSize DiffRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const double width = m_view->viewport()->width();
  const DiffRowListModel& model = *rows();
  double height = 0;
  if (!model.isSplit()) {
    const DiffRow& row = model.unifiedRows()[index.row()];
    height = row.kind == DiffRow::Kind::gap ? gapHeight() : lineHeight(row, unifiedTextWidth(width));
  } else {
    const SplitDiffRow& pair = model.splitRows()[index.row()];
    if (pair.left && pair.left->kind == DiffRow::Kind::gap) {
      height = gapHeight();
    } else {
      for (const auto& side : {pair.left, pair.right}) {
        if (side) height = std::max(height, lineHeight(*side, halfTextWidth(width)));
      }
    }
  }
  return QSize(int(width), int(std::ceil(height)));
}

void DiffRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Palette& palette = ThemeHolder::shared().palette.get();
  const DiffRowListModel& model = *rows();
  const QRectF rect = option.rect;
  painter->save();
  painter->setClipRect(rect);
  const auto rowFill = [&](DiffRow::Kind kind) {
    return kind == DiffRow::Kind::added ? palette.diffRowAdded
           : kind == DiffRow::Kind::removed ? palette.diffRowRemoved
                                            : QColor(Qt::transparent);
  };
  const auto numberFill = [&](DiffRow::Kind kind, bool left) {
    if (kind == DiffRow::Kind::context) return themeShade(palette.isLight, 0.045, 0.03);
    if (kind == DiffRow::Kind::added || (kind != DiffRow::Kind::removed && !left)) return withOpacity(palette.diffWordAdded, 0.45);
    return withOpacity(palette.diffWordRemoved, 0.45);
  };
  if (!model.isSplit()) {
    const DiffRow& row = model.unifiedRows()[index.row()];
    if (row.kind == DiffRow::Kind::gap) {
      paintGap(*painter, gapCount(row.text.view()), rect);
    } else {
      painter->fillRect(rect, rowFill(row.kind));
      QRectF cell(rect.left(), rect.top(), kNumberWidth, rect.height());
      paintNumber(*painter, row.oldLine, cell, numberFill(row.kind, true));
      cell.moveLeft(cell.right() + kNumberGap);
      paintNumber(*painter, row.newLine, cell, numberFill(row.kind, true));
      const QRectF marker(cell.right() + kNumberGap, rect.top() + kVertical, kMarkerWidth, rect.height());
      painter->setFont(ThemeHolder::shared().monoFont(11.5, QFont::DemiBold));
      painter->setPen(row.kind == DiffRow::Kind::added ? palette.onlineDot : palette.error);
      painter->drawText(marker, Qt::AlignHCenter | Qt::AlignTop, diffMarker(row.kind));
      paintLine(*painter, row, model.isSQL(),
                QRectF(marker.right(), rect.top() + kVertical, unifiedTextWidth(rect.width()), rect.height()));
    }
  } else {
    const SplitDiffRow& pair = model.splitRows()[index.row()];
    if (pair.left && pair.left->kind == DiffRow::Kind::gap) {
      paintGap(*painter, gapCount(pair.left->text.view()), rect);
    } else {
      const double half = halfWidth(rect.width());
      for (int side = 0; side < 2; ++side) {
        const std::optional<DiffRow>& row = side == 0 ? pair.left : pair.right;
        const QRectF box(rect.left() + side * (half + 1), rect.top(), half, rect.height());
        if (!row) {
          painter->fillRect(box, themeShade(palette.isLight, 0.06, 0.04));
          continue;
        }
        if (row->kind != DiffRow::Kind::context) painter->fillRect(box, side == 0 ? palette.diffRowRemoved : palette.diffRowAdded);
        const QColor fill = row->kind == DiffRow::Kind::context ? themeShade(palette.isLight, 0.045, 0.03)
                            : side == 0 ? withOpacity(palette.diffWordRemoved, 0.45)
                                        : withOpacity(palette.diffWordAdded, 0.45);
        paintNumber(*painter, side == 0 ? row->oldLine : row->newLine,
                    QRectF(box.left(), box.top(), kNumberWidth, box.height()), fill);
        paintLine(*painter, *row, model.isSQL(),
                  QRectF(box.left() + kNumberWidth + kNumberGap + 8, box.top() + kVertical,
                         halfTextWidth(rect.width()), box.height()));
      }
      painter->fillRect(QRectF(rect.left() + half, rect.top(), 1, rect.height()), palette.border);
    }
  }
  if (option.state & QStyle::State_Selected) painter->fillRect(rect, withOpacity(ThemeHolder::shared().highlightColor(), 0.18));
  painter->restore();
}

DiffTableView::DiffTableView(bool fitToContents, QWidget* parent)
    : QListView(parent), m_model(new DiffRowListModel(this)), m_fit(fitToContents) {
  setModel(m_model);
  setItemDelegate(new DiffRowDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setFrameShape(QFrame::NoFrame);
  setUniformItemSizes(false);
  setResizeMode(QListView::Adjust);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  if (m_fit) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] { fit(); });
  onThemeChange(this, [this] {
    scheduleDelayedItemsLayout();
    fit();
    viewport()->update();
  });
}

int DiffTableView::contentHeight() const {
  int height = 0;
  QStyleOptionViewItem option;
  for (int row = 0; row < m_model->rowCount(); ++row) height += itemDelegate()->sizeHint(option, m_model->index(row)).height();
  return height;
}

void DiffTableView::fit() {
  if (m_fit) setFixedHeight(contentHeight());
}

void DiffTableView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  scheduleDelayedItemsLayout();
  fit();
}

QString DiffTableView::selectedText() const {
  QModelIndexList selected = selectionModel()->selectedIndexes();
  std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList lines;
  for (const QModelIndex& index : selected) lines.append(index.data().toString());
  return lines.join(u'\n');
}

void DiffTableView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    QApplication::clipboard()->setText(selectedText());
    return;
  }
  QListView::keyPressEvent(event);
}

UnifiedDiffTable::UnifiedDiffTable(QList<DiffRow> rows, bool isSQL, bool fitToContents, QWidget* parent)
    : DiffTableView(fitToContents, parent) {
  this->rows().setUnified(std::move(rows), isSQL);
}

SplitDiffTable::SplitDiffTable(QList<SplitDiffRow> rows, bool isSQL, bool fitToContents, QWidget* parent)
    : DiffTableView(fitToContents, parent) {
  this->rows().setSplit(std::move(rows), isSQL);
}

}  // namespace Wendrift
