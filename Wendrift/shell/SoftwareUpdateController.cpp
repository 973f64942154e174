#include "shell/SoftwareUpdateController.h"

#include <QPointer>
#include <QWidget>

#include "ui/CenteredPanelController.h"
#include "ui/MessageAlertModal.h"

namespace Wendrift {

SoftwareUpdateController::SoftwareUpdateController(QObject* parent) : QObject(parent) {}

QString SoftwareUpdateController::message() {
  return QStringLiteral("Wendrift is updated through your system’s package manager.");
}

bool SoftwareUpdateController::isShowing() const { return m_panel && m_panel->isOpen(); }

void SoftwareUpdateController::checkForUpdates(QWidget* window) {
  if (!window) return;
  if (m_panel) {
    m_panel->teardown();
    m_panel->deleteLater();
  }
  m_panel = new CenteredPanelController(this);
  QPointer<CenteredPanelController> panel = m_panel;
  auto* alert = new MessageAlertModal(message(), [panel] {
    if (panel) panel->close();
  });
  // The alert is a card of its own: a modal panel, not a card inside a card.
  m_panel->showModal(window->window(), [] {}, alert);
}

}  // namespace Wendrift
