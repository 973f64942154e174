#include "documents/notebook/NotebookTableView.h"

#include <algorithm>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include "documents/notebook/NotebookRules.h"
#include "ui/ClockedTween.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

NotebookTableView::NotebookTableView(QWidget* parent) : NotebookOuterScrollView(parent) {
  setFrameShape(QFrame::NoFrame);
  // The table itself never takes the focus; its cells' editors do.
  setFocusPolicy(Qt::NoFocus);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // An opaque viewport lets a scroll blit what stays on screen and paint only the strip that
  // comes into view; a see-through one is painted whole, with everything under it, at every step.
  viewport()->setAutoFillBackground(true);
  contentWidget()->setAutoFillBackground(true);
  const auto fillBackground = [this] {
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, ThemeHolder::shared().palette->bodyBg);
    palette.setColor(QPalette::Base, ThemeHolder::shared().palette->bodyBg);  // the viewport's fill role
    viewport()->setPalette(palette);
    // The rows' content widget paints its own fill: it takes the new colour too, or a change of
    // palette leaves the old one behind the cards.
    QPalette content = contentWidget()->palette();
    content.setColor(QPalette::Window, ThemeHolder::shared().palette->bodyBg);
    contentWidget()->setPalette(content);
  };
  fillBackground();
  onThemeChange(this, fillBackground);
  setRowFactory([this](int row) { return rowContent ? rowContent(row) : nullptr; });
  m_glide = new ClockedTween(QEasingCurve::InOutQuad, this);
  m_glide->onStep = [this](double offset) { setScrollOffset(qRound64(offset)); };
  m_dropLine = new QWidget(viewport());
  m_dropLine->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_dropLine->hide();
}

void NotebookTableView::update(const Value& value) {
  m_value = value;
  QList<VirtualRow> rows;
  rows.reserve(value.cellIDs.size() + 1);
  for (qsizetype i = 0; i < value.cellIDs.size(); ++i)
    rows.append({value.cellIDs[i], i < value.rowVersions.size() ? value.rowVersions[i] : 0,
                 i < value.rowSeeds.size() ? value.rowSeeds[i] : 0});
  rows.append({kAddBarID, 0, 0});
  setTopInset(value.topInset);
  setRows(std::move(rows));
  if (value.scrollToken != m_lastScrollToken) {
    m_lastScrollToken = value.scrollToken;
    if (value.scrollToID) scrollRowToVisible(rowIndex(*value.scrollToID));
  }
  if (value.navToken != m_lastNavToken && value.navDirection) {
    m_lastNavToken = value.navToken;
    navigate(*value.navDirection);
  }
}

std::optional<qint64> NotebookTableView::visibleOffsetFor(int row) const {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  const qint64 top = topInset() + rowTop(row);
  const qint64 bottom = top + rowHeight(row);
  const int screen = viewport()->height();
  const qint64 from = scrollDestination();
  if (top < from || bottom - top > screen) return top;
  if (bottom > from + screen) return bottom - screen;
  return std::nullopt;
}

qint64 NotebookTableView::scrollDestination() const {
  return m_glide->isMoving() ? qRound64(m_glide->target()) : scrollOffset();
}

bool NotebookTableView::isGliding() const { return m_glide->isMoving(); }

void NotebookTableView::glideTo(qint64 offset, int durationMs, std::function<std::optional<qint64>()> settle) {
  offset = std::clamp<qint64>(offset, 0, verticalScrollBar()->maximum());
  // Asked again for where it is already going, a glide goes on: started afresh from where it
  // stands, each ask would cover only the first stretch of the way and never arrive.
  if (m_glide->isMoving() && qRound64(m_glide->target()) == offset) return;
  m_glide->stop();
  // Nothing moves on a window nobody sees: a notebook opened at a cell starts there.
  if (!window()->isVisible() || offset == scrollOffset()) {
    setScrollOffset(offset);
    return;
  }
  m_glide->start(double(scrollOffset()), double(offset), std::chrono::milliseconds(durationMs), [this, settle] {
    if (!settle) return;
    if (const std::optional<qint64> end = settle()) setScrollOffset(*end);
  });
}

void NotebookTableView::scrollRowToVisible(int row) {
  const std::optional<qint64> offset = visibleOffsetFor(row);
  if (!offset) return;
  // The rows between were estimates until the glide built them: the row is shown where it ends up.
  const QString id = row < m_value.cellIDs.size() ? m_value.cellIDs[row] : kAddBarID;
  glideTo(*offset, 200, [this, id] { return visibleOffsetFor(rowIndex(id)); });
}

void NotebookTableView::navigate(NotebookNavDirection direction) {
  constexpr int kNavigationMs = 220;
  const int cells = static_cast<int>(m_value.cellIDs.size());
  // A press during a glide goes on from where the glide was going.
  const qint64 y = scrollDestination();
  switch (direction) {
    case NotebookNavDirection::top: glideTo(0, kNavigationMs); return;
    case NotebookNavDirection::bottom:
      glideTo(verticalScrollBar()->maximum(), kNavigationMs,
              [this]() -> std::optional<qint64> { return verticalScrollBar()->maximum(); });
      return;
    case NotebookNavDirection::nextCell:
      for (int r = 0; r < cells; ++r)
        if (topInset() + rowTop(r) > y + 2) {
          glideTo(topInset() + rowTop(r), kNavigationMs);
          return;
        }
      return;
    case NotebookNavDirection::prevCell:
      for (int r = cells - 1; r >= 0; --r)
        if (topInset() + rowTop(r) < y - 2) {
          glideTo(topInset() + rowTop(r), kNavigationMs);
          return;
        }
      return;
  }
}

bool NotebookTableView::dropAllowed(const QMimeData* data, const QObject* source) const {
  return source == this && data && data->hasFormat(kCellMimeType);
}

bool NotebookTableView::acceptDrop(const QMimeData* data, const QObject* source, int proposedRow) {
  if (!dropAllowed(data, source)) return false;
  const QString id = QString::fromUtf8(data->data(kCellMimeType));
  const int cells = static_cast<int>(m_value.cellIDs.size());
  const int from = rowIndex(id);
  if (from < 0 || from >= cells) return false;
  const auto destination = NotebookRules::dropDestination(from, proposedRow, cells);
  if (!destination) return false;
  if (onMoveCell) onMoveCell(id, *destination);
  return true;
}

int NotebookTableView::dropRowAt(int y) const {
  const int row = rowAtViewportY(y);
  if (row < 0) return 0;
  const qint64 top = topInset() + rowTop(row) - scrollOffset();
  const int above = y - top < rowHeight(row) / 2 ? row : row + 1;
  return std::min(above, static_cast<int>(m_value.cellIDs.size()));
}

QMimeData* NotebookTableView::dragData(int row) const {
  if (row < 0 || row >= m_value.cellIDs.size()) return nullptr;
  auto* data = new QMimeData;
  data->setData(kCellMimeType, m_value.cellIDs[row].toUtf8());
  return data;
}

bool NotebookTableView::viewportEvent(QEvent* event) {
  // Presses that no control of a row took reach the viewport: a drag from there moves the row.
  // The user's own scroll takes over from a glide.
  if (event->type() == QEvent::Wheel) m_glide->stop();
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    m_pressAt = mouse->position().toPoint();
    m_pressRow = mouse->button() == Qt::LeftButton ? rowAtViewportY(m_pressAt.y()) : -1;
  } else if (event->type() == QEvent::MouseMove && m_pressRow >= 0) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if ((mouse->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
      const int row = m_pressRow;
      m_pressRow = -1;
      if (QMimeData* data = dragData(row)) {
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        if (QWidget* widget = rowWidget(row)) drag->setPixmap(widget->grab().scaledToWidth(std::min(320, widget->width())));
        drag->exec(Qt::MoveAction);
      }
    }
  } else if (event->type() == QEvent::MouseButtonRelease) {
    m_pressRow = -1;
  }
  return NotebookOuterScrollView::viewportEvent(event);
}

void NotebookTableView::showDropLine(int row) {
  const qint64 y = topInset() + rowTop(row) - scrollOffset();
  m_dropLine->setStyleSheet(
      QStringLiteral("background: %1;").arg(ThemeHolder::shared().highlightColor(&Palette::accent).name()));
  m_dropLine->setGeometry(0, static_cast<int>(y) - 1, viewport()->width(), 2);
  m_dropLine->raise();
  m_dropLine->show();
}

void NotebookTableView::dragEnterEvent(QDragEnterEvent* event) {
  if (!dropAllowed(event->mimeData(), event->source())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void NotebookTableView::dragMoveEvent(QDragMoveEvent* event) {
  if (!dropAllowed(event->mimeData(), event->source())) {
    event->ignore();
    return;
  }
  showDropLine(dropRowAt(event->position().toPoint().y()));
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void NotebookTableView::dragLeaveEvent(QDragLeaveEvent*) { m_dropLine->hide(); }

void NotebookTableView::dropEvent(QDropEvent* event) {
  m_dropLine->hide();
  if (acceptDrop(event->mimeData(), event->source(), dropRowAt(event->position().toPoint().y()))) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace Wendrift
