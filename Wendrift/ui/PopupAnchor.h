#pragma once
#include <QWidget>

#include <functional>

#include <WendriftKit/Observable.h>

#include "ui/AnchoredPopupController.h"
#include "ui/ControllerAnchor.h"

namespace Wendrift {

// The anchor of a popup on a presenting widget: while `isPresented` is true, it opens the popup
// on the next turn of the event loop (if the widget is then in a visible window), building its
// content with `popup`; when the flag turns false it closes it; every user-driven close sets the
// flag back to false. Destroying the anchor (it is a child of the presenting widget, so removing
// the widget does) closes the panel and leaves the flag as it is. Main thread only.
class PopupAnchor : public ControllerAnchor<AnchoredPopupController> {
  Q_OBJECT
 public:
  PopupAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
              std::function<QWidget*()> popup);
  ~PopupAnchor() override;

  // A new width takes effect at the next opening.
  void setWidth(double width) { m_width = width; }

 protected:
  void open() override;
};

// Attaches an anchored popup to `presenting`; the anchor is owned by it.
PopupAnchor* customPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                         std::function<QWidget*()> popup);

}  // namespace Wendrift
