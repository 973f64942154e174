#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

// Keeps a window's shortcuts (menu and window actions, QShortcuts) from acting behind a modal
// layer: while a layer of the active window blocks, a shortcut fires only when it belongs to a
// widget inside that layer; the others are swallowed. Layers that take every key and click of
// their window (centred and modal panels, non-passive in-window popups) register here.
//
// Threads: main thread only.
namespace Wendrift::ModalShortcutGuard {

// Starts or stops `layer` blocking its window's shortcuts; a destroyed layer stops by itself.
void setBlocking(QWidget* layer, bool blocking);
// Lets `shortcut` (a QAction or QShortcut) act behind modal layers too: an app-wide way out
// such as Quit.
void actBehindLayers(QObject* shortcut);
// Whether a shortcut owned by `owners` (the QShortcut's parent widget, or a QAction's widgets)
// may act in `window` now.
bool allows(const QWidget* window, const QList<QWidget*>& owners);

}  // namespace Wendrift::ModalShortcutGuard
