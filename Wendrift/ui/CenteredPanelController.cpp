#include "ui/CenteredPanelController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/KitTiming.h"
#include "ui/ModalScaffold.h"
#include "ui/ModalShortcutGuard.h"
#include "ui/RoundedCard.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

CenteredPanelOverlay::CenteredPanelOverlay(QWidget* window, QWidget* content, double width, std::function<void()> onDismiss)
    : QWidget(window), m_content(content ? content : new QWidget), m_width(width), m_onDismiss(std::move(onDismiss)) {
  setFocusPolicy(Qt::StrongFocus);
  if (width > 0) {
    auto* card = new RoundedCard(this);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    m_frame = card;
  } else {
    m_content->setParent(this);
    m_frame = m_content;
  }
  window->installEventFilter(this);
  onThemeChange(this, [this] { update(); });
  followParent();
  ModalShortcutGuard::setBlocking(this, true);
}

void CenteredPanelOverlay::followParent() {
  setGeometry(parentWidget()->rect());
  raise();
  place();
}

QRect CenteredPanelOverlay::contentGeometry() const {
  if (auto* card = qobject_cast<RoundedCard*>(m_frame)) return card->cardRect().translated(card->pos());
  // Content that fills the layer and centres its own card (a scaffolded editor): only the card
  // is the panel, the rest is scrim.
  auto* scaffold = qobject_cast<ModalScaffold*>(m_content);
  if (!scaffold) scaffold = m_content->findChild<ModalScaffold*>(QString(), Qt::FindDirectChildrenOnly);
  if (scaffold) {
    RoundedCard* card = scaffold->card();
    return QRect(card->mapTo(this, card->cardRect().topLeft()), card->cardRect().size());
  }
  return m_frame->geometry();
}

void CenteredPanelOverlay::place() {
  if (auto* card = qobject_cast<RoundedCard*>(m_frame)) {
    const QMargins m = RoundedCard::shadowMargins();
    // A card that brings its own frame is as wide as it holds itself (its fixed width).
    const int w = m_width > 0 ? int(std::lround(m_width)) : std::max(0, card->minimumWidth() - m.left() - m.right());
    QLayout* layout = card->layout();
    const int h = layout->hasHeightForWidth() ? layout->heightForWidth(w) : layout->sizeHint().height();
    const QPoint topLeft((width() - w) / 2, int(std::lround(0.18 * height())));
    card->setGeometry(QRect(topLeft - QPoint(m.left(), m.top()), QSize(w + m.left() + m.right(), h + m.top() + m.bottom())));
    return;
  }
  const QSizePolicy policy = m_content->sizePolicy();
  if (policy.horizontalPolicy() & QSizePolicy::ExpandFlag && policy.verticalPolicy() & QSizePolicy::ExpandFlag) {
    m_content->setGeometry(rect());
    return;
  }
  QSize size = m_content->sizeHint();
  if (m_content->hasHeightForWidth()) size.setHeight(m_content->heightForWidth(size.width()));
  size = size.boundedTo(this->size());
  m_content->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool CenteredPanelOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) followParent();
  if (watched == m_frame && event->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, event);
}

void CenteredPanelOverlay::setCentreGlow(std::function<QColor()> color, double radius) {
  m_glow = std::move(color);
  m_glowRadius = radius;
  update();
}

void CenteredPanelOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ThemeHolder::shared().palette->scrim);
  if (!m_glow || m_glowRadius <= 0) return;
  const QColor centre = m_glow();
  QRadialGradient glow(QRectF(rect()).center(), m_glowRadius);
  glow.setColorAt(0, centre);
  QColor clear = centre;
  clear.setAlpha(0);
  glow.setColorAt(1, clear);
  painter.fillRect(rect(), glow);
}

void CenteredPanelOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (contentGeometry().contains(event->position().toPoint()) || !m_onDismiss) return;
  if (scrimMayDismiss && !scrimMayDismiss()) return;
  m_onDismiss();
}

void CenteredPanelOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    if (m_onDismiss) m_onDismiss();
    return;
  }
  // Keys the panel's widgets leave stop here, never reaching the window below.
  event->accept();
}

bool CenteredPanelOverlay::focusNextPrevChild(bool next) {
  QList<QWidget*> chain;
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
  }
  if (chain.isEmpty()) {
    setFocus(Qt::TabFocusReason);
    return true;
  }
  // The window's own tab order, kept inside the panel.
  QList<QWidget*> ordered;
  QWidget* start = chain.first();
  QWidget* w = start;
  do {
    if (chain.contains(w) && !ordered.contains(w)) ordered.append(w);
    w = w->nextInFocusChain();
  } while (w && w != start && ordered.size() < chain.size());
  const qsizetype at = ordered.indexOf(focusWidget());
  const qsizetype n = ordered.size();
  const qsizetype target = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
  ordered[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

CenteredPanelController::CenteredPanelController(QObject* parent) : QObject(parent) {}

CenteredPanelController::~CenteredPanelController() { teardown(); }

void CenteredPanelController::show(QWidget* anchor, std::function<void()> onDismiss, QWidget* content, double width) {
  open(anchor, std::move(onDismiss), content, width);
}

void CenteredPanelController::showModal(QWidget* anchor, std::function<void()> onDismiss, QWidget* content) {
  open(anchor, std::move(onDismiss), content, 0);
}

void CenteredPanelController::open(QWidget* anchor, std::function<void()> onDismiss, QWidget* content, double width) {
  QWidget* window = anchor ? anchor->window() : nullptr;
  if (!window) {
    delete content;
    return;
  }
  if (m_overlay) teardown();
  m_parent = window;
  m_onDismiss = std::move(onDismiss);
  m_dismissing = false;
  m_savedFocus = window->focusWidget();
  if (m_savedFocus) m_savedFocus->clearFocus();
  m_overlay = new CenteredPanelOverlay(window, content, width, [self = QPointer<CenteredPanelController>(this)] {
    if (self) self->close();
  });
  m_overlay->show();
  m_overlay->raise();
  // Focus moves into the panel: its first focusable widget, else the layer itself.
  m_overlay->setFocus(Qt::OtherFocusReason);
  m_overlay->focusNextPrevChild(true);
}

void CenteredPanelController::followParent() {
  if (m_overlay && m_parent) m_overlay->followParent();
}

void CenteredPanelController::teardown() {
  if (QPointer<CenteredPanelOverlay> overlay = std::exchange(m_overlay, nullptr)) {
    overlay->hide();
    overlay->deleteLater();
  }
  if (m_savedFocus && m_parent) m_savedFocus->setFocus(Qt::OtherFocusReason);
  m_savedFocus = nullptr;
  m_parent = nullptr;
}

void CenteredPanelController::close() {
  if (m_dismissing) return;
  m_dismissing = true;
  teardown();
  if (m_onDismiss) m_onDismiss();
}

}  // namespace Wendrift
