#include "notifications/NotificationPermission.h"

#include <QPointer>

#include "settings/SettingsService.h"

namespace Wendrift {

NotificationPermission::NotificationPermission(OSNotifier& notifier, SettingsService& settings)
    : m_notifier(notifier), m_settings(settings) {}

void NotificationPermission::refreshOSNotificationState() {
  QPointer<NotificationPermission> weak(this);
  m_notifier.currentState([weak](OSNotificationState state) {
    if (weak) weak->osNotificationState.set(state);
  });
}

void NotificationPermission::setOSNotificationsEnabled(bool enabled) {
  if (m_settings.osNotificationsEnabled.get() == enabled) return;
  m_settings.setOSNotificationsEnabled(enabled);
  if (!enabled) return;
  QPointer<NotificationPermission> weak(this);
  m_notifier.requestAuthorization([weak](bool) {
    if (weak) weak->refreshOSNotificationState();
  });
}

}  // namespace Wendrift
