#include "ui/DisabledHelpController.h"

#include <QEvent>
#include <QLabel>
#include <QScreen>

#include <chrono>

#include "ui/HoverBubble.h"
#include "ui/theme/KitFont.h"
#include "ui/KitTiming.h"
#include "ui/PopupPlacements.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

DisabledHelpController& DisabledHelpController::shared() {
  static DisabledHelpController* controller = new DisabledHelpController;
  return *controller;
}

void DisabledHelpController::show(const QString& text, QWidget* owner) {
  ++m_hideToken;  // a pending hide is cancelled
  if (!owner || !owner->window()->isVisible()) return;
  if (m_owner == owner && m_bubble) {
    // Same control: the text changes in place; the next pointer check places it anew.
    m_bubble->label()->setText(text);
    m_bubble->adjustSize();
    startWatchdog();
    return;
  }
  hide();
  m_owner = owner;
  HoverBubble::Look look;
  look.textColor = ThemeHolder::shared().palette->textMid;
  m_bubble = new HoverBubble(text, systemFont(11 * ThemeHolder::shared().fontScale.get()), look);
  positionNearMouse();
  m_bubble->show();
  startWatchdog();
}

void DisabledHelpController::scheduleHide(QWidget* owner) {
  if (!m_owner || m_owner != owner) return;
  const int token = ++m_hideToken;
  KitTiming::nextTurn(this, [this, token] {
    if (token == m_hideToken) hide();
  });
}

void DisabledHelpController::hide() {
  ++m_hideToken;
  m_watchdog.reset();
  if (HoverBubble* bubble = m_bubble.data()) {
    bubble->hide();
    bubble->deleteLater();
  }
  m_bubble = nullptr;
  m_owner = nullptr;
}

void DisabledHelpController::positionNearMouse() {
  if (!m_bubble || !m_owner) return;
  const QScreen* screen = m_owner->screen();
  const QRectF area = screen ? QRectF(screen->availableGeometry()) : QRectF(m_owner->window()->frameGeometry());
  const QRect bubble = m_bubble->bubbleRect();
  const QPointF origin = disabledHelpBubbleOrigin(QPointF(kitPointerPosition()), area, QSizeF(bubble.size()));
  m_bubble->move((origin - QPointF(bubble.topLeft())).toPoint());
}

void DisabledHelpController::startWatchdog() {
  if (m_watchdog) return;
  using namespace std::chrono_literals;
  m_watchdog.emplace(KitTiming::after(100ms, this, [this] {
    m_watchdog.reset();
    checkPointer();
    if (m_bubble) startWatchdog();
  }));
}

void DisabledHelpController::checkPointer() {
  QWidget* owner = m_owner.data();
  if (!owner) {
    // The control is gone: its bubble goes with it.
    hide();
    return;
  }
  const bool shown = owner->isVisible() && owner->window()->isVisible() && !owner->visibleRegion().isEmpty();
  if (shown && QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size()).contains(kitPointerPosition())) {
    // Disabled controls get no move events; the check keeps the bubble by the pointer.
    positionNearMouse();
    return;
  }
  scheduleHide(owner);
}

}  // namespace Wendrift
