#include "ui/HoverRevealController.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QScreen>

#include <chrono>
#include <cmath>

#include "ui/HoverBubble.h"
#include "ui/KitTiming.h"
#include "ui/PopupPlacements.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

HoverRevealController& HoverRevealController::shared() {
  static HoverRevealController* controller = new HoverRevealController;
  return *controller;
}

HoverRevealController::HoverRevealController() {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) hide();
  });
  qApp->installEventFilter(this);
}

bool HoverRevealController::eventFilter(QObject* watched, QEvent* event) {
  // Menu tracking: a menu of the application is shown or hidden.
  if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && qobject_cast<QMenu*>(watched)) {
    m_openMenus = std::max(0, m_openMenus + (event->type() == QEvent::Show ? 1 : -1));
    m_menuTracking = m_openMenus > 0;
    if (m_menuTracking) hide();
  }
  return false;
}

void HoverRevealController::show(const QUuid& id, const QString& text, const QFont& font, QWidget* anchor) {
  // The application is active while one of its windows has the keyboard focus.
  if (!QApplication::activeWindow()) return;
  if (m_menuTracking) return;
  m_hideWork.reset();
  if (m_currentID == id && m_bubble) return;
  hide();
  if (!anchor || !anchor->window()->isVisible()) return;
  m_currentID = id;
  m_pointerOnLabel = true;
  HoverBubble::Look look;
  look.textColor = ThemeHolder::shared().palette->textHi;
  look.maxTextWidth = 460;
  look.padding = QMargins(10, 8, 10, 8);
  look.radius = 10;
  look.margin = 20;
  look.shadow = false;
  look.selectable = true;
  look.mouseTransparent = false;
  m_bubble = new HoverBubble(text, font, look);
  m_bubble->onHoverChange = [self = QPointer<HoverRevealController>(this)](bool inside) {
    if (self) self->panelHover(inside);
  };
  const QScreen* screen = anchor->screen();
  const QRectF area = screen ? QRectF(screen->availableGeometry()) : QRectF(anchor->window()->frameGeometry());
  const QRect bubble = m_bubble->bubbleRect();
  const QPointF origin = revealBubbleOrigin(QPointF(kitPointerPosition()), area, QSizeF(bubble.size()));
  m_bubble->move((origin - QPointF(bubble.topLeft())).toPoint());
  m_bubble->show();
}

void HoverRevealController::labelHover(const QUuid& id, bool inside) {
  if (m_currentID != id) return;
  m_pointerOnLabel = inside;
  if (inside) {
    m_hideWork.reset();
  } else {
    scheduleHide();
  }
}

void HoverRevealController::panelHover(bool inside) {
  m_pointerInPanel = inside;
  if (inside) {
    m_hideWork.reset();
  } else {
    scheduleHide();
  }
}

void HoverRevealController::dismiss(const QUuid& id) {
  if (m_currentID == id) hide();
}

void HoverRevealController::scheduleHide() {
  using namespace std::chrono_literals;
  m_hideWork.reset();
  m_hideWork.emplace(KitTiming::after(150ms, this, [this] {
    if (!m_pointerInPanel && !m_pointerOnLabel) hide();
  }));
}

void HoverRevealController::hide() {
  m_hideWork.reset();
  if (HoverBubble* bubble = m_bubble.data()) {
    bubble->onHoverChange = nullptr;
    bubble->hide();
    bubble->deleteLater();
  }
  m_bubble = nullptr;
  m_currentID.reset();
  m_pointerInPanel = false;
  m_pointerOnLabel = false;
}

}  // namespace Wendrift
