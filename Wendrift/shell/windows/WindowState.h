#pragma once

#include <QHash>
#include <QObject>
#include <QRect>
#include <QString>
#include <QUuid>

#include <WendriftKit/Observable.h>

namespace Wendrift {

// The observable state of one window: its id, the active tab of each profile, the sidebar and the
// assistant pin, and its last frame (not observed: frames change at every move). Main thread only.
class WindowState final : public QObject {
  Q_OBJECT
 public:
  explicit WindowState(QObject* parent = nullptr) : QObject(parent) {}
  const QUuid id = QUuid::createUuid();
  WendriftKit::Observable<QHash<QString, QString>> activeTabByProfile;
  WendriftKit::Observable<bool> sidebarHidden{false};
  WendriftKit::Observable<double> sidebarWidth{250.0};
  WendriftKit::Observable<bool> assistantPinned{false};
  QRect frame;
};

}  // namespace Wendrift
