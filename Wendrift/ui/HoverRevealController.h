#pragma once
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "ui/HoverBubble.h"

namespace Wendrift {

// The one reveal bubble of truncated text: the full text, selectable, wrapped at 460 points, next
// to the pointer. It stays while the pointer is on the line or in the bubble and closes 0.15 s
// (kit clock) after it has left both; at once when the line goes, the application becomes
// inactive, a menu opens (and no bubble opens until menus close), or another line is revealed.
// Main thread only.
class HoverRevealController : public QObject {
  Q_OBJECT
 public:
  static HoverRevealController& shared();

  void show(const QUuid& id, const QString& text, const QFont& font, QWidget* anchor);
  void labelHover(const QUuid& id, bool inside);
  void panelHover(bool inside);
  void dismiss(const QUuid& id);
  void scheduleHide();
  void hide();

  HoverBubble* bubble() const { return m_bubble.data(); }
  std::optional<QUuid> currentID() const { return m_currentID; }
  bool menuTracking() const { return m_menuTracking; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HoverRevealController();
  QPointer<HoverBubble> m_bubble;
  std::optional<QUuid> m_currentID;
  bool m_pointerInPanel = false;
  bool m_pointerOnLabel = false;
  bool m_menuTracking = false;
  int m_openMenus = 0;
  std::optional<WendriftKit::ScopedTask> m_hideWork;
};

}  // namespace Wendrift
