#pragma once

#include <QKeySequence>
#include <QList>

class QKeyEvent;

namespace Wendrift {

// The one table of the application's key bindings: the window's menus and hidden shortcuts, the
// SQL editor's keys and the settings page's shortcut list all read it, so what the list shows is
// what the keys do. Main thread only.
namespace KeyBindings {

enum class Command {
  newQuery,
  newNotebook,
  newWindow,
  previousTab,
  nextTab,
  closeTab,
  runFocused,
  runAll,
  stop,
  toggleLineComment,
  addCellBelow,
  openSettings,
  search,
  parameters,
  find,
  toggleSidebar,
  toggleAssistant,
  toggleToolPanel,
  nextToolPanelSection,
  previousToolPanelSection,
  quit,
};

// The command's sequence.
QKeySequence keys(Command command);
// Whether the key press is the command's sequence; the keypad's Enter counts as Return.
bool matches(const QKeyEvent* event, Command command);

}  // namespace KeyBindings

}  // namespace Wendrift
