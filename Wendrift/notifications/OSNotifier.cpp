#include "notifications/OSNotifier.h"

#include <QDBusConnection>
#include <QUrl>

#include "platform/DesktopNotificationBus.h"

namespace Wendrift {

OSNotifier::OSNotifier() = default;
OSNotifier::~OSNotifier() = default;

void OSNotifier::useBus(const QDBusConnection& bus) {
  m_byServerID.clear();
  m_byNotifID.clear();
  m_bus = std::make_unique<DesktopNotificationBus>(bus);
  m_bus->onActionInvoked = [this](quint32 serverID, const QString& key) {
    if (key != QLatin1String("default")) return;
    const auto found = m_byServerID.constFind(serverID);
    if (found == m_byServerID.cend()) return;
    const Banner banner = *found;
    forgetBanner(serverID);
    if (activateApplication) activateApplication();
    if (onTap) onTap(banner.tabID, banner.notifID);
  };
  m_bus->onClosed = [this](quint32 serverID) { forgetBanner(serverID); };
  m_bus->onOwnerChanged = [this] {
    m_byServerID.clear();
    m_byNotifID.clear();
  };
}

void OSNotifier::post(const AppNotification& notification) {
  if (!m_bus) return;
  DesktopNotificationBus::Request request;
  request.replacesID = m_byNotifID.value(notification.id, 0);
  request.appIcon = QStringLiteral("wendrift");
  request.summary = notification.title;
  request.body = notification.subtitle;
  request.actions = {QStringLiteral("default"), QStringLiteral("Open")};
  request.hints = {{QStringLiteral("desktop-entry"), QStringLiteral("wendrift")},
                   {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
  const Banner banner{notification.id, notification.tabID};
  DesktopNotificationBus* bus = m_bus.get();
  m_bus->notify(request, [this, bus, banner](quint32 serverID) {
    if (bus != m_bus.get() || serverID == 0) return;
    if (const auto old = m_byNotifID.constFind(banner.notifID); old != m_byNotifID.cend() && *old != serverID)
      m_byServerID.remove(*old);
    m_byServerID.insert(serverID, banner);
    m_byNotifID.insert(banner.notifID, serverID);
  });
}

OSNotificationState OSNotifier::stateWithoutAsking() const {
  return m_bus && m_bus->hasOwner() ? OSNotificationState::authorized : OSNotificationState::notDetermined;
}

void OSNotifier::currentState(std::function<void(OSNotificationState)> done) {
  if (!m_bus) {
    done(OSNotificationState::notDetermined);
    return;
  }
  m_bus->readServerInformation(2000, [done = std::move(done)](bool answered) {
    done(answered ? OSNotificationState::authorized : OSNotificationState::denied);
  });
}

void OSNotifier::requestAuthorization(std::function<void(bool)> completion) {
  currentState([completion = std::move(completion)](OSNotificationState state) {
    if (completion) completion(state == OSNotificationState::authorized);
  });
}

bool OSNotifier::revealFolder(const QString& absolutePath, const std::function<void()>& fallback) {
  if (!m_bus) return false;
  m_bus->showItems(QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded), fallback);
  return true;
}

void OSNotifier::forgetBanner(quint32 serverID) {
  const auto found = m_byServerID.constFind(serverID);
  if (found == m_byServerID.cend()) return;
  m_byNotifID.remove(found->notifID);
  m_byServerID.erase(found);
}

}  // namespace Wendrift
