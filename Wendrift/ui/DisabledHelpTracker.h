#pragma once
#include <QObject>
#include <QWidget>

namespace Wendrift {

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
