#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <optional>
#include <utility>

#include "connections/ConnectionMenu.h"
#include "ui/KitPaintingParts.h"

namespace Wendrift {

class AnchoredPopupController;
class AppModel;
class ConnectionMenu;

// The toolbar's connection and its health, as a full pill (dot, name, "PG", chevron) or, when
// compact or when the full pill does not fit, the coloured database symbol alone. A click opens
// the picker for this pill's own tab: a choice there sets that tab's connection, whichever tab
// is active. Main thread only.
class ConnectionPill : public QAbstractButton {
  Q_OBJECT
 public:
  ConnectionPill(AppModel& model, const QString& tabID, bool compact, QWidget* parent = nullptr);
  void setCompact(bool compact);
  // Whether the icon pill is drawn (compact, or the full pill does not fit the width given).
  bool showsIconPill() const;
  QString shownName() const;
  // Opens the picker (what a click does); the open picker's menu, null while closed.
  void openMenu();
  ConnectionMenu* menu() const { return m_menu.data(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void paintPill(QPainter& painter) const;
  QSize fullPillSize() const;
  AppModel& m_model;
  QString m_tabID;
  bool m_compact;
  AnchoredPopupController* m_popup;
  QPointer<ConnectionMenu> m_menu;
  // The pill as last drawn, dropped by `refresh` (every notice that may change it) and at a new
  // font scale.
  KeptPainting m_kept;
  double m_keptScale = 0;
  // The full pill's size for the font scale it was measured at: layout and paint ask for it
  // several times a show, and each asking shaped the name again. Dropped when the pill refreshes.
  mutable std::optional<std::pair<double, QSize>> m_fullSize;
};

}  // namespace Wendrift
