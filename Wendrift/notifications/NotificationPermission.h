#pragma once

#include <QObject>

#include <WendriftKit/Observable.h>

#include "notifications/OSNotifier.h"

namespace Wendrift {

class SettingsService;

// The application's last reading of whether the desktop shows its banners, and the setting that
// mirrors in-app notifications to the desktop. The reading lives in memory only: it starts as
// notDetermined at each launch and changes only through refreshOSNotificationState(), which the
// settings page's General section, the application becoming active and switching the setting on
// all run. Reached as `model.service<NotificationPermission>()`. Main thread only.
class NotificationPermission final : public QObject {
 public:
  NotificationPermission(OSNotifier& notifier, SettingsService& settings);

  WendriftKit::Observable<OSNotificationState> osNotificationState{OSNotificationState::notDetermined};

  // Reads the desktop's state and stores it when it differs; returns at once. A reading that
  // ends after the service is gone does nothing.
  void refreshOSNotificationState();
  // Stores and persists the setting (an equal value does nothing); switching on reads the state.
  void setOSNotificationsEnabled(bool enabled);

 private:
  OSNotifier& m_notifier;
  SettingsService& m_settings;
};

}  // namespace Wendrift
