#include "documents/notebook/NotebookTableView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include "documents/notebook/NotebookRules.h"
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

void NotebookTableView::scrollRowToVisible(int row) {
  if (row < 0 || row >= rowCount()) return;
  const qint64 top = topInset() + rowTop(row);
  const qint64 bottom = top + rowHeight(row);
  const int screen = viewport()->height();
  if (top < scrollOffset() || bottom - top > screen)
    setScrollOffset(top);
  else if (bottom > scrollOffset() + screen)
    setScrollOffset(bottom - screen);
}

void NotebookTableView::navigate(NotebookNavDirection direction) {
  const int cells = static_cast<int>(m_value.cellIDs.size());
  const qint64 y = scrollOffset();
  switch (direction) {
    case NotebookNavDirection::top: setScrollOffset(0); return;
    case NotebookNavDirection::bottom: setScrollOffset(verticalScrollBar()->maximum()); return;
    case NotebookNavDirection::nextCell:
      for (int r = 0; r < cells; ++r)
        if (topInset() + rowTop(r) > y + 2) {
          setScrollOffset(topInset() + rowTop(r));
          return;
        }
      return;
    case NotebookNavDirection::prevCell:
      for (int r = cells - 1; r >= 0; --r)
        if (topInset() + rowTop(r) < y - 2) {
          setScrollOffset(topInset() + rowTop(r));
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
