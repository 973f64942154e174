#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

#include "ui/HoverBubble.h"

namespace Wendrift {



// The one help bubble of disabled controls: a mouse-transparent bubble with the control's reason
// next to the pointer, shown while the pointer rests on an armed control (disabled, with a
// reason). A 0.1-second pointer check on the kit's clock runs while a bubble shows and closes it
// once the pointer is outside its control, or the control's window is hidden or gone. At most
// one bubble exists; a hide asked for by a control that no longer owns it is ignored.
// Main thread only.
class DisabledHelpController : public QObject {
  Q_OBJECT
 public:
  static DisabledHelpController& shared();

  // Shows or refreshes the bubble of `owner` with `text`.
  void show(const QString& text, QWidget* owner);
  // Hides on the next turn of the event loop if `owner` still owns the bubble.
  void scheduleHide(QWidget* owner);
  // Closes the bubble at once.
  void hide();
  // Moves the bubble next to the pointer inside the owner's screen.
  void positionNearMouse();
  void checkPointer();

  HoverBubble* bubble() const { return m_bubble.data(); }
  QWidget* owner() const { return m_owner.data(); }
  bool watchdogRunning() const { return m_watchdog.has_value(); }

 private:
  DisabledHelpController() = default;
  void startWatchdog();
  QPointer<HoverBubble> m_bubble;
  QPointer<QWidget> m_owner;
  std::optional<WendriftKit::ScopedTask> m_watchdog;
  int m_hideToken = 0;
};

// Gives `control` a help bubble with `reason` while it is disabled: it watches the control's
// Enter and Leave (Qt sends both to disabled widgets too) and enable changes, and sets the
// control's accessible description to the reason while armed. A child of the control. Main
// thread only.
class DisabledHelpTracker : public QObject {
  Q_OBJECT
 public:
  DisabledHelpTracker(QWidget* control, const QString& reason);
  ~DisabledHelpTracker() override;

  void setReason(const QString& reason);
  bool armed() const;
  bool inside() const { return m_inside; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void configure();
  QWidget* m_control;
  QString m_reason;
  bool m_inside = false;
};

}  // namespace Wendrift
