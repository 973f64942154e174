#include "ui/CenteredPanelAnchor.h"

namespace Wendrift {

CenteredPanelAnchor::CenteredPanelAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                                         std::function<QWidget*()> build)
    : ControllerAnchor(presenting, isPresented, width, std::move(build)) {
  start();
}

CenteredPanelAnchor::~CenteredPanelAnchor() {
  // Unlike anchored popups, removing the presenter closes with onDismiss, so the flag turns false.
  if (m_controller.isOpen()) m_controller.close();
}

void CenteredPanelAnchor::open() {
  QWidget* content = buildContent();
  auto onDismiss = [this] { m_isPresented.set(false); };
  if (m_width > 0) {
    m_controller.show(m_presenting, onDismiss, content, m_width);
  } else {
    m_controller.showModal(m_presenting, onDismiss, content);
  }
}

CenteredPanelAnchor* centeredPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                                   std::function<QWidget*()> popup) {
  return new CenteredPanelAnchor(presenting, isPresented, width, std::move(popup));
}

CenteredPanelAnchor* modalPanel(QWidget* presenting, WendriftKit::Observable<bool>& isPresented,
                                std::function<QWidget*()> panel) {
  return new CenteredPanelAnchor(presenting, isPresented, 0, std::move(panel));
}

}  // namespace Wendrift
