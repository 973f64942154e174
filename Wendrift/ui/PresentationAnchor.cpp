#include "ui/PresentationAnchor.h"

#include "ui/KitTiming.h"

namespace Wendrift {

PresentationAnchor::PresentationAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented)
    : QObject(presenting), m_presenting(presenting), m_isPresented(isPresented) {}

void PresentationAnchor::start() {
  m_isPresented.subscribe(this, [this] { update(); });
  update();
}

void PresentationAnchor::update() {
  if (m_isPresented.get()) {
    if (isOpen() || m_scheduled) return;
    m_scheduled = true;
    KitTiming::nextTurn(this, [this] {
      m_scheduled = false;
      if (!m_isPresented.get() || isOpen() || !m_presenting->isVisible()) return;
      open();
    });
  } else if (isOpen() && !isClosing()) {
    closeOpen();
  }
}

}  // namespace Wendrift
