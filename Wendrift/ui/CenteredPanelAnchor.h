#pragma once
#include <QWidget>

#include <functional>

#include <WendriftKit/Observable.h>

#include "ui/CenteredPanelController.h"
#include "ui/PresentationAnchor.h"

namespace Wendrift {

// The anchor of a centred popup (width > 0) or modal panel (width 0) on a presenting widget:
// while `isPresented` is true it opens on the next turn of the event loop with the content
// `build` makes; the flag turning false closes it; a user-driven close, and the anchor's removal
// (it is a child of the presenting widget), set the flag back to false. Main thread only.
class CenteredPanelAnchor : public PresentationAnchor {
  Q_OBJECT
 public:
  CenteredPanelAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                      std::function<QWidget*()> build);
  ~CenteredPanelAnchor() override;

  CenteredPanelController& controller() { return m_controller; }

 protected:
  bool isOpen() const override { return m_controller.isOpen(); }
  bool isClosing() const override { return m_controller.dismissing(); }
  void open() override;
  void closeOpen() override { m_controller.close(); }

 private:
  double m_width;
  std::function<QWidget*()> m_build;
  CenteredPanelController m_controller;
};

CenteredPanelAnchor* centeredPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                                   std::function<QWidget*()> popup);

CenteredPanelAnchor* modalPanel(QWidget* presenting, WendriftKit::Observable<bool>& isPresented,
                                std::function<QWidget*()> panel);

}  // namespace Wendrift
