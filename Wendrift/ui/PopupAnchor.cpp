#include "ui/PopupAnchor.h"

namespace Wendrift {

PopupAnchor::PopupAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                         std::function<QWidget*()> popup)
    : PresentationAnchor(presenting, isPresented), m_width(width), m_popup(std::move(popup)) {
  start();
}

PopupAnchor::~PopupAnchor() {
  // Removal of the presenting view: the panel goes, the flag stays.
  if (m_controller.isOpen() && !m_controller.dismissing()) m_controller.dismiss();
}

void PopupAnchor::open() {
  m_controller.show(m_presenting, [this] { m_isPresented.set(false); }, m_popup ? m_popup() : new QWidget, m_width);
}

PopupAnchor* customPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                         std::function<QWidget*()> popup) {
  return new PopupAnchor(presenting, isPresented, width, std::move(popup));
}

}  // namespace Wendrift
