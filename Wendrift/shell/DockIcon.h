#pragma once

#include <QIcon>
#include <QString>

namespace Wendrift {

// The application icon follows the palette: "DockIcon-<palette id>", set as every window's icon.
struct DockIcon {
  // Sets the icon of the current palette and, the first time, starts following theme changes.
  static void install();
  // The icon for a palette id (the "warm" icon for an id without one).
  static QIcon icon(const QString& paletteID);
};

}  // namespace Wendrift
