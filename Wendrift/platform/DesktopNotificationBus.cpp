#include "platform/DesktopNotificationBus.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace Wendrift {

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// Runs `reply` with the finished call on the main thread, then lets the watcher go.
template <class F>
void whenDBusReplies(const QDBusPendingCall& call, QObject* context, F reply) {
  auto* watcher = new QDBusPendingCallWatcher(call, context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, reply = std::move(reply)]() mutable {
                     reply(*watcher);
                     watcher->deleteLater();
                   });
}

}  // namespace

DesktopNotificationBus::DesktopNotificationBus(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
  if (!m_bus.isConnected()) return;
  m_watcher = new QDBusServiceWatcher(kNotificationsService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) { setOwner(newOwner); });
  // Every sender is heard here and checked against the owner: a match rule naming the service
  // would leave that check to the library's own idea of the owner.
  m_bus.connect(QString(), kNotificationsPath, kNotificationsService, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(QDBusMessage)));
  m_bus.connect(QString(), kNotificationsPath, kNotificationsService, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(QDBusMessage)));
  const QDBusMessage ask =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"))
      << kNotificationsService;
  const quint64 generation = m_generation;
  whenDBusReplies(m_bus.asyncCall(ask), this, [this, generation](QDBusPendingCallWatcher& call) {
    if (generation != m_generation) return;  // the watcher told us first
    const QDBusPendingReply<QString> reply = call;
    setOwner(reply.isError() ? QString() : reply.value());
  });
}

DesktopNotificationBus::~DesktopNotificationBus() = default;

void DesktopNotificationBus::setOwner(const QString& owner) {
  const bool changed = !m_ownerKnown || owner != m_owner;
  m_ownerKnown = true;
  if (!changed) return;
  const bool hadOwner = !m_owner.isEmpty();
  m_owner = owner;
  ++m_generation;
  m_capabilities.reset();
  m_readingCapabilities = false;
  if (hadOwner && onOwnerChanged) onOwnerChanged();
  if (m_owner.isEmpty()) {
    m_waiting.clear();
    return;
  }
  readCapabilities();
}

void DesktopNotificationBus::readCapabilities() {
  if (m_readingCapabilities || m_owner.isEmpty()) return;
  m_readingCapabilities = true;
  const QDBusMessage ask = QDBusMessage::createMethodCall(m_owner, kNotificationsPath, kNotificationsService,
                                                          QStringLiteral("GetCapabilities"));
  const quint64 generation = m_generation;
  whenDBusReplies(m_bus.asyncCall(ask), this, [this, generation](QDBusPendingCallWatcher& call) {
    if (generation != m_generation) return;
    m_readingCapabilities = false;
    const QDBusPendingReply<QStringList> reply = call;
    m_capabilities = reply.isError() ? QStringList() : reply.value();
    flushWaiting();
  });
}

void DesktopNotificationBus::notify(const Request& request, std::function<void(quint32)> done) {
  if (!m_bus.isConnected() || (m_ownerKnown && m_owner.isEmpty())) return;
  m_waiting.append(Waiting{request, std::move(done)});
  if (m_capabilities) flushWaiting();
}

QString DesktopNotificationBus::escapedMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&')
      out += QLatin1String("&amp;");
    else if (c == u'<')
      out += QLatin1String("&lt;");
    else if (c == u'>')
      out += QLatin1String("&gt;");
    else
      out += c;
  }
  return out;
}

void DesktopNotificationBus::flushWaiting() {
  const QList<Waiting> waiting = std::exchange(m_waiting, {});
  const bool markup = m_capabilities && m_capabilities->contains(QLatin1String("body-markup"));
  const quint64 generation = m_generation;
  for (const Waiting& w : waiting) {
    QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                       kNotificationsService, QStringLiteral("Notify"));
    call << QStringLiteral("Wendrift") << w.request.replacesID << w.request.appIcon << w.request.summary
         << (markup ? escapedMarkup(w.request.body) : w.request.body) << w.request.actions << w.request.hints << qint32(-1);
    whenDBusReplies(m_bus.asyncCall(call), this, [this, generation, done = w.done](QDBusPendingCallWatcher& reply) {
      const QDBusPendingReply<quint32> id = reply;
      if (id.isError() || generation != m_generation || !done) return;
      done(id.value());
    });
  }
}

void DesktopNotificationBus::readServerInformation(int timeoutMs, std::function<void(bool)> done) {
  if (!m_bus.isConnected()) {
    done(false);
    return;
  }
  const QDBusMessage ask = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                          kNotificationsService, QStringLiteral("GetServerInformation"));
  whenDBusReplies(m_bus.asyncCall(ask, timeoutMs), this,
                  [done = std::move(done)](QDBusPendingCallWatcher& reply) { done(!reply.isError()); });
}

void DesktopNotificationBus::showItems(const QString& uri, std::function<void()> failed) {
  if (!m_bus.isConnected()) {
    if (failed) failed();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService,
                                                     QStringLiteral("ShowItems"));
  call << QStringList{uri} << QString();
  whenDBusReplies(m_bus.asyncCall(call), this, [failed = std::move(failed)](QDBusPendingCallWatcher& reply) {
    if (reply.isError() && failed) failed();
  });
}

void DesktopNotificationBus::actionInvoked(const QDBusMessage& message) {
  if (m_owner.isEmpty() || message.service() != m_owner) return;
  const QList<QVariant> args = message.arguments();
  if (args.size() != 2 || !onActionInvoked) return;
  onActionInvoked(args.at(0).toUInt(), args.at(1).toString());
}

void DesktopNotificationBus::notificationClosed(const QDBusMessage& message) {
  if (m_owner.isEmpty() || message.service() != m_owner) return;
  const QList<QVariant> args = message.arguments();
  if (args.isEmpty() || !onClosed) return;
  onClosed(args.at(0).toUInt());
}

}  // namespace Wendrift
