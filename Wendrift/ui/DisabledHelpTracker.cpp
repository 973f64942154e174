#include "ui/DisabledHelpTracker.h"

#include <QEvent>

#include "ui/DisabledHelpController.h"

namespace Wendrift {

DisabledHelpTracker::DisabledHelpTracker(QWidget* control, const QString& reason)
    : QObject(control), m_control(control), m_reason(reason) {
  control->installEventFilter(this);
  configure();
}

DisabledHelpTracker::~DisabledHelpTracker() { DisabledHelpController::shared().scheduleHide(m_control); }

bool DisabledHelpTracker::armed() const { return !m_control->isEnabled() && !m_reason.isEmpty(); }

void DisabledHelpTracker::setReason(const QString& reason) {
  m_reason = reason;
  configure();
}

void DisabledHelpTracker::configure() {
  m_control->setAccessibleDescription(armed() ? m_reason : QString());
  if (m_inside && armed()) {
    DisabledHelpController::shared().show(m_reason, m_control);
  } else {
    DisabledHelpController::shared().scheduleHide(m_control);
  }
}

bool DisabledHelpTracker::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_control) return false;
  switch (event->type()) {
    case QEvent::Enter:
      m_inside = true;
      if (armed()) {
        DisabledHelpController::shared().show(m_reason, m_control);
      } else {
        DisabledHelpController::shared().scheduleHide(m_control);
      }
      break;
    case QEvent::Leave:
      m_inside = false;
      DisabledHelpController::shared().scheduleHide(m_control);
      break;
    case QEvent::EnabledChange:
      configure();
      break;
    case QEvent::Hide:
      DisabledHelpController::shared().scheduleHide(m_control);
      break;
    default:
      break;
  }
  return false;
}

}  // namespace Wendrift
