#pragma once
#include <QObject>
#include <QWidget>

#include <WendriftKit/Observable.h>

namespace Wendrift {

// What the anchors of popups and panels share: a child of the presenting widget that follows the
// presenter's flag. While the flag is true and nothing is open, the opening is scheduled for the
// next turn of the event loop and then made only if the flag is still true, nothing is open and
// the presenter is visible; when the flag turns false an open presentation is closed. Main
// thread only.
class PresentationAnchor : public QObject {
  Q_OBJECT
 public:
  // Brings the presentation in line with the flag; runs on every change of it.
  void update();

 protected:
  PresentationAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented);
  // Subclasses call it once they are made, to follow the flag from then on.
  void start();
  virtual bool isOpen() const = 0;
  virtual bool isClosing() const = 0;
  virtual void open() = 0;
  virtual void closeOpen() = 0;

  QWidget* m_presenting;
  WendriftKit::Observable<bool>& m_isPresented;

 private:
  bool m_scheduled = false;
};

}  // namespace Wendrift
