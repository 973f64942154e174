#pragma once

#include <QObject>

class QWidget;

namespace Wendrift {

class CenteredPanelController;

// Updates come from the system's package manager: "Check for Updates…" says so in an alert over
// the window. Nothing is downloaded or run. Main thread only.
class SoftwareUpdateController final : public QObject {
  Q_OBJECT
 public:
  explicit SoftwareUpdateController(QObject* parent = nullptr);
  static QString message();
  // Shows the alert over `window` (nothing without one).
  void checkForUpdates(QWidget* window);
  bool isShowing() const;

 private:
  CenteredPanelController* m_panel = nullptr;
};

}  // namespace Wendrift
