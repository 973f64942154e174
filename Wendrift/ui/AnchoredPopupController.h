#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

#include <WendriftKit/Observable.h>

#include "ui/PresentationAnchor.h"

namespace Wendrift {

class PopupPanel;

// One anchored popup of one presenting widget: a PopupPanel holding the card (the content
// `width` points wide on `modalBg`, outlined in `border`, radius 10, one shadow) inside a 24-point
// transparent margin, placed below the anchor (or above it when there is more room there) inside
// the screen's available area. It follows the content's size changes (more than 0.5 points) and
// closes on a press outside, a press on the anchor (which the anchor does not receive), Escape,
// or close(). Each opening calls `onDismiss` at most once. Main thread only.
class AnchoredPopupController : public QObject {
  Q_OBJECT
 public:
  explicit AnchoredPopupController(QObject* parent = nullptr);
  ~AnchoredPopupController() override;

  // Opens a panel for `content` (taken over) next to `anchor`; an open one is dismissed first
  // without onDismiss. Nothing when the anchor is not in a visible window.
  void show(QWidget* anchor, std::function<void()> onDismiss, QWidget* content, double width);
  // Places the open panel for its current size.
  void reposition();
  // Removes the panel without telling anyone.
  void dismiss();
  // The close every close path uses: the first call since the opening dismisses and then calls
  // onDismiss; later calls do nothing.
  void close();

  bool isOpen() const { return m_panel != nullptr; }
  bool dismissing() const { return m_dismissing; }
  bool opensDown() const { return m_opensDown; }
  PopupPanel* panel() const { return m_panel.data(); }
  // Whether the press that closed the popup last was kept from the widgets under it (a press on
  // the anchor).
  bool lastCloseSwallowedPress() const { return m_lastCloseSwallowedPress; }
  // The card's rectangle on screen (top-left coordinates); empty when closed.
  QRect cardGeometry() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<PopupPanel> m_panel;
  QWidget* m_card = nullptr;
  QPointer<QWidget> m_anchor;
  double m_width = 0;
  double m_inset = 24;
  bool m_opensDown = true;
  bool m_dismissing = false;
  bool m_lastCloseSwallowedPress = false;
  QSize m_lastSize;
  std::function<void()> m_onDismiss;
};

// The anchor of a popup on a presenting widget: while `isPresented` is true, it opens the popup
// on the next turn of the event loop (if the widget is then in a visible window), building its
// content with `popup`; when the flag turns false it closes it; every user-driven close sets the
// flag back to false. Destroying the anchor (it is a child of the presenting widget, so removing
// the widget does) closes the panel and leaves the flag as it is. Main thread only.
class PopupAnchor : public PresentationAnchor {
  Q_OBJECT
 public:
  PopupAnchor(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
              std::function<QWidget*()> popup);
  ~PopupAnchor() override;

  // A new width takes effect at the next opening.
  void setWidth(double width) { m_width = width; }
  AnchoredPopupController& controller() { return m_controller; }

 protected:
  bool isOpen() const override { return m_controller.isOpen(); }
  bool isClosing() const override { return m_controller.dismissing(); }
  void open() override;
  void closeOpen() override { m_controller.close(); }

 private:
  double m_width;
  std::function<QWidget*()> m_popup;
  AnchoredPopupController m_controller;
};

// Attaches an anchored popup to `presenting`; the anchor is owned by it.
PopupAnchor* customPopup(QWidget* presenting, WendriftKit::Observable<bool>& isPresented, double width,
                         std::function<QWidget*()> popup);

}  // namespace Wendrift
