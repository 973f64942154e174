#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusServiceWatcher;

namespace Wendrift {

// The desktop's notification server (org.freedesktop.Notifications, version 1.2) and file
// manager (org.freedesktop.FileManager1) on one bus connection. Calls are asynchronous; their
// errors are dropped. The server's capabilities are read once per owner and again when the
// name changes hands. A signal counts only when it comes from the unique name that owns
// org.freedesktop.Notifications at that moment: any client on a session bus may emit one.
//
// Threads: main thread only (the connection delivers its replies and signals there).
class DesktopNotificationBus : public QObject {
  Q_OBJECT
 public:
  explicit DesktopNotificationBus(QDBusConnection bus, QObject* parent = nullptr);
  ~DesktopNotificationBus() override;

  struct Request {
    quint32 replacesID = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;  // pairs of key and label
    QVariantMap hints;
  };
  // Sends Notify once the capabilities of the present owner are known, the body escaped when
  // that owner reads bodies as markup (the summary is plain text everywhere); `done` gets the
  // server's id. No owner, or an error: `done` is never called.
  void notify(const Request& request, std::function<void(quint32 serverID)> done);
  // The capabilities of the present owner; none until read (or without an owner).
  const std::optional<QStringList>& capabilities() const { return m_capabilities; }
  bool hasOwner() const { return !m_owner.isEmpty(); }
  // `&`, `<` and `>` as entities: what a body must be for a server that reads markup.
  static QString escapedMarkup(const QString& text);
  // Asks the notification server for GetServerInformation; `done` gets whether it answered
  // within `timeoutMs` (false at once without a connected bus). Never calls `done` twice.
  void readServerInformation(int timeoutMs, std::function<void(bool answered)> done);
  // ShowItems([uri], "") on the file manager; `failed` runs when nothing answers.
  void showItems(const QString& uri, std::function<void()> failed);

  // A click on a notification's action, from the present owner only.
  std::function<void(quint32 serverID, const QString& actionKey)> onActionInvoked;
  // The server closed a notification; from the present owner only.
  std::function<void(quint32 serverID)> onClosed;
  // The owner went or changed: the ids of the old owner mean nothing any more.
  std::function<void()> onOwnerChanged;

 private Q_SLOTS:
  void actionInvoked(const QDBusMessage& message);
  void notificationClosed(const QDBusMessage& message);

 private:
  void setOwner(const QString& owner);
  void readCapabilities();
  void flushWaiting();

  QDBusConnection m_bus;
  QDBusServiceWatcher* m_watcher = nullptr;
  QString m_owner;
  bool m_ownerKnown = false;
  bool m_readingCapabilities = false;
  std::optional<QStringList> m_capabilities;
  // Bumped on every owner change, so that a reply meant for an older owner is dropped.
  quint64 m_generation = 0;
  struct Waiting {
    Request request;
    std::function<void(quint32)> done;
  };
  QList<Waiting> m_waiting;
};

}  // namespace Wendrift
