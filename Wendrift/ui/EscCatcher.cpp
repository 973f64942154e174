#include "ui/EscCatcher.h"

#include <QApplication>
#include <QKeyEvent>

namespace Wendrift {

EscCatcher::EscCatcher(QWidget* window, std::function<void()> handler, QObject* parent)
    : QObject(parent), onEsc(std::move(handler)), m_window(window) {}

EscCatcher::~EscCatcher() { setActive(false); }

void EscCatcher::setActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  if (active) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool EscCatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only presses typed in this window count; another window's Escape is that window's.
  if (!widget || widget->window() != m_window) return false;
  if (onEsc) onEsc();
  return true;
}

}  // namespace Wendrift
