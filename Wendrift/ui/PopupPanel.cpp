#include "ui/PopupPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace Wendrift {

namespace {
std::optional<bool>& translucencyOverride() {
  static std::optional<bool> available;
  return available;
}
}  // namespace

void setTranslucentPopupWindowsForTesting(std::optional<bool> available) { translucencyOverride() = available; }

bool translucentPopupWindowsAvailable() {
  if (translucencyOverride()) return *translucencyOverride();
  // Wayland, offscreen and the other platforms always composite. On X11 a compositing manager
  // owns the selection _NET_WM_CM_S<screen>; Qt 6.4 has no public query for it, so ask the
  // X server on Qt's own connection.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return true;
  // The screen of DISPLAY (":0.1" is screen 1), the one Qt opened.
  const QString display = qEnvironmentVariable("DISPLAY");
  const qsizetype dot = display.lastIndexOf(QLatin1Char('.'));
  const int screen = dot > display.lastIndexOf(QLatin1Char(':')) ? display.mid(dot + 1).toInt() : 0;
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
  if (!atom) return true;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  const bool composited = owner && owner->owner != XCB_NONE;
  free(owner);
  free(atom);
  return composited;
}

PopupPanel::PopupPanel(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  if (translucentPopupWindowsAvailable()) setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
}

void PopupPanel::hideQuietly() {
  onCancel = nullptr;
  isOnAnchor = nullptr;
  hide();
}

void PopupPanel::mousePressEvent(QMouseEvent* event) {
  const QPoint local = event->position().toPoint();
  event->accept();
  // Presses in the card are the content's; the transparent margin and everything outside the
  // panel (Qt gives a popup every press while it is open) close it.
  if (rect().contains(local) && (cardRect.isNull() || cardRect.contains(local))) return;
  if (isOnAnchor && isOnAnchor(event->globalPosition().toPoint())) setAttribute(Qt::WA_NoMouseReplay);
  close();
}

void PopupPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PopupPanel::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (auto cancel = std::exchange(onCancel, nullptr)) cancel();
}

}  // namespace Wendrift
