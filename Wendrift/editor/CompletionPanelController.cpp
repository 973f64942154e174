#include "editor/CompletionPanelController.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

#include "ui/KitPaintingParts.h"
#include "ui/PopupPanel.h"
#include "ui/theme/KitFont.h"
#include <WendriftKit/SQLText.h>
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr int kPadding = 5;
constexpr int kSpacing = 1;
constexpr double kCardRadius = 10;

QColor kindColour(WendriftSQL::SQLCompletionKind kind) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& p = theme.palette.get();
  using K = WendriftSQL::SQLCompletionKind;
  switch (kind) {
    case K::keyword: return p.textMuted2;
    case K::function:
    case K::parameter: return theme.highlightColor(&Palette::accent);
    case K::table:
    case K::alias: return p.storageTable;
    case K::column: return p.storageIndex;
    case K::joinCondition: return p.amberSoft;
  }
  return p.textMuted2;
}

}  // namespace

CompletionPanelController::CompletionPanelController(QObject* parent) : QObject(parent) {}

CompletionPanelController::~CompletionPanelController() { hide(); }

QChar CompletionPanelController::badgeLetter(WendriftSQL::SQLCompletionKind kind) {
  using K = WendriftSQL::SQLCompletionKind;
  switch (kind) {
    case K::keyword: return u'K';
    case K::function: return u'F';
    case K::table:
    case K::alias: return u'T';
    case K::column: return u'C';
    case K::joinCondition: return u'J';
    case K::parameter: return u'P';
  }
  return u'K';
}

int CompletionPanelController::listHeight(qsizetype count) {
  if (count <= 0) return 2 * kPadding;
  const int natural = 2 * kPadding + static_cast<int>(count) * kRowHeight + static_cast<int>(count - 1) * kSpacing;
  return std::min(kMaxListHeight, natural);
}

QRect CompletionPanelController::placement(QRect anchor, QSize size, QRect available) {
  const int left = std::min(std::max(anchor.left(), available.left() + 8),
                            std::max(available.left() + 8, available.right() + 1 - (size.width() + 8)));
  const int roomBelow = available.bottom() - anchor.bottom();
  const int roomAbove = anchor.top() - available.top();
  const int top = roomBelow >= roomAbove ? anchor.bottom() + 1 + 4 : anchor.top() - 4 - size.height();
  return {QPoint(left, top), size};
}

void CompletionPanelController::show(QList<WendriftSQL::SQLCompletionItem> newItems, TextRange range,
                                     QWidget* editor, QRect anchor) {
  if (newItems.isEmpty() || !editor || !editor->window()->isVisible()) {
    hide();
    return;
  }
  std::optional<WendriftSQL::SQLCompletionItem> remembered;
  if (selected >= 0 && selected < items.size()) remembered = items[selected];
  items = std::move(newItems);
  replaceRange = range;
  selected = 0;
  if (remembered) {
    const auto found = std::find(items.begin(), items.end(), *remembered);
    if (found != items.end()) selected = found - items.begin();
  }
  m_editor = editor;
  m_anchor = anchor;
  isVisible = true;
  if (!m_panel) m_panel = new CompletionPanel(this, editor);
  layout();
  if (!m_panel->isVisible()) m_panel->show();
}

void CompletionPanelController::hide() {
  if (!isVisible && !m_panel) return;
  isVisible = false;
  items.clear();
  selected = 0;
  if (CompletionPanel* panel = m_panel) {
    m_panel = nullptr;
    panel->hide();
    panel->deleteLater();
  }
  m_editor = nullptr;
}

void CompletionPanelController::layout() {
  if (!m_panel || !m_editor) return;
  const QSize size(kCardWidth, listHeight(items.size()));
  QRect available = m_anchor;
  if (QScreen* screen = m_editor->screen()) available = screen->availableGeometry();
  m_panel->setGeometry(placement(m_anchor, size, available));
  m_panel->keepSelectedVisible();
  m_panel->update();
}

CompletionPanel::CompletionPanel(CompletionPanelController* controller, QWidget* editor)
    : QWidget(editor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      m_controller(controller),
      m_editor(editor),
      m_translucent(translucentPopupWindowsAvailable()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Asked per panel: each showing makes a new one, so a compositor started or stopped meanwhile
  // is followed.
  if (m_translucent) setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setFocusProxy(editor);
  installEventFilter(this);
}

bool CompletionPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
      // The editor keeps the keyboard: its own routing decides what a key does to the list.
      if (m_editor) QCoreApplication::sendEvent(m_editor, event);
      return true;
    default: return false;
  }
}

void CompletionPanel::keepSelectedVisible() {
  const int visibleRows = std::max(1, (height() - 2 * kPadding + kSpacing) / (CompletionPanelController::kRowHeight + kSpacing));
  const int selected = static_cast<int>(m_controller->selected);
  if (selected < m_scrollRow) m_scrollRow = selected;
  if (selected >= m_scrollRow + visibleRows) m_scrollRow = selected - visibleRows + 1;
  m_scrollRow = std::clamp(m_scrollRow, 0, std::max(0, static_cast<int>(m_controller->items.size()) - visibleRows));
}

void CompletionPanel::paintEvent(QPaintEvent*) {
  const ThemeHolder& theme = ThemeHolder::shared();
  const Palette& p = theme.palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(card, kCardRadius, kCardRadius);
  // An opaque window's pixels outside the path would stay black; the mask cuts the corners and
  // the antialiased edge blends into the card's own colour.
  if (!m_translucent) painter.fillRect(rect(), p.modalBg);
  painter.fillPath(shape, p.modalBg);
  painter.setClipPath(shape);
  const QColor highlight = theme.highlightColor(&Palette::accent);
  const QFont labelFont = theme.monoFont(12);
  QFont badgeFont = theme.monoFont(9, QFont::Bold);
  const QFont detailFont = systemFont(10 * theme.fontScale.get());
  const auto& items = m_controller->items;
  int y = kPadding;
  for (int row = m_scrollRow; row < items.size() && y < height(); ++row) {
    const QRectF rowRect(kPadding, y, width() - 2 * kPadding, CompletionPanelController::kRowHeight);
    if (row == m_controller->selected) {
      QColor fill = highlight;
      fill.setAlphaF(0.12f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(rowRect, 5, 5);
    }
    const auto& item = items[row];
    const QColor kind = kindColour(item.kind);
    QRectF badge(rowRect.left() + 7, rowRect.center().y() - 7.5, 15, 15);
    QColor badgeFill = kind;
    badgeFill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badgeFill);
    painter.drawRoundedRect(badge, 4, 4);
    painter.setPen(kind);
    painter.setFont(badgeFont);
    painter.drawText(badge, Qt::AlignCenter, QString(CompletionPanelController::badgeLetter(item.kind)));
    painter.setFont(detailFont);
    const QString detail = WendriftKit::fromSQLString(item.detail);
    const int detailWidth = painter.fontMetrics().horizontalAdvance(detail);
    const QRectF detailRect(rowRect.right() - 7 - detailWidth, rowRect.top(), detailWidth, rowRect.height());
    painter.setPen(p.textFaint);
    painter.drawText(detailRect, Qt::AlignVCenter | Qt::AlignRight, detail);
    painter.setFont(labelFont);
    painter.setPen(p.textHi);
    const qreal labelLeft = badge.right() + 7;
    const qreal labelWidth = std::max<qreal>(0, detailRect.left() - 8 - labelLeft);
    const QString label = painter.fontMetrics().elidedText(WendriftKit::fromSQLString(item.label), Qt::ElideMiddle, static_cast<int>(labelWidth));
    painter.drawText(QRectF(labelLeft, rowRect.top(), labelWidth, rowRect.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    y += CompletionPanelController::kRowHeight + kSpacing;
  }
  painter.setClipping(false);
  painter.setPen(QPen(p.border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
}

void CompletionPanel::mousePressEvent(QMouseEvent* event) {
  if (!rect().contains(event->position().toPoint())) {
    m_controller->hide();
    return;
  }
  const int row = m_scrollRow + static_cast<int>((event->position().y() - kPadding) / (CompletionPanelController::kRowHeight + kSpacing));
  if (row >= 0 && row < m_controller->items.size() && m_controller->onPick) {
    const auto item = m_controller->items[row];
    m_controller->onPick(item);
  }
}

void CompletionPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!m_translucent) setMask(QRegion(roundedPath(QRectF(rect()), kCardRadius).toFillPolygon().toPolygon()));
}

void CompletionPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A click outside closes the popup by itself; the controller follows.
  if (m_controller->panel() == this) QMetaObject::invokeMethod(m_controller, &CompletionPanelController::hide, Qt::QueuedConnection);
}

}  // namespace Wendrift
