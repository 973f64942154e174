#include "ui/PopupPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace Wendrift {

bool translucentPopupWindowsAvailable() {
  // Qt 6.4 offers no public query for an X11 compositing manager; the offscreen, Wayland and
  // other platforms always composite. On xcb, assume compositing unless the user says otherwise.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  return qEnvironmentVariable("WENDRIFT_NO_COMPOSITOR").isEmpty();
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
