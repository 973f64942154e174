#include "ui/ModalShortcutGuard.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QShortcut>

namespace Wendrift::ModalShortcutGuard {

namespace {

constexpr const char* kActsBehindLayers = "wendriftActsBehindModalLayers";

class Guard : public QObject {
 public:
  QList<QPointer<QWidget>> layers;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Shortcut) return false;
    if (watched->property(kActsBehindLayers).toBool()) return false;
    QList<QWidget*> owners;
    if (auto* shortcut = qobject_cast<QShortcut*>(watched)) {
      if (auto* widget = qobject_cast<QWidget*>(shortcut->parent())) owners.append(widget);
    } else if (auto* action = qobject_cast<QAction*>(watched)) {
      for (QObject* object : action->associatedObjects()) {
        if (auto* widget = qobject_cast<QWidget*>(object)) owners.append(widget);
      }
    } else {
      return false;
    }
    QWidget* window = QApplication::activeWindow();
    if (QWidget* focus = QApplication::focusWidget()) window = focus->window();
    return !allows(window, owners);
  }
};

Guard& guard() {
  static Guard* instance = [] {
    auto* g = new Guard;
    qApp->installEventFilter(g);
    return g;
  }();
  return *instance;
}

}  // namespace

void setBlocking(QWidget* layer, bool blocking) {
  Guard& g = guard();
  g.layers.removeAll(QPointer<QWidget>());
  const bool present = g.layers.contains(layer);
  if (blocking && !present) g.layers.append(layer);
  if (!blocking && present) g.layers.removeAll(layer);
}

void actBehindLayers(QObject* shortcut) { shortcut->setProperty(kActsBehindLayers, true); }

bool allows(const QWidget* window, const QList<QWidget*>& owners) {
  if (!window) return true;
  // The layer registered last is the one on top (a popup over a modal panel); it decides.
  const QList<QPointer<QWidget>>& layers = guard().layers;
  for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
    const QWidget* layer = *it;
    if (!layer || layer->window() != window || !layer->isVisible()) continue;
    for (QWidget* owner : owners) {
      if (owner == layer || layer->isAncestorOf(owner)) return true;
    }
    return false;
  }
  return true;
}

}  // namespace Wendrift::ModalShortcutGuard
