#include "settings/views/ShortcutCatalog.h"

#include <QStringList>

namespace Wendrift {

QString ShortcutCatalog::Item::keys() const {
  QStringList parts;
  for (KeyBindings::Command command : commands) parts.append(KeyBindings::keys(command).toString(QKeySequence::NativeText));
  return parts.join(QStringLiteral(" / "));
}

QString ShortcutCatalog::Item::id() const {
  return keys() + QStringLiteral("\u00B7") + action;
}

const QList<ShortcutCatalog::Group>& ShortcutCatalog::groups() {
  using C = KeyBindings::Command;
  static const QList<Group> catalogue{
      {QStringLiteral("Tabs & windows"),
       {{{C::newQuery}, QStringLiteral("New query tab")},
        {{C::newNotebook}, QStringLiteral("New notebook tab")},
        {{C::newWindow}, QStringLiteral("New window")},
        {{C::previousTab}, QStringLiteral("Previous tab")},
        {{C::nextTab}, QStringLiteral("Next tab")},
        {{C::closeTab}, QStringLiteral("Delete document tab")}}},
      {QStringLiteral("Running"),
       {{{C::runFocused}, QStringLiteral("Run query / focused cell")},
        {{C::runAll}, QStringLiteral("Run all cells")},
        {{C::stop}, QStringLiteral("Stop running")}}},
      {QStringLiteral("SQL editor"),
       {{{C::toggleLineComment}, QStringLiteral("Toggle line comment")},
        {{C::addCellBelow}, QStringLiteral("Add SQL cell below (notebook)")}}},
      {QStringLiteral("Panels & navigation"),
       {{{C::openSettings}, QStringLiteral("Open Settings")},
        {{C::search}, QStringLiteral("Search everything")},
        {{C::parameters}, QStringLiteral("Parameters")},
        {{C::find}, QStringLiteral("Find in editor")},
        {{C::toggleSidebar}, QStringLiteral("Toggle sidebar")},
        {{C::toggleAssistant}, QStringLiteral("Toggle assistant")}}},
      {QStringLiteral("Tool panel"),
       {{{C::toggleToolPanel}, QStringLiteral("Toggle tool panel")},
        {{C::nextToolPanelSection, C::previousToolPanelSection}, QStringLiteral("Cycle tool-panel tabs")}}},
  };
  return catalogue;
}

}  // namespace Wendrift
