#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "records/AppNotification.h"

class QDBusConnection;

namespace Wendrift {

class DesktopNotificationBus;

// What the desktop allows. There is no per-application permission here: without a bus nothing
// is known; a notification server that answers reads as authorized; a bus where none answers
// reads as denied (no banner can appear).
enum class OSNotificationState { notDetermined, authorized, denied };

// Mirrors in-app notifications to the desktop's notification server and brings clicks on them
// back. One banner per record: posting a record while the server still shows its banner
// replaces that banner. A click counts only from the server that owns the name now and only for
// a banner this process posted and still maps; the ids it hands on come from that map, never
// from the message. A server that reads bodies as markup gets `&`, `<` and `>` escaped, so a
// subtitle (a server's error, a chat title, a table name) cannot become a link or an image.
//
// Without a bus (a test run, a session without one) every operation does nothing.
// Threads: main thread only.
class OSNotifier : public QObject {
 public:
  OSNotifier();
  ~OSNotifier() override;

  // The bus the model hands over; none under the test marker unless a test hands its own.
  void useBus(const QDBusConnection& bus);

  // Called after a click, with the ids mapped to the banner: tab id, then record id.
  std::function<void(std::optional<QString> tabID, std::optional<QString> notifID)> onTap;
  // Raises and activates the window that will show a clicked banner's target, before onTap.
  // Qt 6.4 takes no activation token, so a Wayland compositor may only mark the window urgent.
  std::function<void()> activateApplication;

  void post(const AppNotification& notification);
  // `authorized` while a server owns the name, else `notDetermined`; asks nothing.
  OSNotificationState stateWithoutAsking() const;
  // The reading of the desktop: no bus gives notDetermined at once; a server answering
  // GetServerInformation within 2 s gives authorized; else denied. `done` runs once, on the main
  // thread, unless the notifier goes first.
  void currentState(std::function<void(OSNotificationState)> done);
  // There is nothing to ask on this desktop: the answer is that reading.
  void requestAuthorization(std::function<void(bool granted)> completion);
  // Shows the folder in the file manager, else opens it through the desktop; false when there
  // is no bus to ask (the caller then opens nothing).
  bool revealFolder(const QString& absolutePath, const std::function<void()>& fallback);

  // The server ids of the banners still shown, for tests.
  qsizetype heldBannerCount() const { return m_byServerID.size(); }

 private:
  struct Banner {
    QString notifID;
    std::optional<QString> tabID;
  };
  void forgetBanner(quint32 serverID);

  std::unique_ptr<DesktopNotificationBus> m_bus;
  QHash<quint32, Banner> m_byServerID;
  QHash<QString, quint32> m_byNotifID;
};

}  // namespace Wendrift
