#include "ui/PopupPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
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
  // A key none of the popup's widgets took is the window's: a popup holds the keyboard while it
  // is open, and a list or a label in it would otherwise keep Ctrl+T and the user's typing from
  // reaching anything. The popup closes and the key goes on to the window it was opened over.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint();
  if (!owner || (!held && !typed)) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  const QKeySequence sequence(event->keyCombination());
  QPointer<QWidget> window(owner);
  close();
  if (!window) return;
  if (held) {
    for (QAction* action : window->findChildren<QAction*>()) {
      if (action->isEnabled() && action->shortcuts().contains(sequence)) {
        action->trigger();
        return;
      }
    }
  }
  if (QWidget* focus = window->focusWidget()) {
    QKeyEvent again(QEvent::KeyPress, event->key(), event->modifiers(), event->text(), event->isAutoRepeat());
    QCoreApplication::sendEvent(focus, &again);
  }
}

void PopupPanel::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (auto cancel = std::exchange(onCancel, nullptr)) cancel();
}

}  // namespace Wendrift
