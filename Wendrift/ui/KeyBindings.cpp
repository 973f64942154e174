#include "ui/KeyBindings.h"

#include <QKeyEvent>

namespace Wendrift::KeyBindings {

QKeySequence keys(Command command) {
  switch (command) {
    case Command::newQuery: return QKeySequence(Qt::CTRL | Qt::Key_T);
    case Command::newNotebook: return QKeySequence(Qt::CTRL | Qt::Key_N);
    case Command::newWindow: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
    case Command::previousTab: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft);
    case Command::nextTab: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight);
    // Ctrl+Backspace deletes a word in text fields, so closing a tab is Ctrl+W.
    case Command::closeTab: return QKeySequence(Qt::CTRL | Qt::Key_W);
    case Command::runFocused: return QKeySequence(Qt::CTRL | Qt::Key_Return);
    case Command::runAll: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return);
    case Command::stop: return QKeySequence(Qt::CTRL | Qt::Key_Period);
    case Command::toggleLineComment: return QKeySequence(Qt::CTRL | Qt::Key_Slash);
    case Command::addCellBelow: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return);
    case Command::openSettings: return QKeySequence(Qt::CTRL | Qt::Key_Comma);
    case Command::search: return QKeySequence(Qt::CTRL | Qt::Key_K);
    case Command::parameters: return QKeySequence(Qt::CTRL | Qt::Key_P);
    case Command::find: return QKeySequence(Qt::CTRL | Qt::Key_F);
    case Command::toggleSidebar: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B);
    case Command::toggleAssistant: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
    case Command::toggleToolPanel: return QKeySequence(Qt::CTRL | Qt::Key_BracketLeft);
    case Command::nextToolPanelSection: return QKeySequence(Qt::CTRL | Qt::Key_Tab);
    case Command::previousToolPanelSection: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
    case Command::quit: return QKeySequence(Qt::CTRL | Qt::Key_Q);
  }
  return {};
}

bool matches(const QKeyEvent* event, Command command) {
  int key = event->key();
  if (key == Qt::Key_Enter) key = Qt::Key_Return;
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  return keys(command) == QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

}  // namespace Wendrift::KeyBindings
