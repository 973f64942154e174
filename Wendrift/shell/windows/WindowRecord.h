#pragma once

#include <QHash>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace Wendrift {

class WindowState;

// One saved window of the "windowLayout" JSON: its frame, sidebar, assistant pin and the tab it
// shows for each profile. Every key is always written and required when read.
struct WindowRecord {
  double x = 0, y = 0, w = 0, h = 0;
  bool sidebarHidden = false;
  double sidebarWidth = 250;
  bool assistantPinned = false;
  QHash<QString, QString> tabByProfile;
  bool operator==(const WindowRecord&) const = default;

  static WindowRecord of(const WindowState& window);
  // The records of a stored layout; none when the text is not an array of complete records.
  static std::optional<QList<WindowRecord>> decodeList(const QString& json);
  static QString encodeList(const QList<WindowRecord>& records);
};

// Where a saved frame opens: unchanged when it meets a screen's available area, else moved into
// the nearest one with its size clipped to it, so no window reopens out of reach. No screens:
// unchanged.
QRect frameOnScreens(const QRect& frame, const QList<QRect>& availableGeometries);

}  // namespace Wendrift
