#pragma once
#include <QWidget>

#include <functional>

#include <WendriftKit/Observable.h>

#include "ui/CenteredPanelController.h"
#include "ui/ControllerAnchor.h"

namespace Wendrift {

// The anchor of a centred popup (width > 0) or modal panel (width 0) on a presenting widget:
// while `isPresented` is true it opens on the next turn of the event loop with the content
// `build` makes; the flag turning false closes it; a user-driven close, and the anchor's removal
// (it is a child of the presenting widget), set the flag back to false. Main thread only.
class CenteredPanelAnchor : public ControllerAnchor<CenteredPanelController> {
  Q_OBJECT
 public:
  CenteredPanelAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                      std::function<QWidget*()> build);
  ~CenteredPanelAnchor() override;


 protected:
  void open() override;
};

CenteredPanelAnchor* centeredPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                                   std::function<QWidget*()> popup);

CenteredPanelAnchor* modalPanel(QWidget* presenting, WendriftKit::Observable<bool>& isPresented,
                                std::function<QWidget*()> panel);

}  // namespace Wendrift
