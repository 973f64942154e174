#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

#include <WendriftKit/Observable.h>

#include "notifications/NotificationsStoreHost.h"
#include "records/AppNotification.h"

namespace Wendrift {

// Every current in-app notification, durable and transient, keyed by id. There is no read flag,
// no limit and no expiry: a record stays until it is dismissed (a transient one at the latest
// until the process ends). An id fires `onFire` at most once while it is held: a transient
// record posted again replaces the held one silently, a durable one posted again is ignored.
// Durable records are written through the host; `loadDurable` only replaces the map.
//
// Threads: main thread only. A post or dismissal changes the maps, queues its writes through
// the host and calls `onFire` before it returns.
class NotificationsStore {
 public:
  NotificationsStore() = default;
  NotificationsStore(const NotificationsStore&) = delete;
  NotificationsStore& operator=(const NotificationsStore&) = delete;

  // Observed; keyed by record id.
  WendriftKit::Observable<QHash<QString, AppNotification>> durable;
  WendriftKit::Observable<QHash<QString, AppNotification>> transient;

  // Not owned; must be set before the first durable post or durable dismissal.
  NotificationsStoreHost* host = nullptr;
  // Called once for each newly held record.
  std::function<void(const AppNotification&)> onFire;

  void post(const AppNotification& notification);
  // Both maps, newest first (stable: records of equal time keep durable-then-transient order).
  QList<AppNotification> all() const;
  qsizetype count() const { return durable->size() + transient->size(); }
  // Replaces `durable` whole (the first of several records with one id wins); writes nothing,
  // fires nothing, and tells nobody when the map is unchanged.
  void loadDurable(const QList<AppNotification>& notifications);

  void dismiss(const QString& id);
  void dismissAll();
  void dismissRunNotifications(const QString& tabID);
  void dismissApproval(const QString& ref);
  void dismissSuggestion(const QString& ref);
  void dismissConnectionDown(const QString& connectionID);
  void dismissMCPApproval(const QString& ref);
  void dismissChatNotifications(const QString& chatID);

  // Runs `changed` whenever either map changes.
  template <class Handler>
  void subscribe(QObject* context, Handler handler) {
    durable.subscribe(context, handler);
    transient.subscribe(context, handler);
  }

 private:
  // Removes the matches of both maps, durable ones deleted through the host one by one.
  void dismissWhere(const std::function<bool(const AppNotification&)>& matches);
};

}  // namespace Wendrift
