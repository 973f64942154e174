#pragma once

#include <QWidget>

#include <functional>

#include <WendriftKit/Observable.h>

#include "ui/PresentationAnchor.h"

namespace Wendrift {

// An anchor whose presentation is one controller's (an anchored popup's, a centred panel's): the
// open state, the close and the content it builds are the controller's; only how it opens and
// what its removal does differ between the kinds. Main thread only.
template <class Controller>
class ControllerAnchor : public PresentationAnchor {
 public:
  Controller& controller() { return m_controller; }

 protected:
  ControllerAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                   std::function<QWidget*()> build)
      : PresentationAnchor(presenting, isPresented), m_width(width), m_build(std::move(build)) {}

  bool isOpen() const override { return m_controller.isOpen(); }
  bool isClosing() const override { return m_controller.dismissing(); }
  void closeOpen() override { m_controller.close(); }
  // The content for an opening; an empty widget when the anchor was given no builder.
  QWidget* buildContent() { return m_build ? m_build() : new QWidget; }

  double m_width;
  std::function<QWidget*()> m_build;
  Controller m_controller;
};

}  // namespace Wendrift
