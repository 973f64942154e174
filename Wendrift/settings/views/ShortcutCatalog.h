#pragma once

#include <QList>
#include <QString>

#include "ui/KeyBindings.h"

namespace Wendrift {

// The keyboard shortcuts the settings page lists, in five titled groups. Each item names its
// commands, whose keys come from the one binding table (ui/KeyBindings.h), so the list shows what
// the menus, the window and the editor actually bind. Main thread only.
struct ShortcutCatalog {
  struct Item {
    QList<KeyBindings::Command> commands;  // one, or two shown as "A / B"
    QString action;
    // The keys as shown: each command's sequence in the desktop's native text, joined by " / ".
    QString keys() const;
    // keys, a middle dot, then the action.
    QString id() const;
  };
  struct Group {
    QString title;
    QList<Item> items;
  };
  static const QList<Group>& groups();
};

}  // namespace Wendrift
