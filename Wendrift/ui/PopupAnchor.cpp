#include "ui/PopupAnchor.h"

namespace Wendrift {

PopupAnchor::PopupAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                         std::function<QWidget*()> popup)
    : ControllerAnchor(presenting, isPresented, width, std::move(popup)) {
  start();
}

PopupAnchor::~PopupAnchor() {
  // Removal of the presenting view: the panel goes, the flag stays.
  if (m_controller.isOpen() && !m_controller.dismissing()) m_controller.dismiss();
}

void PopupAnchor::open() {
  m_controller.show(m_presenting, [this] { m_isPresented.set(false); }, buildContent(), m_width);
}

PopupAnchor* customPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                         std::function<QWidget*()> popup) {
  return new PopupAnchor(presenting, isPresented, width, std::move(popup));
}

}  // namespace Wendrift
